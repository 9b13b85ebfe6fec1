// The reverse-closing run on small account sets through the real driver.
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPaintEvent>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>

#include "accountset/sql.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/periodcount.h"
#include "platform/runtime.h"
#include "startup/sharedstate.h"
#include "support/db_probe.h"
#include "support/journal_folder.h"
#include "support/message_boxes.h"
#include "support/window_fixture.h"
#include "support/windows.h"

namespace {

// The first line of every failed run's message.
const QString kFailed = QStringLiteral("反结转出错！请检查帐套！");

// The one message a failed run showed: the system's own failure message,
// then what became of the books, then the details; its first two lines.
QStringList failureSaid(const MessageBoxes &boxes) {
  // Anything other than exactly one message is returned whole so the comparison shows all of them;
  // one message that is not three lines ending in the details line is returned as a single entry;
  // otherwise the details line is left out of the comparison.
  if (boxes.shown.size() != 1) return boxes.texts();
  const QStringList lines = boxes.shown[0].text.split(QLatin1Char('\n'));
  if (lines.size() != 3 || !lines[2].startsWith(QStringLiteral("详情："))) return {boxes.shown[0].text};
  return lines.mid(0, 2);
}

// The batch as the operator's books expect it, line by line.
const char *const kBatchLines[] = {
    " ",
    "--writen by quenmarly",
    "declare @nn int ",
    "declare @mm int ",
    "declare @SY int ",
    "declare @SM int ",
    "set @nn=(select FValue from t_systemprofile",
    "           where Fkey like  'CurrentPeriod' and FCategory like 'ic' ) ",
    "set @mm=(select FValue from t_systemprofile ",
    "        where Fkey like  'CurrentYear' and FCategory like 'ic' ) ",
    "set @Sm=(select FValue from t_systemprofile ",
    "        where Fkey like  'StartPeriod' and FCategory like 'ic' ) ",
    "set @Sy=(select FValue from t_systemprofile ",
    "        where Fkey like  'StartYear' and FCategory like 'ic' ) ",
    "--select @mm,@nn,@sy,@sm ",
    "delete from icbal where Fperiod>=@nn and FYear=@mm and (@mm<>@sy or @nn<>@sm) ",
    "delete from icinvbal where FPeriod>=@nn and FYear=@mm and (@mm<>@sy or @nn<>@sm) ",
    "Delete from Poinvbal Where FPeriod>=@nn and FYear=@mm and (@mm<>@sy or @nn<>@sm) ",
    "if  @nn=1 ",
    "begin ",
    "update t_systemprofile set FValue=Fvalue-1 where Fkey like  'CurrentYear' and FCategory like 'ic' and (@mm<>@sy "
    "or @nn<>@sm) ",
    "update t_systemprofile set FValue=12 where Fkey like  'CurrentPeriod' and FCategory like 'ic'  and (@mm<>@sy or "
    "@nn<>@sm) ",
    "End ",
    "Else ",
    "update t_systemprofile set FValue=FValue-1 where Fkey like  'CurrentPeriod' and FCategory like 'ic'  and "
    "(@mm<>@sy or @nn<>@sm) ",
};
// Appends CR LF after every line, the last included, so a traced statement must match it character
// for character.
QString expectedBatch() {
  QString b;
  for (const char *l : kBatchLines) b += QString::fromLatin1(l) + QStringLiteral("\r\n");
  return b;
}

// The two reads sent after the last pass; the period query ends in a blank and the year query does
// not, so each matches only as sent.
const QString kFinalYear =
    QStringLiteral("select FValue from t_systemprofile where Fkey like  'CurrentYear' and FCategory like 'ic'");
const QString kFinalPeriod =
    QStringLiteral("select FValue from t_systemprofile where Fkey like  'CurrentPeriod' and FCategory like 'ic' ");

// Counts paint events of the widget it is installed on; returning false lets every paint go on.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject *, QEvent *e) override {
    if (e->type() == QEvent::Paint) paints++;
    return false;
  }
};

// Calls `post` once, the first time the watched widget paints.
class PostDuringPaint : public QObject {
 public:
  std::function<void()> post;
  bool posted = false;
  // posted is set before post is called, so a paint arriving while post runs cannot call it a
  // second time.
  bool eventFilter(QObject *, QEvent *e) override {
    if (e->type() == QEvent::Paint && !posted) {
      posted = true;
      post();
    }
    return false;
  }
};

}  // namespace

// Each test starts its own server through WindowFixture from a SQL script; cleanup resets the
// runtime after every test function.
class TestRun : public QObject {
  Q_OBJECT

  // Chooses `database` in a fresh main window and runs with `count` typed in.
  MainWindow *chooseAndRun(WindowFixture &f, const QString &database, const QString &count) {
    // Null when the fixture could not open the window and choose the database; callers verify it.
    // The choice's messages are cleared so that only the run's remain.
    MainWindow *w = f.openAndChoose(database);
    if (!w) return nullptr;
    f.boxes.clear();
    w->periodCountEdit()->edit()->setText(count);
    w->runButton()->click();
    return w;
  }

 private slots:
  void initTestCase() { resetRuntime(); }
  void cleanup() { resetRuntime(); }

