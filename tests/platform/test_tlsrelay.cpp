// Windows: the driver is held to the server's certificate by the program's
// own relay. Through the real driver (under Wine, FreeTDS behind Wine's
// ODBC) and the stand-in, with a recording relay between our relay and the
// stand-in: what anyone on the network would see. The stand-in presents
// the tests' certificates (make_test_certs.sh), or, playing an old SQL
// Server release (--as-version), the one such a release makes for itself
// (RSA 1024, SHA-1, TLS 1.0 only from 2005 to 2014); the tests' authority is
// in the system's trusted store (trust_test_authority.cpp).
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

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

// The TDS packets at the front of `stream`, from its byte `at`, while they
// are of a type in `types`: their payloads joined, and where they end.
std::pair<QByteArray, qsizetype> leadingPackets(const QByteArray &stream, qsizetype at, std::vector<int> types) {
  QByteArray payload;
  while (at + 8 <= stream.size()) {
    const int type = (unsigned char)stream[at];
    const int length = ((unsigned char)stream[at + 2] << 8) | (unsigned char)stream[at + 3];
    if (std::find(types.begin(), types.end(), type) == types.end() || length < 8 || at + length > stream.size()) break;
    payload += stream.mid(at + 8, length - 8);
    at += length;
  }
  return {payload, at};
}

// A big-endian number of `n` bytes at `at`.
int bigEndian(const QByteArray &bytes, qsizetype at, int n) {
  int v = 0;
  for (int i = 0; i < n; i++) v = (v << 8) | (unsigned char)bytes[at + i];
  return v;
}

// The TLS records of `bytes` from `at` to its end, as (content type,
// version) pairs; nothing when they are not whole records.
std::optional<std::vector<std::pair<int, int>>> tlsRecords(const QByteArray &bytes, qsizetype at) {
  std::vector<std::pair<int, int>> records;
  while (at < bytes.size()) {
    if (at + 5 > bytes.size() || at + 5 + bigEndian(bytes, at + 3, 2) > bytes.size()) return std::nullopt;
    records.emplace_back((unsigned char)bytes[at], bigEndian(bytes, at + 1, 2));
    at += 5 + bigEndian(bytes, at + 3, 2);
  }
  return records;
}

// The server's certificate as it crossed the wire: the first of its
// handshake's Certificate message (in clear up to TLS 1.2), in the records
// it sent inside pre-login packets after its answer. Read here from the
// bytes alone, apart from the program's Schannel.
QByteArray certificateOnTheWire(const QByteArray &fromServer) {
  const QByteArray answer = firstPacket(fromServer);
  const QByteArray records = leadingPackets(fromServer, answer.size(), {0x04, 0x12}).first;
  QByteArray handshake;
  for (qsizetype at = 0; at + 5 <= records.size();) {
    const int length = bigEndian(records, at + 3, 2);
    if ((unsigned char)records[at] == 0x16) handshake += records.mid(at + 5, length);
    at += 5 + length;
  }
  for (qsizetype at = 0; at + 4 <= handshake.size();) {
    const int length = bigEndian(handshake, at + 1, 3);
    // Certificate (11): the list's length, then each certificate's length
    // and its DER.
    if ((unsigned char)handshake[at] == 11 && length >= 6 && at + 4 + length <= handshake.size())
      return handshake.mid(at + 10, bigEndian(handshake, at + 7, 3));
    at += 4 + length;
  }
  return QByteArray();
}

QString fingerprintOf(const QByteArray &der) {
  return QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex(':').toUpper());
}

