// Batches per second of the reverse-closing batch against an account set with
// 100,000 balance rows, through ODBC to the stand-in, side by side with the
// same work done by SQLite directly on the stand-in's own file (the floor):
// wall-clock rates, and the stand-in process's own CPU per batch against
// SQLite's. Then the cost of TLS: the same batch and a small query, on
// connections that log in in clear, with the login encrypted (the default),
// and with the whole session encrypted, all to one stand-in in the same
// run. Last, wide rows (wide_rows.h; alone with --wide-rows-only).
#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "accountset/sql.h"
#include "mainwindow/periodcount.h"
#include "platform/adodb/dbconnection.h"
#include "process_cpu.h"
#include "standin_files.h"
#include "support/standin_process.h"
#include "wide_rows.h"

namespace {

// 100,000 rows over icbal, icinvbal and Poinvbal; the module stands at its
// start period so that each batch scans everything and changes nothing.
QString fixture() {
  return QStringLiteral(
      "CREATE DATABASE bench\nGO\nUSE bench\nGO\n"
      "CREATE TABLE t_systemprofile (FCategory varchar(30), Fkey varchar(40), FValue varchar(255))\n"
      "INSERT INTO t_systemprofile VALUES "
      "('ic','CurrentYear','2024'),('ic','CurrentPeriod','6'),('ic','StartYear','2024'),('ic','StartPeriod','6')\n"
      "CREATE TABLE #n (n int)\n"
      "DECLARE @i int\nSET @i = 1\nWHILE @i <= 1000 BEGIN INSERT INTO #n VALUES (@i) SET @i = @i + 1 END\n"
      "CREATE TABLE #p (y int, p int)\n"
      "SET @i = 1\nWHILE @i <= 20 BEGIN INSERT INTO #p VALUES (2023 + (@i - 1) / 12, (@i - 1) % 12 + 1) SET @i = @i + "
      "1 END\n"
      "CREATE TABLE icbal (FYear int, FPeriod int, FItemID int, FQty decimal(18,4))\n"
      "CREATE TABLE icinvbal (FYear int, FPeriod int, FItemID int, FQty decimal(18,4))\n"
      "CREATE TABLE Poinvbal (FYear int, FPeriod int, FItemID int, FQty decimal(18,4))\n"
      "INSERT INTO icbal SELECT p.y, p.p, n.n, 1 FROM #p p CROSS JOIN #n n\n"
      "INSERT INTO icinvbal SELECT p.y, p.p, n.n, 1 FROM #p p CROSS JOIN #n n WHERE n.n <= 750\n"
      "INSERT INTO Poinvbal SELECT p.y, p.p, n.n, 1 FROM #p p CROSS JOIN #n n WHERE n.n <= 250\n"
      "GO\n");
}

// The same work done by SQLite directly, on the stand-in's own file of the
// bench database (write-ahead log, synchronous=NORMAL, as the stand-in
// keeps it): read the four settings, the IF's test, three guarded deletes,
// the guarded update. `preparedOnce` false: every statement prepared from
// its text in every batch, as text arriving for the first time is (SQLite
// keeps no plans between statements); true: prepared once and reset, the
// least any program can do.
// The guards are constant over bound parameters, here and in the stand-in's
// translation alike, so SQLite tests them once before any row on both
// sides: no delete steps through a table. `scanSteps` counts the rows the
// statements stepped through in full scans (only t_systemprofile's).
struct FloorRun {
  double wallMs = 0, cpuMs = 0;
  long long scanSteps = 0;
};

// The stand-in's column-length triggers name its function that reports a
// value too long; no row of this work reaches them (their WHEN and the
// guard are false), but SQLite must know the name to compile them.
void noTruncation(sqlite3_context *ctx, int, sqlite3_value **) {
  sqlite3_result_null(ctx);
}

class SqliteFloor {
 public:
  explicit SqliteFloor(sqlite3 *db) : db_(db) {
    sqlite3_create_function(db, "tsql_truncation", 5, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, noTruncation,
                            nullptr, nullptr);
  }
  ~SqliteFloor() {
    for (sqlite3_stmt *st : kept_) sqlite3_finalize(st);
  }
  FloorRun run(int batches, bool preparedOnce) {
    FloorRun r;
    QElapsedTimer t;
    t.start();
    double cpuAtStart = threadCpuMs();
    for (int b = 0; b < batches; b++) r.scanSteps += batch(preparedOnce);
    r.cpuMs = threadCpuMs() - cpuAtStart;
    r.wallMs = t.nsecsElapsed() / 1e6;
    return r;
  }

