// The window's run and its journal: every run leaves one that gives the
// account set back; a journal that cannot be written stops the run before it
// changes anything; a run acts only on the period the window showed.
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

#include "accountset/journalfolder.h"
#include "accountset/restore.h"
#include "mainwindow/mainwindow.h"
#include "platform/runtime.h"
#include "startup/sharedstate.h"
#include "support/cli_runner.h"
#include "support/db_probe.h"
#include "support/journal_folder.h"
#include "support/journaled_window_fixture.h"
#include "support/window_fixture.h"
#include "support/windows.h"

namespace {

const QString kFailed = QStringLiteral("反结转出错！请检查帐套！");

// Restores the newest journal of `folder` with the shared restore, as
// icreverse-cli restore --journal latest does.
QString restoreLatest(const StandinProcess &server, const QString &folder) {
  QStringList journals = accountset::journalsIn(folder);
  if (journals.size() != 1) return QStringLiteral("%1 journals").arg(journals.size());
  try {
    auto journal = accountset::Journal::open(journals.last(), accountset::Journal::Access::Restore);
    journal->verify();
    for (accountset::JournalSet &set : journal->accountSets())
      accountset::restoreAccountSet(*journal, set, {server.server(), server.password(), 60}, false);
  } catch (const platform::Error &e) {
    return e.Description();
  }
  return QString();
}

// Limits the size of every file this process writes from now on, as a full
// disk does; the signal that would end the process is ignored meanwhile.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit old_{};
  void (*oldHandler_)(int);
};

}  // namespace

class TestRunJournal : public QObject {
  Q_OBJECT

  // A second main window beside the open one, on the same server.
  MainWindow *chooseInAnotherWindow(const QString &database) {
    auto *w = new MainWindow();
    platform::Runtime::dispatch([w] { w->Show(); });
    (void)QTest::qWaitForWindowExposed(w);
    return doubleClickRow(w, database) ? w : nullptr;
  }
  void run(MainWindow *w, const QString &count) {
    w->periodCountEdit()->edit()->setText(count);
    w->runButton()->click();
  }

 private slots:
  void initTestCase() { resetRuntime(); }
  void cleanup() { resetRuntime(); }

  void aRunLeavesAJournalThatGivesTheAccountSetBack() {
    JournaledWindowFixture f({QStringLiteral("account_sets.sql")});
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    const QString db = QStringLiteral("ais_p3");
    const QStringList original = snapshot(f.server, db);
    MainWindow *w = f.openAndChoose(db);
    QVERIFY(w);
    run(w, QStringLiteral("5"));  // across a year: 2012/3 to 2011/10
    QVERIFY2(f.boxes.shown.empty(), qPrintable(f.boxes.texts().join(QLatin1Char(';'))));
    QCOMPARE(w->periodAfterLabel()->Caption(), QStringLiteral("反结账后工业系统当前期间为：2011年第10期"));
    QVERIFY(snapshot(f.server, db) != original);
    QCOMPARE(restoreLatest(f.server, f.journalPath()), QString());
    QCOMPARE(snapshot(f.server, db), original);
  }

