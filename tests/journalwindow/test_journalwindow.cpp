// Undo from the window: Ctrl+Z opens the journal window with the window's
// last run selected, 恢复 puts it back after a confirmation, the labels then
// show the period as the server holds it; every refusal says why and
// changes nothing; only the connected server's runs are listed.
#include <sqlite3.h>

#include <QApplication>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include "journalwindow/journalwindow.h"
#include "mainwindow/mainwindow.h"
#include "support/cli_runner.h"
#include "support/journal_folder.h"
#include "support/journaled_window_fixture.h"
#include "support/window_fixture.h"

namespace {

const QString kDatabase = QStringLiteral("ais_p3");  // at 2012/3
// At 2012/12, 200 rows per table in every period: two periods are 1,200
// rows, several blocks of a restore.
const QString kLarge = QStringLiteral("ais_large");

// A run from the window; a click right after the last run's end would be
// the second click of a double-click, which the window drops.
void run(MainWindow *w, const QString &count) {
  QTest::qWait(QApplication::doubleClickInterval() + 50);
  w->periodCountEdit()->edit()->setText(count);
  w->runButton()->click();
}

// Ctrl+Z in the main window, in the period box where a run leaves the
// focus, and the journal window it opened.
JournalWindow *pressUndo(MainWindow *w) {
  w->activateWindow();
  QTest::keyClick(w->periodCountEdit()->edit(), Qt::Key_Z, Qt::ControlModifier);
  return w->findChild<JournalWindow *>();
}

// What the operator does while a restore runs, by name; each would start a
// second restore or take a window away if it were let through.
void interfere(const QString &what, JournalWindow *journals, MainWindow *w) {
  if (what == QStringLiteral("Enter"))  // the default button: 恢复
    QTest::keyClick(journals, Qt::Key_Return);
  else if (what == QStringLiteral("click on 恢复"))
    QTest::mouseClick(journals->restoreButton(), Qt::LeftButton);
  else if (what == QStringLiteral("Esc"))
    QTest::keyClick(journals, Qt::Key_Escape);
  else if (what == QStringLiteral("click on 关闭"))
    QTest::mouseClick(journals->findChild<QPushButton *>(QStringLiteral("Close")), Qt::LeftButton);
  else if (what == QStringLiteral("close box"))
    journals->close();
  else if (what == QStringLiteral("Enter in the main window"))  // 反结转: a run on the books being restored
    QTest::keyClick(w->periodCountEdit()->edit(), Qt::Key_Return);
  else if (what == QStringLiteral("main window's close box"))
    w->close();
  else
    QFAIL(qPrintable(QStringLiteral("no such interference: ") + what));
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject *, QEvent *event) override {
    if (event->type() == QEvent::Paint) paints++;
    return false;
  }
};

// Changes a journal behind its back with `sql`.
bool tamper(const QString &file, const char *sql) {
  sqlite3 *db = nullptr;
  bool ok = sqlite3_open(file.toUtf8().constData(), &db) == SQLITE_OK &&
            sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

}  // namespace

