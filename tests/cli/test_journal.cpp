// The console program's journal: every row a run deletes is in it before the
// server commits, whatever fails at whatever point of a pass; two runs at
// once make no more passes than either planned; restore refuses a journal it
// cannot trust.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

#include "support/cli_runner.h"
#include "support/db_probe.h"

namespace {

// The three tables the journal keeps rows of; faultsAtEachPointOfAPass indexes this list and its
// own before[] array with the same t, so their order must agree.
const QStringList kTables = {QStringLiteral("icbal"), QStringLiteral("icinvbal"), QStringLiteral("Poinvbal")};
const QString kDatabase = QStringLiteral("AIS20190101");  // 2024/5, start 2023/1, 300 icbal rows a period

// before minus after, as sorted multisets.
QStringList removed(QStringList before, const QStringList &after) {
  // removeOne drops one copy per row of after, so duplicates are counted: before {a, a, b} minus
  // after {a} leaves {a, b}. A row in after that is not in before is simply ignored.
  for (const QString &r : after) before.removeOne(r);
  // Sorted so the result can be compared directly with journaledRows, which is sorted too; row
  // order on the server then does not matter.
  before.sort();
  return before;
}

// The rows the journal keeps for one table, "table:v1|v2|...", sorted.
QStringList journaledRows(const QString &file, const QString &table) {
  QStringList rows = journalRows(file, QStringLiteral("rows_1_%1").arg(table));
  // The table prefix must match the form of the rows tableRows gives, because the fault test
  // compares the two lists as they are.
  for (QString &r : rows) r = table + QLatin1Char(':') + r;
  rows.sort();
  return rows;
}

// Reads the ic module's CurrentPeriod from the books. value(0) gives an empty string when no row
// comes back, so a missing setting fails the comparison rather than crashing.
QString currentPeriod(const StandinProcess &s, const QString &database) {
  QStringList v =
      DbProbe(s, database)
          .rows(QStringLiteral("select FValue from t_systemprofile where Fkey = 'CurrentPeriod' and FCategory = 'ic'"));
  return v.value(0);
}

// Starts icreverse-cli without waiting for it.
void startCli(QProcess &p, const StandinProcess &s, const QStringList &args, const QString &journals = {}) {
  // The password goes through the environment, not the command line.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("ICREVERSE_SA_PASSWORD"), s.password());
  // Without a journals directory the variable is left as the system environment has it.
  if (!journals.isEmpty()) env.insert(QStringLiteral("ICREVERSE_JOURNAL"), journals);
  p.setProcessEnvironment(env);
  QStringList all = args;
  // The server is inserted right after the subcommand, so args[0] must be the subcommand (for
  // example "run" or "restore").
  all.insert(1, QStringLiteral("-S"));
  all.insert(2, s.server());
  p.start(cliBinary(), all);
  // Closing stdin means anything the program tries to read there ends at once instead of waiting.
  p.closeWriteChannel();
}

}  // namespace

class TestJournal : public QObject {
  Q_OBJECT

 private slots:
  void faultsAtEachPointOfAPass_data();
  void faultsAtEachPointOfAPass();
  void aKilledRunLosesNothing();
  void aStopRequestEndsTheRunWithItsSummary();
  void twoRunsAtOnceMakeNoMorePassesThanPlanned();
  void restoreRefuses_data();
  void restoreRefuses();
  void journalListsTheRunsOfThisMachine();
  void namesTheServerTakesForOneAreOneAccountSet();
  void thePasswordIsTakenExactly();
  void anIdentityColumnComesBackWithItsValues();
  void aComputedColumnRefusesTheRunUpFront();
};

