// Driver and journal errors shortened for the console's messages.
#include <QTest>

#include "cli/brieferror.h"

class TestBriefError : public QObject {
  Q_OBJECT

 private slots:
  void shortened_data() {
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("brief");
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("a plain line stays") << "无法创建日志文件夹 /x"
                                        << "无法创建日志文件夹 /x";
    // Only the text before the first line break is kept.
    QTest::newRow("only the first line") << "first line\nsecond line\nthird"
                                         << "first line";
    // A line of the form "[state] (native N) text" becomes the text followed by the state in
    // full-width parentheses. The native code is dropped.
    QTest::newRow("a driver line: the text, then its state")
        << "[08S01] (native 20004) [FreeTDS][SQL Server]Read from the server failed"
        << "[FreeTDS][SQL Server]Read from the server failed（[08S01]）";
    QTest::newRow("the first of several driver records")
        << "[42S02] (native 208) Invalid object name 'Poinvbal'.\n[42000] (native 8180) Statement(s) could not be "
           "prepared."
        << "Invalid object name 'Poinvbal'.（[42S02]）";
    QTest::newRow("Chinese text from the driver") << "[HY000] (native 50000) 帐套已被锁定"
                                                  << "帐套已被锁定（[HY000]）";
    // With nothing after the marker, only the state suffix remains.
    QTest::newRow("a line ending at the marker") << "[HYT00] (native 0) "
                                                 << "（[HYT00]）";
    // Without a leading bracketed state followed by the "(native" marker, the line is left
    // unchanged.
    QTest::newRow("not a driver line: a parenthesis stays") << "Login failed (user sa) for x"
                                                            << "Login failed (user sa) for x";
    QTest::newRow("a bracket but no marker") << "[journal] cannot be read"
                                             << "[journal] cannot be read";
    // The line is cut at the break before the marker is complete, so the first line is returned as
    // it is.
    QTest::newRow("a line break before the marker") << "[08001] (native\n0) text"
                                                    << "[08001] (native";
  }
  void shortened() {
    QFETCH(QString, description);
    QFETCH(QString, brief);
    QCOMPARE(cli::briefError(description), brief);
  }
};

QTEST_APPLESS_MAIN(TestBriefError)
#include "test_brieferror.moc"
