// A journal changed after it was written where only the rows of a pass
// differ, so that the change is found once the last of them has been read:
// the restore has sent its rows inside its transaction by then, finds the
// pass's digest (or its row counts) wrong, rolls back and says so. The
// server holds exactly what it held before, nothing was committed, and the
// journal is not marked restored.
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <map>

#include "accountset/journalfolder.h"
#include "accountset/restore.h"
#include "support/cli_runner.h"

namespace {

// At 2012/12, 200 rows per table in every period: two passes put back
// 1,200 rows, Poinvbal's last.
const QString kLarge = QStringLiteral("ais_large");
const QString kLastRow = QStringLiteral("(SELECT max(rowid) FROM rows_1_Poinvbal)");

// What a restore of the changed journal did before it was refused.
struct Refused {
  QString message;
  qint64 rowsSent = -1;  // as its progress last said
  bool markedRestored = false;
};

// Restores the one account set of `file` in this process as the programs
// do: every digest checked first but the rows it puts back, which it checks
// as it sends them.
Refused restoreInProcess(const StandinProcess &server, const QString &file) {
  Refused r;
  auto journal = accountset::Journal::open(file, accountset::Journal::Access::Restore);
  std::vector<accountset::JournalSet> sets = journal->accountSets();
  if (sets.size() != 1) return r;
  journal->verify(sets[0].id);
  try {
    accountset::restoreAccountSet(*journal, sets[0], {server.server(), server.password(), 60}, false,
                                  [&r](qint64 done, qint64) { r.rowsSent = done; });
  } catch (const platform::Error &e) {
    r.message = e.Description();
  }
  for (const accountset::JournalSet &s : journal->accountSets()) r.markedRestored = !s.restoredAt.isEmpty();
  return r;
}

// The statements of the session that sent the most since statement `from`
// of the trace: the restore's.
QStringList restoreSession(const QString &trace, size_t from) {
  const std::vector<TracedStatement> all = readTraceStatements(trace);
  std::map<int, QStringList> bySession;
  for (size_t i = from; i < all.size(); i++) bySession[all[i].session] << all[i].text.toLower();
  QStringList busiest;
  for (const auto &[session, texts] : bySession)
    if (texts.size() > busiest.size()) busiest = texts;
  return busiest;
}

}  // namespace

class TestRestoreTampered : public QObject {
  Q_OBJECT

 private slots:
  void aChangeFoundAfterTheRowsWereSentChangesNothing_data() {
    QTest::addColumn<QString>("change");   // SQL run on the journal
    QTest::addColumn<qint64>("rowsSent");  // the rows the restore sent before it found the change
    QTest::newRow("the last row's note")
        << QStringLiteral("UPDATE rows_1_Poinvbal SET FNote = 'changed' WHERE rowid = ") + kLastRow << qint64(1200);
    QTest::newRow("the last row's quantity, one digit")
        << QStringLiteral("UPDATE rows_1_Poinvbal SET FQty = '700.0001' WHERE rowid = ") + kLastRow << qint64(1200);
    QTest::newRow("the last row removed")
        << QStringLiteral("DELETE FROM rows_1_Poinvbal WHERE rowid = ") + kLastRow << qint64(1199);
    QTest::newRow("a row added at the end")
        << QStringLiteral("INSERT INTO rows_1_Poinvbal SELECT * FROM rows_1_Poinvbal WHERE rowid = ") + kLastRow
        << qint64(1201);
    QTest::newRow("the pass's count of rows")
        << QStringLiteral("UPDATE passes SET poinvbal_rows = poinvbal_rows - 1 WHERE pass = 2") << qint64(1200);
  }

