// Whether the module's settings, as stored, are ones a run can work from:
// judge and settingValue read directly.
#include <QTest>

#include "accountset/settings.h"

namespace {

// A stored value: "<NULL>" for NULL, any other text as the driver gives it.
QVariant stored(const QString &text) {
  // "<NULL>" becomes a null QVariant. Every other text, the empty string included, stays a string
  // QVariant. So the "empty" row tests an empty text, not NULL.
  return text == QLatin1String("<NULL>") ? QVariant() : QVariant(text);
}

// Formats a YearPeriod as "year/period" with no padding, so year 2012 and period 3 show as
// "2012/3". The expected current and start columns use this form.
QString shown(const accountset::YearPeriod &p) {
  return QStringLiteral("%1/%2").arg(p.year).arg(p.period);
}

}  // namespace

class TestSettings : public QObject {
  Q_OBJECT

 private slots:
  void judged_data() {
    // judged copies the row's four texts into s.raw by index, so every list must keep this order.
    QTest::addColumn<QStringList>("raw");  // CurrentYear, CurrentPeriod, StartYear, StartPeriod
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QString>("current");  // when there is no problem
    QTest::addColumn<QString>("start");
    QTest::newRow("plain") << QStringList{"2012", "3", "2011", "1"} << ""
                           << "2012/3"
                           << "2011/1";
    // Spaces around the digits are accepted, but a tab is not (the "a tab is not a space" row).
    // The message still quotes the raw text.
    QTest::newRow("spaces around the digits") << QStringList{" 2012 ", "3  ", "  2011", "1"} << ""
                                              << "2012/3"
                                              << "2011/1";
    QTest::newRow("a plus sign") << QStringList{"+2012", "+3", "2011", "1"} << ""
                                 << "2012/3"
                                 << "2011/1";
    // Ten digits with leading zeros are accepted, while eleven digits of the same value are
    // refused ("eleven digits"). The limit is on the count of characters, not only on the value.
    QTest::newRow("leading zeros, ten digits") << QStringList{"0000002012", "03", "2011", "01"} << ""
                                               << "2012/3"
                                               << "2011/1";
    QTest::newRow("the start is the current period") << QStringList{"2012", "3", "2012", "3"} << ""
                                                     << "2012/3"
                                                     << "2012/3";
    QTest::newRow("period 12 and period 1") << QStringList{"2012", "12", "2012", "1"} << ""
                                            << "2012/12"
                                            << "2012/1";
    // 2147483647 is the largest 32-bit int and is accepted. One more, in "one past the largest",
    // is reported as not an integer rather than out of range.
    QTest::newRow("the largest year") << QStringList{"2147483647", "1", "2011", "1"} << ""
                                      << "2147483647/1"
                                      << "2011/1";
    QTest::newRow("a negative start year is a whole number") << QStringList{"2012", "3", "-5", "1"} << ""
                                                             << "2012/3"
                                                             << "-5/1";
    // A NULL value is reported as empty, without quotes, unlike an empty text.
    QTest::newRow("NULL") << QStringList{"2012", "<NULL>", "2011", "1"} << "工业系统的 CurrentPeriod 设置为空，不是整数"
                          << ""
                          << "";
    QTest::newRow("empty") << QStringList{"", "3", "2011", "1"} << "工业系统的 CurrentYear 设置为“”，不是整数"
                           << ""
                           << "";
    QTest::newRow("spaces only") << QStringList{"2012", "3", "   ", "1"} << "工业系统的 StartYear 设置为“   ”，不是整数"
                                 << ""
                                 << "";
    QTest::newRow("a decimal") << QStringList{"2012", "3.0", "2011", "1"}
                               << "工业系统的 CurrentPeriod 设置为“3.0”，不是整数"
                               << ""
                               << "";
    QTest::newRow("a tab is not a space")
        << QStringList{"2012", "\t3", "2011", "1"} << "工业系统的 CurrentPeriod 设置为“\t3”，不是整数"
        << ""
        << "";
    QTest::newRow("a sign alone") << QStringList{"2012", "3", "2011", "-"}
                                  << "工业系统的 StartPeriod 设置为“-”，不是整数"
                                  << ""
                                  << "";
    QTest::newRow("letters") << QStringList{"2012", "3", "2011", "1a"} << "工业系统的 StartPeriod 设置为“1a”，不是整数"
                             << ""
                             << "";
    QTest::newRow("full-width digits") << QStringList{"２０１２", "3", "2011", "1"}
                                       << "工业系统的 CurrentYear 设置为“２０１２”，不是整数"
                                       << ""
                                       << "";
    QTest::newRow("one past the largest")
        << QStringList{"2147483648", "3", "2011", "1"} << "工业系统的 CurrentYear 设置为“2147483648”，不是整数"
        << ""
        << "";
    QTest::newRow("eleven digits") << QStringList{"00000002012", "3", "2011", "1"}
                                   << "工业系统的 CurrentYear 设置为“00000002012”，不是整数"
                                   << ""
                                   << "";
    QTest::newRow("period 0") << QStringList{"2012", "0", "2011", "1"}
                              << "工业系统的 CurrentPeriod 设置为“0”，不在 1 到 12 之间"
                              << ""
                              << "";
    QTest::newRow("period 13") << QStringList{"2012", "13", "2011", "1"}
                               << "工业系统的 CurrentPeriod 设置为“13”，不在 1 到 12 之间"
                               << ""
                               << "";
    QTest::newRow("period -1") << QStringList{"2012", "-1", "2011", "1"}
                               << "工业系统的 CurrentPeriod 设置为“-1”，不在 1 到 12 之间"
                               << ""
                               << "";
    // The range message quotes the value as stored, leading space included, while the number
    // itself was read as 13.
    QTest::newRow("start period 13, as stored")
        << QStringList{"2012", "3", "2011", " 13"} << "工业系统的 StartPeriod 设置为“ 13”，不在 1 到 12 之间"
        << ""
        << "";
    QTest::newRow("the first setting that is no number is named")
        << QStringList{"x", "y", "2011", "1"} << "工业系统的 CurrentYear 设置为“x”，不是整数"
        << ""
        << "";
    // All four values are parsed before any range check. CurrentPeriod 13 is out of range, yet
    // StartPeriod "z" is the one reported.
    QTest::newRow("every number before any range")
        << QStringList{"2012", "13", "2011", "z"} << "工业系统的 StartPeriod 设置为“z”，不是整数"
        << ""
        << "";
    // Range checks run in order, so the current period is reported before the start's.
    QTest::newRow("the current period's range before the start's")
        << QStringList{"2012", "0", "2011", "13"} << "工业系统的 CurrentPeriod 设置为“0”，不在 1 到 12 之间"
        << ""
        << "";
    // The start must not be later than the current period. Here 2012/5 is after 2012/3.
    QTest::newRow("a start after the current period")
        << QStringList{"2012", "3", "2012", "5"}
        << "工业系统的启用期间（StartYear “2012”、StartPeriod “5”）晚于当前期间（CurrentYear “2012”、CurrentPeriod "
           "“3”）"
        << ""
        << "";
    // The year decides first, so 2012/1 is after 2011/12 although its period is smaller. The
    // quoted StartYear keeps its trailing space.
    QTest::newRow("a start year after the current year")
        << QStringList{"2011", "12", "2012 ", "1"}
        << "工业系统的启用期间（StartYear “2012 ”、StartPeriod “1”）晚于当前期间（CurrentYear “2011”、CurrentPeriod "
           "“12”）"
        << ""
        << "";
  }
  void judged() {
    QFETCH(QStringList, raw);
    QFETCH(QString, problem);
    QFETCH(QString, current);
    QFETCH(QString, start);
    accountset::Settings s;
    for (int i = 0; i < 4; i++) s.raw[i] = stored(raw[i]);
    // A stale problem is set first, so the rows that expect an empty problem prove that judge
    // clears it.
    s.problem = QStringLiteral("left from before");  // judged anew
    accountset::judge(s);
    QCOMPARE(s.problem, problem);
    // current and start are compared only on success. After a problem their contents are not
    // checked.
    if (problem.isEmpty()) {
      QCOMPARE(shown(s.current), current);
      QCOMPARE(shown(s.start), start);
    }
  }

