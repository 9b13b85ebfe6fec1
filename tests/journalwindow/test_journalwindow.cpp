// Undo from the window: Ctrl+Z opens the journal window with the window's
// last run on the account set it shows selected, 恢复 puts it back after a
// confirmation, the labels then show the period as the server holds it;
// every refusal says why in the window's words and changes nothing; only the
// connected server's runs are listed, each with its server; names are shown
// as they are.
#include <sqlite3.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include "accountset/journalfolder.h"
#include "accountset/journallist.h"
#include "journalwindow/journalwindow.h"
#include "mainwindow/mainwindow.h"
#include "support/cli_runner.h"
#include "support/db_probe.h"
#include "support/journal_folder.h"
#include "support/journaled_window_fixture.h"
#include "support/tcp_relay.h"
#include "support/window_fixture.h"
#include "support/windows.h"

namespace {

const QString kDatabase = QStringLiteral("ais_p3");               // at 2012/3
const QString kLabel = QStringLiteral("ais_p3（Period three）");  // as the journal window names it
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
    // Clicked, as an operator's mouse does, which takes the focus there.
    QTest::mouseClick(journals->restoreButton(), Qt::LeftButton);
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
    // The focus is on the list, not on 关闭: the undo key and Enter, pressed
    // on, leave the window open and ask nothing.
    QCOMPARE(journals->focusWidget(), journals->runs());
    f.boxes.clear();
    QCOMPARE(pressUndo(w), journals);
    QTest::keyClick(journals->focusWidget(), Qt::Key_Return);
    QVERIFY(journals->isVisible());
    QVERIFY2(f.boxes.shown.empty(), qPrintable(f.boxes.texts().join(QLatin1Char(';'))));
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
    QTest::newRow("a journal written under another key") << "key"
                                                         << "不是当前用户在本机写的";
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
    // Another user's key, as a journal copied from another account has.
    QTemporaryDir otherConfig;
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    if (refusal == QLatin1String("key")) qputenv("XDG_CONFIG_HOME", otherConfig.path().toUtf8());
    auto keyBack = qScopeGuard([&] { qputenv("XDG_CONFIG_HOME", config); });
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
      // Headed by what became of the books, in the window's words: no
      // option or command of the console.
      QVERIFY2(texts[1].startsWith(kLabel + QStringLiteral("：恢复失败，帐套未做任何改动：")), qPrintable(texts[1]));
      QVERIFY2(!texts[1].contains(QStringLiteral("--")) && !texts[1].contains(QStringLiteral("restore")),
               qPrintable(texts[1]));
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

  // A run made on the same server typed under another name (here through a
  // relay) is listed, the server knowing itself alike; but it may be a
  // cloned machine: restoring it asks once more, No by default, and a No
  // changes nothing.
  void aRunTypedAsAnotherServerIsAskedAbout() {
    QTemporaryDir dir;
    JournalFolder folder(dir.path());
    WindowFixture f({QStringLiteral("account_sets.sql")});
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    TcpRelay relay(f.server.port());
    QProcessEnvironment env;
    env.insert(QStringLiteral("ICREVERSE_JOURNAL"), dir.path());
    const CliResult r = cli({QStringLiteral("run"), QStringLiteral("-S"), relay.server(), QStringLiteral("-d"),
                             kDatabase, QStringLiteral("-n"), QStringLiteral("1"), QStringLiteral("--yes")},
                            f.server.password(), env);
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    const QString afterRun = DbProbe(f.server, kDatabase).icSettings();
    MainWindow *w = f.openAndChoose(kDatabase);
    QVERIFY(w);
    JournalWindow *journals = pressUndo(w);
    QVERIFY(journals);
    QCOMPARE(journals->runs()->rowCount(), 1);
    for (const bool yes : {false, true}) {
      MessageBoxes boxes;
      boxes.whileOpen = [&](const ShownBox &b) {
        const bool aboutTheServer = b.text.contains(QStringLiteral("确实要把这次运行删除的行恢复到当前连接的服务器"));
        boxes.answer = aboutTheServer && !yes ? QMessageBox::No : QMessageBox::Yes;
      };
      QTest::mouseClick(journals->restoreButton(), Qt::LeftButton);
      QVERIFY(boxes.shown.size() >= 2);
      const ShownBox &asked = boxes.shown[1];
      QVERIFY2(asked.text.contains(relay.server()) && asked.text.contains(f.server.server()) &&
                   asked.text.contains(QStringLiteral("服务器自己的名称相同，但输入的服务器名称不同")),
               qPrintable(asked.text));
      QCOMPARE(asked.defaultButton, QMessageBox::No);
      if (!yes) {
        QCOMPARE(boxes.shown.size(), (size_t)2);
        QCOMPARE(DbProbe(f.server, kDatabase).icSettings(), afterRun);
      } else {
        QVERIFY2(boxes.shown.back().text.contains(QStringLiteral("已恢复 1 期")), qPrintable(boxes.shown.back().text));
        QVERIFY(DbProbe(f.server, kDatabase).icSettings() != afterRun);
      }
    }
  }