void TestJournal::faultsAtEachPointOfAPass_data() {
  QTest::addColumn<QString>("fault");
  // For example 144 lets the first pass's rows fit and the second fail, and 64 stops the writes
  // before any pass is done, as passesKept shows.
  QTest::addColumn<int>("fileLimitKb");  // the journal's disk holds no more; 0: no limit
  // passesKept is how many passes took effect on the server. It is checked both against the
  // module's period and against the passes the journal marks done.
  QTest::addColumn<int>("passesKept");
  QTest::addColumn<int>("failingPass");
  QTest::addColumn<QString>("says");
  QTest::addColumn<int>("timeout");  // --timeout; 0: the default
  // Each fault spec ends in @2, so it strikes during the second pass, which is why failingPass is
  // 2 in these rows.
  QTest::newRow("before the journal write: the server goes as the rows are read")
      << "disconnect-after=from icinvbal with (updlock, holdlock)@2" << 0 << 1 << 2 << "" << 0;
  QTest::newRow("after the journal write: the server goes in the batch")
      << "disconnect-after=delete from icinvbal@2" << 0 << 1 << 2 << "" << 0;
  // The server has committed pass 2, so both passes count as kept even though the program never
  // hears back, and its message must say the pass took effect.
  QTest::newRow("after the server's commit, its answer lost")
      << "disconnect-after=commit transaction@2" << 0 << 2 << 2 << "已生效" << 0;
  // With the server stalled after its commit, the 2-second --timeout is what ends the wait; the
  // commit already happened, so two passes are kept.
  QTest::newRow("after the server's commit, the server stops answering")
      << "stall-after=commit transaction@2" << 0 << 2 << 2 << "已生效" << 2;
  QTest::newRow("the journal's disk is full in the second pass") << "" << 144 << 1 << 2 << "日志文件" << 0;
  QTest::newRow("the journal's disk is full before the first pass") << "" << 64 << 0 << 1 << "日志文件" << 0;
}

