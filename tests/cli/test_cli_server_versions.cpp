// icreverse-cli against each SQL Server version as it runs in the field, the
// stand-in playing it (--as-version): its TDS version, its highest TLS
// version and the certificate it makes for itself. For each: the first list
// refused with the certificate's fingerprint (and, for an old server, what is
// outdated about its TLS); accepted on the terminal and kept; the next list
// silent; a run of two passes with its journal; a restore that gives the
// books back; a certificate other than the kept one refused. SQL Server 2000
// cannot encrypt: it is reached only when allowed in clear by name.
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include "accountset/servercerts.h"
#include "support/cli_runner.h"
#include "support/db_probe.h"
#include "support/standin_process.h"
#include "support/tcp_relay.h"
#include "support/test_certs.h"

namespace {

const QString kPassword = QStringLiteral("Old#srv37");
const QString kDatabase = QStringLiteral("AIS20200315");  // at 2024/2, started 2022/7

QString currentPeriod(const StandinProcess &s) {
  return DbProbe(s, kDatabase)
      .rows(QStringLiteral("select FValue from t_systemprofile where FCategory = 'ic' and Fkey in "
                           "('CurrentYear', 'CurrentPeriod') order by Fkey desc"))
      .join(QLatin1Char('/'));
}

// The fingerprint a refusal or question names.
QString namedFingerprint(const QString &text) {
  static const QRegularExpression fingerprint(QStringLiteral("((?:[0-9A-F]{2}:){31}[0-9A-F]{2})"));
  return fingerprint.match(text).captured(1);
}

// What the openssl command, which shares no code with the program, reads
// in a certificate (DER): its text form.
QString opensslText(const QByteArray &der) {
  QProcess p;
  p.start(QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-inform"), QStringLiteral("DER"),
                                      QStringLiteral("-noout"), QStringLiteral("-text")});
  p.write(der);
  p.closeWriteChannel();
  p.waitForFinished(30000);
  return QString::fromUtf8(p.readAllStandardOutput());
}

}  // namespace

class TestCliServerVersions : public QObject {
  Q_OBJECT

 private slots:
  void init() { QFile::remove(accountset::acceptedCertificatesPath()); }

  void eachVersionEndToEnd_data() {
    QTest::addColumn<QStringList>("standinArgs");
    QTest::addColumn<bool>("encrypts");
    QTest::addColumn<QString>("outdated");  // what the refusal says is outdated; empty: nothing
    QTest::addColumn<QString>("keyText");   // in the kept certificate, as openssl reads it
    const QString fallback1024 = QStringLiteral("Public-Key: (1024 bit)");
    const QString fallback2048 = QStringLiteral("Public-Key: (2048 bit)");
    const QString old = QStringLiteral("TLS 1.0、RSA 1024 位密钥、SHA-1 签名");
    QTest::newRow("2000: cannot encrypt, allowed in clear by name")
        << QStringList{"--as-version", "2000"} << false << QString() << QString();
    QTest::newRow("2005: TLS 1.0, its own 1024-bit SHA-1 certificate")
        << QStringList{"--as-version", "2005"} << true << old << fallback1024;
    QTest::newRow("2008 R2: TLS 1.0") << QStringList{"--as-version", "2008R2"} << true << old << fallback1024;
    QTest::newRow("2008 R2 with the TLS 1.2 update: the same certificate over TLS 1.2")
        << QStringList{"--as-version", "2008R2", "--tls-max", "1.2"} << true
        << QStringLiteral("RSA 1024 位密钥、SHA-1 签名") << fallback1024;
    QTest::newRow("2012: TLS 1.0") << QStringList{"--as-version", "2012"} << true << old << fallback1024;
    QTest::newRow("2014: TLS 1.0") << QStringList{"--as-version", "2014"} << true << old << fallback1024;
    QTest::newRow("2016: TLS 1.2, self-signed")
        << QStringList{"--as-version", "2016"} << true << QString() << fallback2048;
    QTest::newRow("2019: TLS 1.2, self-signed")
        << QStringList{"--as-version", "2019"} << true << QString() << fallback2048;
    QTest::newRow("2022: TLS 1.2, self-signed")
        << QStringList{"--as-version", "2022"} << true << QString() << fallback2048;
  }

