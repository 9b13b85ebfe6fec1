// A five-pass run against a stand-in that drops the connection after each
// statement of the batch in each pass in turn: the account set always stands
// at a whole number of passes.
#include <QTest>

#include "mainwindow/mainwindow.h"
#include "platform/runtime.h"
#include "support/db_probe.h"
#include "support/message_boxes.h"
#include "support/window_fixture.h"
#include "support/windows.h"

namespace {

// The state after k whole passes from 2012/3.
struct State {
  // Comma-separated settings text, without StartPeriod and StartYear, which the test appends.
  const char *settings;
  // Expected text of DbProbe::balances, the same for each of the three balance tables.
  const char *balances;
};
// Indexed by the number of whole passes done. Index 0 is the start, period 3 of 2012. Each pass
// lowers the period by one, and from period 1 of 2012 it goes to 12 of 2011, at index 3.
const State kAfter[] = {
    {"CurrentPeriod=3,CurrentYear=2012", "2011:1-12/12 2012:1-12/12"},
    {"CurrentPeriod=2,CurrentYear=2012", "2011:1-12/12 2012:1-2/2"},
    {"CurrentPeriod=1,CurrentYear=2012", "2011:1-12/12 2012:1-1/1"},
    {"CurrentPeriod=12,CurrentYear=2011", "2011:1-12/12"},
    {"CurrentPeriod=11,CurrentYear=2011", "2011:1-11/11"},
    {"CurrentPeriod=10,CurrentYear=2011", "2011:1-10/10"},
};

// Text that picks out one statement of the batch, and the passes (1-5) in
// which that statement runs.
struct Statement {
  const char *text;
  QList<int> passes;
};
// The year-turn statements run only in pass 3, the one leaving period 1 of 2012; the period
// decrement runs in the other four passes.
const Statement kStatements[] = {
    {"declare @nn", {1, 2, 3, 4, 5}},
    {"declare @mm", {1, 2, 3, 4, 5}},
    {"declare @SY", {1, 2, 3, 4, 5}},
    {"declare @SM", {1, 2, 3, 4, 5}},
    {"set @nn=", {1, 2, 3, 4, 5}},
    {"set @mm=", {1, 2, 3, 4, 5}},
    {"set @Sm=", {1, 2, 3, 4, 5}},
    {"set @Sy=", {1, 2, 3, 4, 5}},
    {"delete from icbal", {1, 2, 3, 4, 5}},
    {"delete from icinvbal", {1, 2, 3, 4, 5}},
    {"Delete from Poinvbal", {1, 2, 3, 4, 5}},
    {"if  @nn=1", {1, 2, 3, 4, 5}},
    {"'CurrentYear' and FCategory like 'ic' and (", {3}},
    {"set FValue=12", {3}},
    {"FValue=FValue-1 where Fkey like  'CurrentPeriod'", {1, 2, 4, 5}},
};

}  // namespace

class TestFaultSweep : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { resetRuntime(); }

  // The occurrence is i + 1, counted over only the passes that run the text. "set FValue=12" runs
  // only in pass 3, so it is occurrence 1 there, while the period decrement in pass 4 is
  // occurrence 3.
  void sweep_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("occurrence");
    QTest::addColumn<int>("pass");
    for (const Statement &s : kStatements)
      for (int i = 0; i < s.passes.size(); i++)
        QTest::addRow("%s in pass %d", s.text, s.passes[i]) << QString::fromLatin1(s.text) << i + 1 << s.passes[i];
  }

  void sweep() {
    QFETCH(QString, text);
    QFETCH(int, occurrence);
    QFETCH(int, pass);
    WindowFixture f({QStringLiteral("fault_sweep.sql")},
                    {QStringLiteral("--fault"), QStringLiteral("disconnect-after=%1@%2").arg(text).arg(occurrence)});
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    MainWindow *w = f.openAndChoose(QStringLiteral("sweep"));
    QVERIFY(w);
    f.boxes.clear();
    w->periodCountEdit()->edit()->setText(QStringLiteral("5"));
    w->runButton()->click();
    QVERIFY(!platform::Runtime::ended());
    const int completed = pass - 1;
    // The system's own failure message, then that the pass left nothing.
    QCOMPARE(f.boxes.shown.size(), size_t(1));
    // The second line names the failing pass and ends differently when no earlier pass took
    // effect.
    const QStringList lines = f.boxes.shown[0].text.split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), QStringLiteral("反结转出错！请检查帐套！"));
    QVERIFY2(
        lines.value(1).startsWith(QStringLiteral("第 %1 次（").arg(pass)) &&
            lines.value(1).endsWith(
                completed == 0 ? QStringLiteral("没有生效，帐套未做任何改动。")
                               : QStringLiteral("没有生效，这一次没有改动帐套；之前的 %1 次已生效。").arg(completed)),
        qPrintable(lines.value(1)));
    QCOMPARE(w->progressBar()->Value(), float(completed));
    // A separate probe on "sweep" checks that the settings and all three balance tables match
    // kAfter for the passes done, with the start settings untouched.
    DbProbe probe(f.server, QStringLiteral("sweep"));
    QCOMPARE(probe.icSettings(),
             QString::fromLatin1(kAfter[completed].settings) + QStringLiteral(",StartPeriod=1,StartYear=2011"));
    for (const char *table : {"icbal", "icinvbal", "Poinvbal"})
      QCOMPARE(probe.balances(QLatin1String(table)), QString::fromLatin1(kAfter[completed].balances));
  }
};

QTEST_MAIN(TestFaultSweep)
#include "test_fault_sweep.moc"