 private:
  enum { Read, DeleteIcbal, DeleteIcinvbal, DeletePoinvbal, UpdateYear, UpdatePeriodTo12, UpdatePeriod, Count };
  static const char *text(int which) {
    static const char *const texts[Count] = {
        "SELECT FValue FROM t_systemprofile WHERE Fkey LIKE ? AND FCategory LIKE 'ic'",
        "DELETE FROM icbal WHERE FPeriod >= ?1 AND FYear = ?2 AND (?2 <> ?3 OR ?1 <> ?4)",
        "DELETE FROM icinvbal WHERE FPeriod >= ?1 AND FYear = ?2 AND (?2 <> ?3 OR ?1 <> ?4)",
        "DELETE FROM Poinvbal WHERE FPeriod >= ?1 AND FYear = ?2 AND (?2 <> ?3 OR ?1 <> ?4)",
        "UPDATE t_systemprofile SET FValue = FValue - 1 WHERE Fkey LIKE 'CurrentYear' AND FCategory LIKE 'ic' AND "
        "(?2 <> ?3 OR ?1 <> ?4)",
        "UPDATE t_systemprofile SET FValue = 12 WHERE Fkey LIKE 'CurrentPeriod' AND FCategory LIKE 'ic' AND "
        "(?2 <> ?3 OR ?1 <> ?4)",
        "UPDATE t_systemprofile SET FValue = FValue - 1 WHERE Fkey LIKE 'CurrentPeriod' AND FCategory LIKE 'ic' AND "
        "(?2 <> ?3 OR ?1 <> ?4)"};
    return texts[which];
  }
  sqlite3_stmt *statement(int which, bool preparedOnce) {
    if (preparedOnce && kept_[which]) return kept_[which];
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db_, text(which), -1, &st, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "SQLite floor: %s\n", sqlite3_errmsg(db_));
      std::exit(1);
    }
    if (preparedOnce) kept_[which] = st;
    return st;
  }
  // Steps the statement to its end; the first column of its first row.
  int runStatement(int which, bool preparedOnce, long long &scanSteps, const int *bound, int count,
                   const char *key = nullptr) {
    sqlite3_stmt *st = statement(which, preparedOnce);
    if (key) sqlite3_bind_text(st, 1, key, -1, SQLITE_STATIC);
    for (int k = 0; k < count; k++) sqlite3_bind_int(st, k + 1, bound[k]);
    // every row, as the batch's subqueries read them (a second row would be error 512)
    int first = 0, rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW)
      if (rows++ == 0) first = sqlite3_column_int(st, 0);
    scanSteps += sqlite3_stmt_status(st, SQLITE_STMTSTATUS_FULLSCAN_STEP, 1);
    if (preparedOnce)
      sqlite3_reset(st);
    else
      sqlite3_finalize(st);
    return first;
  }
  long long batch(bool preparedOnce) {
    long long steps = 0;
    const char *keys[] = {"CurrentPeriod", "CurrentYear", "StartYear", "StartPeriod"};
    int v[4];
    for (int k = 0; k < 4; k++) v[k] = runStatement(Read, preparedOnce, steps, nullptr, 0, keys[k]);
    for (int which : {DeleteIcbal, DeleteIcinvbal, DeletePoinvbal}) runStatement(which, preparedOnce, steps, v, 4);
    if (v[0] == 1) {
      runStatement(UpdateYear, preparedOnce, steps, v, 4);
      runStatement(UpdatePeriodTo12, preparedOnce, steps, v, 4);
    } else {
      runStatement(UpdatePeriod, preparedOnce, steps, v, 4);
    }
    return steps;
  }
  sqlite3 *db_;
  sqlite3_stmt *kept_[Count] = {};
};