  void eachVersionEndToEnd() {
    QFETCH(QStringList, standinArgs);
    QFETCH(bool, encrypts);
    QFETCH(QString, outdated);
    QFETCH(QString, keyText);
    StandinProcess s({QStringLiteral("demo.sql")}, standinArgs, kPassword);
    QVERIFY2(s.started(), qPrintable(s.error()));
    const QStringList list{QStringLiteral("list"), QStringLiteral("-S"), s.server()};
    QStringList allowed;  // what every command adds for a server reached in clear

    // The first time: refused, saying why; nothing past the handshake.
    CliResult r = cli(list, kPassword);
    QVERIFY2(r.exitCode == 1, qPrintable(r.out + r.err));
    if (!encrypts) {
      QVERIFY2(r.err.contains(QStringLiteral("服务器不能加密连接，没有登录，密码没有发送。")), qPrintable(r.err));
      allowed = {QStringLiteral("--allow-unencrypted"), s.server()};
      s.trustForProbes(QByteArray(), true);
    } else {
      QVERIFY2(r.err.contains(QStringLiteral("服务器的证书不受信任")), qPrintable(r.err));
      const QString fingerprint = namedFingerprint(r.err);
      QVERIFY2(!fingerprint.isEmpty(), qPrintable(r.err));
      QCOMPARE(r.err.contains(QStringLiteral("服务器的 TLS 已过时")), !outdated.isEmpty());
      if (!outdated.isEmpty()) {
        QVERIFY2(r.err.contains(QStringLiteral("（%1）").arg(outdated)), qPrintable(r.err));
        QVERIFY2(r.err.contains(QStringLiteral("TLS 1.2 更新")), qPrintable(r.err));
      }
      // Asked on a terminal: "yes" keeps it.
      r = cliOnTerminal(list, kPassword, "yes\n");
      QVERIFY2(r.exitCode == 0, qPrintable(r.err));
      QVERIFY2(r.err.contains(fingerprint) && r.err.contains(kDatabase), qPrintable(r.err));
      const auto kept = accountset::acceptedCertificate(s.server());
      QVERIFY(kept);
      QCOMPARE(QString::fromLatin1(QCryptographicHash::hash(*kept, QCryptographicHash::Sha256).toHex(':').toUpper()),
               fingerprint);
      const QString text = opensslText(*kept);
      QVERIFY2(text.contains(QStringLiteral("CN = SSL_Self_Signed_Fallback")), qPrintable(text));
      QVERIFY2(text.contains(keyText), qPrintable(text));
      QCOMPARE(text.contains(QStringLiteral("sha1WithRSAEncryption")), outdated.contains(QStringLiteral("SHA-1")));
      s.trustForProbes(*kept);
    }

    // Then silent; the account set run back two periods with its journal,
    // and restored.
    r = cli(list + allowed, kPassword);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY2(r.out.contains(kDatabase) && r.out.contains(QStringLiteral("2024/2")), qPrintable(r.out));
    const QStringList original = snapshot(s, kDatabase);
    r = cli(QStringList{QStringLiteral("run"), QStringLiteral("-S"), s.server(), QStringLiteral("-d"), kDatabase,
                        QStringLiteral("-n"), QStringLiteral("2"), QStringLiteral("--yes")} +
                allowed,
            kPassword);
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    QCOMPARE(currentPeriod(s), QStringLiteral("2023/12"));
    QVERIFY(snapshot(s, kDatabase) != original);
    r = cli(QStringList{QStringLiteral("restore"), QStringLiteral("--journal"), QStringLiteral("latest"),
                        QStringLiteral("--yes")} +
                allowed,
            kPassword);
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    QCOMPARE(snapshot(s, kDatabase), original);

    // A certificate other than the kept one: refused, both named.
    if (encrypts) {
      accountset::acceptCertificate(s.server(), opensslDer(QStringLiteral("changed")));
      r = cli(list, kPassword);
      QVERIFY2(r.exitCode == 1, qPrintable(r.out + r.err));
      QVERIFY2(r.err.contains(QStringLiteral("与以前接受的证书不同")), qPrintable(r.err));
      QVERIFY2(r.err.contains(opensslFingerprint(QStringLiteral("changed"))), qPrintable(r.err));
    }
  }

  // An old server reached over TLS 1.0 once its certificate is accepted:
  // on the wire, the pre-login, the handshake, then TLS records only (no
  // LOGIN7, no statement, no password in clear).
  void tls10SessionIsEncryptedWhole() {
    StandinProcess s({QStringLiteral("demo.sql")}, {QStringLiteral("--as-version"), QStringLiteral("2008R2")},
                     kPassword);
    QVERIFY2(s.started(), qPrintable(s.error()));
    TcpRelay relay(s.port());
    const QStringList list{QStringLiteral("list"), QStringLiteral("-S"), relay.server()};
    const QString fingerprint = namedFingerprint(cli(list, kPassword).err);
    QVERIFY(!fingerprint.isEmpty());
    const CliResult r =
        cli(list + QStringList{QStringLiteral("--trust-fingerprint"), relay.server() + QLatin1Char('=') + fingerprint},
            kPassword);
    QVERIFY2(r.exitCode == 0 && r.out.contains(kDatabase), qPrintable(r.out + r.err));
    bool loggedIn = false;
    for (const TcpRelay::Passed &p : relay.passed()) {
      const std::vector<int> types = tdsPacketTypes(p.fromClient);
      for (int type : types) QVERIFY2(type == 0x12 || type == -1, qPrintable(QString::number(type)));
      loggedIn = loggedIn || (!types.empty() && types.back() == -1);
    }
    QVERIFY(loggedIn);
    QVERIFY(!relay.clientSent(utf16Bytes(kPassword)));
    QVERIFY(!relay.clientSent(utf16Bytes(QStringLiteral("sysdatabases"))));
    QVERIFY(!relay.serverSent(utf16Bytes(kDatabase)));
  }
};

QTEST_GUILESS_MAIN(TestCliServerVersions)
#include "test_cli_server_versions.moc"
