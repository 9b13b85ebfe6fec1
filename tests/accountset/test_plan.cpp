// The passes a run plans from the module's settings and the operator's
// target, read by planPasses directly.
#include <QTest>

#include "accountset/plan.h"

using accountset::YearPeriod;

namespace {

// "2012/3" as a period; "" as none.
std::optional<YearPeriod> period(const QString &text) {
  // An empty text is the column's "no period" value; the planned slot dereferences the result only
  // for current and start, which every row fills.
  if (text.isEmpty()) return std::nullopt;
  // Year is the part before the slash and period the part after: "2012/3" gives year 2012, period
  // 3; a non-numeric part reads as 0 through toInt.
  return YearPeriod{text.section(QLatin1Char('/'), 0, 0).toInt(), text.section(QLatin1Char('/'), 1).toInt()};
}

// No zero padding, so this matches the form the data rows use, such as 2012/3.
QString shown(const YearPeriod &p) {
  return QStringLiteral("%1/%2").arg(p.year).arg(p.period);
}

// The passes as "from>to" joined by spaces.
QString passList(const accountset::Plan &plan) {
  QStringList out;
  // A plan with no passes joins to the empty string, which the rows use for "no passes".
  for (const accountset::Pass &p : plan.passes) out << shown(p.from) + QLatin1Char('>') + shown(p.to);
  return out.join(QLatin1Char(' '));
}

}  // namespace

// Checks planPasses against the settings' current and start periods and a target given as a count
// of passes, a period to reach, or neither, and checks passEffect, which judges a pass from the
// period read afterwards.
class TestPlan : public QObject {
  Q_OBJECT

 private slots:
  void passEffect_data();
  void passEffect();
  void planned_data() {
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("start");
    QTest::addColumn<qint64>("count");  // -1: none
    QTest::addColumn<QString>("to");    // "": none
    QTest::addColumn<QString>("passes");
    QTest::addColumn<QString>("after");
    // stopsAtStart is true only where the count or target would have gone past the start; one that
    // lands exactly on it leaves it false.
    QTest::addColumn<bool>("stopsAtStart");
    // targetNotBehind is true when the target period is the current one or later, and then no pass
    // is planned.
    QTest::addColumn<bool>("targetNotBehind");
    QTest::newRow("one pass within a year") << "2012/3"
                                            << "2011/1" << 1LL << ""
                                            << "2012/3>2012/2"
                                            << "2012/2" << false << false;
    // Period 1 steps back to period 12 of the year before, so a year has 12 periods here.
    QTest::newRow("period 1 crosses into the previous year") << "2012/1"
                                                             << "2011/1" << 1LL << ""
                                                             << "2012/1>2011/12"
                                                             << "2011/12" << false << false;
    QTest::newRow("three passes across a year") << "2012/2"
                                                << "2011/1" << 3LL << ""
                                                << "2012/2>2012/1 2012/1>2011/12 2011/12>2011/11"
                                                << "2011/11" << false << false;
    // Five passes asked from 2012/3 with the start at 2012/1: only two fit, the plan ends at
    // 2012/1 and reports that the start stopped it.
    QTest::newRow("the start period stops the passes") << "2012/3"
                                                       << "2012/1" << 5LL << ""
                                                       << "2012/3>2012/2 2012/2>2012/1"
                                                       << "2012/1" << true << false;
    QTest::newRow("a count that ends at the start is not stopped by it") << "2012/3"
                                                                         << "2012/1" << 2LL << ""
                                                                         << "2012/3>2012/2 2012/2>2012/1"
                                                                         << "2012/1" << false << false;
    QTest::newRow("at the start already") << "2012/3"
                                          << "2012/3" << 3LL << ""
                                          << ""
                                          << "2012/3" << true << false;
    // Unlike being at the start with count 3, a count of 0 asks for nothing and is not reported as
    // stopped at the start.
    QTest::newRow("count 0") << "2012/3"
                             << "2011/1" << 0LL << ""
                             << ""
                             << "2012/3" << false << false;
    QTest::newRow("count 0 at the start") << "2012/3"
                                          << "2012/3" << 0LL << ""
                                          << ""
                                          << "2012/3" << false << false;
    // A negative count plans nothing, as 0 does.
    QTest::newRow("a negative count") << "2012/3"
                                      << "2011/1" << -2LL << ""
                                      << ""
                                      << "2012/3" << false << false;
    QTest::newRow("the largest count reaches the start") << "2012/3"
                                                         << "2011/11" << 2147483647LL << ""
                                                         << "2012/3>2012/2 2012/2>2012/1 2012/1>2011/12 2011/12>2011/11"
                                                         << "2011/11" << true << false;
    // 9,000,000,000 lies beyond 32 bits; this row checks the count is taken whole, and the start
    // still stops it after one pass.
    QTest::newRow("a count beyond 32 bits reaches the start") << "2012/1"
                                                              << "2011/12" << 9000000000LL << ""
                                                              << "2012/1>2011/12"
                                                              << "2011/12" << true << false;
    QTest::newRow("to a period behind") << "2012/2"
                                        << "2011/1" << -1LL << "2011/11"
                                        << "2012/2>2012/1 2012/1>2011/12 2011/12>2011/11"
                                        << "2011/11" << false << false;
    QTest::newRow("to the start itself") << "2012/2"
                                         << "2012/1" << -1LL << "2012/1"
                                         << "2012/2>2012/1"
                                         << "2012/1" << false << false;
    // Passes stop at the start even when the target lies further back, and stopsAtStart is set.
    QTest::newRow("to a period before the start") << "2011/3"
                                                  << "2011/1" << -1LL << "2010/5"
                                                  << "2011/3>2011/2 2011/2>2011/1"
                                                  << "2011/1" << true << false;
    // A target equal to or after the current period is not behind: nothing is planned and after
    // stays the current period.
    QTest::newRow("to the current period") << "2012/3"
                                           << "2011/1" << -1LL << "2012/3"
                                           << ""
                                           << "2012/3" << false << true;
    QTest::newRow("to a later period") << "2012/3"
                                       << "2011/1" << -1LL << "2013/1"
                                       << ""
                                       << "2012/3" << false << true;
    QTest::newRow("to period 12 of the year before from period 1") << "2012/1"
                                                                   << "2000/1" << -1LL << "2011/12"
                                                                   << "2012/1>2011/12"
                                                                   << "2011/12" << false << false;
    QTest::newRow("from year 1, period 1, at its start") << "1/1"
                                                         << "1/1" << 1LL << ""
                                                         << ""
                                                         << "1/1" << true << false;
  }
  void planned() {
    QFETCH(QString, current);
    QFETCH(QString, start);
    QFETCH(qint64, count);
    QFETCH(QString, to);
    QFETCH(QString, passes);
    QFETCH(QString, after);
    QFETCH(bool, stopsAtStart);
    QFETCH(bool, targetNotBehind);
    accountset::Settings settings;
    settings.current = *period(current);
    settings.start = *period(start);
    accountset::Target target;
    // -1 leaves the target's count at its default, the no-count case; an empty to column leaves to
    // empty.
    if (count != -1) target.count = count;
    target.to = period(to);
    const accountset::Plan plan = accountset::planPasses(settings, target);
    QCOMPARE(passList(plan), passes);
    // before is checked to be the current period in every row.
    QCOMPARE(shown(plan.before), current);
    QCOMPARE(shown(plan.after), after);
    QCOMPARE(plan.stopsAtStart, stopsAtStart);
    QCOMPARE(plan.targetNotBehind, targetNotBehind);
    // a planned pass deletes nothing yet: the counts come from countRows
    for (const accountset::Pass &p : plan.passes) QCOMPARE(p.rows, (std::array<qint64, accountset::kTableCount>{}));
  }