// After each fault: the books moved back by exactly the passes the journal
// holds as done, the journal holds exactly the rows that left the books, and
// a restore gives back the account set as it was.
void TestJournal::faultsAtEachPointOfAPass() {
  QFETCH(QString, fault);
  QFETCH(int, fileLimitKb);
  QFETCH(int, passesKept);
  QFETCH(int, failingPass);
  QFETCH(QString, says);
  QFETCH(int, timeout);
  QTemporaryDir dir;
  QStringList args;
  // The rows that limit the journal's file size have no fault, so the server runs normally and
  // only the journal writes fail.
  if (!fault.isEmpty()) args << QStringLiteral("--fault") << fault;
  StandinProcess s({QStringLiteral("demo.sql")}, args);
  QVERIFY2(s.started(), qPrintable(s.error()));
  // The whole account set as it was, for the final check that a restore, or no change at all,
  // leaves it exactly so.
  const QStringList original = snapshot(s, kDatabase);
  QStringList before[3];
  for (int t = 0; t < 3; t++) before[t] = tableRows(s, kDatabase, kTables[t]);
  const QString file = dir.filePath(QStringLiteral("run.journal"));
  // Asks for four passes. Every fault here stops the run before the fourth, so the exit code is
  // expected to be 1.
  QStringList run = {QStringLiteral("run"),
                     QStringLiteral("-S"),
                     s.server(),
                     QStringLiteral("-d"),
                     kDatabase,
                     QStringLiteral("-n"),
                     QStringLiteral("4"),
                     QStringLiteral("--backup"),
                     file,
                     QStringLiteral("--yes")};
  if (timeout > 0) run << QStringLiteral("--timeout") << QString::number(timeout);
  CliResult r;
  if (fileLimitKb > 0) {
    // A file may grow no further than the limit, as on a full disk; the
    // signal that would end the process is ignored, so writes just fail.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ICREVERSE_SA_PASSWORD"), s.password());
    p.setProcessEnvironment(env);
    // bash is $0 and the program with its arguments is "$@". exec replaces the shell, so the exit
    // code and output read back are the program's own. ulimit -f counts in 1024-byte blocks in
    // bash.
    p.start(
        QStringLiteral("bash"),
        QStringList{QStringLiteral("-c"), QStringLiteral("trap '' XFSZ; ulimit -f %1; exec \"$@\"").arg(fileLimitKb),
                    QStringLiteral("bash"), cliBinary()} +
            run);
    p.closeWriteChannel();
    // Two minutes for the whole run; on timeout the test fails rather than hanging.
    QVERIFY(p.waitForFinished(120000));
    r = CliResult{p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                  QString::fromUtf8(p.readAllStandardError())};
  } else {
    r = cli(run, s.password());
  }
  QCOMPARE(r.exitCode, 1);
  // The failure is reported either by naming the pass that failed or, when the journal itself
  // could not be written, by a message about the journal.
  QVERIFY2(r.out.contains(QStringLiteral("第 %1 次").arg(failingPass)) || r.err.contains(QStringLiteral("日志")),
           qPrintable(r.out + r.err));
  QVERIFY2(r.out.contains(says) || r.err.contains(says), qPrintable(r.out + r.err));
  // The set starts at period 5, so each kept pass moves it back one: with two kept, CurrentPeriod
  // must read 3.
  QCOMPARE(currentPeriod(s, kDatabase), QString::number(5 - passesKept));
  // When the disk is full before the first pass, the journal may not even hold the account set,
  // and then the only thing left to check is that nothing moved.
  const bool journalHoldsTheSet =
      sqliteQuery(file, QStringLiteral("select count(*) from account_sets")) == QStringList{QStringLiteral("1")};
  if (journalHoldsTheSet) {
    // A pass that failed must not linger as pending or in any other state; only the kept passes
    // appear, all as done.
    QCOMPARE(sqliteQuery(file, QStringLiteral("select count(*) from passes where state = 'done'")),
             QStringList{QString::number(passesKept)});
    QCOMPARE(sqliteQuery(file, QStringLiteral("select count(*) from passes where state <> 'done'")),
             QStringList{QStringLiteral("0")});
    // Nothing that left the books is missing from the journal, and nothing
    // is in it that did not leave.
    for (int t = 0; t < 3; t++)
      QCOMPARE(journaledRows(file, kTables[t]), removed(before[t], tableRows(s, kDatabase, kTables[t])));
    // Restoring from the journal must succeed after every fault, so that the final snapshot
    // comparison holds.
    CliResult back =
        cli({QStringLiteral("restore"), QStringLiteral("--backup"), file, QStringLiteral("--yes")}, s.password());
    QVERIFY2(back.exitCode == 0, qPrintable(back.out + back.err));
  } else {
    QCOMPARE(passesKept, 0);
  }
  QCOMPARE(snapshot(s, kDatabase), original);
}

// Killed while the server works on its second pass: the pass the journal
// holds as pending is settled from the server when restoring (it never
// took effect), and the first pass comes back.
void TestJournal::aKilledRunLosesNothing() {
  QTemporaryDir dir;
  StandinProcess s({QStringLiteral("demo.sql")},
                   {QStringLiteral("--fault"), QStringLiteral("stall-after=delete from icinvbal@2")});
  QVERIFY2(s.started(), qPrintable(s.error()));
  const QStringList original = snapshot(s, kDatabase);
  const QString file = dir.filePath(QStringLiteral("run.journal"));
  QProcess p;
  startCli(p, s,
           {QStringLiteral("run"), QStringLiteral("-d"), kDatabase, QStringLiteral("-n"), QStringLiteral("3"),
            QStringLiteral("--backup"), file, QStringLiteral("--yes")});
  QVERIFY(p.waitForStarted());
  // Waits up to 30 s for the window in which pass 1 is done and pass 2 is pending in the journal;
  // the kill has to land inside that window.
  QTRY_COMPARE_WITH_TIMEOUT(sqliteQuery(file, QStringLiteral("select pass, state from passes order by pass")),
                            QStringList({QStringLiteral("1|done"), QStringLiteral("2|pending")}), 30000);
  ::kill((pid_t)p.processId(), SIGKILL);
  QVERIFY(p.waitForFinished(10000));
  // The dropped connection makes the server roll back the open pass 2, leaving only pass 1's move
  // from 5 to 4. QTRY allows for the rollback lagging behind the kill.
  QTRY_COMPARE_WITH_TIMEOUT(currentPeriod(s, kDatabase), QStringLiteral("4"), 10000);
  CliResult back =
      cli({QStringLiteral("restore"), QStringLiteral("--backup"), file, QStringLiteral("--yes")}, s.password());
  QVERIFY2(back.exitCode == 0, qPrintable(back.out + back.err));
  // Only the one pass that took effect is put back.
  QVERIFY2(back.out.contains(QStringLiteral("已恢复 1 期")), qPrintable(back.out));
  QCOMPARE(snapshot(s, kDatabase), original);
  // Restore settles the pending pass by finding it never took effect, and removes it from the
  // journal.
  QCOMPARE(sqliteQuery(file, QStringLiteral("select pass, state from passes order by pass")),
           QStringList{QStringLiteral("1|done")});
}

