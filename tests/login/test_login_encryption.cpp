// The login window and encryption. A server that cannot encrypt: the
// operator is asked once (default No), a No sends nothing past the
// pre-login, a Yes is kept for that server alone in a file only the user can
// read. A server that encrypts is not asked, and nothing of the session
// crosses in clear. A TLS handshake that cannot be agreed on is told in its
// own words. Real widgets offscreen, the stand-in through a relay that
// records the wire.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "accountset/servercerts.h"
#include "login/clearlogin.h"
#include "login/loginwindow.h"
#include "mainwindow/mainwindow.h"
#include "platform/runtime.h"
#include "startup/sharedstate.h"
#include "support/message_boxes.h"
#include "support/tcp_relay.h"
#include "support/windows.h"

Q_DECLARE_METATYPE(QMessageBox::StandardButton)

namespace {

// Starts the program and confirms a login to `server`; the login window when
// it is still up afterwards.
LoginWindow *logInTo(const QString &server, const QString &password) {
  resetRuntime();
  shared::serverName = QString();
  platform::Runtime::dispatch(shared::startProgram);
  LoginWindow *login = visibleLogin();
  if (!login) return nullptr;
  login->serverNameEdit()->edit()->setText(server);
  login->passwordEdit()->edit()->setText(password);
  login->okButton()->click();
  return visibleLogin();
}

// Whether every connection sent pre-login packets only: no TLS, no LOGIN7.
bool onlyPreloginSent(const TcpRelay &relay) {
  for (const TcpRelay::Passed &p : relay.passed())
    for (int type : tdsPacketTypes(p.fromClient))
      if (type != 0x12) return false;
  return true;
}

const QString kPassword = QStringLiteral("Window#pw26");

}  // namespace

