// Windows: the driver is held to the server's certificate by the program's
// own relay. Through the real driver (under Wine, FreeTDS behind Wine's
// ODBC) and the stand-in, with a recording relay between our relay and the
// stand-in: what anyone on the network would see. The stand-in presents
// the tests' certificates (make_test_certs.sh); the tests' authority is in
// the system's trusted store (trust_test_authority.cpp).
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTest>

#include "accountset/connect.h"
#include "platform/adodb/relayframing.h"
#include "platform/adodb/servercertificate.h"
#include "platform/adodb/tdsrelay.h"
#include "platform/adodb/tdssocket.h"
#include "support/login_with.h"
#include "support/standin_process.h"
#include "support/tcp_relay.h"
#include "support/test_certs.h"

namespace {

// The stream's first TDS packet, whole.
QByteArray firstPacket(const QByteArray &stream) {
  if (stream.size() < 8) return QByteArray();
  return stream.left(((unsigned char)stream[2] << 8) | (unsigned char)stream[3]);
}

// Run as another process of its own ("--knock PORT"): connects to the port
// on loopback, sends a pre-login and waits for the other end to hang up.
// 0 when it got in.
int knock(quint16 port) {
  const QDeadlineTimer deadline(10000);
  const auto socket = adodb::TdsSocket::connect({QStringLiteral("127.0.0.1"), port}, deadline);
  if (!socket || !socket->sendAll(adodb::preloginQuestion(), deadline)) return 1;
  QByteArray answer;
  socket->receive(answer, 1, deadline);
  return 0;
}

}  // namespace