  // Columns: database, count typed, the module settings after the run, the summary each of the
  // three balance tables must show, the period caption, and the bar's final value. The bar reaches
  // the count asked even where fewer passes change anything, e.g. 5 on ais_p3s1 although the
  // period stops at its start 1.
  void runs_data() {
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("balances");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<float>("bar");
    const QString untouched = QStringLiteral("2011:1-12/24 2012:1-12/24");
    // One pass takes ais_p3 from 2012 period 3 to period 2; the batch deletes the 2012 balances
    // from period 3 on.
    QTest::newRow("period above 1 moves back one") << "ais_p3"
                                                   << "1"
                                                   << "CurrentPeriod=2,CurrentYear=2012,StartPeriod=1,StartYear=2011"
                                                   << "2011:1-12/24 2012:1-2/4"
                                                   << "反结账后工业系统当前期间为：2012年第2期" << 1.0f;
    // At period 1 the batch takes the year down by one and sets period 12, so 2012/1 becomes
    // 2011/12.
    QTest::newRow("period 1 wraps to 12 of the year before")
        << "ais_p1"
        << "1"
        << "CurrentPeriod=12,CurrentYear=2011,StartPeriod=1,StartYear=2011"
        << "2011:1-12/24"
        << "反结账后工业系统当前期间为：2011年第12期" << 1.0f;
    QTest::newRow("two passes") << "ais_p3"
                                << " 2 "
                                << "CurrentPeriod=1,CurrentYear=2012,StartPeriod=1,StartYear=2011"
                                << "2011:1-12/24 2012:1-1/2"
                                << "反结账后工业系统当前期间为：2012年第1期" << 2.0f;
    // When year and period equal the start ones, each statement's (@mm<>@sy or @nn<>@sm) condition
    // is false, so nothing is deleted or updated, while the bar still counts 3.
    QTest::newRow("at the start period nothing changes")
        << "ais_start"
        << "3"
        << "CurrentPeriod=3,CurrentYear=2012,StartPeriod=3,StartYear=2012" << untouched
        << "反结账后工业系统当前期间为：2012年第3期" << 3.0f;
    QTest::newRow("count 5 stops at start period 1, bar still reaches 5")
        << "ais_p3s1"
        << "5"
        << "CurrentPeriod=1,CurrentYear=2012,StartPeriod=1,StartYear=2012"
        << "2011:1-12/24 2012:1-1/2"
        << "反结账后工业系统当前期间为：2012年第1期" << 5.0f;
    // A count of 0 or below runs no pass and leaves the bar at 0.
    QTest::newRow("count 0 runs no pass") << "ais_p3"
                                          << "0"
                                          << "CurrentPeriod=3,CurrentYear=2012,StartPeriod=1,StartYear=2011"
                                          << untouched << "反结账后工业系统当前期间为：2012年第3期" << 0.0f;
    QTest::newRow("-2 runs no pass") << "ais_p3"
                                     << "-2"
                                     << "CurrentPeriod=3,CurrentYear=2012,StartPeriod=1,StartYear=2011" << untouched
                                     << "反结账后工业系统当前期间为：2012年第3期" << 0.0f;
    QTest::newRow("Chinese account-set name") << "账套乙"
                                              << "1"
                                              << "CurrentPeriod=6,CurrentYear=2013,StartPeriod=1,StartYear=2013"
                                              << "2013:1-6/12 2014:1-12/24"
                                              << "反结账后工业系统当前期间为：2013年第6期" << 1.0f;
  }

  // Besides the expected period, a successful run must hide the bar again, leave the same summary
  // in all three tables, leave the gl settings as they were, and leave no transaction open on the
  // window's connection.
  void runs() {
    QFETCH(QString, database);
    QFETCH(QString, count);
    QFETCH(QString, settings);
    QFETCH(QString, balances);
    QFETCH(QString, caption);
    QFETCH(float, bar);
    WindowFixture f({QStringLiteral("account_sets.sql")});
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    MainWindow *w = chooseAndRun(f, database, count);
    QVERIFY(w);
    QVERIFY(!platform::Runtime::ended());
    // The joined messages are the failure text, so any unexpected box is shown.
    QVERIFY2(!f.boxes.texts().contains(kFailed), qPrintable(f.boxes.texts().join(QLatin1Char(';'))));
    QCOMPARE(w->periodAfterLabel()->Caption(), caption);
    QVERIFY(!w->progressBar()->Visible());
    QCOMPARE(w->progressBar()->Value(), bar);
    DbProbe probe(f.server, database);
    QCOMPARE(probe.icSettings(), settings);
    for (const char *table : {"icbal", "icinvbal", "Poinvbal"})
      QCOMPARE(probe.balances(QLatin1String(table)), balances);
    // other modules' settings are untouched
    QCOMPARE(probe.rows(QStringLiteral("SELECT FValue FROM t_systemprofile WHERE FCategory = 'gl' ORDER BY Fkey")),
             QStringList({"6", "2012"}));
    // the connection the window keeps holds no transaction
    QCOMPARE(adodb::FieldText(*w->connection()->Execute(QStringLiteral("SELECT @@TRANCOUNT")), 0), QStringLiteral("0"));
  }

  void enterInTheCountStartsTheRun() {
    WindowFixture f({QStringLiteral("account_sets.sql")});
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    MainWindow *w = f.openAndChoose(QStringLiteral("ais_p3"));
    QVERIFY(w);
    w->periodCountEdit()->edit()->setFocus();
    // The count keeps its designed "1", so one pass takes ais_p3 from period 3 to 2.
    QTest::keyClick(w->periodCountEdit()->edit(), Qt::Key_Return);
    QCOMPARE(w->periodAfterLabel()->Caption(), QStringLiteral("反结账后工业系统当前期间为：2012年第2期"));
  }