// One connection to the stand-in's bench database; `encryption` is FreeTDS's
// setting: "off" (clear), "request" (login only, against the default
// server) or "require" (the whole session).
std::unique_ptr<adodb::Connection> connectWith(const StandinProcess &server, const char *encryption) {
  auto c = std::make_unique<adodb::Connection>();
  c->ConnectionString =
      server.connectionString(QStringLiteral("bench")) + QStringLiteral(";Encryption=") + QLatin1String(encryption);
  c->Open();
  return c;
}

// Milliseconds for `count` executions of `sql` on `c`.
double timeBatches(adodb::Connection &c, const QString &sql, int count) {
  QElapsedTimer t;
  t.start();
  for (int i = 0; i < count; i++) c.Execute(sql);
  return t.nsecsElapsed() / 1e6;
}

// Clear, login-only and whole-session connections, timed in turns so that
// the machine's load falls on all three alike; prints rates and ratios.
void tlsCost(const StandinProcess &server, const QString &sql, const char *what, int count, int rounds) {
  const char *settings[3] = {"off", "request", "require"};
  std::unique_ptr<adodb::Connection> conns[3];
  double ms[3] = {0, 0, 0};
  for (int k = 0; k < 3; k++) {
    conns[k] = connectWith(server, settings[k]);
    conns[k]->Execute(sql);  // warm up
  }
  for (int r = 0; r < rounds; r++)
    for (int i = 0; i < 3; i++) {
      int k = (r + i) % 3;  // each goes first in turn
      ms[k] += timeBatches(*conns[k], sql, count);
    }
  int total = count * rounds;
  std::printf("%s, %d each\n", what, total);
  std::printf("  without TLS           : %8.1f batches/s\n", total * 1000.0 / ms[0]);
  std::printf("  TLS login only        : %8.1f batches/s   ratio (time) %5.2f\n", total * 1000.0 / ms[1],
              ms[1] / ms[0]);
  std::printf("  TLS whole session     : %8.1f batches/s   ratio (time) %5.2f\n", total * 1000.0 / ms[2],
              ms[2] / ms[0]);
}

