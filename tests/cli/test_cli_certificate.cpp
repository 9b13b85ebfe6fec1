// icreverse-cli and the server's certificate, the real binary through the
// real driver: one vouched for by a trusted authority (the tests' own,
// through SSL_CERT_FILE) and naming the server goes on silently; any other
// is refused without a terminal (its fingerprint and the option to accept it
// said), accepted by --trust-fingerprint naming it (not kept), or asked on a
// terminal, where a "yes" is kept and the next run is silent. A certificate
// other than the kept one is refused with both fingerprints. Refused: the
// wire shows nothing past the TLS handshake.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "accountset/servercerts.h"
#include "support/cli_runner.h"
#include "support/standin_process.h"
#include "support/tcp_relay.h"
#include "support/test_certs.h"

namespace {

const QString kPassword = QStringLiteral("Cli#cert26");

}  // namespace

class TestCliCertificate : public QObject {
  Q_OBJECT

 private slots:
  void init() { QFile::remove(accountset::acceptedCertificatesPath()); }

  // Without a terminal: what each certificate and --trust-fingerprint give.
  void listWithoutATerminal_data() {
    QTest::addColumn<QString>("cert");   // the server's
    QTest::addColumn<QString>("trust");  // --trust-fingerprint's fingerprint, by certificate
    QTest::addColumn<QString>("kept");   // a certificate kept for the server before
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("said");
    const QString untrusted = QStringLiteral("服务器的证书不受信任");
    const QString hint = QStringLiteral("--trust-fingerprint 127.0.0.1,");
    QTest::newRow("trusted authority: silent") << "trusted"
                                               << ""
                                               << "" << 0 << QStringList();
    QTest::newRow("another name: refused")
        << "othername"
        << ""
        << "" << 1 << QStringList{untrusted, "名称", opensslFingerprint("othername"), hint};
    QTest::newRow("the impostor (self-signed): refused")
        << "selfsigned"
        << ""
        << "" << 1 << QStringList{untrusted, "自签名", opensslFingerprint("selfsigned"), hint};
    QTest::newRow("self-signed, its fingerprint given") << "selfsigned"
                                                        << "selfsigned"
                                                        << "" << 0 << QStringList();
    QTest::newRow("self-signed, another fingerprint given")
        << "selfsigned"
        << "changed"
        << "" << 1
        << QStringList{"不是 --trust-fingerprint 给出的那一个", opensslFingerprint("changed"),
                       opensslFingerprint("selfsigned")};
    QTest::newRow("the kept one: silent") << "selfsigned"
                                          << ""
                                          << "selfsigned" << 0 << QStringList();
    QTest::newRow("changed since kept: refused")
        << "changed"
        << ""
        << "selfsigned" << 1
        << QStringList{"与以前接受的证书不同", opensslFingerprint("selfsigned"), opensslFingerprint("changed")};
    QTest::newRow("changed since kept, the new one given") << "changed"
                                                           << "changed"
                                                           << "selfsigned" << 0 << QStringList();
  }
  void listWithoutATerminal() {
    QFETCH(QString, cert);
    QFETCH(QString, trust);
    QFETCH(QString, kept);
    QFETCH(int, exitCode);
    QFETCH(QStringList, said);
    StandinProcess server({QStringLiteral("discovery.sql")}, presenting(cert), kPassword);
    QVERIFY2(server.started(), qPrintable(server.error()));
    TcpRelay relay(server.port());
    if (!kept.isEmpty()) accountset::acceptCertificate(relay.server(), opensslDer(kept));
    QStringList args{QStringLiteral("list"), QStringLiteral("-S"), relay.server()};
    // given without colons and in lower case, as a fingerprint may be copied
    if (!trust.isEmpty())
      args << QStringLiteral("--trust-fingerprint")
           << relay.server() + QLatin1Char('=') + opensslFingerprint(trust).remove(QLatin1Char(':')).toLower();
    const CliResult r = cli(args, kPassword);
    QVERIFY2(r.exitCode == exitCode, qPrintable(r.err));
    for (const QString &part : said) QVERIFY2(r.err.contains(part), qPrintable(r.err));
    QVERIFY(!r.err.contains(kPassword));
    QCOMPARE(r.out.contains(QLatin1String("acc2")), exitCode == 0);
    QCOMPARE(anySentPastHandshake(relay), exitCode == 0);
    // the option keeps nothing; what was kept stays as it was
    QCOMPARE(accountset::acceptedCertificate(relay.server()).value_or(QByteArray()),
             kept.isEmpty() ? QByteArray() : opensslDer(kept));
  }

  // A server that hangs up before it answers: the driver does not try
  // again in an older protocol (TDS 5.0 has no TLS; its login would carry
  // the password under the answering side's own key). Every connection
  // begins with a pre-login.
  void aServerThatHangsUpGetsNoOlderLogin() {
    TcpRelay relay(1);  // nothing listens on port 1
    QVERIFY(relay.port() > 0);
    const CliResult r = cli({QStringLiteral("list"), QStringLiteral("-S"), relay.server()}, kPassword);
    QCOMPARE(r.exitCode, 1);
    int seen = 0;
    for (const TcpRelay::Passed &p : relay.passed()) {
      if (p.fromClient.isEmpty()) continue;
      seen++;
      QCOMPARE((int)(unsigned char)p.fromClient[0], 0x12);
    }
    QVERIFY(seen > 0);
  }

