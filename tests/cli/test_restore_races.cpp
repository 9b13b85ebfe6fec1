// Restore beside whatever else may act on the same books at the worst
// moment: the run that is still writing the journal, a second restore of
// the same journal or of a copy of it, a new run, a lost answer to the
// restore's own commit, a journal that cannot be marked. After each, every
// row the runs deleted is in the books or in a journal that gives it back,
// and every report says what the server holds.
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "support/cli_runner.h"
#include "support/db_probe.h"

namespace {

const QString kDatabase = QStringLiteral("AIS20190101");  // 2024/5, start 2023/1, 300 icbal rows a period
const QString kRefusedWhileRunning = QStringLiteral("这个日志的运行还没有结束");

QProcessEnvironment journalsIn(const QString &folder) {
  QProcessEnvironment env;
  env.insert(QStringLiteral("ICREVERSE_JOURNAL"), folder);
  return env;
}

// Starts icreverse-cli on the stand-in without waiting for it.
void startCli(QProcess &p, const StandinProcess &s, QStringList args, const QProcessEnvironment &extra = {}) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("ICREVERSE_SA_PASSWORD"), s.password());
  for (const QString &k : extra.keys()) env.insert(k, extra.value(k));
  p.setProcessEnvironment(env);
  if (args.first() != QLatin1String("restore") || !args.contains(QStringLiteral("-S")))
    args.insert(1, QStringLiteral("-S")), args.insert(2, s.server());
  p.start(cliBinary(), args);
  p.closeWriteChannel();
}

CliResult finish(QProcess &p) {
  if (p.state() != QProcess::NotRunning) p.waitForFinished(180000);
  return CliResult{p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                   QString::fromUtf8(p.readAllStandardError())};
}

QStringList runArgs(int count) {
  return {QStringLiteral("run"), QStringLiteral("-d"),   kDatabase,
          QStringLiteral("-n"),  QString::number(count), QStringLiteral("--yes")};
}

CliResult restoreFile(const StandinProcess &s, const QString &file) {
  return cli({QStringLiteral("restore"), QStringLiteral("--journal"), file, QStringLiteral("--yes")}, s.password());
}

// The one journal of `folder`, once it is there.
QString onlyJournal(const QString &folder) {
  const QStringList names = QDir(folder).entryList({QStringLiteral("*.icreverse-journal")}, QDir::Files);
  return names.size() == 1 ? QDir(folder).filePath(names[0]) : QString();
}

QString stateListed(const QString &folder) {
  CliResult listed = cli({QStringLiteral("journal"), QStringLiteral("--json")}, QString(), journalsIn(folder));
  const QJsonArray list = QJsonDocument::fromJson(listed.out.toUtf8()).array();
  return list.size() == 1 ? list[0].toObject()[QStringLiteral("state")].toString() : listed.out + listed.err;
}

}  // namespace

class TestRestoreRaces : public QObject {
  Q_OBJECT

 private slots:
  void aRunOwnsItsJournalToItsEnd_data();
  void aRunOwnsItsJournalToItsEnd();
  void twoRestoresAtOnce_data();
  void twoRestoresAtOnce();
  void aRestoreBesideANewRun();
  void aRestoreWhoseCommitAnswerIsLost_data();
  void aRestoreWhoseCommitAnswerIsLost();
  void aRestoreThatCannotMarkItsJournal();
};

void TestRestoreRaces::aRunOwnsItsJournalToItsEnd_data() {
  QTest::addColumn<QString>("fault");
  QTest::addColumn<QString>("runSays");
  QTest::addColumn<QString>("periodAfterRun");
  QTest::newRow("restore while the pass's rows are journaled and its batch runs")
      << "stall-after=delete from icinvbal@1"
      << "第 1 次"
      << "5";
  QTest::newRow("restore while the pass's commit is in flight, its answer then lost")
      << "stall-after=commit transaction@1"
      << "已生效"
      << "4";
}