  void theServerReceivesExactlyTheBatchAndFinalQueries() {
    // Traced records every statement the server receives; the journal folder set to "off" keeps
    // the journal's own reads out of the trace.
    WindowFixture f({QStringLiteral("account_sets.sql")}, WindowFixture::Traced);
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    JournalFolder off(QStringLiteral("off"));
    MainWindow *w = chooseAndRun(f, QStringLiteral("ais_p3"), QStringLiteral("2"));
    QVERIFY(w);
    QStringList sent = f.sent();
    // The six statements of the two passes must be there before the tail is taken.
    QVERIFY(sent.size() >= 6);
    // Each pass checks, under update locks, that the module stands where the
    // previous one left it, then sends the batch as it stands.
    const QString locked = accountset::sql::beginPassQuery(), commit = QStringLiteral("commit transaction");
    // The last eight statements: per pass the locking begin, the batch and the commit, then the
    // final year and period reads.
    QStringList tail = sent.mid(sent.size() - 8);
    QCOMPARE(tail,
             QStringList({locked, expectedBatch(), commit, locked, expectedBatch(), commit, kFinalYear, kFinalPeriod}));
    // beginPassQuery opens the transaction itself, so the batch and the commit that follow run
    // inside it.
    QVERIFY(locked.startsWith(QStringLiteral("begin transaction\r\n")));
    QVERIFY(locked.contains(QStringLiteral("with (updlock, holdlock)")));
  }

  // With the journal, the only other statements are its reads: the shape of
  // the balance tables and the server's name once, and per pass the rows the
  // batch deletes.
  void withTheJournalOnlyTheJournalsReadsAreAdded() {
    // The journal writes into a temporary folder removed with the test.
    QTemporaryDir dir;
    WindowFixture f({QStringLiteral("account_sets.sql")}, WindowFixture::Traced);
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    JournalFolder folder(dir.filePath(QStringLiteral("journals")));
    MainWindow *w = chooseAndRun(f, QStringLiteral("ais_p3"), QStringLiteral("2"));
    QVERIFY(w);
    QVERIFY2(f.boxes.shown.empty(), qPrintable(f.boxes.texts().join(QLatin1Char(';'))));
    QStringList sent = f.sent();
    // The pass's first request reads the rows the batch deletes along with
    // the settings.
    const QString locked = accountset::sql::beginPassQuery();
    qsizetype first = -1;
    // The first pass is found by its locking begin; it cannot be the first statement, since the
    // settings were read before it.
    for (qsizetype i = 0; i < sent.size() && first < 0; i++)
      if (sent[i].startsWith(locked)) first = i;
    QVERIFY(first > 0);
    QStringList passes = sent.mid(first);
    // Two passes of three statements each, then the two final reads.
    QCOMPARE(passes.size(), 8);
    for (int k = 0; k < 2; k++) {
      // With the journal, each pass's begin also reads, under the same locks, the icbal rows from
      // the current period on, the rows the batch deletes.
      QVERIFY2(passes[k * 3].startsWith(locked + QStringLiteral("\r\nselect * from icbal with (updlock, holdlock) "
                                                                "where FPeriod >= ")),
               qPrintable(passes[k * 3]));
      QCOMPARE(passes[k * 3 + 1], expectedBatch());
      QCOMPARE(passes[k * 3 + 2], QStringLiteral("commit transaction"));
    }
    QCOMPARE(passes.mid(6), QStringList({kFinalYear, kFinalPeriod}));
    // Between the settings read and the first pass: reads only (the insert
    // probes insert no row).
    const qsizetype settingsRead = sent.lastIndexOf(accountset::sql::settingsQuery(), first);
    QVERIFY(settingsRead > 0);
    for (const QString &statement : sent.mid(settingsRead, first - settingsRead))
      QVERIFY2(!statement.contains(QStringLiteral("delete"), Qt::CaseInsensitive) &&
                   !statement.contains(QStringLiteral("update"), Qt::CaseInsensitive),
               qPrintable(statement));
  }

  void theBarIsRepaintedAfterEveryPass() {
    WindowFixture f({QStringLiteral("account_sets.sql")});
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    MainWindow *w = f.openAndChoose(QStringLiteral("ais_p3"));  // fourteen periods above its start: six passes
    QVERIFY(w);
    PaintCounter counter;
    // The filter counts paints of the bar widget itself, not of the whole window.
    w->progressBar()->bar()->installEventFilter(&counter);
    w->periodCountEdit()->edit()->setText(QStringLiteral("6"));
    w->runButton()->click();
    // At least one paint per pass for the six passes; more are allowed.
    QVERIFY2(counter.paints >= 6, qPrintable(QString::number(counter.paints)));
    // The bar's maximum follows the count asked.
    QCOMPARE(w->progressBar()->Max(), 6.0f);
  }