  // On a terminal: asked with the fingerprint; "no" refuses and keeps
  // nothing, "yes" is kept, and the next run (no terminal) is silent.
  void askedOnATerminal() {
    StandinProcess server({QStringLiteral("discovery.sql")}, presenting(QStringLiteral("selfsigned")), kPassword);
    QVERIFY2(server.started(), qPrintable(server.error()));
    TcpRelay relay(server.port());
    const QStringList args{QStringLiteral("list"), QStringLiteral("-S"), relay.server()};
    CliResult r = cliOnTerminal(args, kPassword, "no\n");
    QVERIFY2(r.exitCode == 1, qPrintable(r.err));
    QVERIFY2(r.err.contains(opensslFingerprint("selfsigned")), qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("没有信任服务器的证书")), qPrintable(r.err));
    QVERIFY(!anySentPastHandshake(relay));
    QVERIFY(!QFileInfo::exists(accountset::acceptedCertificatesPath()));

    r = cliOnTerminal(args, kPassword, "yes\n");
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("信任这个证书并记住它")), qPrintable(r.err));
    QVERIFY2(r.err.contains(QLatin1String("acc2")), qPrintable(r.err));  // the listing, on the same terminal
    QCOMPARE(accountset::acceptedCertificate(relay.server()).value_or(QByteArray()), opensslDer("selfsigned"));

    const CliResult silent = cli(args, kPassword);
    QVERIFY2(silent.exitCode == 0, qPrintable(silent.err));
    QVERIFY2(silent.err.isEmpty(), qPrintable(silent.err));
    QVERIFY(silent.out.contains(QLatin1String("acc2")));
  }

  // The option's value is checked before anything is sent.
  void aFingerprintOptionThatIsNotOneIsBadUsage_data() {
    QTest::addColumn<QString>("value");
    QTest::newRow("no server") << "=" + QString(64, QLatin1Char('A'));
    QTest::newRow("too short") << "db1=ABCD";
    QTest::newRow("not hex") << "db1=" + QString(64, QLatin1Char('G'));
    QTest::newRow("no fingerprint") << "db1";
  }
  void aFingerprintOptionThatIsNotOneIsBadUsage() {
    QFETCH(QString, value);
    const CliResult r = cli({QStringLiteral("list"), QStringLiteral("-S"), QStringLiteral("127.0.0.1,1"),
                             QStringLiteral("--trust-fingerprint"), value},
                            kPassword);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(QStringLiteral("--trust-fingerprint 应为")), qPrintable(r.err));
  }

  // The refusal's hint for a server typed with spaces (or quotes) is one
  // shell word: pasted into a shell as it is, it accepts the certificate.
  void theHintPastesIntoAShell() {
    StandinProcess server({QStringLiteral("discovery.sql")}, presenting(QStringLiteral("selfsigned")), kPassword);
    QVERIFY2(server.started(), qPrintable(server.error()));
    const QString typed = QStringLiteral(" %1 ").arg(server.server());
    const CliResult refused = cli({QStringLiteral("list"), QStringLiteral("-S"), typed}, kPassword);
    QCOMPARE(refused.exitCode, 1);
    const QString fingerprint = opensslFingerprint(QStringLiteral("selfsigned"));
    const QString hint = QStringLiteral("--trust-fingerprint '%1=%2'").arg(typed, fingerprint);
    QVERIFY2(refused.err.contains(hint), qPrintable(refused.err));
    QProcess shell;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ICREVERSE_SA_PASSWORD"), kPassword);
    shell.setProcessEnvironment(env);
    shell.start(QStringLiteral("bash"),
                {QStringLiteral("-c"), QStringLiteral("\"$0\" list -S '%1' %2").arg(typed, hint), cliBinary()});
    shell.closeWriteChannel();
    QVERIFY(shell.waitForFinished(60000));
    QVERIFY2(shell.exitCode() == 0, shell.readAllStandardError().constData());
    QVERIFY(shell.readAllStandardOutput().contains("acc1"));
  }

  // With the driver's debugging variables set (an administrator left them),
  // no file is written and nothing holds the password: they are taken out
  // of the environment before the driver is loaded, and that is said.
  void theDriversDumpVariablesWriteNothing() {
    StandinProcess server({QStringLiteral("discovery.sql")}, {}, kPassword);
    QVERIFY2(server.started(), qPrintable(server.error()));
    QTemporaryDir dumps;
    QProcessEnvironment env;
    env.insert(QStringLiteral("TDSDUMP"), dumps.filePath(QStringLiteral("tds.log")));
    env.insert(QStringLiteral("TDSDUMPCONFIG"), dumps.filePath(QStringLiteral("config.log")));
    const CliResult r = cli({QStringLiteral("list"), QStringLiteral("-S"), server.server()}, kPassword, env);
    QVERIFY2(r.exitCode == 0 && r.out.contains(QStringLiteral("acc1")), qPrintable(r.out + r.err));
    QVERIFY2(r.err.contains(QStringLiteral("已忽略环境变量 TDSDUMP、TDSDUMPCONFIG")), qPrintable(r.err));
    QCOMPARE(QDir(dumps.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
  }
};

QTEST_GUILESS_MAIN(TestCliCertificate)
#include "test_cli_certificate.moc"