  // Names holding what a message template would take for its own place
  // holders: the server's (its @@SERVERNAME), the database's and the account
  // set's are shown as they are in the list, the heading, the question and
  // the answer.
  void namesHoldingPercentAreShownAsTheyAre() {
    const QString server = QStringLiteral("SRV%1%2");
    JournaledWindowFixture f({QStringLiteral("percent_names.sql")}, {QStringLiteral("--server-name"), server});
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    const QString db = QStringLiteral("pct%1%2");
    const QString label = QStringLiteral("pct%1%2（pct%1%2 公司%3）");
    const QStringList original = snapshot(f.server, db);
    MainWindow *w = f.openAndChoose(db);
    QVERIFY(w);
    run(w, QStringLiteral("2"));
    QCOMPARE(w->periodAfterLabel()->Caption(), QStringLiteral("反结账后工业系统当前期间为：2020年第4期"));
    JournalWindow *journals = pressUndo(w);
    QVERIFY(journals);
    QCOMPARE(journals->runs()->rowCount(), 1);
    // The server's own name as the journal holds it (@@SERVERNAME first).
    const QString identity = journals->selectedEntry()->serverIdentity;
    QVERIFY2(identity.startsWith(server), qPrintable(identity));
    QCOMPARE(journals->heading()->text(),
             QStringLiteral("服务器 ") + identity + QStringLiteral(" 上的反结转（1 次），最新的在前"));
    // Each run with its server: the name typed for it, then its own name.
    QCOMPARE(journals->runs()->item(0, 1)->text(),
             f.server.server() + QStringLiteral("（") + identity + QStringLiteral("）"));
    QCOMPARE(journals->runs()->item(0, 2)->text(), label);
    const QString when = accountset::localTimeText(journals->selectedEntry()->createdAt);
    f.boxes.clear();
    f.boxes.answer = QMessageBox::Yes;
    journals->restoreButton()->click();
    QCOMPARE(f.boxes.texts(),
             QStringList({QStringLiteral("恢复帐套 ") + label + QStringLiteral("：放回 ") + when +
                              QStringLiteral(" 那次反结转删除的行（icbal 2 行、icinvbal 2 行、Poinvbal 2 行），"
                                             "工业系统当前期间从 2020年4期 恢复为 2020年6期。\n\n确认恢复？"),
                          label + QStringLiteral("：已恢复 2 期删除的行（icbal 2 行、icinvbal 2 行、Poinvbal 2 行），"
                                                 "工业系统当前期间恢复为 2020年6期")}));
    QCOMPARE(snapshot(f.server, db), original);
  }