  void aChangeFoundAfterTheRowsWereSentChangesNothing() {
    QFETCH(QString, change);
    QFETCH(qint64, rowsSent);
    QTemporaryDir dir;
    const QString trace = dir.filePath(QStringLiteral("trace.sql"));
    StandinProcess server({QStringLiteral("large_balances.sql")}, StandinProcess::traceArgs(trace));
    QVERIFY2(server.started(), qPrintable(server.error()));
    QProcessEnvironment env;
    env.insert(QStringLiteral("ICREVERSE_JOURNAL"), dir.filePath(QStringLiteral("journals")));
    CliResult run = cli(server,
                        {QStringLiteral("run"), QStringLiteral("-d"), kLarge, QStringLiteral("-n"), QStringLiteral("2"),
                         QStringLiteral("--yes")},
                        env);
    QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
    const QStringList journals = accountset::journalsIn(dir.filePath(QStringLiteral("journals")));
    QCOMPARE(journals.size(), 1);
    const QString file = journals[0];
    sqliteQuery(file, change);
    const QStringList before = snapshot(server, kLarge);
    const size_t traced = readTraceStatements(trace).size();

    const Refused r = restoreInProcess(server, file);
    QVERIFY2(r.message.contains(QStringLiteral("第 2 次删除的行已被改动")) &&
                 r.message.contains(QStringLiteral("未做任何改动")),
             qPrintable(r.message));
    // Found only once every row had gone to the server, in its transaction.
    QCOMPARE(r.rowsSent, rowsSent);
    QVERIFY(!r.markedRestored);
    const QStringList sent = restoreSession(trace, traced);
    QVERIFY2(sent.filter(QStringLiteral("insert into [poinvbal]")).size() > 0,
             qPrintable(sent.join(QLatin1Char('\n'))));
    QVERIFY2(sent.filter(QStringLiteral("commit")).isEmpty() && !sent.filter(QStringLiteral("rollback")).isEmpty(),
             qPrintable(sent.join(QLatin1Char('\n'))));
    QCOMPARE(snapshot(server, kLarge), before);

    // The console says the same, changes nothing, and a full check of the
    // file still finds the change.
    CliResult restore =
        cli(server, {QStringLiteral("restore"), QStringLiteral("--journal"), file, QStringLiteral("--yes")}, env);
    QCOMPARE(restore.exitCode, 1);
    QVERIFY2(restore.out.contains(QStringLiteral("恢复失败")) &&
                 restore.out.contains(QStringLiteral("第 2 次删除的行已被改动")),
             qPrintable(restore.out + restore.err));
    QCOMPARE(snapshot(server, kLarge), before);
    QString refused;
    try {
      accountset::Journal::open(file)->verify();
    } catch (const platform::Error &e) {
      refused = e.Description();
    }
    QVERIFY2(refused.contains(QStringLiteral("第 2 次删除的行已被改动")), qPrintable(refused));
  }

  // A journal whose copy was restored is found restored on the server: it
  // is marked so only when its rows are as written, though none is sent.
  void aChangedJournalFoundRestoredIsNotMarked() {
    QTemporaryDir dir;
    StandinProcess server({QStringLiteral("large_balances.sql")});
    QVERIFY2(server.started(), qPrintable(server.error()));
    QProcessEnvironment env;
    env.insert(QStringLiteral("ICREVERSE_JOURNAL"), dir.filePath(QStringLiteral("journals")));
    const QStringList original = snapshot(server, kLarge);
    const QString file = dir.filePath(QStringLiteral("run.journal")),
                  copy = dir.filePath(QStringLiteral("copy.journal"));
    CliResult run = cli(server,
                        {QStringLiteral("run"), QStringLiteral("-d"), kLarge, QStringLiteral("-n"), QStringLiteral("2"),
                         QStringLiteral("--backup"), file, QStringLiteral("--yes")},
                        env);
    QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
    QVERIFY(QFile::copy(file, copy));
    CliResult restored =
        cli(server, {QStringLiteral("restore"), QStringLiteral("--journal"), copy, QStringLiteral("--yes")}, env);
    QVERIFY2(restored.exitCode == 0, qPrintable(restored.out + restored.err));
    QCOMPARE(snapshot(server, kLarge), original);

    sqliteQuery(file, QStringLiteral("UPDATE rows_1_icbal SET FNote = 'changed' WHERE rowid = 1"));
    const Refused r = restoreInProcess(server, file);
    QVERIFY2(r.message.contains(QStringLiteral("第 1 次删除的行已被改动")), qPrintable(r.message));
    QVERIFY(!r.markedRestored);
    QCOMPARE(snapshot(server, kLarge), original);
  }
};

QTEST_GUILESS_MAIN(TestRestoreTampered)
#include "test_restore_tampered.moc"