// Ctrl-C in the middle of a run: the pass in flight ends (here rolled back
// by its time limit), no other starts, and the summary says what was done.
void TestJournal::aStopRequestEndsTheRunWithItsSummary() {
  QTemporaryDir dir;
  StandinProcess s({QStringLiteral("demo.sql")},
                   {QStringLiteral("--fault"), QStringLiteral("stall-after=delete from icinvbal@2")});
  QVERIFY2(s.started(), qPrintable(s.error()));
  const QString file = dir.filePath(QStringLiteral("run.journal"));
  QProcess p;
  startCli(
      p, s,
      {QStringLiteral("run"), QStringLiteral("-d"), kDatabase, QStringLiteral("-n"), QStringLiteral("3"),
       QStringLiteral("--backup"), file, QStringLiteral("--yes"), QStringLiteral("--timeout"), QStringLiteral("3")});
  // Two rows in passes means the second pass has begun and is stalled, which is when SIGINT is
  // sent.
  QTRY_COMPARE_WITH_TIMEOUT(sqliteQuery(file, QStringLiteral("select count(*) from passes")),
                            QStringList{QStringLiteral("2")}, 30000);
  ::kill((pid_t)p.processId(), SIGINT);
  QVERIFY(p.waitForFinished(60000));
  // NormalExit shows the program handled SIGINT and wrote its summary, rather than being ended by
  // the signal.
  QCOMPARE(p.exitStatus(), QProcess::NormalExit);
  QCOMPARE(p.exitCode(), 1);
  const QString out = QString::fromUtf8(p.readAllStandardOutput());
  // The summary counts only the finished pass: from period 5 to 4.
  QVERIFY2(out.contains(QStringLiteral("2024年5期 → 2024年4期，反结转 1 期")), qPrintable(out));
  QCOMPARE(currentPeriod(s, kDatabase), QStringLiteral("4"));
  QCOMPARE(sqliteQuery(file, QStringLiteral("select pass, state from passes order by pass")),
           QStringList{QStringLiteral("1|done")});
}