  // Ctrl+Z takes a run on the account set the main window shows: its own
  // last run there, else the newest there, never a run on another account
  // set, however new.
  void undoTakesARunOnTheAccountSetShown_data() {
    QTest::addColumn<QString>("consoleRunsOn");  // before the window's own run
    QTest::addColumn<QString>("windowRunsOn");
    QTest::addColumn<QString>("consoleThenRunsOn");  // after it: the newest run
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("selected");  // whose run: "window", "console", or none
    QTest::newRow("the window's own run, a newer one on another set") << ""
                                                                      << "ais_p3"
                                                                      << "ais_p1"
                                                                      << "ais_p3"
                                                                      << "window";
    QTest::newRow("the window's own run, a newer one on the same set") << ""
                                                                       << "ais_p3"
                                                                       << "ais_p3"
                                                                       << "ais_p3"
                                                                       << "window";
    QTest::newRow("the newest on the set shown, the window's last on another") << "ais_p1"
                                                                               << "ais_p3"
                                                                               << ""
                                                                               << "ais_p1"
                                                                               << "console";
    QTest::newRow("none, no run on the set shown") << ""
                                                   << "ais_p3"
                                                   << ""
                                                   << "ais_p1"
                                                   << "";
  }
  void undoTakesARunOnTheAccountSetShown() {
    QFETCH(QString, consoleRunsOn);
    QFETCH(QString, windowRunsOn);
    QFETCH(QString, consoleThenRunsOn);
    QFETCH(QString, shown);
    QFETCH(QString, selected);
    JournaledWindowFixture f({QStringLiteral("account_sets.sql")});
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    // The journal a step made: the one file more in the folder.
    QStringList known;
    auto newJournal = [&] {
      const QStringList now = accountset::journalsIn(f.journalPath());
      QString made;
      for (const QString &path : now)
        if (!known.contains(path)) made = path;
      known = now;
      return made;
    };
    QProcessEnvironment env;
    env.insert(QStringLiteral("ICREVERSE_JOURNAL"), f.journalPath());
    // What a console run said when it failed; empty when it ran.
    auto consoleRun = [&](const QString &db) {
      CliResult r = cli(f.server,
                        {QStringLiteral("run"), QStringLiteral("-d"), db, QStringLiteral("-n"), QStringLiteral("1"),
                         QStringLiteral("--yes")},
                        env);
      return r.exitCode == 0 ? QString() : r.out + r.err;
    };
    QString consoles;
    if (!consoleRunsOn.isEmpty()) {
      QCOMPARE(consoleRun(consoleRunsOn), QString());
      consoles = newJournal();
    }
    MainWindow *w = f.openAndChoose(windowRunsOn);
    QVERIFY(w);
    run(w, QStringLiteral("1"));
    const QString windows = newJournal();
    QVERIFY(!windows.isEmpty());
    if (!consoleThenRunsOn.isEmpty()) {
      QCOMPARE(consoleRun(consoleThenRunsOn), QString());
      QVERIFY(!newJournal().isEmpty());
    }
    if (shown != windowRunsOn) QVERIFY(doubleClickRow(w, shown));
    QCOMPARE(w->chosenDatabase(), shown);
    f.boxes.clear();
    JournalWindow *journals = pressUndo(w);
    QVERIFY(journals);
    QVERIFY2(f.boxes.shown.empty(), qPrintable(f.boxes.texts().join(QLatin1Char(';'))));
    const accountset::JournalEntry *entry = journals->selectedEntry();
    if (selected.isEmpty()) {
      QVERIFY2(!entry, qPrintable(entry ? entry->path : QString()));
      QVERIFY(!journals->restoreButton()->isEnabled());
      return;
    }
    QVERIFY(entry);
    QCOMPARE(entry->database, shown);
    QCOMPARE(entry->path, selected == QLatin1String("window") ? windows : consoles);
  }

  // A restore that times out on the server: rolled back, it says nothing was
  // changed and to try again; tried again, it puts the books back.
  void aRestoreThatTimesOutChangesNothingAndCanBeTriedAgain() {
    JournaledWindowFixture f({QStringLiteral("account_sets.sql")},
                             {QStringLiteral("--fault"), QStringLiteral("stall-after=set FValue=N'@1")});
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    const QStringList original = snapshot(f.server, kDatabase);
    MainWindow *w = f.openAndChoose(kDatabase);
    QVERIFY(w);
    w->setCommandTimeoutSeconds(2);
    run(w, QStringLiteral("2"));
    const QStringList afterRun = snapshot(f.server, kDatabase);
    JournalWindow *journals = pressUndo(w);
    QVERIFY(journals);
    f.boxes.clear();
    f.boxes.answer = QMessageBox::Yes;
    journals->restoreButton()->click();
    const QStringList said = f.boxes.texts();
    QCOMPARE(said.size(), 2);
    QVERIFY2(said[1].startsWith(kLabel + QStringLiteral("：恢复失败，帐套未做任何改动：")) &&
                 said[1].contains(QStringLiteral("HYT00")) &&
                 said[1].endsWith(QStringLiteral("\n\n可以稍后再点“恢复”试一次。")),
             qPrintable(said[1]));
    // Rolled back once the server has let the stalled session go.
    QTRY_COMPARE_WITH_TIMEOUT(snapshot(f.server, kDatabase), afterRun, 20000);
    QCOMPARE(w->periodAfterLabel()->Caption(), QStringLiteral("反结账后工业系统当前期间为：2012年第1期"));
    QVERIFY(journals->restoreButton()->isEnabled());
    f.boxes.clear();
    journals->restoreButton()->click();
    QVERIFY2(f.boxes.texts().value(1).contains(QStringLiteral("已恢复 2 期删除的行")),
             qPrintable(f.boxes.texts().join(QLatin1Char(';'))));
    QCOMPARE(snapshot(f.server, kDatabase), original);
    QCOMPARE(w->periodAfterLabel()->Caption(), QStringLiteral("反结账后工业系统当前期间为：2012年第3期"));
  }
};

QTEST_MAIN(TestJournalWindow)
#include "test_journalwindow.moc"