class TestJournalWindow : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { resetRuntime(); }
  void cleanup() { resetRuntime(); }

  void undoTheLastRunFromTheWindow() {
    JournaledWindowFixture f({QStringLiteral("account_sets.sql")});
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    const QStringList original = snapshot(f.server, kDatabase);
    MainWindow *w = f.openAndChoose(kDatabase);
    QVERIFY(w);
    run(w, QStringLiteral("2"));
    QCOMPARE(w->periodAfterLabel()->Caption(), QStringLiteral("反结账后工业系统当前期间为：2012年第1期"));
    f.boxes.clear();

    JournalWindow *journals = pressUndo(w);
    QVERIFY(journals);
    QTRY_VERIFY(journals->isVisible());
    const accountset::JournalEntry *selected = journals->selectedEntry();
    QVERIFY(selected);
    QCOMPARE(selected->database, kDatabase);
    QCOMPARE(selected->from + QStringLiteral(" → ") + selected->to, QStringLiteral("2012年3期 → 2012年1期"));
    QCOMPARE(journals->passes()->rowCount(), 2);
    QCOMPARE(journals->passes()->item(1, 1)->text(), QStringLiteral("2012年2期 → 2012年1期"));

    f.boxes.answer = QMessageBox::Yes;
    journals->restoreButton()->click();
    QCOMPARE(snapshot(f.server, kDatabase), original);
    const QStringList said = f.boxes.texts();
    QCOMPARE(said.size(), 2);
    // The question names the account set, the rows and where the module goes.
    QVERIFY2(said[0].contains(kDatabase) && said[0].contains(QStringLiteral("从 2012年1期 恢复为 2012年3期")),
             qPrintable(said[0]));
    QCOMPARE(f.boxes.shown[0].defaultButton, QMessageBox::No);
    QVERIFY2(said[1].contains(QStringLiteral("已恢复 2 期删除的行")), qPrintable(said[1]));
    // The main window shows where the module stands now, and a run goes on
    // from there.
    QCOMPARE(w->periodAfterLabel()->Caption(), QStringLiteral("反结账后工业系统当前期间为：2012年第3期"));
    QCOMPARE(journals->selectedEntry()->state, accountset::JournalState::Restored);
    QVERIFY(!journals->restoreButton()->isEnabled());
    f.boxes.clear();
    run(w, QStringLiteral("1"));
    QVERIFY2(f.boxes.shown.empty(), qPrintable(f.boxes.texts().join(QLatin1Char(';'))));
    QCOMPARE(w->periodAfterLabel()->Caption(), QStringLiteral("反结账后工业系统当前期间为：2012年第2期"));
  }

  void refusalsChangeNothing_data() {
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("said");
    QTest::newRow("the operator answers No") << "no" << QString();
    QTest::newRow("the account set moved since the run") << "moved"
                                                         << "帐套在运行后已变动";
    QTest::newRow("a row of the journal was changed") << "UPDATE rows_1_icbal SET FYear = FYear + 1 WHERE rowid = 1"
                                                      << "已被改动";
    // The counts say which rows a restore expects to find back: counts that
    // matched rows already there would pass the journal off as restored.
    QTest::newRow("the journal's row counts were changed") << "UPDATE passes SET icbal_rows = 0"
                                                           << "已被改动";
  }

  void refusalsChangeNothing() {
    QFETCH(QString, refusal);
    QFETCH(QString, said);
    JournaledWindowFixture f({QStringLiteral("account_sets.sql")});
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    MainWindow *w = f.openAndChoose(kDatabase);
    QVERIFY(w);
    run(w, QStringLiteral("1"));
    JournalWindow *journals = pressUndo(w);
    QVERIFY(journals);
    const QString first = journals->selectedEntry()->path;
    journals->close();
    if (refusal == QLatin1String("moved")) run(w, QStringLiteral("1"));  // a later run moves the module on
    if (refusal.startsWith(QLatin1String("UPDATE"))) QVERIFY(tamper(first, refusal.toUtf8().constData()));
    const QStringList before = snapshot(f.server, kDatabase);
    const QString caption = w->periodAfterLabel()->Caption();
    f.boxes.clear();

    journals = pressUndo(w);
    QVERIFY(journals);
    QVERIFY(journals->select(first, kDatabase));
    QCOMPARE(journals->selectedEntry()->path, first);
    f.boxes.answer = refusal == QLatin1String("no") ? QMessageBox::No : QMessageBox::Yes;
    journals->restoreButton()->click();
    QCOMPARE(snapshot(f.server, kDatabase), before);
    QCOMPARE(w->periodAfterLabel()->Caption(), caption);
    const QStringList texts = f.boxes.texts();
    if (said.isEmpty()) {
      QCOMPARE(texts.size(), 1);  // the question alone
    } else {
      QCOMPARE(texts.size(), 2);
      QVERIFY2(texts[1].contains(said), qPrintable(texts[1]));
    }
  }

  // A restore of many rows: the bar moves on a block of rows at a time up
  // to the total, the window painted meanwhile, and the books are back
  // exactly; a key or click given while it works is dropped.
  void longRestoreShowsProgressAndDropsInput_data() {
    QTest::addColumn<QString>("interference");
    for (const char *what : {"Enter", "click on 恢复", "Esc", "click on 关闭", "close box", "Enter in the main window",
                             "main window's close box"})
      QTest::newRow(what) << QString::fromUtf8(what);
  }

  void longRestoreShowsProgressAndDropsInput() {
    QFETCH(QString, interference);
    JournaledWindowFixture f({QStringLiteral("account_sets.sql"), QStringLiteral("large_balances.sql")});
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    const QStringList original = snapshot(f.server, kLarge);
    MainWindow *w = f.openAndChoose(kLarge);
    QVERIFY(w);
    run(w, QStringLiteral("2"));
    QCOMPARE(w->periodAfterLabel()->Caption(), QStringLiteral("反结账后工业系统当前期间为：2012年第10期"));
    JournalWindow *journals = pressUndo(w);
    QVERIFY(journals);
    QTRY_VERIFY(journals->isVisible());
    QVERIFY(!journals->progressBar()->isVisible());
    PaintCounter painted;
    journals->progressBar()->installEventFilter(&painted);

    struct Step {
      qint64 done, total;
      int value, maximum;
      bool shown;
      int paints;
    };
    std::vector<Step> steps;
    journals->progressed = [&](qint64 done, qint64 total) {
      const QProgressBar *bar = journals->progressBar();
      steps.push_back({done, total, bar->value(), bar->maximum(), bar->isVisible(), painted.paints});
      if (steps.size() == 2) interfere(interference, journals, w);
    };
    f.boxes.clear();
    f.boxes.answer = QMessageBox::Yes;
    // Past a double-click's time since the run, when Enter in the main
    // window would be a new run.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    journals->restoreButton()->click();

    QCOMPARE(snapshot(f.server, kLarge), original);
    const QStringList said = f.boxes.texts();
    QCOMPARE(said.size(), 2);  // the question and the result: no second restore
    QVERIFY2(said[1].contains(QStringLiteral("已恢复 2 期删除的行")), qPrintable(said[1]));
    QVERIFY(journals->isVisible());
    QVERIFY(w->isVisible());
    QVERIFY(!journals->progressBar()->isVisible());
    QCOMPARE(journals->selectedEntry()->state, accountset::JournalState::Restored);
    QCOMPARE(w->periodAfterLabel()->Caption(), QStringLiteral("反结账后工业系统当前期间为：2012年第12期"));

    // From nothing to every row, a block at a time (a block is 256 rows),
    // the bar showing each step; painted while it went.
    QVERIFY2(steps.size() >= 6 && steps.size() <= 12, qPrintable(QString::number(steps.size())));
    QCOMPARE(steps.front().done, 0);
    QCOMPARE(steps.back().done, 1200);
    for (size_t i = 0; i < steps.size(); i++) {
      QCOMPARE(steps[i].total, 1200);
      QCOMPARE(steps[i].value, (int)steps[i].done);
      QCOMPARE(steps[i].maximum, 1200);
      QVERIFY(steps[i].shown);
      if (i > 0) {
        QVERIFY(steps[i].done > steps[i - 1].done);
        QVERIFY(steps[i].done - steps[i - 1].done <= 256);
      }
    }
    QVERIFY(steps.back().paints > steps.front().paints);
  }

  // Runs on another server are not listed: they are put back from the
  // console, which names the server they go to.
  void onlyTheConnectedServersRuns() {
    QTemporaryDir dir;
    JournalFolder folder(dir.path());
    StandinProcess other({QStringLiteral("demo.sql")}, {QStringLiteral("--server-name"), QStringLiteral("OTHER")});
    QVERIFY2(other.started(), qPrintable(other.error()));
    QProcessEnvironment env;
    env.insert(QStringLiteral("ICREVERSE_JOURNAL"), dir.path());
    CliResult r = cli(other,
                      {QStringLiteral("run"), QStringLiteral("-d"), QStringLiteral("AIS20190101"), QStringLiteral("-n"),
                       QStringLiteral("1"), QStringLiteral("--yes")},
                      env);
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    WindowFixture f({QStringLiteral("account_sets.sql")});
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    MainWindow *w = f.openAndChoose(kDatabase);
    QVERIFY(w);
    run(w, QStringLiteral("1"));
    JournalWindow *journals = pressUndo(w);
    QVERIFY(journals);
    QCOMPARE(journals->runs()->rowCount(), 1);
    QCOMPARE(journals->selectedEntry()->database, kDatabase);
  }
};

QTEST_MAIN(TestJournalWindow)
#include "test_journalwindow.moc"
