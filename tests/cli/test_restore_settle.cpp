// Restore decides what a pass did, and whether a run was restored already,
// by the rows themselves, compared value by value with the journal's, never
// by the period or a count alone. A pass the server committed whose journal
// still says pending (the run killed after the commit) is restored even when
// the period was set back to its start since; one whose rows are partly on
// the server is uncertain and refused; a run whose period stands where it
// started is taken as restored only when every journaled row is on the
// server. Whatever is refused, the journal keeps every row: a copy of it
// taken first restores the books once the obstacle is gone. And a journal
// restores only onto its own server.
#include <signal.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "support/cli_runner.h"
#include "support/db_probe.h"
#include "support/standin_process.h"

namespace {

const QString kDatabase = QStringLiteral("AIS20190101");  // at 2024/5, started 2023/1
const QStringList kTables = {QStringLiteral("icbal"), QStringLiteral("icinvbal"), QStringLiteral("Poinvbal")};

QString period(const StandinProcess &s) {
  return DbProbe(s, kDatabase)
      .rows(QStringLiteral("select FValue from t_systemprofile where FCategory = 'ic' and Fkey = 'CurrentPeriod'"))
      .value(0);
}

QStringList passStates(const QString &file) {
  return sqliteQuery(file, QStringLiteral("select pass || '|' || state from passes order by pass"));
}

// Every row the journal holds, "table:v1|v2|...", sorted.
QStringList journaled(const QString &file) {
  QStringList rows;
  for (const QString &t : kTables)
    for (const QString &r : journalRows(file, QStringLiteral("rows_1_%1").arg(t))) rows << t + QLatin1Char(':') + r;
  rows.sort();
  return rows;
}

// The rows of 2024/5 in the books, as journaled() has them.
QStringList period5Rows(const StandinProcess &s) {
  QStringList rows;
  for (const QString &t : kTables)
    for (const QString &r : tableRows(s, kDatabase, t))
      if (r.startsWith(t + QStringLiteral(":2024|5|"))) rows << r;
  rows.sort();
  return rows;
}

CliResult restore(const StandinProcess &s, const QString &file) {
  return cli({QStringLiteral("restore"), QStringLiteral("--backup"), file, QStringLiteral("--yes")}, s.password());
}

// A run of one pass killed once the server committed it, before the
// journal could mark it: the pass stays pending in the journal.
bool committedButPending(const StandinProcess &s, const QString &file) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("ICREVERSE_SA_PASSWORD"), s.password());
  p.setProcessEnvironment(env);
  p.start(cliBinary(),
          {QStringLiteral("run"), QStringLiteral("-S"), s.server(), QStringLiteral("-d"), kDatabase,
           QStringLiteral("-n"), QStringLiteral("1"), QStringLiteral("--backup"), file, QStringLiteral("--yes")});
  p.closeWriteChannel();
  if (!p.waitForStarted()) return false;
  bool committed = false;
  for (int i = 0; i < 300 && !committed; i++) {
    QTest::qWait(100);
    committed = QFile::exists(file) && passStates(file) == QStringList{QStringLiteral("1|pending")} &&
                period(s) == QStringLiteral("4");
  }
  ::kill((pid_t)p.processId(), SIGKILL);
  p.waitForFinished(10000);
  return committed && passStates(file) == QStringList{QStringLiteral("1|pending")};
}

}  // namespace

class TestRestoreSettle : public QObject {
  Q_OBJECT