  // A choice that showed no period arms no run: 反结转 refuses as before any
  // choice, and nothing reaches the server.
  void aChoiceThatShowedNoPeriodArmsNoRun() {
    WindowFixture f({QStringLiteral("account_sets.sql")}, WindowFixture::Traced);
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    MainWindow *w = f.openAndChoose(QStringLiteral("ais_noperiod"));
    QVERIFY(w);
    // Choosing ais_noperiod says it is no account set, and no period is shown.
    QCOMPARE(f.boxes.texts(), QStringList({QStringLiteral("这个数据库不是金蝶帐套，请更换数据库！")}));
    f.boxes.clear();
    // The trace size before the click; an equal size afterwards shows the refusal sent nothing.
    const qsizetype before = f.sent().size();
    w->periodCountEdit()->edit()->setText(QStringLiteral("1"));
    w->runButton()->click();
    QCOMPARE(f.boxes.texts(), QStringList({kFailed}));
    QCOMPARE(f.boxes.shown[0].title, QStringLiteral("quenmarly"));
    QCOMPARE(f.boxes.shown[0].icon, QMessageBox::Information);
    QCOMPARE(f.sent().size(), before);
    QVERIFY(!w->progressBar()->Visible());
    QCOMPARE(DbProbe(f.server, QStringLiteral("ais_noperiod")).balances(QStringLiteral("icbal")),
             QStringLiteral("2011:1-12/24 2012:1-12/24"));
  }

  // On a server started with --case-sensitive the first pass fails, so the message says it had no
  // effect and the caption shows the unchanged period 3.
  void caseSensitiveServerRejectsTheBatchAndNothingChanges() {
    WindowFixture f({QStringLiteral("account_sets.sql")}, {QStringLiteral("--case-sensitive")});
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    MainWindow *w = chooseAndRun(f, QStringLiteral("ais_p3"), QStringLiteral("3"));
    QVERIFY(w);
    QCOMPARE(failureSaid(f.boxes),
             QStringList({kFailed, QStringLiteral("第 1 次（2012年3期 → 2012年2期）没有生效，帐套未做任何改动。")}));
    QCOMPARE(w->periodAfterLabel()->Caption(), QStringLiteral("反结账后工业系统当前期间为：2012年第3期"));
    // Unlike a successful run, a failed one leaves the bar shown, here at 0.
    QVERIFY(w->progressBar()->Visible());
    QCOMPARE(w->progressBar()->Value(), 0.0f);
    DbProbe probe(f.server, QStringLiteral("ais_p3"));
    QCOMPARE(probe.icSettings(), QStringLiteral("CurrentPeriod=3,CurrentYear=2012,StartPeriod=1,StartYear=2011"));
    QCOMPARE(probe.balances(QStringLiteral("icbal")), QStringLiteral("2011:1-12/24 2012:1-12/24"));
  }

  // An account set without Poinvbal: with a journal, reading the tables'
  // shape fails before the first pass; without, the batch fails in its
  // third delete and the pass is rolled back. Either way nothing changes.
  void aTableMissingMidBatchLeavesNothingOfThePass_data() {
    // Rows: whether the journal is on, the second line of the failure message, and the caption
    // afterwards. Refused before any pass, the caption keeps its designed text; rolled back, it
    // shows the period read back.
    QTest::addColumn<bool>("journaled");
    QTest::addColumn<QString>("says");
    QTest::addColumn<QString>("caption");
    QTest::newRow("journaled: refused before the first pass") << true << "反结转没有开始，帐套未做任何改动。"
                                                              << "反结帐以后的当前期间为：";
    QTest::newRow("not journaled: the pass rolled back")
        << false << "第 1 次（2012年3期 → 2012年2期）没有生效，帐套未做任何改动。"
        << "反结账后工业系统当前期间为：2012年第3期";
  }
  void aTableMissingMidBatchLeavesNothingOfThePass() {
    QFETCH(bool, journaled);
    QFETCH(QString, says);
    QFETCH(QString, caption);
    // Journaling stays on unless a folder "off" is set; the optional holds one only for the
    // unjournaled row and keeps it until the test ends.
    std::optional<JournalFolder> off;
    if (!journaled) off.emplace(QStringLiteral("off"));
    WindowFixture f({QStringLiteral("account_sets.sql")});
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    MainWindow *w = chooseAndRun(f, QStringLiteral("ais_nopoinv"), QStringLiteral("1"));
    QVERIFY(w);
    QCOMPARE(failureSaid(f.boxes), QStringList({kFailed, says}));
    QCOMPARE(w->periodAfterLabel()->Caption(), caption);
    DbProbe probe(f.server, QStringLiteral("ais_nopoinv"));
    QCOMPARE(probe.icSettings(), QStringLiteral("CurrentPeriod=3,CurrentYear=2012,StartPeriod=1,StartYear=2011"));
    QCOMPARE(probe.balances(QStringLiteral("icbal")), QStringLiteral("2011:1-12/24 2012:1-12/24"));
    QCOMPARE(probe.balances(QStringLiteral("icinvbal")), QStringLiteral("2011:1-12/24 2012:1-12/24"));
    QCOMPARE(adodb::FieldText(*w->connection()->Execute(QStringLiteral("SELECT @@TRANCOUNT")), 0), QStringLiteral("0"));
  }