// Two runs of ten passes started together on one account set (2024/5,
// start 2023/1). However their passes interleave, no pass is made that its
// run did not plan from where it found the module: the books move back by
// exactly the passes the two reports count together; a run that made fewer
// than it planned says the module was moved under it and ends with 1. When
// both prepared before either ran, one makes its ten and the other none;
// when one started after the other ended (a slow start), it plans from where
// the first left the module, down to the start period.
void TestJournal::twoRunsAtOnceMakeNoMorePassesThanPlanned() {
  // Captures the year and period a run started from and the number of passes its summary reports.
  static const QRegularExpression line(QStringLiteral("(\\d+)年(\\d+)期 → .*，反结转 (\\d+) 期"));
  // Months counted from year 0: 2024/5 is 24292 and 2023/1 is 24276, so at most 16 passes fit
  // between them.
  const auto index = [](int year, int period) { return year * 12 + period - 1; };
  const int first = index(2024, 5), start = index(2023, 1);
  // Four rounds, because how the two runs interleave differs from one start to the next.
  for (int round = 0; round < 4; round++) {
    QTemporaryDir dir;
    StandinProcess s({QStringLiteral("demo.sql")});
    QVERIFY2(s.started(), qPrintable(s.error()));
    QProcess runs[2];
    const QStringList args = {QStringLiteral("run"), QStringLiteral("-d"), kDatabase,
                              QStringLiteral("-n"),  QStringLiteral("10"), QStringLiteral("--yes")};
    // Each run gets its own journal directory, so the two never share a journal file.
    startCli(runs[0], s, args, dir.filePath(QStringLiteral("a")));
    startCli(runs[1], s, args, dir.filePath(QStringLiteral("b")));
    QString outs;
    int made = 0, fromFirst = 0;
    for (QProcess &run : runs) {
      // A run that has already ended is NotRunning, and waitForFinished would return false for it,
      // so that state is accepted first.
      QVERIFY(run.state() == QProcess::NotRunning || run.waitForFinished(120000));
      const QString out = QString::fromUtf8(run.readAllStandardOutput());
      outs += out;
      const auto m = line.match(out);
      QVERIFY2(m.hasMatch(), qPrintable(out));
      const int from = index(m.captured(1).toInt(), m.captured(2).toInt()), passes = m.captured(3).toInt();
      // A run that started at 2023/7 (index 24282) can plan only min(10, 6) = 6 passes before
      // reaching the start period.
      const int planned = qMin(10, from - start);
      QVERIFY2(passes <= planned, qPrintable(out));
      // At least one of the two must have found the module where the round began, at 2024/5.
      if (from == first) fromFirst++;
      // Making fewer passes than planned means the other run moved the module under it; that must
      // be reported and end with exit code 1.
      if (passes < planned) {
        QVERIFY2(out.contains(QStringLiteral("已被其他人改动")), qPrintable(out));
        QCOMPARE(run.exitCode(), 1);
      } else {
        QCOMPARE(run.exitCode(), 0);
      }
      made += passes;
    }
    QVERIFY2(fromFirst >= 1, qPrintable(outs));
    // Two runs making 10 in all leave index 24282, which is checked below as period 24282 % 12 + 1
    // = 7 of year 24282 / 12 = 2023.
    const int reached = first - made;
    QCOMPARE(DbProbe(s, kDatabase).icSettings(),
             QStringLiteral("CurrentPeriod=%1,CurrentYear=%2,StartPeriod=1,StartYear=2023")
                 .arg(reached % 12 + 1)
                 .arg(reached / 12));
  }
}

void TestJournal::restoreRefuses_data() {
  QTest::addColumn<QString>("how");
  QTest::addColumn<QString>("says");
  // Every row except the copy is expected to end with exit code 1 and the message in says; the
  // rows that edit the file all share one message.
  QTest::newRow("a journal restored before, even with --force") << "replay"
                                                                << "恢复过";
  // Not refused as such: the server is found to hold what it would put
  // back, which is said, and nothing is done.
  QTest::newRow("a copy made before the journal was restored") << "copy"
                                                               << "服务器上已是恢复后的样子";
  QTest::newRow("a server other than the journal's") << "other server"
                                                     << "--to-server";
  QTest::newRow("a row edited in the file") << "edit row"
                                            << "摘要";
  QTest::newRow("the database name edited in the file") << "edit database"
                                                        << "摘要";
  QTest::newRow("the restored mark taken out of the file") << "unmark"
                                                           << "摘要";
  QTest::newRow("the first pass taken out of the file") << "drop pass"
                                                        << "摘要";
  QTest::newRow("the first pass's state edited in the file") << "edit state"
                                                             << "摘要";
}