class TestLoginEncryption : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    QFile::remove(login::clearLoginListPath());
    QVERIFY(!login::clearLoginAllowed(QStringLiteral("127.0.0.1,1")));
  }
  void cleanup() { resetRuntime(); }

  void aServerIsAskedOnlyWhenItCannotEncrypt_data() {
    QTest::addColumn<QString>("encrypt");  // the stand-in's --encrypt
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("opens");    // the main window, with the list
    QTest::addColumn<bool>("inClear");  // the login, a batch and a result readable on the wire
    QTest::newRow("cannot encrypt, No: nothing past the pre-login")
        << "off" << QMessageBox::No << true << false << false;
    QTest::newRow("cannot encrypt, Enter: the default is No")
        << "off" << QMessageBox::NoButton << true << false << false;
    QTest::newRow("cannot encrypt, Yes: in clear") << "off" << QMessageBox::Yes << true << true << true;
    QTest::newRow("encrypts the login: not asked, the whole session encrypted")
        << "login" << QMessageBox::Yes << false << true << false;
  }
  void aServerIsAskedOnlyWhenItCannotEncrypt() {
    QFETCH(QString, encrypt);
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(bool, asked);
    QFETCH(bool, opens);
    QFETCH(bool, inClear);
    StandinProcess server({QStringLiteral("discovery.sql")}, {QStringLiteral("--encrypt"), encrypt}, kPassword);
    QVERIFY2(server.started(), qPrintable(server.error()));
    TcpRelay relay(server.port());
    MessageBoxes boxes;
    boxes.answer = answer;
    LoginWindow *stillUp = logInTo(relay.server(), kPassword);
    QCOMPARE(boxes.shown.size(), (size_t)(asked ? 1 : 0));
    if (asked) {
      const ShownBox &box = boxes.shown.front();
      QVERIFY2(box.text.startsWith(QStringLiteral("服务器 %1 不能加密连接。").arg(relay.server())),
               qPrintable(box.text));
      QVERIFY(box.text.contains(QStringLiteral("明文")));
      QCOMPARE(box.defaultButton, QMessageBox::No);
      QCOMPARE(box.icon, QMessageBox::Warning);
    }
    QCOMPARE(visibleMain() != nullptr, opens);
    QCOMPARE(stillUp != nullptr, !opens);
    if (opens) QCOMPARE(listRows(visibleMain()), QStringList({"demo|", "acc2|Sales", "acc1|"}));
    if (!opens) QVERIFY(onlyPreloginSent(relay));
    QCOMPARE(relay.clientSent(utf16Bytes(QStringLiteral("t_kdaccount_gl"))), inClear);
    // an account-set name of the listing, as char or nchar data
    QCOMPARE(relay.serverSent("Sales") || relay.serverSent(utf16Bytes(QStringLiteral("Sales"))), inClear);
    // Only a Yes is kept, in a file of this user alone.
    const QFileInfo kept(login::clearLoginListPath());
    QCOMPARE(kept.exists(), asked && answer == QMessageBox::Yes);
    if (kept.exists()) {
      const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                              QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
      QCOMPARE(kept.permissions() & others, QFileDevice::Permissions());
      QVERIFY(kept.permissions() & QFileDevice::ReadOwner);
    }
  }

  // A Yes holds for the server by the name it was given, in later logins
  // too (the file is read again), and for no other name or server.
  void theAnswerIsKeptForThatServerAlone() {
    StandinProcess server({QStringLiteral("discovery.sql")}, {QStringLiteral("--encrypt"), QStringLiteral("off")},
                          kPassword);
    QVERIFY2(server.started(), qPrintable(server.error()));
    MessageBoxes boxes;
    boxes.answer = QMessageBox::Yes;
    QVERIFY(!logInTo(server.server(), kPassword));
    QCOMPARE(boxes.shown.size(), (size_t)1);
    // the same name again, spaces and case aside: not asked
    boxes.clear();
    boxes.answer = QMessageBox::No;
    QVERIFY(!logInTo(QStringLiteral(" ") + server.server(), kPassword));
    QVERIFY(boxes.shown.empty());
    QVERIFY(visibleMain());
    // another name of the same server, and another server: asked, refused
    StandinProcess other({QStringLiteral("discovery.sql")}, {QStringLiteral("--encrypt"), QStringLiteral("off")},
                         kPassword);
    QVERIFY2(other.started(), qPrintable(other.error()));
    for (const QString &name : {QStringLiteral("localhost,%1").arg(server.port()), other.server()}) {
      boxes.clear();
      TcpRelay relay(name == other.server() ? other.port() : server.port());
      QVERIFY2(logInTo(name.startsWith(QLatin1String("localhost")) ? name : relay.server(), kPassword),
               qPrintable(name));
      QCOMPARE(boxes.shown.size(), (size_t)1);
      QVERIFY(!visibleMain());
    }
    QVERIFY(login::clearLoginAllowed(server.server().toUpper()));
    QVERIFY(!login::clearLoginAllowed(other.server()));
  }

  // The list is never read or written through a link: a link planted at its
  // place allows nothing, and a Yes then holds for this run only, saying so.
  void aListThatIsALinkIsNeitherReadNorWritten() {
    StandinProcess server({QStringLiteral("discovery.sql")}, {QStringLiteral("--encrypt"), QStringLiteral("off")},
                          kPassword);
    QVERIFY2(server.started(), qPrintable(server.error()));
    QTemporaryDir elsewhere;
    const QString planted = elsewhere.filePath(QStringLiteral("planted"));
    QFile f(planted);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(server.server().toUtf8() + '\n');
    f.close();
    QDir().mkpath(QFileInfo(login::clearLoginListPath()).path());
    QVERIFY(QFile::link(planted, login::clearLoginListPath()));
    QVERIFY(!login::clearLoginAllowed(server.server()));
    MessageBoxes boxes;
    boxes.answer = QMessageBox::Yes;
    QVERIFY(!logInTo(server.server(), kPassword));
    QVERIFY(visibleMain());
    QCOMPARE(boxes.shown.size(), (size_t)2);
    QVERIFY2(boxes.shown[1].text.contains(QStringLiteral("这次运行中仍允许")), qPrintable(boxes.shown[1].text));
    QFile back(planted);
    QVERIFY(back.open(QIODevice::ReadOnly));
    QCOMPARE(back.readAll(), server.server().toUtf8() + '\n');
    QVERIFY(QFileInfo(login::clearLoginListPath()).isSymLink());
    QFile::remove(login::clearLoginListPath());
  }

  // An old server offering TLS 1.0 at most to this machine, whose TLS
  // library takes 1.2 at least (see main): its certificate is asked about
  // with what is outdated (the probe reads it with the old versions
  // allowed); once accepted, the main window's connection fails with the
  // cause in its own words.
  void tlsThatCannotBeAgreedOnIsTold() {
    StandinProcess server({QStringLiteral("discovery.sql")}, {QStringLiteral("--tls-max"), QStringLiteral("1.0")},
                          kPassword);
    QVERIFY2(server.started(), qPrintable(server.error()));
    MessageBoxes boxes;
    boxes.answer = QMessageBox::Yes;
    logInTo(server.server(), kPassword);
    QCOMPARE(boxes.shown.size(), (size_t)2);
    const ShownBox &question = boxes.shown.front();
    QVERIFY2(question.text.contains(QStringLiteral("服务器的 TLS 已过时（TLS 1.0）")), qPrintable(question.text));
    QVERIFY2(question.text.contains(QStringLiteral("TLS 1.2 更新")), qPrintable(question.text));
    const ShownBox &report = boxes.shown.back();
    QCOMPARE(report.icon, QMessageBox::Critical);
    QVERIFY2(report.text.contains(QStringLiteral("\n\n无法与服务器商定加密（TLS）")), qPrintable(report.text));
    QVERIFY2(!report.text.contains(kPassword), qPrintable(report.text));
    QFile::remove(accountset::acceptedCertificatesPath());
  }
};

// The TLS library here is told, as a hardened machine's is, to take TLS 1.2
// at least: set before the driver, and with it the TLS library, is loaded.
int main(int argc, char **argv) {
  QTemporaryDir policyDir;
  const QString policy = policyDir.filePath(QStringLiteral("gnutls.cfg"));
  QFile f(policy);
  if (!f.open(QIODevice::WriteOnly)) return 1;
  f.write("[overrides]\ndisabled-version = tls1.0\ndisabled-version = tls1.1\n");
  f.close();
  qputenv("GNUTLS_SYSTEM_PRIORITY_FILE", policy.toLocal8Bit());
  QApplication app(argc, argv);
  TestLoginEncryption test;
  return QTest::qExec(&test, argc, argv);
}
#include "test_login_encryption.moc"
