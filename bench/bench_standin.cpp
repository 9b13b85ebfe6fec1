// Batches per second of the reverse-closing batch against an account set with
// 100,000 balance rows, through ODBC to the stand-in, side by side with the
// same work done on SQLite directly (the floor). Then the cost of TLS: the
// same batch and a small query, on connections that log in in clear, with
// the login encrypted (the default), and with the whole session encrypted,
// all to one stand-in in the same run. Last, wide rows (wide_rows.h; alone
// with --wide-rows-only).
#include <sqlite3.h>

#include <QCoreApplication>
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

// The same work written for SQLite: read the four settings, three deletes,
// the guarded update.
double sqliteFloor(int batches) {
  sqlite3 *db;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(
      db,
      "CREATE TABLE t_systemprofile (FCategory TEXT, Fkey TEXT, FValue TEXT);"
      "INSERT INTO t_systemprofile VALUES "
      "('ic','CurrentYear','2024'),('ic','CurrentPeriod','6'),('ic','StartYear','2024'),('ic','StartPeriod','6');"
      "CREATE TABLE icbal (FYear INT, FPeriod INT, FItemID INT, FQty NUMERIC);"
      "CREATE TABLE icinvbal (FYear INT, FPeriod INT, FItemID INT, FQty NUMERIC);"
      "CREATE TABLE Poinvbal (FYear INT, FPeriod INT, FItemID INT, FQty NUMERIC);"
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 1000),"
      " p(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM p WHERE i < 20)"
      " INSERT INTO icbal SELECT 2023 + (i - 1) / 12, (i - 1) % 12 + 1, x, 1 FROM p, n;"
      "INSERT INTO icinvbal SELECT FYear, FPeriod, FItemID, FQty FROM icbal WHERE FItemID <= 750;"
      "INSERT INTO Poinvbal SELECT FYear, FPeriod, FItemID, FQty FROM icbal WHERE FItemID <= 250;",
      nullptr, nullptr, nullptr);
  const char *read = "SELECT FValue FROM t_systemprofile WHERE Fkey LIKE ? AND FCategory LIKE 'ic'";
  const char *deletes[] = {"DELETE FROM icbal WHERE FPeriod >= ?1 AND FYear = ?2 AND (?2 <> ?3 OR ?1 <> ?4)",
                           "DELETE FROM icinvbal WHERE FPeriod >= ?1 AND FYear = ?2 AND (?2 <> ?3 OR ?1 <> ?4)",
                           "DELETE FROM Poinvbal WHERE FPeriod >= ?1 AND FYear = ?2 AND (?2 <> ?3 OR ?1 <> ?4)",
                           "UPDATE t_systemprofile SET FValue = FValue - 1 WHERE Fkey LIKE 'CurrentPeriod' AND "
                           "FCategory LIKE 'ic' AND (?2 <> ?3 OR ?1 <> ?4)"};
  QElapsedTimer t;
  t.start();
  for (int b = 0; b < batches; b++) {
    int v[4];
    const char *keys[] = {"CurrentPeriod", "CurrentYear", "StartYear", "StartPeriod"};
    for (int k = 0; k < 4; k++) {
      sqlite3_stmt *st;
      sqlite3_prepare_v2(db, read, -1, &st, nullptr);
      sqlite3_bind_text(st, 1, keys[k], -1, SQLITE_STATIC);
      v[k] = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : 0;
      sqlite3_finalize(st);
    }
    for (const char *sql : deletes) {
      sqlite3_stmt *st;
      sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
      for (int k = 0; k < 4; k++) sqlite3_bind_int(st, k + 1, v[k]);
      sqlite3_step(st);
      sqlite3_finalize(st);
    }
  }
  double ms = t.nsecsElapsed() / 1e6;
  sqlite3_close(db);
  return ms;
}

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

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "--wide-rows-only") return benchWideRows() ? 0 : 1;
  // batches to time: 50 unless given (more steadies the figure on a busy machine)
  const int batches = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  QTemporaryDir dir;
  QString init = dir.filePath(QStringLiteral("bench.sql"));
  QFile f(init);
  f.open(QIODevice::WriteOnly);
  f.write(fixture().toUtf8());
  f.close();
  StandinProcess server({}, {QStringLiteral("--init"), init});
  if (!server.started()) {
    std::fprintf(stderr, "%s\n", qPrintable(server.error()));
    return 1;
  }
  adodb::Connection c;
  c.ConnectionString = server.connectionString(QStringLiteral("bench"));
  c.Open();
  QString batch = accountset::sql::reverseClosingBatch();
  c.Execute(batch);  // warm up
  QElapsedTimer t;
  t.start();
  for (int i = 0; i < batches; i++) c.Execute(batch);
  double standin = t.nsecsElapsed() / 1e6;
  double floor = sqliteFloor(batches);
  std::printf("reverse-closing batch, 100,000 balance rows, %d batches\n", batches);
  std::printf("  stand-in through ODBC : %8.1f batches/s\n", batches * 1000.0 / standin);
  std::printf("  SQLite directly       : %8.1f batches/s\n", batches * 1000.0 / floor);
  std::printf("  ratio (time)          : %8.2f\n", standin / floor);
  tlsCost(server, batch, "reverse-closing batch with TLS", std::max(1, batches / 3), 9);
  tlsCost(server, QStringLiteral("SELECT TOP 200 FItemID, FQty FROM icbal"), "200-row query with TLS",
          std::max(10, batches * 2), 9);
  return benchWideRows() ? 0 : 1;
}