// Each refusal touches nothing: the books stay as they were before it.
void TestJournal::restoreRefuses() {
  QFETCH(QString, how);
  QFETCH(QString, says);
  QTemporaryDir dir;
  // The server is named BOOKS1, so the journal records that name, and the second server below,
  // named BOOKS2, does not match it.
  StandinProcess s({QStringLiteral("demo.sql")}, {QStringLiteral("--server-name"), QStringLiteral("BOOKS1")});
  QVERIFY2(s.started(), qPrintable(s.error()));
  const QString db = QStringLiteral("AIS20200315");
  const QString file = dir.filePath(QStringLiteral("run.journal"));
  // Two passes on AIS20200315, journaled to file, give every case a finished run to restore.
  CliResult r = cli(s, {QStringLiteral("run"), QStringLiteral("-d"), db, QStringLiteral("-n"), QStringLiteral("2"),
                        QStringLiteral("--backup"), file, QStringLiteral("--yes")});
  QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
  QStringList restore = {QStringLiteral("restore"), QStringLiteral("--backup"), file, QStringLiteral("--yes")};
  std::unique_ptr<StandinProcess> other;
  const StandinProcess *target = &s;
  QString targetDb = db;
  // Both cases restore once first; replay then tries again with --force, and unmark clears the
  // restored mark in the file before trying again.
  if (how == QLatin1String("replay") || how == QLatin1String("unmark")) {
    CliResult first = cli(restore, s.password());
    QVERIFY2(first.exitCode == 0, qPrintable(first.out + first.err));
    if (how == QLatin1String("replay")) restore << QStringLiteral("--force");
    if (how == QLatin1String("unmark")) sqliteQuery(file, QStringLiteral("update account_sets set restored_at = null"));
  } else if (how == QLatin1String("copy")) {
    // The copy is taken before the restore, so it carries no restored mark. Restoring it with
    // --force finds the books already as the restore would leave them.
    QVERIFY(QFile::copy(file, file + QStringLiteral(".copy")));
    CliResult first = cli(restore, s.password());
    QVERIFY2(first.exitCode == 0, qPrintable(first.out + first.err));
    restore = {QStringLiteral("restore"), QStringLiteral("--backup"), file + QStringLiteral(".copy"),
               QStringLiteral("--force"), QStringLiteral("--yes")};
  } else if (how == QLatin1String("other server")) {
    // A second server with the same books under another name.
    other = std::make_unique<StandinProcess>(QStringList{QStringLiteral("demo.sql")},
                                             QStringList{QStringLiteral("--server-name"), QStringLiteral("BOOKS2")});
    QVERIFY2(other->started(), qPrintable(other->error()));
    target = other.get();
    // The restore is pointed at the second server, whose books match but whose name is not the one
    // in the journal.
    restore << QStringLiteral("-S") << other->server();
  } else if (how == QLatin1String("edit row")) {
    // Takes the name of the column at ordinal 5 of icbal and overwrites that column in the first
    // journaled row.
    QStringList column =
        sqliteQuery(file, QStringLiteral("select column_name from columns where table_name = 'icbal' and ordinal = 5"));
    QCOMPARE(column.size(), 1);
    QCOMPARE(sqliteQuery(file, QStringLiteral("update rows_1_icbal set \"%1\" = '1' where rowid = 1").arg(column[0])),
             QStringList());
  } else if (how == QLatin1String("drop pass")) {
    sqliteQuery(file, QStringLiteral("delete from passes where pass = 1"));
  } else if (how == QLatin1String("edit state")) {
    sqliteQuery(file, QStringLiteral("update passes set state = 'uncertain' where pass = 1"));
  } else if (how == QLatin1String("edit database")) {
    // targetDb follows the edit, so the check below covers the database the edited journal would
    // restore into.
    sqliteQuery(file, QStringLiteral("update account_sets set database = 'AIS20190101'"));
    targetDb = QStringLiteral("AIS20190101");
  }
  // Taken from whichever server and database the restore would touch, so a refusal that still
  // changed something shows up here.
  const QStringList before = snapshot(*target, targetDb);
  CliResult refused = cli(restore, s.password());
  // The copy case is not a refusal: it reports the books as already restored and exits 0.
  QCOMPARE(refused.exitCode, how == QLatin1String("copy") ? 0 : 1);
  QVERIFY2((refused.out + refused.err).contains(says), qPrintable(refused.out + refused.err));
  QCOMPARE(snapshot(*target, targetDb), before);
}