  void aJournalThatCannotBeMadeStopsTheRunBeforeItStarts_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<int>("fileLimit");
    QTest::newRow("its folder is a file") << "file/journals" << 0;
    QTest::newRow("its disk is full") << "journals" << 8192;
  }
  void aJournalThatCannotBeMadeStopsTheRunBeforeItStarts() {
    QFETCH(QString, folder);
    QFETCH(int, fileLimit);
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    JournalFolder journals(dir.filePath(folder));
    WindowFixture f({QStringLiteral("account_sets.sql")});
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    const QString db = QStringLiteral("ais_p3");
    const QStringList original = snapshot(f.server, db);
    MainWindow *w = f.openAndChoose(db);
    QVERIFY(w);
    {
      std::unique_ptr<FileSizeLimit> limit;
      if (fileLimit > 0) limit = std::make_unique<FileSizeLimit>(fileLimit);
      run(w, QStringLiteral("2"));
    }
    QCOMPARE(f.boxes.shown.size(), size_t(1));
    QVERIFY2(f.boxes.shown[0].text.contains(QStringLiteral("反结转没有开始，帐套未做任何改动")),
             qPrintable(f.boxes.shown[0].text));
    QCOMPARE(f.boxes.shown[0].title, QStringLiteral("quenmarly"));
    QCOMPARE(f.boxes.shown[0].icon, QMessageBox::Information);
    QCOMPARE(snapshot(f.server, db), original);
    QCOMPARE(w->periodAfterLabel()->Caption(), QStringLiteral("反结帐以后的当前期间为："));
  }

  // The journal's disk fills up in the middle of a run: that pass is rolled
  // back, the run ends on its failure message, and what the journal holds
  // gives the account set back.
  void aJournalFailureInTheRunRollsThePassBack() {
    JournaledWindowFixture f({QStringLiteral("account_sets.sql"), QStringLiteral("large_balances.sql")});
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    const QString db = QStringLiteral("ais_large");
    const QStringList original = snapshot(f.server, db);
    MainWindow *w = f.openAndChoose(db);
    QVERIFY(w);
    {
      FileSizeLimit limit(176 * 1024);  // the first pass's rows fit, the second's do not
      run(w, QStringLiteral("4"));
    }
    QCOMPARE(f.boxes.shown.size(), size_t(1));
    const float done = w->progressBar()->Value();
    QVERIFY2(done >= 1 && done < 4, qPrintable(QString::number(done)));
    // The pass that could not be journaled was rolled back; those before it
    // stay, and the label shows where the books now stand.
    const QStringList lines = f.boxes.shown[0].text.split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), kFailed);
    QVERIFY2(lines.value(1).startsWith(QStringLiteral("第 %1 次（").arg((int)done + 1)) &&
                 lines.value(1).endsWith(
                     QStringLiteral("没有生效，这一次没有改动帐套；之前的 %1 次已生效。").arg((int)done)),
             qPrintable(lines.value(1)));
    QCOMPARE(w->periodAfterLabel()->Caption(),
             QStringLiteral("反结账后工业系统当前期间为：2012年第%1期").arg(12 - (int)done));
    QCOMPARE(DbProbe(f.server, db)
                 .rows(QStringLiteral(
                     "select FValue from t_systemprofile where Fkey = 'CurrentPeriod' and FCategory = 'ic'")),
             QStringList{QString::number(12 - (int)done)});
    QCOMPARE(restoreLatest(f.server, f.journalPath()), QString());
    QCOMPARE(snapshot(f.server, db), original);
  }

  // Two windows show one account set at 2012/3; the first reverses two
  // periods; the second, still showing 2012/3, refuses to run.
  void aSecondWindowRefusesAPeriodItNoLongerShows() {
    JournaledWindowFixture f({QStringLiteral("account_sets.sql")});
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    const QString db = QStringLiteral("ais_p3");
    MainWindow *a = f.openAndChoose(db);
    MainWindow *b = chooseInAnotherWindow(db);
    QVERIFY(a && b);
    run(a, QStringLiteral("2"));
    QVERIFY2(f.boxes.shown.empty(), qPrintable(f.boxes.texts().join(QLatin1Char(';'))));
    const QStringList afterA = snapshot(f.server, db);
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    run(b, QStringLiteral("1"));
    QCOMPARE(f.boxes.shown.size(), size_t(1));
    QVERIFY2(f.boxes.shown[0].text.contains(QStringLiteral("已被其他人改动")) &&
                 f.boxes.shown[0].text.contains(QStringLiteral("2012年1期")),
             qPrintable(f.boxes.shown[0].text));
    QCOMPARE(snapshot(f.server, db), afterA);
    QCOMPARE(b->periodAfterLabel()->Caption(), QStringLiteral("反结帐以后的当前期间为："));
    // A's next run starts from what A shows now.
    f.boxes.clear();
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    run(a, QStringLiteral("1"));
    QVERIFY2(f.boxes.shown.empty(), qPrintable(f.boxes.texts().join(QLatin1Char(';'))));
    QCOMPARE(a->periodAfterLabel()->Caption(), QStringLiteral("反结账后工业系统当前期间为：2011年第12期"));
  }

  // The server stops answering where the window waits on it: in the batch,
  // in the commit, in the rollback after a failure. Each time the run ends
  // once the time limit (and the driver's wait for the cancel) is over, on
  // the system's failure message followed by what became of the pass: rolled
  // back, changing nothing, or committed, which the journal can undo when
  // there is one. The label then shows the period the server holds, and what
  // the server committed is what the journal says.
  void aServerThatStopsAnsweringEndsTheRun_data() {
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("journaled");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("says");
    QTest::addColumn<QString>("caption");
    const QString p3 = QStringLiteral("CurrentPeriod=3,CurrentYear=2012,StartPeriod=1,StartYear=2011");
    const QString p2 = QStringLiteral("CurrentPeriod=2,CurrentYear=2012,StartPeriod=1,StartYear=2011");
    const QString failed = QStringLiteral("第 1 次（2012年3期 → 2012年2期）没有生效，帐套未做任何改动。");
    const QString committed = QStringLiteral(
        "第 1 次（2012年3期 → 2012年2期）已在服务器上生效，帐套已退到 2012年2期（共生效 1 次），其余 2 次没有做。");
    QTest::newRow("in the batch") << "ais_p3"
                                  << "stall-after=delete from icinvbal@1" << true << p3 << failed
                                  << "反结账后工业系统当前期间为：2012年第3期";
    QTest::newRow("in the commit") << "ais_p3"
                                   << "stall-after=commit transaction@1" << true << p2
                                   << committed + QStringLiteral(
                                                      "这一次删除的行已在日志中，可以在反结转日志窗口（Ctrl+Z）恢复。")
                                   << "反结账后工业系统当前期间为：2012年第2期";
    QTest::newRow("in the commit, journals off")
        << "ais_p3"
        << "stall-after=commit transaction@1" << false << p2
        << committed + QStringLiteral("日志已关闭，这一次无法撤销。") << "反结账后工业系统当前期间为：2012年第2期";
    // Without a journal the broken account set's pass reaches its batch.
    QTest::newRow("in the rollback after a failure")
        << "ais_nopoinv"
        << "stall-after=rollback transaction@1" << false << p3 << failed << "反结账后工业系统当前期间为：2012年第3期";
  }
  void aServerThatStopsAnsweringEndsTheRun() {
    QFETCH(QString, database);
    QFETCH(QString, fault);
    QFETCH(bool, journaled);
    QFETCH(QString, settings);
    QFETCH(QString, says);
    QFETCH(QString, caption);
    QTemporaryDir dir;
    JournalFolder journals(journaled ? dir.path() : QStringLiteral("off"));
    WindowFixture f({QStringLiteral("account_sets.sql")}, {QStringLiteral("--fault"), fault});
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    // (The broken account set has no Poinvbal to read.)
    const QStringList original = journaled ? snapshot(f.server, database) : QStringList();
    MainWindow *w = f.openAndChoose(database);
    QVERIFY(w);
    w->setCommandTimeoutSeconds(2);
    run(w, QStringLiteral("3"));
    QCOMPARE(f.boxes.shown.size(), size_t(1));
    const QStringList lines = f.boxes.shown[0].text.split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), kFailed);
    QCOMPARE(lines.value(1), says);
    QVERIFY2(lines.value(2).startsWith(QStringLiteral("详情：")), qPrintable(f.boxes.shown[0].text));
    QCOMPARE(w->periodAfterLabel()->Caption(), caption);
    QCOMPARE(DbProbe(f.server, database).icSettings(), settings);
    if (!journaled) return;
    // What the message says of the journal holds: a restore gives the books
    // back.
    QCOMPARE(restoreLatest(f.server, dir.path()), QString());
    QCOMPARE(snapshot(f.server, database), original);
  }

  // An account set named with %1 and %2: chosen, run and restored from its
  // journal as named, nothing garbled on the way.
  void namesHoldingPercentStayAsTheyAre() {
    JournaledWindowFixture f({QStringLiteral("percent_names.sql")});
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    const QString db = QStringLiteral("pct%1%2");
    const QStringList original = snapshot(f.server, db);
    MainWindow *w = f.openAndChoose(db);
    QVERIFY(w);
    run(w, QStringLiteral("2"));
    QVERIFY2(f.boxes.shown.empty(), qPrintable(f.boxes.texts().join(QLatin1Char(';'))));
    QCOMPARE(w->periodAfterLabel()->Caption(), QStringLiteral("反结账后工业系统当前期间为：2020年第4期"));
    const QString journal = accountset::journalsIn(f.journalPath()).value(0);
    QCOMPARE(sqliteQuery(journal, QStringLiteral("select database, name from account_sets")),
             QStringList{QStringLiteral("pct%1%2|pct%1%2 公司%3")});
    QCOMPARE(restoreLatest(f.server, f.journalPath()), QString());
    QCOMPARE(snapshot(f.server, db), original);
  }

  // A console restore of the window's journal while the window's pass waits
  // on a server that stopped answering after its commit: refused, since the
  // window's run still holds the journal; once the run has ended, the same
  // restore gives the books back.
  void aRestoreWaitsForTheWindowsRunToEnd() {
    JournaledWindowFixture f({QStringLiteral("account_sets.sql")},
                             {QStringLiteral("--fault"), QStringLiteral("stall-after=commit transaction@1")});
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    const QString db = QStringLiteral("ais_p3");
    const QStringList original = snapshot(f.server, db);
    MainWindow *w = f.openAndChoose(db);
    QVERIFY(w);
    w->setCommandTimeoutSeconds(2);
    // Started before the run, it waits until the run's journal is there.
    QProcess console;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ICREVERSE_SA_PASSWORD"), f.server.password());
    env.insert(QStringLiteral("cli"), cliBinary());
    env.insert(QStringLiteral("folder"), f.journalPath());
    console.setProcessEnvironment(env);
    console.start(QStringLiteral("bash"),
                  {QStringLiteral("-c"), QStringLiteral("for i in $(seq 300); do ls \"$folder\"/*.icreverse-journal "
                                                        ">/dev/null 2>&1 && break; sleep 0.05; done; sleep 0.3; "
                                                        "exec \"$cli\" restore --journal latest --yes")});
    QVERIFY(console.waitForStarted());
    run(w, QStringLiteral("1"));
    QVERIFY(console.state() == QProcess::NotRunning || console.waitForFinished(60000));
    const QString said = QString::fromUtf8(console.readAllStandardOutput() + console.readAllStandardError());
    QCOMPARE(console.exitCode(), 1);
    QVERIFY2(said.contains(QStringLiteral("这个日志的运行还没有结束")), qPrintable(said));
    QCOMPARE(DbProbe(f.server, db).icSettings(),
             QStringLiteral("CurrentPeriod=2,CurrentYear=2012,StartPeriod=1,StartYear=2011"));
    CliResult back =
        cli({QStringLiteral("restore"), QStringLiteral("--journal"), QStringLiteral("latest"), QStringLiteral("--yes")},
            f.server.password());
    QVERIFY2(back.exitCode == 0, qPrintable(back.out + back.err));
    QCOMPARE(snapshot(f.server, db), original);
  }

  // The window and the console start together on one account set, in
  // several orders: whoever finds the module moved stops there, so the books
  // move back by exactly the passes the two report, each within its plan.
  void theWindowAndTheConsoleAtOnce() {
    static const QRegularExpression consolePasses(QStringLiteral("反结转 (\\d+) 期"));
    for (int round = 0; round < 4; round++) {
      JournaledWindowFixture f({QStringLiteral("account_sets.sql")});
      QVERIFY2(f.server.started(), qPrintable(f.server.error()));
      const QString db = QStringLiteral("ais_p3");
      MainWindow *w = f.openAndChoose(db);
      QVERIFY(w);
      QProcess console;
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert(QStringLiteral("ICREVERSE_SA_PASSWORD"), f.server.password());
      env.insert(QStringLiteral("ICREVERSE_JOURNAL"), QDir(f.journalPath()).filePath(QStringLiteral("console")));
      console.setProcessEnvironment(env);
      console.start(cliBinary(), {QStringLiteral("run"), QStringLiteral("-S"), f.server.server(), QStringLiteral("-d"),
                                  db, QStringLiteral("-n"), QStringLiteral("3"), QStringLiteral("--yes")});
      QVERIFY(console.waitForStarted());
      QTest::qWait(round * 60);
      run(w, QStringLiteral("5"));
      QVERIFY(console.state() == QProcess::NotRunning || console.waitForFinished(60000));
      const QString out = QString::fromUtf8(console.readAllStandardOutput());
      const auto m = consolePasses.match(out);
      QVERIFY2(m.hasMatch(), qPrintable(out));
      const int byConsole = m.captured(1).toInt();
      const int byWindow = (int)w->progressBar()->Value();
      QVERIFY(byConsole <= 3 && byWindow <= 5);
      // The window either ran its five or stopped on finding the module moved.
      if (byWindow < 5)
        QVERIFY2(f.boxes.texts().join(QString()).contains(QStringLiteral("已被其他人改动")),
                 qPrintable(f.boxes.texts().join(QLatin1Char(';'))));
      else
        QVERIFY2(f.boxes.shown.empty(), qPrintable(f.boxes.texts().join(QLatin1Char(';'))));
      // 2012/3 is period 2012 * 12 + 3 counted from year 0.
      const int now = 2012 * 12 + 3 - byConsole - byWindow;
      QCOMPARE(DbProbe(f.server, db).icSettings(),
               QStringLiteral("CurrentPeriod=%1,CurrentYear=%2,StartPeriod=1,StartYear=2011")
                   .arg((now - 1) % 12 + 1)
                   .arg((now - 1) / 12));
    }
  }
};

QTEST_MAIN(TestRunJournal)
#include "test_run_journal.moc"