// The reverse-closing batch through ODBC against SQLite's floor, timed in
// turns (`rounds` of batches / rounds each) so that the machine's load
// falls on all alike; prints the figures and answers false when one of
// them is no measurement.
bool benchBatch(const StandinProcess &server, pid_t serverPid, sqlite3 *file, int batches) {
  adodb::Connection c;
  c.ConnectionString = server.connectionString(QStringLiteral("bench"));
  c.Open();
  QString batch = accountset::sql::reverseClosingBatch();
  SqliteFloor floor(file);
  c.Execute(batch);  // warm up all three
  floor.run(1, false);
  floor.run(1, true);
  const int rounds = 5, perRound = std::max(1, batches / rounds), total = perRound * rounds;
  double wallMs = 0, serverCpuMs = 0, clientCpuMs = 0;
  FloorRun adHoc, once;
  for (int r = 0; r < rounds; r++) {
    QElapsedTimer t;
    t.start();
    double serverAtStart = processCpuMs(serverPid), clientAtStart = threadCpuMs();
    for (int i = 0; i < perRound; i++) c.Execute(batch);
    wallMs += t.nsecsElapsed() / 1e6;
    serverCpuMs += processCpuMs(serverPid) - serverAtStart;
    clientCpuMs += threadCpuMs() - clientAtStart;
    for (bool preparedOnce : {false, true}) {
      FloorRun f = floor.run(perRound, preparedOnce);
      FloorRun &sum = preparedOnce ? once : adHoc;
      sum.wallMs += f.wallMs;
      sum.cpuMs += f.cpuMs;
      sum.scanSteps += f.scanSteps;
    }
  }
  auto perBatchUs = [&](double ms) { return ms * 1000.0 / total; };
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  // The same work: the stand-in keeps its compiled statements, so the
  // floor is SQLite running statements it prepared once.
  std::printf("reverse-closing batch, 100,000 balance rows, %d batches in %d rounds\n", total, rounds);
  std::printf("  against SQLite running the same statements, each prepared once:\n");
  std::printf(
      "  the stand-in's own CPU : %7.1f us/batch   SQLite's CPU %7.1f us/batch   ratio %5.2f   (goal: 2 at most)\n",
      perBatchUs(serverCpuMs), perBatchUs(once.cpuMs), ratio(serverCpuMs, once.cpuMs));
  std::printf(
      "  through ODBC, wall     : %7.1f batches/s  SQLite, wall %7.1f batches/s  ratio %5.2f   (goal: 2 at most)\n",
      total * 1000.0 / wallMs, total * 1000.0 / once.wallMs, ratio(wallMs, once.wallMs));
  std::printf("  the client's own CPU   : %7.1f us/batch   (application, driver manager and driver)\n",
              perBatchUs(clientCpuMs));
  std::printf("  against SQLite preparing every statement from its text in every batch:\n");
  std::printf("  SQLite's CPU %7.1f us/batch, wall %7.1f batches/s; ratios: CPU %5.2f, wall %5.2f\n",
              perBatchUs(adHoc.cpuMs), total * 1000.0 / adHoc.wallMs, ratio(serverCpuMs, adHoc.cpuMs),
              ratio(wallMs, adHoc.wallMs));
  std::printf("  rows SQLite stepped through in full scans: %.1f a batch (t_systemprofile's; no delete reads a row)\n",
              (double)adHoc.scanSteps / total);
  bool measured = wallMs > 0 && serverCpuMs > 0 && clientCpuMs > 0 && adHoc.wallMs > 0 && adHoc.cpuMs > 0 &&
                  once.wallMs > 0 && once.cpuMs > 0;
  if (!measured) std::fprintf(stderr, "reverse-closing batch: a time of 0, no measurement\n");
  return measured;
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "--wide-rows-only") return benchWideRows() ? 0 : 1;
  // batches to time: 1000 unless given (more steadies the figure on a busy machine)
  const int batches = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  QTemporaryDir dir;
  QString data = dir.filePath(QStringLiteral("data"));
  QDir().mkpath(data);
  QString init = dir.filePath(QStringLiteral("bench.sql"));
  QFile f(init);
  f.open(QIODevice::WriteOnly);
  f.write(fixture().toUtf8());
  f.close();
  StandinProcess server({}, {QStringLiteral("--data"), data, QStringLiteral("--init"), init});
  if (!server.started()) {
    std::fprintf(stderr, "%s\n", qPrintable(server.error()));
    return 1;
  }
  pid_t pid = childWithArgument(data);
  QString file = fileWithTable(data, "icbal", "FYear");
  sqlite3 *db = file.isEmpty() ? nullptr : openWithCollation(file);
  if (!pid || !db) {
    std::fprintf(stderr, "reverse-closing batch: %s\n", !pid ? "no stand-in process" : "no file with icbal");
    return 1;
  }
  sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
  bool measured = benchBatch(server, pid, db, batches);
  sqlite3_close(db);
  if (!measured) return 1;
  QString batch = accountset::sql::reverseClosingBatch();
  tlsCost(server, batch, "reverse-closing batch with TLS", std::max(1, batches / 20), 9);
  tlsCost(server, QStringLiteral("SELECT TOP 200 FItemID, FQty FROM icbal"), "200-row query with TLS",
          std::max(10, batches / 10), 9);
  return benchWideRows() ? 0 : 1;
}