  void aConnectionLostInTheThirdOfFivePassesKeepsTwoWholePasses() {
    // The server drops the connection after the third "delete from icinvbal", inside pass three;
    // passes one and two, 2012/3 to 2012/1, have committed, and the third, 2012/1 to 2011/12,
    // leaves nothing.
    WindowFixture f({QStringLiteral("account_sets.sql")},
                    {QStringLiteral("--fault"), QStringLiteral("disconnect-after=delete from icinvbal@3")});
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    MainWindow *w = chooseAndRun(f, QStringLiteral("ais_p3"), QStringLiteral("5"));
    QVERIFY(w);
    QCOMPARE(failureSaid(f.boxes),
             QStringList({kFailed, QStringLiteral("第 3 次（2012年1期 → 2011年12期）没有生效，这一次没有改动帐套；"
                                                  "之前的 2 次已生效。")}));
    QVERIFY(w->progressBar()->Visible());
    // The bar shows the two whole passes of the five asked.
    QCOMPARE(w->progressBar()->Value(), 2.0f);
    QCOMPARE(w->progressBar()->Max(), 5.0f);
    // The period the server holds, read anew after the failure.
    QCOMPARE(w->periodAfterLabel()->Caption(), QStringLiteral("反结账后工业系统当前期间为：2012年第1期"));
    DbProbe probe(f.server, QStringLiteral("ais_p3"));
    QCOMPARE(probe.icSettings(), QStringLiteral("CurrentPeriod=1,CurrentYear=2012,StartPeriod=1,StartYear=2011"));
    for (const char *table : {"icbal", "icinvbal", "Poinvbal"})
      QCOMPARE(probe.balances(QLatin1String(table)), QStringLiteral("2011:1-12/24 2012:1-1/2"));
  }

  // A choice belongs to one window: a second window, though the first chose ais_p3, must refuse to
  // run.
  void noRunWithoutAChoiceInThisWindow() {
    WindowFixture f({QStringLiteral("account_sets.sql")}, WindowFixture::Traced);
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    MainWindow *first = f.openAndChoose(QStringLiteral("ais_p3"));
    QVERIFY(first);
    // switch the server and log in again: the earlier window chose ais_p3
    first->switchServerButton()->click();
    // The hidden first window still holds its choice after the switch.
    QCOMPARE(first->chosenDatabase(), QStringLiteral("ais_p3"));
    MainWindow *second = new MainWindow();
    platform::Runtime::dispatch([second] { second->Show(); });
    int before = f.sent().size();
    f.boxes.clear();
    second->runButton()->click();
    QCOMPARE(f.boxes.texts(), QStringList({kFailed}));
    QCOMPARE(f.sent().size(), before);  // nothing reached the server
    DbProbe probe(f.server, QStringLiteral("ais_p3"));
    QCOMPARE(probe.icSettings(), QStringLiteral("CurrentPeriod=3,CurrentYear=2012,StartPeriod=1,StartYear=2011"));
    // the first window also refuses before any choice
    MainWindow *fresh = f.open();
    before = f.sent().size();
    f.boxes.clear();
    fresh->runButton()->click();
    QCOMPARE(f.boxes.texts(), QStringList({kFailed}));
    QCOMPARE(f.sent().size(), before);
    // The batch's comment line appears nowhere in the trace, so no batch was ever sent.
    QVERIFY(!f.sent().join(QString()).contains(QStringLiteral("writen by quenmarly")));
  }

  // A text the window calls invalid is refused by the run too, whatever a
  // lenient reading of it would give.
  void invalidCountsAreRefusedAndTouchNothing_data() {
    QTest::addColumn<QString>("count");
    // Several of these would read leniently to a count, e.g. "4abc" to 4, "2.5" to 2,
    // "2147483647x" to the largest; all are invalid and must be refused.
    for (const char *text : {"1 2", "4abc", "2147483647x", "2.5", "abc", "", "   ", "+", "1e3"})
      QTest::newRow(text[0] ? text : "empty") << QString::fromLatin1(text);
  }
  void invalidCountsAreRefusedAndTouchNothing() {
    QFETCH(QString, count);
    WindowFixture f({QStringLiteral("account_sets.sql")}, WindowFixture::Traced);
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    MainWindow *w = f.openAndChoose(QStringLiteral("ais_p3"));
    QVERIFY(w);
    // Setting the text already warns; that warning is cleared, so only the run's refusal is
    // counted.
    w->periodCountEdit()->edit()->setText(count);
    int before = f.sent().size();
    f.boxes.clear();
    w->runButton()->click();
    QCOMPARE(f.boxes.texts(), QStringList({QStringLiteral("录入期数不合法，请修改！")}));
    QCOMPARE(f.boxes.shown[0].title, QStringLiteral("quenmarly"));
    QCOMPARE(f.sent().size(), before);
    QVERIFY(!platform::Runtime::ended());
    QVERIFY(!w->progressBar()->Visible());
    // The caption keeps its designed text, since no run took place.
    QCOMPARE(w->periodAfterLabel()->Caption(), QStringLiteral("反结帐以后的当前期间为："));
  }