  // Each pass starts where the one before it left the module, one month
  // further back each time (counted here in months since year 0).
  void passesFollowOneAnother() {
    accountset::Settings settings;
    settings.current = {2015, 7};
    settings.start = {2010, 1};
    // 40 passes back from 2015/7 with the start at 2010/1, far enough back that no pass is
    // stopped.
    const accountset::Plan plan = accountset::planPasses(settings, accountset::Target{40, std::nullopt});
    QCOMPARE(plan.passes.size(), size_t(40));
    // Months since year 0 are year × 12 + period − 1, so 2015/7 is 24186; monthText turns a count
    // back with m / 12 and m % 12 + 1.
    int months = 2015 * 12 + 7 - 1;
    const auto monthText = [](int m) { return QStringLiteral("%1/%2").arg(m / 12).arg(m % 12 + 1); };
    for (const accountset::Pass &p : plan.passes) {
      QCOMPARE(shown(p.from), monthText(months));
      QCOMPARE(shown(p.to), monthText(months - 1));
      months--;
    }
    // 40 months back from 24186 is 24146, which is 2012 × 12 + 2, so the module ends at period 3
    // of 2012.
    QCOMPARE(shown(plan.after), QStringLiteral("2012/3"));
  }
};

// Only the pass's own two ends decide: at its to period it took effect, still at its from period
// it did not, and any other period, even the same period of another year, or unreadable settings
// leave the effect unknown.
void TestPlan::passEffect_data() {
  QTest::addColumn<QString>("now");  // "year/period", or a problem
  QTest::addColumn<int>("effect");
  using E = accountset::PassEffect;
  // The pass from 2012/1 to 2011/12.
  QTest::newRow("at the pass's end: it took effect") << "2011/12" << (int)E::TookEffect;
  QTest::newRow("at the pass's start: it did not") << "2012/1" << (int)E::DidNotTakeEffect;
  QTest::newRow("a period further back: unknown") << "2011/11" << (int)E::Unknown;
  QTest::newRow("the same period of another year: unknown") << "2011/1" << (int)E::Unknown;
  QTest::newRow("settings that cannot be read: unknown") << "problem" << (int)E::Unknown;
}

void TestPlan::passEffect() {
  QFETCH(QString, now);
  QFETCH(int, effect);
  accountset::Settings s;
  // The word "problem" selects settings with problem text set instead of a current period.
  if (now == QLatin1String("problem"))
    s.problem = QStringLiteral("not a number");
  else
    s.current = {now.section(QLatin1Char('/'), 0, 0).toInt(), now.section(QLatin1Char('/'), 1).toInt()};
  // passEffect gets the settings and the pass's from and to periods; the enum is compared as int
  // so the data rows can hold it.
  QCOMPARE((int)accountset::passEffect(s, {2012, 1}, {2011, 12}), effect);
}

// QTEST_APPLESS_MAIN runs the slots without creating any application object.
QTEST_APPLESS_MAIN(TestPlan)
#include "test_plan.moc"