 private slots:
  // A pass committed on the server, pending in its journal; then the books
  // are changed as an operator or the accounting system would.
  void aCommittedPendingPass_data() {
    QTest::addColumn<QStringList>("byHand");  // statements run on the account set after the kill
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    QTest::addColumn<QStringList>("beforeTheCopy");  // what makes the copy restorable, for a refusal
    const QString setBack =
        QStringLiteral("update t_systemprofile set FValue = '5' where FCategory = 'ic' and Fkey = 'CurrentPeriod'");
    const QString refill = QStringLiteral(
        "insert into icbal select FYear, 5, FItemID + 1000, FStockID, FBegQty, FReceive, FSend, FEndQty, FEndBal "
        "from icbal where FYear = 2024 and FPeriod = 4");
    const QString partly = QStringLiteral(
        "insert into icbal select FYear, 5, FItemID, FStockID, FBegQty, FReceive, FSend, FEndQty, FEndBal "
        "from icbal where FYear = 2024 and FPeriod = 4 and FItemID <= 100");
    const QString unfill = QStringLiteral("delete from icbal where FYear = 2024 and FPeriod = 5");
    QTest::newRow("left as the kill left it: restored") << QStringList() << 0 << "已恢复 1 期" << QStringList();
    QTest::newRow("the period set back to the pass's start: restored")
        << QStringList{setBack} << 0 << "已恢复 1 期" << QStringList();
    QTest::newRow("the period set back and closed anew with other rows: refused, nothing lost")
        << QStringList{setBack, refill} << 1 << "恢复会使余额重复" << QStringList{unfill};
    QTest::newRow("some of its rows back on the server: uncertain, nothing lost")
        << QStringList{setBack, partly} << 1 << "无法确认第 1 次" << QStringList{unfill};
  }
  void aCommittedPendingPass() {
    QFETCH(QStringList, byHand);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    QFETCH(QStringList, beforeTheCopy);
    QTemporaryDir dir;
    StandinProcess s({QStringLiteral("demo.sql")},
                     {QStringLiteral("--fault"), QStringLiteral("stall-after=commit transaction@1")});
    QVERIFY2(s.started(), qPrintable(s.error()));
    const QStringList original = snapshot(s, kDatabase);
    const QStringList deleted = period5Rows(s);
    QVERIFY(!deleted.isEmpty());
    const QString file = dir.filePath(QStringLiteral("run.journal"));
    QVERIFY(committedButPending(s, file));
    QCOMPARE(journaled(file), deleted);
    const QString copy = file + QStringLiteral(".copy");
    QVERIFY(QFile::copy(file, copy));
    for (const QString &sql : byHand) DbProbe(s, kDatabase).exec(sql);
    const CliResult r = restore(s, file);
    QVERIFY2(r.exitCode == exitCode, qPrintable(r.out + r.err));
    QVERIFY2(r.out.contains(says) || r.err.contains(says), qPrintable(r.out + r.err));
    // Not one deleted row is gone from the journal, whatever happened.
    QCOMPARE(journaled(file), deleted);
    if (exitCode == 0) {
      QCOMPARE(snapshot(s, kDatabase), original);
      return;
    }
    QCOMPARE(period(s), QStringLiteral("5"));
    for (const QString &sql : beforeTheCopy) DbProbe(s, kDatabase).exec(sql);
    const CliResult back = restore(s, copy);
    QVERIFY2(back.exitCode == 0, qPrintable(back.out + back.err));
    QCOMPARE(snapshot(s, kDatabase), original);
  }