// `restore --journal latest` while a run is in its first pass: refused,
// touching nothing, and the listing calls the journal running. Once the run
// has ended (the server stops answering; its time limit ends the pass), its
// report says what the server holds, and the journal gives the books back.
void TestRestoreRaces::aRunOwnsItsJournalToItsEnd() {
  QFETCH(QString, fault);
  QFETCH(QString, runSays);
  QFETCH(QString, periodAfterRun);
  QTemporaryDir dir;
  StandinProcess s({QStringLiteral("demo.sql")}, {QStringLiteral("--fault"), fault});
  QVERIFY2(s.started(), qPrintable(s.error()));
  const QStringList original = snapshot(s, kDatabase);
  QProcess run;
  // The stalled pass ends on the run's time limit: long enough that the
  // listing and the restore below, each a program of its own, are done
  // while it still holds the journal, even on a busy machine under the
  // sanitizers.
  startCli(run, s, runArgs(2) << QStringLiteral("--timeout") << QStringLiteral("10"), journalsIn(dir.path()));
  QTRY_VERIFY_WITH_TIMEOUT(!onlyJournal(dir.path()).isEmpty(), 30000);
  const QString file = onlyJournal(dir.path());
  QTRY_COMPARE_WITH_TIMEOUT(sqliteQuery(file, QStringLiteral("select pass, state from passes")),
                            QStringList{QStringLiteral("1|pending")}, 30000);
  QCOMPARE(stateListed(dir.path()), QStringLiteral("running"));
  CliResult refused =
      cli({QStringLiteral("restore"), QStringLiteral("--journal"), QStringLiteral("latest"), QStringLiteral("--yes")},
          s.password(), journalsIn(dir.path()));
  QCOMPARE(refused.exitCode, 1);
  QVERIFY2(refused.err.contains(kRefusedWhileRunning), qPrintable(refused.out + refused.err));
  QVERIFY2(refused.out.contains(QStringLiteral("日志：") + file), qPrintable(refused.out));
  QCOMPARE(sqliteQuery(file, QStringLiteral("select pass, state from passes")),
           QStringList{QStringLiteral("1|pending")});

  CliResult ran = finish(run);
  QCOMPARE(ran.exitCode, 1);
  QVERIFY2((ran.out + ran.err).contains(runSays), qPrintable(ran.out + ran.err));
  QCOMPARE(
      DbProbe(s, kDatabase)
          .rows(QStringLiteral("select FValue from t_systemprofile where Fkey = 'CurrentPeriod' and FCategory = 'ic'")),
      QStringList{periodAfterRun});
  QCOMPARE(stateListed(dir.path()), QStringLiteral("done"));
  CliResult back = restoreFile(s, file);
  QVERIFY2(back.exitCode == 0, qPrintable(back.out + back.err));
  QCOMPARE(snapshot(s, kDatabase), original);
}

void TestRestoreRaces::twoRestoresAtOnce_data() {
  QTest::addColumn<bool>("ofACopy");
  QTest::newRow("one journal twice") << false;
  QTest::newRow("a journal and a copy of it") << true;
}

// Two restores started together: one puts the run back; the other is
// refused or finds the books restored. Nothing is put back twice.
void TestRestoreRaces::twoRestoresAtOnce() {
  QFETCH(bool, ofACopy);
  for (int round = 0; round < 3; round++) {
    QTemporaryDir dir;
    StandinProcess s({QStringLiteral("demo.sql")});
    QVERIFY2(s.started(), qPrintable(s.error()));
    const QStringList original = snapshot(s, kDatabase);
    const QString file = dir.filePath(QStringLiteral("run.icreverse-journal"));
    CliResult r = cli(s, runArgs(3) << QStringLiteral("--backup") << file);
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    const QString second = ofACopy ? dir.filePath(QStringLiteral("copy.icreverse-journal")) : file;
    if (ofACopy) QVERIFY(QFile::copy(file, second));
    QProcess a, b;
    startCli(a, s, {QStringLiteral("restore"), QStringLiteral("--journal"), file, QStringLiteral("--yes")});
    startCli(b, s, {QStringLiteral("restore"), QStringLiteral("--journal"), second, QStringLiteral("--yes")});
    const CliResult ra = finish(a), rb = finish(b);
    const QString both = ra.out + ra.err + QLatin1Char('\n') + rb.out + rb.err;
    QCOMPARE(both.count(QStringLiteral("已恢复 3 期")), 1);
    const QString &other = ra.out.contains(QStringLiteral("已恢复 3 期")) ? rb.out + rb.err : ra.out + ra.err;
    QVERIFY2(other.contains(QStringLiteral("正被另一个程序恢复")) || other.contains(QStringLiteral("恢复过")) ||
                 other.contains(QStringLiteral("服务器上已是恢复后的样子")),
             qPrintable(both));
    QCOMPARE(snapshot(s, kDatabase), original);
  }
}