void TestJournal::journalListsTheRunsOfThisMachine() {
  QTemporaryDir dir;
  StandinProcess s({QStringLiteral("demo.sql")});
  QVERIFY2(s.started(), qPrintable(s.error()));
  QProcessEnvironment env;
  // Runs without --backup keep their journals in this directory, and restore --journal and the
  // journal listing read it from there.
  env.insert(QStringLiteral("ICREVERSE_JOURNAL"), dir.path());
  // Two passes on each of two account sets, giving two journals in this directory.
  for (const char *db : {"AIS20190101", "AIS20200315"}) {
    CliResult r = cli(s,
                      {QStringLiteral("run"), QStringLiteral("-d"), QLatin1String(db), QStringLiteral("-n"),
                       QStringLiteral("2"), QStringLiteral("--yes")},
                      env);
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
  }
  // "latest" picks the second run, on AIS20200315; the check below shows that set back at its
  // starting period.
  CliResult undo =
      cli({QStringLiteral("restore"), QStringLiteral("--journal"), QStringLiteral("latest"), QStringLiteral("--yes")},
          s.password(), env);
  QVERIFY2(undo.exitCode == 0, qPrintable(undo.out + undo.err));
  QCOMPARE(DbProbe(s, QStringLiteral("AIS20200315")).icSettings(),
           QStringLiteral("CurrentPeriod=2,CurrentYear=2024,StartPeriod=7,StartYear=2022"));
  // Listing reads only the journals, so no password is given.
  CliResult listed = cli({QStringLiteral("journal"), QStringLiteral("--json")}, QString(), env);
  QCOMPARE(listed.exitCode, 0);
  QJsonArray list = QJsonDocument::fromJson(listed.out.toUtf8()).array();
  // The first entry is the run that was not restored; 600 icbal rows are its two periods at 300
  // rows each.
  QCOMPARE(list.size(), 2);
  QCOMPARE(list[0].toObject()[QStringLiteral("database")].toString(), QStringLiteral("AIS20190101"));
  QCOMPARE(list[0].toObject()[QStringLiteral("from")].toString(), QStringLiteral("2024年5期"));
  QCOMPARE(list[0].toObject()[QStringLiteral("to")].toString(), QStringLiteral("2024年3期"));
  QCOMPARE(list[0].toObject()[QStringLiteral("state")].toString(), QStringLiteral("done"));
  QCOMPARE(list[0].toObject()[QStringLiteral("rows")].toObject()[QStringLiteral("icbal")].toInt(), 600);
  QCOMPARE(list[1].toObject()[QStringLiteral("state")].toString(), QStringLiteral("restored"));
  QCOMPARE(list[1].toObject()[QStringLiteral("server")].toString(), s.server());
}

void TestJournal::namesTheServerTakesForOneAreOneAccountSet() {
  StandinProcess s({QStringLiteral("demo.sql")});
  QVERIFY2(s.started(), qPrintable(s.error()));
  // The two -d names differ only in letter case. The server takes them for one account set, so the
  // run must treat them as one and move it back only once.
  CliResult r =
      cli(s, {QStringLiteral("run"), QStringLiteral("-d"), QStringLiteral("AIS20200315"), QStringLiteral("-d"),
              QStringLiteral("ais20200315"), QStringLiteral("-n"), QStringLiteral("1"), QStringLiteral("--yes")});
  QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
  // One summary line for one pass: a second would mean the set was moved back twice.
  QCOMPARE(r.out.count(QStringLiteral("反结转 1 期")), 1);
  QCOMPARE(DbProbe(s, QStringLiteral("AIS20200315")).icSettings(),
           QStringLiteral("CurrentPeriod=1,CurrentYear=2024,StartPeriod=7,StartYear=2022"));
}