class TestTlsRelay : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QVERIFY2(!opensslDer(QStringLiteral("trusted")).isEmpty(), "the tests' certificates"); }

  void theProbeReadsAndJudgesTheCertificate_data() {
    QTest::addColumn<QString>("presented");
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<QString>("why");
    QTest::newRow("signed by the trusted authority") << "trusted" << true << "";
    QTest::newRow("self-signed") << "selfsigned" << false << "自签名";
    QTest::newRow("for another name") << "othername" << false << "证书上的名称不是 127.0.0.1";
  }
  void theProbeReadsAndJudgesTheCertificate() {
    QFETCH(QString, presented);
    QFETCH(bool, trusted);
    QFETCH(QString, why);
    QVERIFY(adodb::certificateProbeAvailable());
    StandinProcess server({}, presenting(presented));
    QVERIFY2(server.started(), qPrintable(server.error()));
    const adodb::ServerProbe probe = adodb::probeServer(server.server(), 30);
    QVERIFY(probe.encryption == adodb::ServerEncryption::CanEncrypt);
    QVERIFY(probe.certificate.has_value());
    QCOMPARE(probe.certificate->der, opensslDer(presented));
    QCOMPARE(adodb::sha256Fingerprint(probe.certificate->der), opensslFingerprint(presented));
    QCOMPARE(probe.certificate->trusted, trusted);
    QVERIFY2(
        why.isEmpty() ? probe.certificate->whyNotTrusted.isEmpty() : probe.certificate->whyNotTrusted.contains(why),
        qPrintable(probe.certificate->whyNotTrusted));
    QVERIFY(adodb::isCertificate(probe.certificate->der));
    QVERIFY(!adodb::isCertificate(probe.certificate->der + QByteArray(1, '\0')));
  }

  // An accepted self-signed certificate: the login and a batch go through,
  // and on the wire to the server there is the pre-login asking for
  // encryption, the handshake, then TLS records only.
  void anAcceptedCertificateLogsInAndNothingCrossesInClear() {
    StandinProcess server({}, presenting(QStringLiteral("selfsigned")));
    QVERIFY2(server.started(), qPrintable(server.error()));
    TcpRelay wire(server.port());
    const QString marker = QStringLiteral("marker-账套-4711");
    accountset::Credentials c{wire.server(), server.password(), 30, true};
    c.acceptedCertificate = opensslDer(QStringLiteral("selfsigned"));
    auto conn = accountset::connectTo(c, QStringLiteral("master"));
    QCOMPARE(adodb::FieldText(*conn->Execute(QStringLiteral("select N'%1'").arg(marker)), 0), marker);
    conn.reset();
    const auto passed = wire.passed();
    QCOMPARE((int)passed.size(), 1);
    QCOMPARE((int)adodb::encryptionOption(firstPacket(passed[0].fromClient), adodb::kPreloginPacket).value_or(0xEE),
             (int)adodb::kEncryptOn);
    // Pre-login packets (the question, then the handshake), then no TDS
    // packet in clear: no LOGIN7, no batch.
    const std::vector<int> types = tdsPacketTypes(passed[0].fromClient);
    QVERIFY(types.size() >= 2 && types.back() == -1);
    for (size_t i = 0; i + 1 < types.size(); i++) QCOMPARE(types[i], 0x12);
    QVERIFY(!wire.clientSent(utf16Bytes(marker)));
    QVERIFY(!wire.serverSent(utf16Bytes(marker)));
    QVERIFY(!wire.clientSent(utf16Bytes(QStringLiteral("select N'"))));
  }

  void aRefusedCertificateGetsNoLogin_data() {
    QTest::addColumn<QString>("presented");
    QTest::addColumn<QString>("accepted");
    QTest::addColumn<QStringList>("words");
    QTest::newRow("another than the accepted one")
        << "changed"
        << "selfsigned"
        << QStringList{QStringLiteral("服务器的证书与以前接受的证书不同，已拒绝连接，没有登录，密码没有发送。"),
                       opensslFingerprint(QStringLiteral("selfsigned")), opensslFingerprint(QStringLiteral("changed"))};
    QTest::newRow("a trusted one, when another was accepted")
        << "trusted"
        << "selfsigned"
        << QStringList{QStringLiteral("与以前接受的证书不同"), opensslFingerprint(QStringLiteral("trusted"))};
    QTest::newRow("self-signed, none accepted") << "selfsigned"
                                                << ""
                                                << QStringList{QStringLiteral("服务器的证书不受信任（证书是自签名的"),
                                                               opensslFingerprint(QStringLiteral("selfsigned"))};
    QTest::newRow("for another name, none accepted")
        << "othername"
        << ""
        << QStringList{QStringLiteral("证书上的名称不是 127.0.0.1"), opensslFingerprint(QStringLiteral("othername"))};
  }
  void aRefusedCertificateGetsNoLogin() {
    QFETCH(QString, presented);
    QFETCH(QString, accepted);
    QFETCH(QStringList, words);
    StandinProcess server({}, presenting(presented));
    QVERIFY2(server.started(), qPrintable(server.error()));
    TcpRelay wire(server.port());
    const QString error =
        loginWith(wire.server(), server.password(), accepted.isEmpty() ? QByteArray() : opensslDer(accepted), 30);
    for (const QString &w : words) QVERIFY2(error.contains(w), qPrintable(error));
    QVERIFY(!wire.passed().empty());
    QVERIFY(!anySentPastHandshake(wire));
  }

  void aTrustedCertificateNeedsNothingAccepted() {
    StandinProcess server;
    QVERIFY2(server.started(), qPrintable(server.error()));
    QCOMPARE(loginWith(server.server(), server.password(), QByteArray(), 30), QString());
  }

  // The relay takes one connection, from this process, and nothing but a
  // pre-login first; then its port is closed.
  void theRelayTakesOneConnectionAndOnlyAPreloginFirst() {
    StandinProcess server;
    QVERIFY2(server.started(), qPrintable(server.error()));
    TcpRelay wire(server.port());
    const auto relay = adodb::TdsRelay::start({QStringLiteral("127.0.0.1"), (quint16)wire.port()}, QByteArray(), 10);
    QVERIFY(relay);
    const connstring::TcpEndpoint relayEnd{QStringLiteral("127.0.0.1"), relay->port()};
    const QDeadlineTimer deadline(10000);
    const auto driver = adodb::TdsSocket::connect(relayEnd, deadline);
    QVERIFY(driver);
    // A LOGIN7's header where the pre-login belongs.
    QVERIFY(driver->sendAll(QByteArray::fromHex("10010010000000000000000000000000"), deadline));
    const adodb::RelayOutcome outcome = relay->outcome(10000);
    QVERIFY2(outcome == adodb::RelayOutcome::DriverMisbehaved, qPrintable(QString::number((int)outcome)));
    QVERIFY(!adodb::TdsSocket::connect(relayEnd, QDeadlineTimer(3000)));
    // The server was never asked.
    QVERIFY(wire.passed().empty());
  }

  // Another program that reaches the relay's port first gets nothing, and
  // the port is closed: the driver's login then fails instead of going to
  // whoever took its place.
  void anotherProcessIsNotTaken() {
    StandinProcess server;
    QVERIFY2(server.started(), qPrintable(server.error()));
    TcpRelay wire(server.port());
    const auto relay = adodb::TdsRelay::start({QStringLiteral("127.0.0.1"), (quint16)wire.port()}, QByteArray(), 15);
    QVERIFY(relay);
    QProcess other;
    other.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--knock"), QString::number(relay->port())});
    QVERIFY2(other.waitForStarted(10000), qPrintable(other.errorString()));
    const adodb::RelayOutcome outcome = relay->outcome(15000);
    QVERIFY2(outcome == adodb::RelayOutcome::NotThisProcess, qPrintable(QString::number((int)outcome)));
    QVERIFY(other.waitForFinished(15000));
    QCOMPARE(other.exitCode(), 0);  // it did reach the port
    QVERIFY(!adodb::TdsSocket::connect({QStringLiteral("127.0.0.1"), relay->port()}, QDeadlineTimer(3000)));
    QVERIFY(wire.passed().empty());
  }

  void aServerThatIsNotThereIsSaidSo() {
    TcpRelay nothing(1);  // nothing listens on port 1: the relay hangs up
    const QString error = loginWith(nothing.server(), QStringLiteral("pw"), QByteArray(), 10);
    QVERIFY2(error.contains(QStringLiteral("密码没有发送")), qPrintable(error));
  }
};

int main(int argc, char **argv) {
  if (argc == 3 && QByteArray(argv[1]) == "--knock") return knock((quint16)QByteArray(argv[2]).toUInt());
  QCoreApplication app(argc, argv);
  TestTlsRelay test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}
#include "test_tlsrelay.moc"