  // Values as the driver may hand them over: numbers as well as texts.
  void settingValue_data() {
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("number");
    QTest::newRow("an int") << QVariant(7) << true << 7;
    QTest::newRow("a negative int") << QVariant(-7) << true << -7;
    // Text at INT32_MIN is accepted and one below it is refused. A 64-bit value of 2^40 is refused
    // although it is whole, and 2.5 is refused for its fraction.
    QTest::newRow("the smallest int") << QVariant(QStringLiteral("-2147483648")) << true << INT32_MIN;
    QTest::newRow("one below it") << QVariant(QStringLiteral("-2147483649")) << false << 0;
    QTest::newRow("a 64-bit number") << QVariant(qint64(1) << 40) << false << 0;
    QTest::newRow("a double with a fraction") << QVariant(2.5) << false << 0;
    QTest::newRow("NULL") << QVariant() << false << 0;
  }
  void settingValue() {
    QFETCH(QVariant, value);
    QFETCH(bool, valid);
    QFETCH(int, number);
    // An empty optional means the value cannot be used as a 32-bit setting.
    const std::optional<qint32> n = accountset::settingValue(value);
    QCOMPARE(n.has_value(), valid);
    if (valid) QCOMPARE(*n, number);
  }
};

QTEST_APPLESS_MAIN(TestSettings)
#include "test_settings.moc"
