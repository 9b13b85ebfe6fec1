// Every connection encrypts the whole session. A server that cannot encrypt
// is refused before the login is sent, in words that say so, unless the
// operator allowed it by name; what crosses the wire is checked through a
// relay, with the stand-in and the real driver.
#include <QTest>

#include "platform/adodb/dbconnection.h"
#include "platform/adodb/loginfailure.h"
#include "platform/adodb/prelogin.h"
#include "platform/connstring/connectionstring.h"
#include "support/standin_process.h"
#include "support/tcp_relay.h"

namespace {

const QString kPassword = QStringLiteral("Wire#pw26");
// In the batch as the client sends it, and in the result only as the
// server computes it (upper case).
const QString kBatch = QStringLiteral("select upper(N'result-marker-26') as marked");
const QString kBatchMarker = QStringLiteral("result-marker-26");
const QString kResultMarker = QStringLiteral("RESULT-MARKER-26");

// The password as LOGIN7 carries it in clear: UTF-16LE, each byte's nibbles
// swapped and XORed with 0xA5.
QByteArray passwordAsLoginCarriesIt(const QString &password) {
  QByteArray bytes = utf16Bytes(password);
  for (char &b : bytes) b = (char)((((unsigned char)b << 4) | ((unsigned char)b >> 4)) ^ 0xA5);
  return bytes;
}

QByteArray packet(const std::vector<int> &bytes) {
  QByteArray p;
  for (int b : bytes) p.append((char)b);
  return p;
}

}  // namespace

class TestEncryption : public QObject {
  Q_OBJECT

