// Named instances ("host\name"): the port is asked of the host's browser
// service (UDP 1434), so that the certificate of a named instance is read
// and judged as any server's, and the driver, which asks the browser
// itself, is held to the same certificate. The tests' browser answers on a
// loopback address of its own, where a relay takes connections to the
// stand-in.
#include <QFile>
#include <QTest>

#include "accountset/connect.h"
#include "accountset/servercerts.h"
#include "platform/adodb/serverbrowser.h"
#include "platform/adodb/servercertificate.h"
#include "platform/error.h"
#include "support/instance_browser.h"
#include "support/login_with.h"
#include "support/standin_process.h"
#include "support/tcp_relay.h"
#include "support/test_certs.h"

namespace {

const QString kPassword = QStringLiteral("Inst#pw26");

// An answer datagram carrying `data`, its length as the header says it.
QByteArray answer(const QByteArray &data, int statedLength = -1) {
  const int n = statedLength < 0 ? (int)data.size() : statedLength;
  QByteArray a(1, 0x05);
  a.append((char)(n & 0xff)).append((char)(n >> 8));
  return a + data;
}

QString openWith(const QString &server, const QByteArray &accepted) {
  return loginWith(server, kPassword, accepted, 10);
}

// A stand-in presenting `certificate`, reached as instance SQLEXPRESS of a
// loopback address of its own, whose browser knows `instance` (or answers
// nothing, `silent`), through a relay that records what passes.
struct NamedInstance {
  explicit NamedInstance(const QString &certificate, const QString &instance = QStringLiteral("SQLEXPRESS"),
                         bool silent = false)
      : server({}, presenting(certificate), kPassword),
        browser(instance, silent),
        relay(server.port(), browser.address()) {
    browser.answerWith(relay.port());
  }
  // Empty when all three are up, else what is not.
  QString notReady() const {
    if (!server.started()) return server.error();
    if (browser.address().isEmpty()) return QStringLiteral("the browser has no address");
    if (relay.port() <= 0) return QStringLiteral("the relay has no port");
    return QString();
  }
  QString name() const { return browser.address() + QStringLiteral("\\SQLEXPRESS"); }

  StandinProcess server;
  InstanceBrowser browser;
  TcpRelay relay;
};

}  // namespace

class TestServerBrowser : public QObject {
  Q_OBJECT

 private slots:
  void init() { QFile::remove(accountset::acceptedCertificatesPath()); }

  void theQuestionNamesOneInstance() {
    QCOMPARE(adodb::instanceQuestion(QStringLiteral("SQLEXPRESS")), QByteArray("\x04SQLEXPRESS\0", 12));
  }

  // What an answer gives for the instance asked: anything a datagram from
  // the network holds is read within its bounds.
  void theAnswerGivesTheInstancesPort_data() {
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<int>("port");  // 0: none
    const QByteArray one = "ServerName;DB1;InstanceName;SQLEXPRESS;IsClustered;No;Version;16.0.1000.6;tcp;49172;;";
    QTest::newRow("one instance") << answer(one) << 49172;
    QTest::newRow("the name in another case") << answer(QByteArray(one).replace("SQLEXPRESS", "SqlExpress")) << 49172;
    QTest::newRow("ours second of two")
        << answer("ServerName;DB1;InstanceName;OTHER;IsClustered;No;Version;16.0;tcp;1500;;" + one) << 49172;
    QTest::newRow("the other's port is not ours")
        << answer("ServerName;DB1;InstanceName;OTHER;IsClustered;No;Version;16.0;tcp;1500;;") << 0;
    QTest::newRow("named pipes only")
        << answer("ServerName;DB1;InstanceName;SQLEXPRESS;IsClustered;No;Version;16.0;np;\\\\DB1\\pipe\\sql;;") << 0;
    QTest::newRow("pipe before tcp")
        << answer("ServerName;DB1;InstanceName;SQLEXPRESS;IsClustered;No;Version;16.0;np;\\\\DB1\\pipe;tcp;1501;;")
        << 1501;
    QTest::newRow("port 0") << answer(QByteArray(one).replace("49172", "0")) << 0;
    QTest::newRow("port 65536") << answer(QByteArray(one).replace("49172", "65536")) << 0;
    QTest::newRow("port with a letter") << answer(QByteArray(one).replace("49172", "491a2")) << 0;
    QTest::newRow("port with a sign") << answer(QByteArray(one).replace("49172", "+1433")) << 0;
    QTest::newRow("record not ended") << answer(QByteArray(one).chopped(2)) << 0;
    QTest::newRow("length says more") << answer(one, (int)one.size() + 1) << 0;
    QTest::newRow("length says less") << answer(one, (int)one.size() - 1) << 0;
    QTest::newRow("not an answer") << (QByteArray(1, 0x04) + answer(one).mid(1)) << 0;
    QTest::newRow("header only") << answer(QByteArray()) << 0;
    QTest::newRow("two bytes") << QByteArray("\x05\x00", 2) << 0;
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("instance name as a value elsewhere")
        << answer("ServerName;SQLEXPRESS;InstanceName;OTHER;IsClustered;No;tcp;1500;;") << 0;
  }
  void theAnswerGivesTheInstancesPort() {
    QFETCH(QByteArray, datagram);
    QFETCH(int, port);
    const auto found = adodb::tcpPortInAnswer(datagram, QStringLiteral("SQLEXPRESS"));
    QCOMPARE(found ? (int)*found : 0, port);
  }