  // A run that committed and was marked; the books then brought back to
  // the period it started from by other means. Taken as restored only when
  // every row the journal holds is on the server, value for value.
  void aRunLookingRestored_data() {
    QTest::addColumn<QStringList>("byHand");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("says");
    const QString setBack =
        QStringLiteral("update t_systemprofile set FValue = '5' where FCategory = 'ic' and Fkey = 'CurrentPeriod'");
    // Period 4's rows hold the same values as period 5's did: copied as
    // period 5 they are the rows the pass deleted.
    const QString icbal = QStringLiteral(
        "insert into icbal select FYear, 5, FItemID, FStockID, FBegQty, FReceive, FSend, FEndQty, FEndBal%1 "
        "from icbal where FYear = 2024 and FPeriod = 4");
    const QStringList others{QStringLiteral("insert into icinvbal select FYear, 5, FItemID, FStockID, FBegQty, FEndQty "
                                            "from icinvbal where FYear = 2024 and FPeriod = 4"),
                             QStringLiteral("insert into Poinvbal select FYear, 5, FItemID, FSupplyID, FEndQty "
                                            "from Poinvbal where FYear = 2024 and FPeriod = 4")};
    const QStringList putBack = QStringList{setBack, icbal.arg(QString())} + others;
    // as many rows as were deleted, but others (a re-close)
    const QStringList otherRows = QStringList{setBack, icbal.arg(QStringLiteral(" + 1"))} + others;
    const QStringList oneChanged =
        putBack + QStringList{QStringLiteral(
                      "update icbal set FEndQty = 104 where FYear = 2024 and FPeriod = 5 and FItemID = 7")};
    QTest::newRow("its rows put back as they were: found restored")
        << putBack << 0 << QStringList{QStringLiteral("服务器上已是恢复后的样子")};
    QTest::newRow("as many rows, other values: refused")
        << otherRows << 1
        << QStringList{QStringLiteral("日志中的行没有都在服务器上"), QStringLiteral("缺 icbal {icbal} 行、"),
                       QStringLiteral("FItemID=")};
    QTest::newRow("one row changed by hand: refused, naming it")
        << oneChanged << 1
        << QStringList{QStringLiteral("缺 icbal 1 行、icinvbal 0 行、Poinvbal 0 行"), QStringLiteral("FItemID=7")};
    QTest::newRow("the period alone set back: refused")
        << QStringList{setBack} << 1 << QStringList{QStringLiteral("缺 icbal {icbal} 行、")};
  }
  void aRunLookingRestored() {
    QFETCH(QStringList, byHand);
    QFETCH(int, exitCode);
    QFETCH(QStringList, says);
    QTemporaryDir dir;
    StandinProcess s({QStringLiteral("demo.sql")});
    QVERIFY2(s.started(), qPrintable(s.error()));
    const QString file = dir.filePath(QStringLiteral("run.journal"));
    const CliResult run = cli(s, {QStringLiteral("run"), QStringLiteral("-d"), kDatabase, QStringLiteral("-n"),
                                  QStringLiteral("1"), QStringLiteral("--backup"), file, QStringLiteral("--yes")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
    const QStringList deleted = journaled(file);
    const QString icbalRows = QString::number(journalRows(file, QStringLiteral("rows_1_icbal")).size());
    for (QString &part : says) part.replace(QStringLiteral("{icbal}"), icbalRows);
    for (const QString &sql : byHand) DbProbe(s, kDatabase).exec(sql);
    const QStringList books = snapshot(s, kDatabase);
    const CliResult r = restore(s, file);
    QVERIFY2(r.exitCode == exitCode, qPrintable(r.out + r.err));
    for (const QString &part : says) QVERIFY2(r.out.contains(part) || r.err.contains(part), qPrintable(r.out + r.err));
    QCOMPARE(snapshot(s, kDatabase), books);  // nothing touched either way
    QCOMPARE(journaled(file), deleted);
    const QStringList marked = sqliteQuery(file, QStringLiteral("select restored_at is not null from account_sets"));
    QCOMPARE(marked, QStringList{exitCode == 0 ? QStringLiteral("1") : QStringLiteral("0")});
  }

  // A journal belongs to one server: two servers that call themselves
  // alike (one name, @@SERVERNAME; a cloned machine also one master
  // database) are told apart by when their master was made and by the name
  // the operator typed; a restore onto the other is refused naming both,
  // touching nothing, unless asked for by --to-server.
  void aJournalRestoresOnlyOntoItsServer_data() {
    QTest::addColumn<QStringList>("otherFixtures");  // the other server's; empty: the journal's own server
    QTest::addColumn<bool>("toServer");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    const QStringList clone{QStringLiteral("demo.sql")};
    const QStringList another{QStringLiteral("demo.sql"), QStringLiteral("cli_edges.sql")};
    QTest::newRow("its own server") << QStringList() << false << 0 << QStringLiteral("已恢复 1 期");
    QTest::newRow("another server of the same name: refused")
        << another << false << 1 << QStringLiteral("不是同一台服务器");
    QTest::newRow("a clone, reached by another address: refused")
        << clone << false << 1 << QStringLiteral("服务器自己的名称相同，但输入的服务器名称不同");
    // The clone holds the rows as they were: found there, and the journal
    // not marked (its own server still lacks them).
    QTest::newRow("a clone, asked for by --to-server: found restored there, not marked")
        << clone << true << 0 << QStringLiteral("这不是日志记录的服务器，日志没有标记为已恢复");
  }
  void aJournalRestoresOnlyOntoItsServer() {
    QFETCH(QStringList, otherFixtures);
    QFETCH(bool, toServer);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    const QStringList named{QStringLiteral("--server-name"), QStringLiteral("BOOKS")};
    QTemporaryDir dir;
    StandinProcess a({QStringLiteral("demo.sql")}, named);
    QVERIFY2(a.started(), qPrintable(a.error()));
    const QStringList original = snapshot(a, kDatabase);
    const QString file = dir.filePath(QStringLiteral("run.journal"));
    const CliResult run = cli(a, {QStringLiteral("run"), QStringLiteral("-d"), kDatabase, QStringLiteral("-n"),
                                  QStringLiteral("1"), QStringLiteral("--backup"), file, QStringLiteral("--yes")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
    const QStringList afterRun = snapshot(a, kDatabase);
    std::unique_ptr<StandinProcess> b;
    QStringList args{QStringLiteral("restore"), QStringLiteral("--backup"), file, QStringLiteral("--yes")};
    if (!otherFixtures.isEmpty()) {
      b = std::make_unique<StandinProcess>(otherFixtures, named);
      QVERIFY2(b->started(), qPrintable(b->error()));
      args << QStringLiteral("-S") << b->server();
    }
    if (toServer) args << QStringLiteral("--to-server");
    const StandinProcess &target = b ? *b : a;
    const QStringList targetBefore = snapshot(target, kDatabase);
    const CliResult r = cli(args, a.password());
    QVERIFY2(r.exitCode == exitCode, qPrintable(r.out + r.err));
    QVERIFY2(r.out.contains(says) || r.err.contains(says), qPrintable(r.out + r.err));
    if (exitCode != 0) {
      QVERIFY2(
          r.err.contains(a.server()) && r.err.contains(b->server()) && r.err.contains(QStringLiteral("--to-server")),
          qPrintable(r.err));
      QCOMPARE(snapshot(target, kDatabase), targetBefore);
      QCOMPARE(snapshot(a, kDatabase), afterRun);
      // Its own server still takes it back.
      const CliResult back = restore(a, file);
      QVERIFY2(back.exitCode == 0, qPrintable(back.out + back.err));
      QCOMPARE(snapshot(a, kDatabase), original);
    } else if (!b) {
      QCOMPARE(snapshot(a, kDatabase), original);
    } else {
      const CliResult back = restore(a, file);
      QVERIFY2(back.exitCode == 0 && back.out.contains(QStringLiteral("已恢复 1 期")), qPrintable(back.out + back.err));
      QCOMPARE(snapshot(a, kDatabase), original);
    }
  }
};

QTEST_GUILESS_MAIN(TestRestoreSettle)
#include "test_restore_settle.moc"