// A restore and a new run on the same account set at once, in several
// orders: whatever each did, putting back what the journals still hold,
// newest first, gives the books as they were.
void TestRestoreRaces::aRestoreBesideANewRun() {
  for (int round = 0; round < 3; round++) {
    QTemporaryDir dir;
    StandinProcess s({QStringLiteral("demo.sql")});
    QVERIFY2(s.started(), qPrintable(s.error()));
    const QStringList original = snapshot(s, kDatabase);
    const QString first = dir.filePath(QStringLiteral("first.icreverse-journal"));
    CliResult r = cli(s, runArgs(2) << QStringLiteral("--backup") << first);
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    const QString later = dir.filePath(QStringLiteral("later"));
    QProcess restore, run;
    startCli(restore, s, {QStringLiteral("restore"), QStringLiteral("--journal"), first, QStringLiteral("--yes")});
    QTest::qWait(round * 40);
    startCli(run, s, runArgs(1), journalsIn(later));
    const CliResult restored = finish(restore), ran = finish(run);
    QVERIFY2(restored.out.contains(QStringLiteral("已恢复 2 期")) ||
                 restored.out.contains(QStringLiteral("帐套在运行后已变动")),
             qPrintable(restored.out + restored.err));
    const QString laterJournal = onlyJournal(later);
    if (!laterJournal.isEmpty()) {
      CliResult back = restoreFile(s, laterJournal);
      QVERIFY2(back.exitCode == 0, qPrintable(back.out + back.err + ran.out + ran.err));
    }
    if (!restored.out.contains(QStringLiteral("已恢复 2 期"))) {
      CliResult back = restoreFile(s, first);
      QVERIFY2(back.exitCode == 0, qPrintable(back.out + back.err));
    }
    QCOMPARE(snapshot(s, kDatabase), original);
  }
}

void TestRestoreRaces::aRestoreWhoseCommitAnswerIsLost_data() {
  QTest::addColumn<QString>("fault");
  // The run's two passes commit first; the restore's commit is the third.
  QTest::newRow("the server goes after the commit") << "disconnect-after=commit transaction@3";
  QTest::newRow("the server stops answering after the commit") << "stall-after=commit transaction@3";
}

// The restore's own commit takes effect but its answer never arrives: the
// restore asks the server on a new connection, reports the books restored,
// and marks the journal so.
void TestRestoreRaces::aRestoreWhoseCommitAnswerIsLost() {
  QFETCH(QString, fault);
  QTemporaryDir dir;
  StandinProcess s({QStringLiteral("demo.sql")}, {QStringLiteral("--fault"), fault});
  QVERIFY2(s.started(), qPrintable(s.error()));
  const QStringList original = snapshot(s, kDatabase);
  const QString file = dir.filePath(QStringLiteral("run.icreverse-journal"));
  CliResult r = cli(s, runArgs(2) << QStringLiteral("--backup") << file);
  QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
  CliResult back = cli({QStringLiteral("restore"), QStringLiteral("--journal"), file, QStringLiteral("--yes"),
                        QStringLiteral("--timeout"), QStringLiteral("2")},
                       s.password());
  QVERIFY2(back.exitCode == 0, qPrintable(back.out + back.err));
  QVERIFY2(back.out.contains(QStringLiteral("已恢复 2 期")), qPrintable(back.out + back.err));
  QCOMPARE(snapshot(s, kDatabase), original);
  QVERIFY(!sqliteQuery(file, QStringLiteral("select restored_at from account_sets")).contains(QStringLiteral("NULL")));
}

// The books are restored but the journal cannot take its mark (another
// program holds it for writing): the restore says exactly that and fails;
// the next restore finds the books restored on the server and marks it.
void TestRestoreRaces::aRestoreThatCannotMarkItsJournal() {
  QTemporaryDir dir;
  StandinProcess s({QStringLiteral("demo.sql")});
  QVERIFY2(s.started(), qPrintable(s.error()));
  const QStringList original = snapshot(s, kDatabase);
  const QString file = dir.filePath(QStringLiteral("run.icreverse-journal"));
  CliResult r = cli(s, runArgs(2) << QStringLiteral("--backup") << file);
  QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
  sqlite3 *holder = nullptr;
  QCOMPARE(sqlite3_open(file.toUtf8().constData(), &holder), SQLITE_OK);
  QCOMPARE(sqlite3_exec(holder, "PRAGMA journal_mode=WAL; BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  CliResult unmarked = restoreFile(s, file);
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  QCOMPARE(unmarked.exitCode, 1);
  QVERIFY2(unmarked.out.contains(QStringLiteral("已恢复 2 期")) &&
               unmarked.err.contains(QStringLiteral("帐套已恢复，但日志没能标记为已恢复")),
           qPrintable(unmarked.out + unmarked.err));
  QCOMPARE(snapshot(s, kDatabase), original);
  CliResult again = restoreFile(s, file);
  QVERIFY2(again.exitCode == 0 && again.out.contains(QStringLiteral("服务器上已是恢复后的样子")),
           qPrintable(again.out + again.err));
  QVERIFY2(!again.out.contains(QStringLiteral("--force")), qPrintable(again.out));
  QCOMPARE(snapshot(s, kDatabase), original);
  CliResult replay = restoreFile(s, file);
  QCOMPARE(replay.exitCode, 1);
  QVERIFY2(replay.out.contains(QStringLiteral("恢复过")), qPrintable(replay.out + replay.err));
}

QTEST_GUILESS_MAIN(TestRestoreRaces)
#include "test_restore_races.moc"