 private slots:
  // The server's answer to the pre-login question, read from raw bytes:
  // whatever a server sends is read within its bounds.
  void answersReadFromPreloginBytes_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("expected");
    const int unknown = (int)adodb::ServerEncryption::Unknown, cannot = (int)adodb::ServerEncryption::CannotEncrypt,
              can = (int)adodb::ServerEncryption::CanEncrypt;
    const std::vector<int> header = {0x04, 0x01, 0x00, 0x1A, 0x00, 0x00, 0x01, 0x00};
    auto reply = [&](int encryption) {
      std::vector<int> p = header;
      for (int b :
           {0x00, 0x00, 0x0B, 0x00, 0x06, 0x01, 0x00, 0x11, 0x00, 0x01, 0xFF, 0x10, 0x00, 0x03, 0xE8, 0x00, 0x00})
        p.push_back(b);
      p.push_back(encryption);
      return packet(p);
    };
    QTest::newRow("not supported") << reply(0x02) << cannot;
    QTest::newRow("off: the login encrypted") << reply(0x00) << can;
    QTest::newRow("on") << reply(0x01) << can;
    QTest::newRow("required") << reply(0x03) << can;
    QTest::newRow("a value no server sends") << reply(0x7F) << unknown;
    QTest::newRow("no options at all") << packet({0x04, 0x01, 0x00, 0x09, 0x00, 0x00, 0x01, 0x00, 0xFF}) << cannot;
    QTest::newRow("not an answer packet") << packet({0x12, 0x01, 0x00, 0x09, 0x00, 0x00, 0x01, 0x00, 0xFF}) << unknown;
    QTest::newRow("option beyond the packet")
        << packet({0x04, 0x01, 0x00, 0x0E, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x40, 0x00, 0x01, 0xFF}) << unknown;
    QTest::newRow("cut inside the option list")
        << packet({0x04, 0x01, 0x00, 0x0B, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00}) << unknown;
    QTest::newRow("length not the packet's")
        << packet({0x04, 0x01, 0x00, 0x30, 0x00, 0x00, 0x01, 0x00, 0xFF}) << unknown;
    QTest::newRow("header only, cut") << packet({0x04, 0x01}) << unknown;
  }
  void answersReadFromPreloginBytes() {
    QFETCH(QByteArray, answer);
    QFETCH(int, expected);
    QCOMPARE((int)adodb::encryptionInAnswer(answer), expected);
  }

  // Which failure it was, from the driver's records and the server's answer.
  void failuresToldApart_data() {
    QTest::addColumn<bool>("connectionFailed");
    QTest::addColumn<bool>("serverSpoke");
    QTest::addColumn<bool>("unreachable");
    QTest::addColumn<bool>("serverClosed");
    QTest::addColumn<bool>("timedOut");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("microsoft");
    QTest::addColumn<int>("failure");
    const int unknown = (int)adodb::ServerEncryption::Unknown, cannot = (int)adodb::ServerEncryption::CannotEncrypt,
              can = (int)adodb::ServerEncryption::CanEncrypt;
    using F = adodb::LoginFailure;
    // records: connection failed, server spoke, unreachable, server closed, timed out
    QTest::newRow("server cannot encrypt")
        << true << false << false << false << false << cannot << false << (int)F::ServerCannotEncrypt;
    QTest::newRow("TLS given up by the client")
        << true << false << false << false << false << can << false << (int)F::EncryptionNotAgreed;
    QTest::newRow("server hung up") << true << false << false << true << false << can << false << (int)F::ServerEnded;
    QTest::newRow("no answer to the question")
        << true << false << false << false << false << unknown << false << (int)F::NotEstablished;
    QTest::newRow("the server refused the login")
        << true << true << false << false << false << can << false << (int)F::Other;
    QTest::newRow("unreachable") << true << false << true << false << false << unknown << false << (int)F::Other;
    QTest::newRow("stopped answering") << true << false << false << false << true << unknown << false << (int)F::Other;
    QTest::newRow("Microsoft's driver, server cannot encrypt")
        << false << false << false << false << false << cannot << true << (int)F::ServerCannotEncrypt;
    QTest::newRow("Microsoft's driver, server can encrypt")
        << false << false << false << false << false << can << true << (int)F::Other;
  }
  void failuresToldApart() {
    QFETCH(bool, connectionFailed);
    QFETCH(bool, serverSpoke);
    QFETCH(bool, unreachable);
    QFETCH(bool, serverClosed);
    QFETCH(bool, timedOut);
    QFETCH(int, answer);
    QFETCH(bool, microsoft);
    QFETCH(int, failure);
    const adodb::FailureRecords records{connectionFailed, serverSpoke, unreachable, serverClosed, timedOut};
    QCOMPARE((int)adodb::classifyLoginFailure(records, (adodb::ServerEncryption)answer, microsoft), failure);
    // each failure its own words
    QCOMPARE(adodb::loginFailureText((adodb::LoginFailure)failure).isEmpty(),
             failure == (int)adodb::LoginFailure::Other);
  }

  // The stand-in's answer to the question, asked over the network.
  void theServerIsAskedOverTheNetwork_data() {
    QTest::addColumn<QString>("encrypt");
    QTest::addColumn<int>("expected");
    QTest::newRow("off") << "off" << (int)adodb::ServerEncryption::CannotEncrypt;
    QTest::newRow("login") << "login" << (int)adodb::ServerEncryption::CanEncrypt;
    QTest::newRow("required") << "required" << (int)adodb::ServerEncryption::CanEncrypt;
  }
  void theServerIsAskedOverTheNetwork() {
    QFETCH(QString, encrypt);
    QFETCH(int, expected);
    StandinProcess server({}, {QStringLiteral("--encrypt"), encrypt}, kPassword);
    QVERIFY2(server.started(), qPrintable(server.error()));
    QCOMPARE((int)adodb::askServerEncryption(server.server(), 10), expected);
    // a port where nothing listens gives no answer
    int closedPort = 0;
    {
      TcpRelay gone(server.port());
      closedPort = gone.port();
    }
    QCOMPARE((int)adodb::askServerEncryption(QStringLiteral("127.0.0.1,%1").arg(closedPort), 5),
             (int)adodb::ServerEncryption::Unknown);
  }

  // Through a relay: what the driver sends and receives for each kind of
  // server, with and without the allowance.
  void whatCrossesTheWire_data() {
    QTest::addColumn<QStringList>("standinArgs");
    QTest::addColumn<bool>("allowClear");
    QTest::addColumn<QString>("refusal");  // the error's first line; empty: it connects
    QTest::addColumn<bool>("inClear");     // the login, the batch and its result readable on the wire
    const QString cannot = QStringLiteral("服务器不能加密连接，没有登录，密码没有发送。");
    QTest::newRow("cannot encrypt: refused before the login")
        << QStringList{"--encrypt", "off"} << false << cannot << false;
    QTest::newRow("cannot encrypt, allowed: in clear") << QStringList{"--encrypt", "off"} << true << "" << true;
    QTest::newRow("login-only server: the whole session encrypted") << QStringList{} << false << "" << false;
    QTest::newRow("allowed, but the server can encrypt: encrypted") << QStringList{} << true << "" << false;
    QTest::newRow("server requiring encryption") << QStringList{"--encrypt", "required"} << false << "" << false;
  }
  void whatCrossesTheWire() {
    QFETCH(QStringList, standinArgs);
    QFETCH(bool, allowClear);
    QFETCH(QString, refusal);
    QFETCH(bool, inClear);
    StandinProcess server({}, standinArgs, kPassword);
    QVERIFY2(server.started(), qPrintable(server.error()));
    TcpRelay relay(server.port());
    QVERIFY(relay.port() > 0);
    adodb::Connection c;
    c.ConnectionString = connstring::compose(relay.server(), kPassword);
    c.DefaultDatabase = QStringLiteral("master");
    c.ConnectionTimeout = 20;
    c.AllowClearLogin = allowClear;
    QString error;
    try {
      c.Open();
      QCOMPARE(adodb::FieldText(*c.Execute(kBatch), 0), kResultMarker);
    } catch (const platform::Error &e) {
      error = e.Description();
    }
    QCOMPARE(error.section(QLatin1Char('\n'), 0, 0), refusal);
    if (!refusal.isEmpty()) {
      // Nothing but pre-login packets went out, on every connection (the
      // driver's and the question's): no TLS, no LOGIN7.
      const auto passed = relay.passed();
      QVERIFY(passed.size() >= 1);
      for (const TcpRelay::Passed &p : passed)
        for (int type : tdsPacketTypes(p.fromClient)) QCOMPARE(type, 0x12);
    }
    QCOMPARE(relay.clientSent(passwordAsLoginCarriesIt(kPassword)), inClear);
    QCOMPARE(relay.clientSent(utf16Bytes(kBatchMarker)), inClear);
    QCOMPARE(relay.serverSent(utf16Bytes(kResultMarker)), inClear);
  }
};

QTEST_GUILESS_MAIN(TestEncryption)
#include "test_encryption.moc"