  // Once the account set stands at its start period the remaining passes
  // could change nothing: the run ends there, its bar full.
  void passesBeyondTheStartAreNotSent_data() {
    // Columns: database, count, how often the exact batch must be sent, settings after, caption.
    // ais_p3 at 2012/3 with start 2011/1 needs 14 passes, 2 down to 2012/1 and 12 more to 2011/1,
    // although 100 were asked.
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("count");
    QTest::addColumn<int>("batches");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("caption");
    QTest::newRow("two periods above the start, two billion asked")
        << "ais_p3s1"
        << "2000000000" << 2 << "CurrentPeriod=1,CurrentYear=2012,StartPeriod=1,StartYear=2012"
        << "反结账后工业系统当前期间为：2012年第1期";
    QTest::newRow("across a year to the start")
        << "ais_p3"
        << "100" << 14 << "CurrentPeriod=1,CurrentYear=2011,StartPeriod=1,StartYear=2011"
        << "反结账后工业系统当前期间为：2011年第1期";
    // At the start already, the batch is sent once and its conditions change nothing.
    QTest::newRow("at the start already: the batch once, changing nothing")
        << "ais_start"
        << "3" << 1 << "CurrentPeriod=3,CurrentYear=2012,StartPeriod=3,StartYear=2012"
        << "反结账后工业系统当前期间为：2012年第3期";
  }
  void passesBeyondTheStartAreNotSent() {
    QFETCH(QString, database);
    QFETCH(QString, count);
    QFETCH(int, batches);
    QFETCH(QString, settings);
    QFETCH(QString, caption);
    WindowFixture f({QStringLiteral("account_sets.sql")}, WindowFixture::Traced);
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    MainWindow *w = chooseAndRun(f, database, count);
    QVERIFY(w);
    QVERIFY2(f.boxes.shown.empty(), qPrintable(f.boxes.texts().join(QLatin1Char(';'))));
    // Only exact batch texts count, not the locking begins or commits.
    QCOMPARE(f.sent().count(expectedBatch()), batches);
    QCOMPARE(w->periodAfterLabel()->Caption(), caption);
    // The bar ends full at the count asked even when passes stopped early, e.g. 2000000000 with
    // only 2 batches sent.
    QCOMPARE(w->progressBar()->Value(), w->progressBar()->Max());
    QCOMPARE(w->progressBar()->Max(), count.toFloat());
    QVERIFY(!w->progressBar()->Visible());
    QCOMPARE(DbProbe(f.server, database).icSettings(), settings);
  }