// The stand-in's arguments that make it play an old SQL Server release.
QStringList asVersion(const QString &release, const QStringList &more = {}) {
  return QStringList{QStringLiteral("--as-version"), release} + more;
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

  // Read through the recording relay: the certificate the probe gives is
  // the one that crossed the wire (and the tests' file, where the stand-in
  // was given one), with what the handshake agreed. An old server's TLS is
  // read too: an old version, a 1024-bit key or a SHA-1 signature is never
  // trusted silently, whoever vouches for the certificate, and is told once,
  // after the chain's own reason, with the advice that names it.
  void theProbeReadsAndJudgesTheCertificate_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("keyAlgorithm");
    QTest::addColumn<int>("keyBits");
    QTest::addColumn<QString>("signatureHash");
    QTest::addColumn<QString>("why");  // whyNotTrusted, whole
    const QString selfSigned = QStringLiteral("证书是自签名的，没有本机信任的证书颁发机构为它担保");
    const QString outdated = QStringLiteral("服务器的 TLS 已过时");
    const QStringList tls10{QStringLiteral("--tls-max"), QStringLiteral("1.0")};
    QTest::newRow("signed by the trusted authority")
        << presenting(QStringLiteral("trusted")) << "trusted" << 0x0303 << "RSA" << 2048 << "SHA-256" << QString();
    QTest::newRow("self-signed") << presenting(QStringLiteral("selfsigned")) << "selfsigned" << 0x0303 << "RSA" << 2048
                                 << "SHA-256" << selfSigned;
    QTest::newRow("for another name") << presenting(QStringLiteral("othername")) << "othername" << 0x0303 << "RSA"
                                      << 2048 << "SHA-256" << QStringLiteral("证书上的名称不是 127.0.0.1");
    QTest::newRow("SQL Server 2008 R2: TLS 1.0, its own RSA 1024-bit certificate signed with SHA-1")
        << asVersion(QStringLiteral("2008R2")) << "" << 0x0301 << "RSA" << 1024 << "SHA-1"
        << selfSigned + QStringLiteral("；") + outdated;
    QTest::newRow("SQL Server 2014 with its TLS 1.2 update: the same kind of certificate")
        << asVersion(QStringLiteral("2014"), {QStringLiteral("--tls-max"), QStringLiteral("1.2")}) << "" << 0x0303
        << "RSA" << 1024 << "SHA-1" << selfSigned + QStringLiteral("；") + outdated;
    QTest::newRow("SQL Server 2019: TLS 1.2, its own RSA 2048-bit certificate, SHA-256")
        << asVersion(QStringLiteral("2019")) << "" << 0x0303 << "RSA" << 2048 << "SHA-256" << selfSigned;
    QTest::newRow("an old server's certificate from the tests' files, TLS 1.0")
        << presenting(QStringLiteral("fallback")) + tls10 << "fallback" << 0x0301 << "RSA" << 1024 << "SHA-1"
        << selfSigned + QStringLiteral("；") + outdated;
    QTest::newRow("the trusted authority's certificate over TLS 1.0")
        << presenting(QStringLiteral("trusted")) + tls10 << "trusted" << 0x0301 << "RSA" << 2048 << "SHA-256"
        << outdated;
    QTest::newRow("the trusted authority's certificate over TLS 1.1")
        << presenting(QStringLiteral("trusted")) + QStringList{QStringLiteral("--tls-max"), QStringLiteral("1.1")}
        << "trusted" << 0x0302 << "RSA" << 2048 << "SHA-256" << outdated;
    QTest::newRow("the trusted authority's RSA 1024-bit certificate signed with SHA-1")
        << presenting(QStringLiteral("weaktrusted")) << "weaktrusted" << 0x0303 << "RSA" << 1024 << "SHA-1" << outdated;
  }
  void theProbeReadsAndJudgesTheCertificate() {
    QFETCH(QStringList, args);
    QFETCH(QString, file);
    QFETCH(int, protocol);
    QFETCH(QString, keyAlgorithm);
    QFETCH(int, keyBits);
    QFETCH(QString, signatureHash);
    QFETCH(QString, why);
    QVERIFY(adodb::certificateProbeAvailable());
    StandinProcess server({}, args);
    QVERIFY2(server.started(), qUtf8Printable(server.error()));
    TcpRelay wire(server.port());
    const adodb::ServerProbe probe = adodb::probeServer(wire.server(), 30);
    QVERIFY(probe.encryption == adodb::ServerEncryption::CanEncrypt);
    QVERIFY2(probe.certificate.has_value(), probe.handshakeFailed ? "the handshake failed" : "no certificate");
    const adodb::ServerCertificate &c = *probe.certificate;
    QCOMPARE((int)wire.passed().size(), 1);
    QVERIFY(!anySentPastHandshake(wire));
    const QByteArray onTheWire = certificateOnTheWire(wire.passed()[0].fromServer);
    QVERIFY(!onTheWire.isEmpty());
    QCOMPARE(c.der, onTheWire);
    if (!file.isEmpty()) {
      QCOMPARE(c.der, opensslDer(file));
      QCOMPARE(adodb::sha256Fingerprint(c.der), opensslFingerprint(file));
    }
    QCOMPARE(adodb::sha256Fingerprint(c.der), fingerprintOf(onTheWire));
    QCOMPARE(c.strength.protocol, protocol);
    QCOMPARE(c.strength.keyAlgorithm, keyAlgorithm);
    QCOMPARE(c.strength.keyBits, keyBits);
    QCOMPARE(c.strength.signatureHash, signatureHash);
    QCOMPARE(c.whyNotTrusted, why);
    QCOMPARE(c.trusted, why.isEmpty());
    const QString advice = adodb::outdatedTlsAdvice(c);
    QCOMPARE(advice.isEmpty(), !why.contains(QStringLiteral("服务器的 TLS 已过时")));
    if (!advice.isEmpty())
      QVERIFY2(advice.contains(adodb::tlsProtocolName(protocol)) && advice.contains(QString::number(keyBits)) &&
                   advice.contains(signatureHash),
               qUtf8Printable(advice));
    QVERIFY(adodb::isCertificate(c.der));
    QVERIFY(!adodb::isCertificate(c.der + QByteArray(1, '\0')));
  }

  // A certificate the operator accepted, as the probe read it: the login
  // and a batch go through, also to an old server over TLS 1.0 with a
  // 1024-bit key signed with SHA-1. On the wire to the server there is the
  // pre-login asking for encryption, the handshake, then TLS records only,
  // of the version agreed, both ways.
  void anAcceptedCertificateLogsInAndNothingCrossesInClear_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("protocol");
    QTest::newRow("self-signed, TLS 1.2") << presenting(QStringLiteral("selfsigned")) << 0x0303;
    QTest::newRow("SQL Server 2005: TLS 1.0, RSA 1024, SHA-1") << asVersion(QStringLiteral("2005")) << 0x0301;
    QTest::newRow("SQL Server 2008 R2: TLS 1.0, RSA 1024, SHA-1") << asVersion(QStringLiteral("2008R2")) << 0x0301;
    QTest::newRow("SQL Server 2014 with its TLS 1.2 update: RSA 1024, SHA-1")
        << asVersion(QStringLiteral("2014"), {QStringLiteral("--tls-max"), QStringLiteral("1.2")}) << 0x0303;
    QTest::newRow("the trusted authority's certificate over TLS 1.0")
        << presenting(QStringLiteral("trusted")) + QStringList{QStringLiteral("--tls-max"), QStringLiteral("1.0")}
        << 0x0301;
    QTest::newRow("the trusted authority's RSA 1024-bit certificate signed with SHA-1, TLS 1.2")
        << presenting(QStringLiteral("weaktrusted")) << 0x0303;
  }
  void anAcceptedCertificateLogsInAndNothingCrossesInClear() {
    QFETCH(QStringList, args);
    QFETCH(int, protocol);
    StandinProcess server({}, args);
    QVERIFY2(server.started(), qUtf8Printable(server.error()));
    TcpRelay wire(server.port());
    const adodb::ServerProbe probe = adodb::probeServer(wire.server(), 30);
    QVERIFY2(probe.certificate.has_value(), probe.handshakeFailed ? "the handshake failed" : "no certificate");
    QVERIFY(!probe.certificate->trusted);
    const QString marker = QStringLiteral("marker-账套-4711");
    accountset::Credentials c{wire.server(), server.password(), 30, true};
    c.acceptedCertificate = probe.certificate->der;
    auto conn = accountset::connectTo(c, QStringLiteral("master"));
    QCOMPARE(adodb::FieldText(*conn->Execute(QStringLiteral("select N'%1'").arg(marker)), 0), marker);
    conn.reset();
    const auto passed = wire.passed();
    QCOMPARE((int)passed.size(), 2);  // the probe's, then the login's
    QCOMPARE(certificateOnTheWire(passed[1].fromServer), probe.certificate->der);
    const QByteArray &fromClient = passed[1].fromClient, &fromServer = passed[1].fromServer;
    QCOMPARE((int)adodb::encryptionOption(firstPacket(fromClient), adodb::kPreloginPacket).value_or(0xEE),
             (int)adodb::kEncryptOn);
    // Pre-login packets (the question, then the handshake), then no TDS
    // packet in clear: no LOGIN7, no batch.
    const std::vector<int> types = tdsPacketTypes(fromClient);
    QVERIFY(types.size() >= 2 && types.back() == -1);
    for (size_t i = 0; i + 1 < types.size(); i++) QCOMPARE(types[i], 0x12);
    // After the handshake, each side's bytes are whole TLS records of the
    // version agreed: application data, and an alert at the close.
    const qsizetype clientRecordsAt = leadingPackets(fromClient, 0, {0x12}).second;
    const qsizetype serverRecordsAt = leadingPackets(fromServer, 0, {0x04, 0x12}).second;
    for (const auto &[stream, at] : {std::pair{fromClient, clientRecordsAt}, std::pair{fromServer, serverRecordsAt}}) {
      const auto records = tlsRecords(stream, at);
      QVERIFY(records.has_value() && !records->empty());
      QCOMPARE(records->front().first, 0x17);
      for (const auto &[type, version] : *records) {
        QVERIFY2(type == 0x17 || type == 0x15, qUtf8Printable(QString::number(type)));
        QCOMPARE(version, protocol);
      }
    }
    QVERIFY(!wire.clientSent(utf16Bytes(marker)));
    QVERIFY(!wire.serverSent(utf16Bytes(marker)));
    QVERIFY(!wire.clientSent(utf16Bytes(QStringLiteral("select N'"))));
  }

  // Refused after the handshake, before anything of the login: the
  // operator's words name the certificate the server presented by its
  // fingerprint (as it crossed the wire) and why it was refused.
  void aRefusedCertificateGetsNoLogin_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("accepted");
    QTest::addColumn<QStringList>("words");
    QTest::newRow("another than the accepted one")
        << presenting(QStringLiteral("changed")) << "selfsigned"
        << QStringList{QStringLiteral("服务器的证书与以前接受的证书不同，已拒绝连接，没有登录，密码没有发送。"),
                       opensslFingerprint(QStringLiteral("selfsigned")), opensslFingerprint(QStringLiteral("changed"))};
    QTest::newRow("a trusted one, when another was accepted")
        << presenting(QStringLiteral("trusted")) << "selfsigned"
        << QStringList{QStringLiteral("与以前接受的证书不同"), opensslFingerprint(QStringLiteral("trusted"))};
    QTest::newRow("self-signed, none accepted") << presenting(QStringLiteral("selfsigned")) << ""
                                                << QStringList{QStringLiteral("服务器的证书不受信任（证书是自签名的"),
                                                               opensslFingerprint(QStringLiteral("selfsigned"))};
    QTest::newRow("for another name, none accepted")
        << presenting(QStringLiteral("othername")) << ""
        << QStringList{QStringLiteral("证书上的名称不是 127.0.0.1"), opensslFingerprint(QStringLiteral("othername"))};
    QTest::newRow("SQL Server 2008 R2's own certificate over TLS 1.0, none accepted")
        << asVersion(QStringLiteral("2008R2")) << ""
        << QStringList{QStringLiteral("服务器的证书不受信任（证书是自签名的"), QStringLiteral("服务器的 TLS 已过时")};
    QTest::newRow("SQL Server 2008 R2's own certificate over TLS 1.0, another accepted")
        << asVersion(QStringLiteral("2008R2")) << "selfsigned"
        << QStringList{QStringLiteral("与以前接受的证书不同"), opensslFingerprint(QStringLiteral("selfsigned"))};
    QTest::newRow("the trusted authority's certificate over TLS 1.0, none accepted")
        << presenting(QStringLiteral("trusted")) + QStringList{QStringLiteral("--tls-max"), QStringLiteral("1.0")} << ""
        << QStringList{QStringLiteral("服务器的证书不受信任（服务器的 TLS 已过时）")};
    QTest::newRow("the trusted authority's RSA 1024-bit certificate signed with SHA-1, none accepted")
        << presenting(QStringLiteral("weaktrusted")) << ""
        << QStringList{QStringLiteral("服务器的证书不受信任（服务器的 TLS 已过时）")};
  }
  void aRefusedCertificateGetsNoLogin() {
    QFETCH(QStringList, args);
    QFETCH(QString, accepted);
    QFETCH(QStringList, words);
    StandinProcess server({}, args);
    QVERIFY2(server.started(), qUtf8Printable(server.error()));
    TcpRelay wire(server.port());
    const QString error =
        loginWith(wire.server(), server.password(), accepted.isEmpty() ? QByteArray() : opensslDer(accepted), 30);
    for (const QString &w : words) QVERIFY2(error.contains(w), qUtf8Printable(error));
    QVERIFY(!wire.passed().empty());
    const QByteArray presented = certificateOnTheWire(wire.passed()[0].fromServer);
    QVERIFY(!presented.isEmpty());
    QVERIFY2(error.contains(fingerprintOf(presented)), qUtf8Printable(error));
    QVERIFY(!anySentPastHandshake(wire));
  }

  void aTrustedCertificateNeedsNothingAccepted() {
    StandinProcess server;
    QVERIFY2(server.started(), qUtf8Printable(server.error()));
    QCOMPARE(loginWith(server.server(), server.password(), QByteArray(), 30), QString());
  }

  // The relay takes one connection, from this process, and nothing but a
  // pre-login first; then its port is closed.
  void theRelayTakesOneConnectionAndOnlyAPreloginFirst() {
    StandinProcess server;
    QVERIFY2(server.started(), qUtf8Printable(server.error()));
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
    QVERIFY2(outcome == adodb::RelayOutcome::DriverMisbehaved, qUtf8Printable(QString::number((int)outcome)));
    QVERIFY(!adodb::TdsSocket::connect(relayEnd, QDeadlineTimer(3000)));
    // The server was never asked.
    QVERIFY(wire.passed().empty());
  }

  // Another program that reaches the relay's port first gets nothing, and
  // the port is closed: the driver's login then fails instead of going to
  // whoever took its place.
  void anotherProcessIsNotTaken() {
    StandinProcess server;
    QVERIFY2(server.started(), qUtf8Printable(server.error()));
    TcpRelay wire(server.port());
    const auto relay = adodb::TdsRelay::start({QStringLiteral("127.0.0.1"), (quint16)wire.port()}, QByteArray(), 15);
    QVERIFY(relay);
    QProcess other;
    other.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--knock"), QString::number(relay->port())});
    QVERIFY2(other.waitForStarted(10000), qUtf8Printable(other.errorString()));
    const adodb::RelayOutcome outcome = relay->outcome(15000);
    QVERIFY2(outcome == adodb::RelayOutcome::NotThisProcess, qUtf8Printable(QString::number((int)outcome)));
    QVERIFY(other.waitForFinished(15000));
    QCOMPARE(other.exitCode(), 0);  // it did reach the port
    QVERIFY(!adodb::TdsSocket::connect({QStringLiteral("127.0.0.1"), relay->port()}, QDeadlineTimer(3000)));
    QVERIFY(wire.passed().empty());
  }

  void aServerThatIsNotThereIsSaidSo() {
    TcpRelay nothing(1);  // nothing listens on port 1: the relay hangs up
    const QString error = loginWith(nothing.server(), QStringLiteral("pw"), QByteArray(), 10);
    QVERIFY2(error.contains(QStringLiteral("密码没有发送")), qUtf8Printable(error));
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
