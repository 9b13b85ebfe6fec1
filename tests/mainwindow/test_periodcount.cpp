// The period count read from the count box, and the validation on every change.
#include <QTest>

#include "mainwindow/mainwindow.h"
#include "mainwindow/periodcount.h"
#include "support/message_boxes.h"
#include "support/windows.h"

class TestPeriodCount : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { resetRuntime(); }

  // Columns: the text, whether parse gives a value within qint32, that value, and whether isValid
  // accepts the text. A text can parse yet be invalid: reading is lenient (blanks, tabs and line
  // feeds skipped, the rest cut at the first character it cannot use, halves rounded to even, e.g.
  // 2.5 to 2 and 3.5 to 4), while the valid rows are an optional sign and digits with blanks
  // around them.
  void counts_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("inRange");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("valid");
    QTest::newRow("3 with blanks around") << " 3 " << true << 3 << true;
    QTest::newRow("1 2 with a blank between") << "1 2" << true << 12 << false;
    QTest::newRow("tabs and line feeds ignored") << "\t1\n0" << true << 10 << false;
    QTest::newRow("4abc") << "4abc" << true << 4 << false;
    QTest::newRow("2.5 rounds to even") << "2.5" << true << 2 << false;
    QTest::newRow("3.5 rounds to even") << "3.5" << true << 4 << false;
    QTest::newRow("2.51 rounds up") << "2.51" << true << 3 << false;
    QTest::newRow("0.4") << "0.4" << true << 0 << false;
    QTest::newRow("-2") << "-2" << true << -2 << true;
    QTest::newRow("+7") << "+7" << true << 7 << true;
    QTest::newRow("-2.5 rounds to even") << "-2.5" << true << -2 << false;
    QTest::newRow("abc") << "abc" << true << 0 << false;
    QTest::newRow("empty") << "" << true << 0 << false;
    QTest::newRow("blanks only") << "   " << true << 0 << false;
    QTest::newRow("second point stops") << "1.5.9" << true << 2 << false;
    QTest::newRow("leading point") << ".6" << true << 1 << false;
    QTest::newRow("sign alone") << "-" << true << 0 << false;
    QTest::newRow("carriage return stops") << "2\r3" << true << 2 << false;
    QTest::newRow("full-width digits are no digits") << "３" << true << 0 << false;
    QTest::newRow("largest") << "2147483647" << true << 2147483647 << true;
    QTest::newRow("smallest") << "-2147483648" << true << int(-2147483647 - 1) << true;
    // 2147483647.5 rounds to even 2147483648, one past the qint32 maximum, so it parses to no
    // value; -2147483648.5 rounds to even -2147483648, which still fits.
    QTest::newRow("largest plus a half rounds out of range") << "2147483647.5" << false << 0 << false;
    QTest::newRow("smallest minus a half rounds to even, in range")
        << "-2147483648.5" << true << int(-2147483647 - 1) << false;
    QTest::newRow("one past the largest") << "2147483648" << false << 0 << false;
    QTest::newRow("many digits") << "000000000000000000005" << true << 5 << true;
    QTest::newRow("huge") << "99999999999999999999999" << false << 0 << false;
  }

  void counts() {
    QFETCH(QString, text);
    QFETCH(bool, inRange);
    QFETCH(int, count);
    QFETCH(bool, valid);
    std::optional<qint32> parsed = periodcount::parse(text);
    QCOMPARE(parsed.has_value(), inRange);
    // The count is compared only when parse returned one.
    if (inRange) QCOMPARE(*parsed, count);
    QCOMPARE(periodcount::isValid(text), valid);
    // the same through the window: a change of the count box warns about invalid texts only
    MessageBoxes boxes;
    MainWindow w;
    // Setting the text already in the box is no change; "x1" first makes the row's text a real
    // change, and the warning "x1" itself raises is cleared next.
    w.periodCountEdit()->edit()->setText(QStringLiteral("x1"));  // make sure the next text is a change
    boxes.clear();
    w.periodCountEdit()->edit()->setText(text);
    QCOMPARE(w.periodCountEdit()->Text(), text);
    if (valid) {
      QVERIFY(boxes.shown.empty());
    } else {
      // Every invalid text raises the same single message, with the title and the information icon
      // checked below.
      QCOMPARE(boxes.texts(), QStringList({QStringLiteral("录入期数不合法，请修改！")}));
      QCOMPARE(boxes.shown[0].title, QStringLiteral("quenmarly"));
      QCOMPARE(boxes.shown[0].icon, QMessageBox::Information);
    }
  }
};

QTEST_MAIN(TestPeriodCount)
#include "test_periodcount.moc"