void TestJournal::thePasswordIsTakenExactly() {
  // Leading and trailing spaces are part of the password.
  const QString password = QStringLiteral(" pw with spaces ");
  StandinProcess s({QStringLiteral("demo.sql")}, {}, password);
  QVERIFY2(s.started(), qPrintable(s.error()));
  QCOMPARE(cli({QStringLiteral("list"), QStringLiteral("-S"), s.server()}, password).exitCode, 0);
  // The trimmed password must be rejected, which shows the program passes the value on without
  // trimming it.
  QCOMPARE(cli({QStringLiteral("list"), QStringLiteral("-S"), s.server()}, password.trimmed()).exitCode, 1);
}

// The journal keeps an IDENTITY column's values; restore puts them back as
// they were (IDENTITY_INSERT), not as new ones.
void TestJournal::anIdentityColumnComesBackWithItsValues() {
  QTemporaryDir dir;
  StandinProcess s({QStringLiteral("identity_books.sql")});
  QVERIFY2(s.started(), qPrintable(s.error()));
  const QString db = QStringLiteral("ais_identity");
  const QStringList original = snapshot(s, db);
  const QString file = dir.filePath(QStringLiteral("run.journal"));
  CliResult r = cli(s, {QStringLiteral("run"), QStringLiteral("-d"), db, QStringLiteral("-n"), QStringLiteral("2"),
                        QStringLiteral("--backup"), file, QStringLiteral("--yes")});
  QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
  // The journal records FID as the identity column, which restore needs in order to put the old
  // values back.
  QCOMPARE(sqliteQuery(file, QStringLiteral("select column_name, is_identity from columns where table_name = 'icbal' "
                                            "order by ordinal")),
           QStringList({"FID|1", "FYear|0", "FPeriod|0", "FQty|0"}));
  // After two passes only FID 100 and 105 remain; 110 to 125 are in the journal.
  QCOMPARE(DbProbe(s, db).rows(QStringLiteral("select FID from icbal order by FID")), QStringList({"100", "105"}));
  CliResult back =
      cli({QStringLiteral("restore"), QStringLiteral("--backup"), file, QStringLiteral("--yes")}, s.password());
  QVERIFY2(back.exitCode == 0, qPrintable(back.out + back.err));
  QCOMPARE(snapshot(s, db), original);
  // The restored rows come back with their old FID values rather than new ones from the identity
  // seed.
  QCOMPARE(DbProbe(s, db).rows(QStringLiteral("select FID from icbal order by FID")),
           QStringList({"100", "105", "110", "115", "120", "125"}));
}

// A computed column cannot be put back: the run is refused before any
// account set starts, and nothing changes.
void TestJournal::aComputedColumnRefusesTheRunUpFront() {
  QTemporaryDir dir;
  StandinProcess s({QStringLiteral("identity_books.sql")});
  QVERIFY2(s.started(), qPrintable(s.error()));
  const QStringList identityBefore = snapshot(s, QStringLiteral("ais_identity"));
  const QStringList computedBefore = snapshot(s, QStringLiteral("ais_computed"));
  // ais_identity can be journaled and ais_computed cannot, so the refusal must come before either
  // set is run.
  CliResult r = cli(s, {QStringLiteral("run"), QStringLiteral("-d"), QStringLiteral("ais_identity"),
                        QStringLiteral("-d"), QStringLiteral("ais_computed"), QStringLiteral("-n"), QStringLiteral("1"),
                        QStringLiteral("--backup"), dir.filePath(QStringLiteral("j")), QStringLiteral("--yes")});
  QCOMPARE(r.exitCode, 1);
  // The error must say that no account set was run, and name icbal as the table that cannot be
  // journaled.
  QVERIFY2(r.err.contains(QStringLiteral("没有运行任何帐套")) && r.err.contains(QStringLiteral("icbal")),
           qPrintable(r.out + r.err));
  QCOMPARE(snapshot(s, QStringLiteral("ais_identity")), identityBefore);
  QCOMPARE(snapshot(s, QStringLiteral("ais_computed")), computedBefore);
  // The refusal comes before any journal file is created.
  QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("j"))));
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestJournal)
#include "test_journal.moc"
