// icreverse-cli and encryption, the real binary through the real driver: a
// server that cannot encrypt is refused before the login unless named by
// --allow-unencrypted; a TLS handshake that cannot be agreed on says so;
// otherwise the whole session is encrypted. The wire is seen through a relay.
#include <QTemporaryDir>
#include <QTest>

#include "support/cli_runner.h"
#include "support/standin_process.h"
#include "support/tcp_relay.h"
#include "support/test_certs.h"

namespace {

const QString kPassword = QStringLiteral("Cli#pw26");

// Whether every connection sent pre-login packets only: no TLS, no LOGIN7.
bool onlyPreloginSent(const TcpRelay &relay) {
  for (const TcpRelay::Passed &p : relay.passed())
    for (int type : tdsPacketTypes(p.fromClient))
      if (type != 0x12) return false;
  return !relay.passed().empty();
}

}  // namespace

class TestCliEncryption : public QObject {
  Q_OBJECT

 private slots:
  void listThroughTheRelay_data() {
    QTest::addColumn<QString>("encrypt");  // the stand-in's --encrypt
    QTest::addColumn<QString>("allowed");  // --allow-unencrypted: "relay" names the server listed, else as given
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");  // on standard error
    QTest::addColumn<bool>("inClear");  // the batch and its result readable on the wire
    const QString cannot = QStringLiteral("服务器不能加密连接，没有登录，密码没有发送。");
    QTest::newRow("cannot encrypt: refused before the login") << "off"
                                                              << "" << 1 << cannot << false;
    QTest::newRow("cannot encrypt, allowed by its name: in clear") << "off"
                                                                   << "relay" << 0 << "" << true;
    QTest::newRow("cannot encrypt, another server allowed: refused")
        << "off"
        << "127.0.0.2,1433" << 1 << QStringLiteral("不是所连接的服务器") << false;
    QTest::newRow("login-only server: the whole session encrypted") << "login"
                                                                    << "" << 0 << "" << false;
    QTest::newRow("allowed, but it encrypts: encrypted") << "login"
                                                         << "relay" << 0 << "" << false;
  }
  void listThroughTheRelay() {
    QFETCH(QString, encrypt);
    QFETCH(QString, allowed);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QFETCH(bool, inClear);
    StandinProcess server({QStringLiteral("discovery.sql")}, {QStringLiteral("--encrypt"), encrypt}, kPassword);
    QVERIFY2(server.started(), qPrintable(server.error()));
    TcpRelay relay(server.port());
    QStringList args{QStringLiteral("list"), QStringLiteral("-S"), relay.server()};
    if (!allowed.isEmpty())
      args << QStringLiteral("--allow-unencrypted") << (allowed == QLatin1String("relay") ? relay.server() : allowed);
    const CliResult r = cli(args, kPassword);
    QVERIFY2(r.exitCode == exitCode, qPrintable(r.err));
    QVERIFY2(r.err.contains(said), qPrintable(r.err));
    if (exitCode == 0) {
      QVERIFY2(r.out.contains(QStringLiteral("acc2")), qPrintable(r.out));
    } else {
      QVERIFY2(r.err.contains(QStringLiteral("服务器不能加密连接，没有登录，密码没有发送。")), qPrintable(r.err));
      QVERIFY(onlyPreloginSent(relay));
    }
    QCOMPARE(relay.clientSent(utf16Bytes(QStringLiteral("t_kdaccount_gl"))), inClear);
    QCOMPARE(relay.serverSent("Sales") || relay.serverSent(utf16Bytes(QStringLiteral("Sales"))), inClear);
  }

  // A server offering only TLS 1.0 or 1.1: its certificate shown with
  // what is outdated, even where a trusted authority vouches for it, and
  // reached once accepted by its fingerprint; a machine whose TLS library
  // refuses those versions itself (a system policy requiring TLS 1.2, as
  // hardened machines have) is told so in its own words, and reaches a
  // server that offers TLS 1.2.
  void oldTlsIsShownAndReachedOnceAccepted_data() {
    QTest::addColumn<QString>("tlsMax");
    QTest::addColumn<bool>("accepted");  // by --trust-fingerprint
    QTest::addColumn<bool>("policy");    // the machine requires TLS 1.2
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("said");
    const QStringList outdated{QStringLiteral("服务器的 TLS 已过时"), opensslFingerprint(QStringLiteral("trusted")),
                               QStringLiteral("--trust-fingerprint")};
    const QStringList notAgreed{QStringLiteral("无法与服务器商定加密（TLS）")};
    QTest::newRow("TLS 1.0 only: refused, its fingerprint shown")
        << "1.0" << false << false << 1 << (QStringList(outdated) << QStringLiteral("TLS 1.0"));
    QTest::newRow("TLS 1.1 at most: refused, its fingerprint shown")
        << "1.1" << false << false << 1 << (QStringList(outdated) << QStringLiteral("TLS 1.1"));
    QTest::newRow("TLS 1.0, accepted: reached") << "1.0" << true << false << 0 << QStringList();
    QTest::newRow("TLS 1.1, accepted: reached") << "1.1" << true << false << 0 << QStringList();
    QTest::newRow("TLS 1.0, accepted, the machine requires 1.2: named") << "1.0" << true << true << 1 << notAgreed;
    QTest::newRow("TLS 1.2 offered, the machine requires 1.2") << "1.2" << false << true << 0 << QStringList();
  }
  void oldTlsIsShownAndReachedOnceAccepted() {
    QFETCH(QString, tlsMax);
    QFETCH(bool, accepted);
    QFETCH(bool, policy);
    QFETCH(int, exitCode);
    QFETCH(QStringList, said);
    QTemporaryDir dir;
    QProcessEnvironment env;
    if (policy) {
      const QString file = dir.filePath(QStringLiteral("gnutls.cfg"));
      QFile f(file);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("[overrides]\ndisabled-version = tls1.0\ndisabled-version = tls1.1\n");
      f.close();
      env.insert(QStringLiteral("GNUTLS_SYSTEM_PRIORITY_FILE"), file);
    }
    StandinProcess server({QStringLiteral("discovery.sql")}, {QStringLiteral("--tls-max"), tlsMax}, kPassword);
    QVERIFY2(server.started(), qPrintable(server.error()));
    QStringList args{QStringLiteral("list"), QStringLiteral("-S"), server.server()};
    if (accepted)
      args << QStringLiteral("--trust-fingerprint")
           << server.server() + QLatin1Char('=') + opensslFingerprint(QStringLiteral("trusted"));
    const CliResult r = cli(args, kPassword, env);
    QVERIFY2(r.exitCode == exitCode, qPrintable(r.err));
    for (const QString &part : said) QVERIFY2(r.err.contains(part), qPrintable(r.err));
    QVERIFY2(!r.err.contains(QStringLiteral("不能加密连接")), qPrintable(r.err));
    if (exitCode == 0) QVERIFY2(r.out.contains(QStringLiteral("acc2")), qPrintable(r.out));
  }
};

QTEST_GUILESS_MAIN(TestCliEncryption)
#include "test_cli_encryption.moc"
