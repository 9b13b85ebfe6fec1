// The login window and the server's certificate. One vouched for by a
// trusted authority (the tests' own, through SSL_CERT_FILE) and naming the
// server: nothing asked. Any other: the operator is shown its SHA-256
// fingerprint and asked (default No); a Yes is kept for that server, and
// the next login is silent; a No sends nothing past the TLS handshake. A
// certificate other than the one kept: refused with both fingerprints. The
// impostor (a server with its own certificate behind a relay) never gets
// the login: checked on the wire. Real widgets offscreen, the stand-in and
// the real driver.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include "accountset/servercerts.h"
#include "login/loginwindow.h"
#include "mainwindow/mainwindow.h"
#include "platform/runtime.h"
#include "startup/sharedstate.h"
#include "support/message_boxes.h"
#include "support/tcp_relay.h"
#include "support/test_certs.h"
#include "support/windows.h"

Q_DECLARE_METATYPE(QMessageBox::StandardButton)

namespace {

// Starts the program and confirms a login to `server`.
void logInTo(const QString &server, const QString &password) {
  resetRuntime();
  shared::serverName = QString();
  platform::Runtime::dispatch(shared::startProgram);
  LoginWindow *login = visibleLogin();
  QVERIFY(login);
  login->serverNameEdit()->edit()->setText(server);
  login->passwordEdit()->edit()->setText(password);
  login->okButton()->click();
}

const QString kPassword = QStringLiteral("Window#cert26");
const QStringList kListed{"demo|", "acc2|Sales", "acc1|"};

}  // namespace

class TestLoginCertificate : public QObject {
  Q_OBJECT

 private slots:
  void init() { QFile::remove(accountset::acceptedCertificatesPath()); }
  void cleanup() { resetRuntime(); }

  void theCertificateDecidesWhetherTheLoginGoes_data() {
    QTest::addColumn<QString>("cert");  // what the server presents
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<QString>("asked");  // a part of the question; empty: not asked
    QTest::addColumn<bool>("opens");
    QTest::newRow("trusted authority, right name: silent") << "trusted" << QMessageBox::No << "" << true;
    QTest::newRow("another name, No") << "othername" << QMessageBox::No << "证书上的名称不是 127.0.0.1" << false;
    QTest::newRow("the impostor (self-signed), Enter: No is the default")
        << "selfsigned" << QMessageBox::NoButton << "自签名" << false;
    QTest::newRow("self-signed, Yes") << "selfsigned" << QMessageBox::Yes << "自签名" << true;
    QTest::newRow("another name, Yes") << "othername" << QMessageBox::Yes << "名称" << true;
  }
  void theCertificateDecidesWhetherTheLoginGoes() {
    QFETCH(QString, cert);
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(QString, asked);
    QFETCH(bool, opens);
    StandinProcess server({QStringLiteral("discovery.sql")}, presenting(cert), kPassword);
    QVERIFY2(server.started(), qPrintable(server.error()));
    TcpRelay relay(server.port());
    MessageBoxes boxes;
    boxes.answer = answer;
    logInTo(relay.server(), kPassword);
    QCOMPARE(boxes.shown.size(), (size_t)(asked.isEmpty() ? 0 : 1));
    if (!asked.isEmpty()) {
      const ShownBox &box = boxes.shown.front();
      QVERIFY2(box.text.startsWith(QStringLiteral("服务器 %1 的证书").arg(relay.server())), qPrintable(box.text));
      QVERIFY2(box.text.contains(asked), qPrintable(box.text));
      QVERIFY2(box.text.contains(opensslFingerprint(cert)), qPrintable(box.text));
      QVERIFY(box.text.contains(QStringLiteral("冒充")));
      QCOMPARE(box.defaultButton, QMessageBox::No);
      QCOMPARE(box.icon, QMessageBox::Warning);
    }
    QCOMPARE(visibleMain() != nullptr, opens);
    QCOMPARE(visibleLogin() != nullptr, !opens);
    if (opens) QCOMPARE(listRows(visibleMain()), kListed);
    // Refused: the login never left, on any connection.
    QCOMPARE(anySentPastHandshake(relay), opens);
    // Only a Yes to a question is kept, in a file of this user alone.
    const QFileInfo kept(accountset::acceptedCertificatesPath());
    QCOMPARE(kept.exists(), answer == QMessageBox::Yes && !asked.isEmpty());
    if (kept.exists()) {
#ifndef _WIN32  // Windows has no such modes: the file is in the user's own folder
      QCOMPARE(kept.permissions() &
                   ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser),
               QFileDevice::Permissions());
#endif
      QCOMPARE(accountset::acceptedCertificate(relay.server()).value_or(QByteArray()), opensslDer(cert));
    }
  }

  // A Yes holds for later logins to that server (silent), and a changed
  // certificate there is refused with both fingerprints, nothing sent.
  void aKeptCertificateIsHeldTo() {
    StandinProcess first({QStringLiteral("discovery.sql")}, presenting(QStringLiteral("selfsigned")), kPassword);
    QVERIFY2(first.started(), qPrintable(first.error()));
    TcpRelay relay(first.port());
    MessageBoxes boxes;
    boxes.answer = QMessageBox::Yes;
    logInTo(relay.server(), kPassword);
    QCOMPARE(boxes.shown.size(), (size_t)1);
    QVERIFY(visibleMain());
    // again: silent
    boxes.clear();
    boxes.answer = QMessageBox::No;
    logInTo(relay.server(), kPassword);
    QVERIFY2(boxes.shown.empty(), qPrintable(boxes.texts().join(QLatin1Char('\n'))));
    QVERIFY(visibleMain());

    // The same address now answered by a server with another certificate.
    StandinProcess impostor({QStringLiteral("discovery.sql")}, presenting(QStringLiteral("changed")), kPassword);
    QVERIFY2(impostor.started(), qPrintable(impostor.error()));
    TcpRelay swapped(impostor.port());
    accountset::acceptCertificate(swapped.server(), opensslDer("selfsigned"));
    boxes.clear();
    boxes.answer = QMessageBox::Yes;
    logInTo(swapped.server(), kPassword);
    QCOMPARE(boxes.shown.size(), (size_t)1);
    const ShownBox &box = boxes.shown.front();
    QVERIFY2(box.text.startsWith(QStringLiteral("服务器的证书与以前接受的证书不同")), qPrintable(box.text));
    QVERIFY2(box.text.contains(opensslFingerprint("selfsigned")), qPrintable(box.text));
    QVERIFY2(box.text.contains(opensslFingerprint("changed")), qPrintable(box.text));
    QVERIFY2(box.text.contains(QDir::toNativeSeparators(accountset::acceptedCertificatesPath())), qPrintable(box.text));
    QVERIFY(visibleLogin());
    QVERIFY(!visibleMain());
    QVERIFY(!anySentPastHandshake(swapped));
    // the kept one stays
    QCOMPARE(accountset::acceptedCertificate(swapped.server()).value_or(QByteArray()), opensslDer("selfsigned"));
  }
};

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  TestLoginCertificate test;
  return QTest::qExec(&test, argc, argv);
}
#include "test_login_certificate.moc"
