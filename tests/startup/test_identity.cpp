// The program's identity: the window icon rendered from the SVG at build
// time, and the version that icreverse-cli reports, both from the one
// version and the one drawing set in the build.
#include <QApplication>
#include <QImage>
#include <QProcess>
#include <QTest>
#include <QWindow>

#include "login/loginwindow.h"
#include "startup/identity.h"

class TestIdentity : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void everyRenderedSizeIsInTheIcon_data();
  void everyRenderedSizeIsInTheIcon();
  void iconIsTheDrawingNotABlank();
  void windowsShowTheIcon();
  void applicationVersion();
  void cliPrintsTheVersion_data();
  void cliPrintsTheVersion();
  void cliHelpNamesVersion();
};

void TestIdentity::initTestCase() {
  shared::setProgramIdentity();
}

void TestIdentity::everyRenderedSizeIsInTheIcon_data() {
  QTest::addColumn<int>("size");
  for (const QString &s : QStringLiteral(ICREVERSE_ICON_SIZES).split(QLatin1Char(',')))
    QTest::newRow(qPrintable(s + QStringLiteral(" pixels"))) << s.toInt();
}

void TestIdentity::everyRenderedSizeIsInTheIcon() {
  QFETCH(int, size);
  const QIcon icon = QApplication::windowIcon();
  QVERIFY2(icon.availableSizes().contains(QSize(size, size)), "no such size in :/icons");
  // asked for that size, the icon gives the file of that size, not a scaled one
  QCOMPARE(icon.pixmap(QSize(size, size)).size(), QSize(size, size));
}

void TestIdentity::iconIsTheDrawingNotABlank() {
  // the drawing leaves the corners transparent and covers the middle
  const QImage image = QApplication::windowIcon().pixmap(QSize(64, 64)).toImage();
  QCOMPARE(qAlpha(image.pixel(0, 63)), 0);
  QCOMPARE(qAlpha(image.pixel(32, 32)), 255);
  // the sheet's dark blue at the top, the badge's orange at the bottom right
  const QColor top = image.pixelColor(32, 14), badge = image.pixelColor(46, 46);
  QVERIFY2(top.blue() > top.red() + 60, qPrintable(top.name()));
  QVERIFY2(badge.red() > badge.blue() + 120, qPrintable(badge.name()));
}

void TestIdentity::windowsShowTheIcon() {
  LoginWindow login;
  login.show();
  QVERIFY(QTest::qWaitForWindowExposed(&login));
  QVERIFY(!login.windowIcon().isNull());
  QCOMPARE(login.windowIcon().pixmap(QSize(32, 32)).toImage(),
           QApplication::windowIcon().pixmap(QSize(32, 32)).toImage());
  QCOMPARE(login.windowHandle()->icon().pixmap(QSize(32, 32)).toImage(),
           QApplication::windowIcon().pixmap(QSize(32, 32)).toImage());
}

void TestIdentity::applicationVersion() {
  QCOMPARE(QApplication::applicationVersion(), QStringLiteral(ICREVERSE_PROJECT_VERSION));
}

void TestIdentity::cliPrintsTheVersion_data() {
  QTest::addColumn<QStringList>("args");
  QTest::newRow("--version alone") << QStringList{"--version"};
  // the version needs no server and no password, whatever follows it
  QTest::newRow("--version before other words") << QStringList{"--version", "run", "-S", "h"};
}

void TestIdentity::cliPrintsTheVersion() {
  QFETCH(QStringList, args);
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("ICREVERSE_SA_PASSWORD"));
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(ICREVERSE_CLI), args);
  p.closeWriteChannel();
  QVERIFY(p.waitForFinished(60000));
  QCOMPARE(p.exitCode(), 0);
  QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()),
           QStringLiteral("icreverse-cli " ICREVERSE_PROJECT_VERSION "\n"));
  QCOMPARE(p.readAllStandardError(), QByteArray());
}

void TestIdentity::cliHelpNamesVersion() {
  QProcess p;
  p.start(QStringLiteral(ICREVERSE_CLI), {QStringLiteral("--help")});
  QVERIFY(p.waitForFinished(60000));
  QVERIFY(QString::fromUtf8(p.readAllStandardOutput()).contains(QStringLiteral("icreverse-cli --version")));
}

QTEST_MAIN(TestIdentity)
#include "test_identity.moc"