  // The probe reaches the instance at the port its browser gives, reads its
  // certificate and sends nothing past the handshake; once the operator
  // accepts that certificate, the driver (which asks the browser itself)
  // logs in there, held to it.
  void aNamedInstanceIsProbedAndHeldToItsCertificate() {
    NamedInstance instance(QStringLiteral("selfsigned"));
    QVERIFY2(instance.notReady().isEmpty(), qPrintable(instance.notReady()));
    const InstanceBrowser &browser = instance.browser;
    const TcpRelay &relay = instance.relay;
    const QString name = instance.name();

    const auto judged = accountset::judgeServerCertificate(name, 10);
    QCOMPARE(judged.verdict, accountset::CertificateVerdict::NotYetTrusted);
    QCOMPARE(judged.presentedFingerprint(), opensslFingerprint(QStringLiteral("selfsigned")));
    QCOMPARE(browser.questions().front(), adodb::instanceQuestion(QStringLiteral("SQLEXPRESS")));
    QCOMPARE(relay.passed().size(), (size_t)1);
    QVERIFY(!anySentPastHandshake(relay));

    const QString failure = openWith(name, judged.probe.certificate->der);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(anySentPastHandshake(relay));
  }

  // A certificate other than the accepted one: the driver, reaching the
  // instance through its own question to the browser, sends no login, and
  // the refusal shows both fingerprints.
  void aNamedInstanceWithAnotherCertificateGetsNoLogin() {
    NamedInstance instance(QStringLiteral("changed"));
    QVERIFY2(instance.notReady().isEmpty(), qPrintable(instance.notReady()));
    const TcpRelay &relay = instance.relay;
    const QString failure = openWith(instance.name(), opensslDer(QStringLiteral("selfsigned")));
    QVERIFY2(failure.contains(QStringLiteral("服务器的证书与以前接受的证书不同")), qPrintable(failure));
    QVERIFY2(failure.contains(opensslFingerprint(QStringLiteral("selfsigned"))), qPrintable(failure));
    QVERIFY2(failure.contains(opensslFingerprint(QStringLiteral("changed"))), qPrintable(failure));
    QVERIFY(!relay.passed().empty());
    QVERIFY(!anySentPastHandshake(relay));
  }

  // No port from the browser (none answers, or it knows no such instance):
  // no certificate, and nothing sent to any server.
  void noPortFromTheBrowser_data() {
    QTest::addColumn<QString>("instance");
    QTest::addColumn<bool>("silent");
    QTest::newRow("no answer") << "SQLEXPRESS" << true;
    QTest::newRow("another instance") << "OTHER" << false;
  }
  void noPortFromTheBrowser() {
    QFETCH(QString, instance);
    QFETCH(bool, silent);
    NamedInstance named(QStringLiteral("selfsigned"), instance, silent);
    QVERIFY2(named.notReady().isEmpty(), qPrintable(named.notReady()));
    const auto probe = adodb::probeServer(named.name(), 2);
    QCOMPARE(probe.encryption, adodb::ServerEncryption::Unknown);
    QVERIFY(!probe.certificate);
    QVERIFY(!named.browser.questions().empty());
    QVERIFY(named.relay.passed().empty());
  }
};

QTEST_GUILESS_MAIN(TestServerBrowser)
#include "test_serverbrowser.moc"