  // Keys and clicks given while a run holds the window are dropped: posted
  // while the bar repaints, a double-click on another account set and an
  // Enter must not act once the run is over.
  void inputGivenDuringARunIsDropped() {
    WindowFixture f({QStringLiteral("account_sets.sql")});
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    MainWindow *w = f.openAndChoose(QStringLiteral("ais_p3"));
    QVERIFY(w);
    int other = 0;
    // Items count from 1; other stays 0 if ais_p1 is missing, which fails the check below.
    for (int i = 1; i <= w->databaseList()->Count(); i++)
      if (w->databaseList()->Item(i).Text() == QLatin1String("ais_p1")) other = i;
    QVERIFY(other);
    // Mouse events go to the list's viewport, in viewport coordinates with the matching global
    // point.
    QPoint at = w->databaseList()->itemRect(other).center();
    QWidget *viewport = w->databaseList()->view()->viewport();
    QPoint global = viewport->mapToGlobal(at);
    PostDuringPaint poster;
    // Press, release, double-click, release is how a double-click arrives; releases carry no
    // buttons held. With an Enter for the count box, all are posted, not sent, while the bar
    // paints during the run, so they wait in the queue.
    poster.post = [&] {
      for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                             QEvent::MouseButtonRelease})
        QCoreApplication::postEvent(
            viewport, new QMouseEvent(t, at, global, Qt::LeftButton,
                                      t == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier));
      QCoreApplication::postEvent(w->periodCountEdit()->edit(),
                                  new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
    };
    w->progressBar()->bar()->installEventFilter(&poster);
    w->periodCountEdit()->edit()->setText(QStringLiteral("1"));
    w->runButton()->click();
    w->progressBar()->bar()->removeEventFilter(&poster);
    QVERIFY(poster.posted);
    // Waits past the double-click interval so any queued input has been delivered and would have
    // acted.
    QTest::qWait(QApplication::doubleClickInterval() + 200);
    // Still ais_p3, so the queued double-click on ais_p1 did nothing; ais_p3 moved one pass only
    // and ais_p1 stays at 2012/1, so the queued Enter ran nothing.
    QCOMPARE(w->chosenDatabase(), QStringLiteral("ais_p3"));
    QCOMPARE(DbProbe(f.server, QStringLiteral("ais_p3")).icSettings(),
             QStringLiteral("CurrentPeriod=2,CurrentYear=2012,StartPeriod=1,StartYear=2011"));
    QCOMPARE(DbProbe(f.server, QStringLiteral("ais_p1")).icSettings(),
             QStringLiteral("CurrentPeriod=1,CurrentYear=2012,StartPeriod=1,StartYear=2011"));
    // afterwards the window answers again
    QTest::keyClick(w->periodCountEdit()->edit(), Qt::Key_Return);
    // Return after the run acts again, taking ais_p3 from 2012/2 to 2012/1.
    QCOMPARE(DbProbe(f.server, QStringLiteral("ais_p3")).icSettings(),
             QStringLiteral("CurrentPeriod=1,CurrentYear=2012,StartPeriod=1,StartYear=2011"));
  }

  void aDoubleClickOnTheButtonIsOneRun() {
    WindowFixture f({QStringLiteral("account_sets.sql")});
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    MainWindow *w = f.openAndChoose(QStringLiteral("ais_p3"));
    QVERIFY(w);
    w->periodCountEdit()->edit()->setText(QStringLiteral("1"));
    // the two clicks of a double-click, as the window system gives them
    QTest::mouseClick(w->runButton()->widget(), Qt::LeftButton);
    QTest::mouseClick(w->runButton()->widget(), Qt::LeftButton);
    // A short wait gives a second run, had one started, time to reach the server before the read.
    QTest::qWait(50);
    QCOMPARE(DbProbe(f.server, QStringLiteral("ais_p3")).icSettings(),
             QStringLiteral("CurrentPeriod=2,CurrentYear=2012,StartPeriod=1,StartYear=2011"));
  }

  // A server that stops answering in the middle of a pass: the statement
  // times out, that pass is rolled back, the failure is shown.
  void aServerThatStopsAnsweringEndsTheRunOnItsFailurePath() {
    WindowFixture f({QStringLiteral("account_sets.sql")},
                    {QStringLiteral("--fault"), QStringLiteral("stall-after=delete from icinvbal@2")});
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    MainWindow *w = f.openAndChoose(QStringLiteral("ais_p3"));
    QVERIFY(w);
    w->setCommandTimeoutSeconds(2);
    f.boxes.clear();
    w->periodCountEdit()->edit()->setText(QStringLiteral("3"));
    w->runButton()->click();
    QCOMPARE(failureSaid(f.boxes),
             QStringList({kFailed, QStringLiteral("第 2 次（2012年2期 → 2012年1期）没有生效，这一次没有改动帐套；"
                                                  "之前的 1 次已生效。")}));
    QCOMPARE(w->progressBar()->Value(), 1.0f);
    QCOMPARE(w->periodAfterLabel()->Caption(), QStringLiteral("反结账后工业系统当前期间为：2012年第2期"));
    DbProbe probe(f.server, QStringLiteral("ais_p3"));
    // QTRY_COMPARE polls until the settings match or its time runs out, giving the stalled server
    // time to settle.
    QTRY_COMPARE(probe.icSettings(), QStringLiteral("CurrentPeriod=2,CurrentYear=2012,StartPeriod=1,StartYear=2011"));
    for (const char *table : {"icbal", "icinvbal", "Poinvbal"})
      QCOMPARE(probe.balances(QLatin1String(table)), QStringLiteral("2011:1-12/24 2012:1-2/4"));
  }

  // Settings the batch cannot work from: the choice shows them as they are,
  // and the run refuses, naming the setting and its value, with nothing sent
  // but the read of the settings.
  void settingsTheBatchCannotWorkFromAreRefused_data() {
    // Rows: a database from odd_settings.sql, the period as the choice shows it, and the part of
    // the refusal that names the setting. The period is shown as stored, "0", "-1", "13", "3.0",
    // or nothing for NULL.
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("shows");
    QTest::addColumn<QString>("says");
    QTest::newRow("period 0") << "odd_period0"
                              << "2024年第0期"
                              << "CurrentPeriod 设置为“0”";
    QTest::newRow("period -1") << "odd_period_neg"
                               << "2024年第-1期"
                               << "CurrentPeriod 设置为“-1”";
    QTest::newRow("period 13") << "odd_period13"
                               << "2024年第13期"
                               << "CurrentPeriod 设置为“13”";
    QTest::newRow("period 3.0") << "odd_period_dec"
                                << "2024年第3.0期"
                                << "CurrentPeriod 设置为“3.0”";
    QTest::newRow("period NULL") << "odd_period_null"
                                 << "2024年第期"
                                 << "CurrentPeriod 设置为空";
    QTest::newRow("a start after the current period") << "odd_start_after"
                                                      << "2024年第3期"
                                                      << "StartPeriod “5”";
  }
  void settingsTheBatchCannotWorkFromAreRefused() {
    QFETCH(QString, database);
    QFETCH(QString, shows);
    QFETCH(QString, says);
    WindowFixture f({QStringLiteral("odd_settings.sql")}, WindowFixture::Traced);
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    MainWindow *w = f.openAndChoose(database);
    QVERIFY(w);
    QVERIFY2(f.boxes.shown.empty(), qPrintable(f.boxes.texts().join(QLatin1Char(';'))));
    QCOMPARE(w->periodBeforeLabel()->Caption(), QStringLiteral("反结转前工业当前期间为：") + shows);
    // icbal rows counted before the run, 12 here, to show afterwards that none were deleted.
    const QStringList books = DbProbe(f.server, database).rows(QStringLiteral("select count(*) from icbal"));
    const qsizetype before = f.sent().size();
    w->periodCountEdit()->edit()->setText(QStringLiteral("1"));
    w->runButton()->click();
    QCOMPARE(f.boxes.shown.size(), size_t(1));
    QVERIFY2(f.boxes.shown[0].text.contains(says) && f.boxes.shown[0].text.contains(QStringLiteral("反结转没有开始")),
             qPrintable(f.boxes.shown[0].text));
    QCOMPARE(f.boxes.shown[0].title, QStringLiteral("quenmarly"));
    QCOMPARE(f.boxes.shown[0].icon, QMessageBox::Information);
    // The run's connection switches to the database, then reads the settings.
    const QStringList sent = f.sent().mid(before);
    // Exactly two statements: a USE of the database and the settings read; no pass begins.
    QCOMPARE(sent.size(), 2);
    QVERIFY2(sent[0].startsWith(QStringLiteral("USE "), Qt::CaseInsensitive), qPrintable(sent[0]));
    QCOMPARE(sent[1], accountset::sql::settingsQuery());
    QCOMPARE(DbProbe(f.server, database).rows(QStringLiteral("select count(*) from icbal")), books);
    QCOMPARE(books, QStringList{QStringLiteral("12")});
    QVERIFY(!w->progressBar()->Visible());
  }

  // At its start period the batch is still sent once: an account set it
  // fails on (no Poinvbal) is reported, not shown as reversed.
  void aBrokenAccountSetAtItsStartReportsTheFailure() {
    WindowFixture f({QStringLiteral("account_sets.sql")});
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    // Without Poinvbal the batch's third delete fails even at the start period, where the batch is
    // still sent once.
    DbProbe(f.server, QStringLiteral("ais_start")).rows(QStringLiteral("drop table Poinvbal"));
    MainWindow *w = chooseAndRun(f, QStringLiteral("ais_start"), QStringLiteral("2"));
    QVERIFY(w);
    QCOMPARE(failureSaid(f.boxes),
             QStringList({kFailed, QStringLiteral("在启用期间的那一次没有生效，帐套未做任何改动。")}));
    QCOMPARE(w->periodAfterLabel()->Caption(), QStringLiteral("反结账后工业系统当前期间为：2012年第3期"));
    QCOMPARE(DbProbe(f.server, QStringLiteral("ais_start")).icSettings(),
             QStringLiteral("CurrentPeriod=3,CurrentYear=2012,StartPeriod=3,StartYear=2012"));
  }

  // Return held down: the window system repeats the press while the key
  // stays down; only the first press runs, and another run needs the key
  // pressed again.
  void aHeldReturnIsOnePress() {
    WindowFixture f({QStringLiteral("account_sets.sql")}, WindowFixture::Traced);
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    MainWindow *w = f.openAndChoose(QStringLiteral("ais_p3"));
    QVERIFY(w);
    w->periodCountEdit()->edit()->setText(QStringLiteral("1"));
    // The same sequence in the count box and then in the list: one press, six repeated presses
    // half a double-click interval apart, the release; one run each.
    for (QWidget *target :
         {static_cast<QWidget *>(w->periodCountEdit()->edit()), static_cast<QWidget *>(w->databaseList()->view())}) {
      target->setFocus();
      auto press = [&](bool repeat) {
        // The last argument marks the press as auto-repeated.
        QKeyEvent e(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), repeat);
        QApplication::sendEvent(target, &e);
      };
      press(false);
      for (int i = 0; i < 6; i++) {
        QTest::qWait(QApplication::doubleClickInterval() / 2 + 20);
        press(true);
      }
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
      QApplication::sendEvent(target, &release);
      // Waits past the double-click interval so the next press counts as new.
      QTest::qWait(QApplication::doubleClickInterval() + 20);
    }
    // After a busy stretch the window system's repeat pair can arrive split:
    // a release, then a press carrying the release's very time. That press is
    // a repeat too; a press at a time of its own is a new one.
    QWidget *box = w->periodCountEdit()->edit();
    box->setFocus();
    // Timestamps are set by hand to reproduce a split repeat pair.
    auto send = [&](QEvent::Type type, ulong time) {
      QKeyEvent e(type, Qt::Key_Return, Qt::NoModifier);
      e.setTimestamp(time);
      QApplication::sendEvent(box, &e);
    };
    send(QEvent::KeyRelease, 900000);
    // Release and press at the same time 900000: the press is a repeat and must not run.
    send(QEvent::KeyPress, 900000);
    QTest::qWait(QApplication::doubleClickInterval() + 20);
    send(QEvent::KeyRelease, 901000);
    // The press at 901200 comes 200 after its release at 901000, so it is a new press and the
    // third run.
    send(QEvent::KeyPress, 901200);
    QVERIFY2(f.boxes.shown.empty(), qPrintable(f.boxes.texts().join(QLatin1Char(';'))));
    // One run from the count box, one more after the key was pressed again in
    // the list, one for the press at a time of its own.
    QCOMPARE(f.sent().count(expectedBatch()), 3);
    QCOMPARE(DbProbe(f.server, QStringLiteral("ais_p3")).icSettings(),
             QStringLiteral("CurrentPeriod=12,CurrentYear=2011,StartPeriod=1,StartYear=2011"));
  }

  // A count the program cannot hold is an invalid count: the validation's
  // message, nothing sent, and the window stays.
  void aCountOutOfRangeIsRefusedLikeAnInvalidCount_data() {
    // Rows beyond qint32: one past the largest, eleven digits, three hundred nines, one below the
    // smallest.
    QTest::addColumn<QString>("count");
    QTest::newRow("one past the largest") << "2147483648";
    QTest::newRow("eleven digits") << "99999999999";
    QTest::newRow("a long paste") << QString(300, QLatin1Char('9'));
    QTest::newRow("one below the smallest") << "-2147483649";
  }
  void aCountOutOfRangeIsRefusedLikeAnInvalidCount() {
    QFETCH(QString, count);
    WindowFixture f({QStringLiteral("account_sets.sql")}, WindowFixture::Traced);
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    MainWindow *w = f.openAndChoose(QStringLiteral("ais_p3"));
    QVERIFY(w);
    int before = f.sent().size();
    f.boxes.clear();
    w->periodCountEdit()->edit()->setText(count);
    // The box warns on the change already, as for any invalid text.
    QCOMPARE(f.boxes.texts(), QStringList{QStringLiteral("录入期数不合法，请修改！")});
    f.boxes.clear();
    // The run refuses with the same message; nothing is sent, the program does not end and the
    // window stays visible.
    w->runButton()->click();
    QVERIFY(!platform::Runtime::ended());
    QCOMPARE(f.boxes.texts(), QStringList{QStringLiteral("录入期数不合法，请修改！")});
    QCOMPARE(f.sent().size(), before);
    QVERIFY(w->isVisible());
  }
};

QTEST_MAIN(TestRun)
#include "test_run.moc"
