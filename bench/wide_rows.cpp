#include "wide_rows.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "process_cpu.h"
#include "standin_files.h"
#include "support/standin_process.h"

namespace {

const char *kWhere = " WHERE FPeriod >= 12 AND FYear = 2024";

// The table and its 100,000 rows, as T-SQL batches for --init.
QString fixture() {
  QStringList cols = {
      QStringLiteral("FYear int"),          QStringLiteral("FPeriod int"),          QStringLiteral("FItemID int"),
      QStringLiteral("FStockID int"),       QStringLiteral("FBatchNo varchar(50)"), QStringLiteral("FDate datetime"),
      QStringLiteral("FNote varchar(100)"), QStringLiteral("FUnitID int"),          QStringLiteral("FFlag int"),
      QStringLiteral("FCode varchar(20)")};
  QStringList values = {QStringLiteral("2024"),
                        QStringLiteral("12"),
                        QStringLiteral("n.n"),
                        QStringLiteral("m.m"),
                        QStringLiteral("'B' + CAST(n.n AS varchar(10))"),
                        QStringLiteral("'2024-12-31'"),
                        QStringLiteral("'closing balance'"),
                        QStringLiteral("1"),
                        QStringLiteral("0"),
                        QStringLiteral("'C' + CAST(m.m AS varchar(10))")};
  for (int i = 0; i < 22; i++) {
    cols << QStringLiteral("FV%1 decimal(28,10)").arg(i, 2, 10, QLatin1Char('0'));
    values << QStringLiteral("n.n * 1.2500000000 + %1").arg(i);
  }
  return QStringLiteral(
             "CREATE DATABASE wide\nGO\nUSE wide\nGO\n"
             "CREATE TABLE #n (n int)\nDECLARE @i int\nSET @i = 1\n"
             "WHILE @i <= 1000 BEGIN INSERT INTO #n VALUES (@i) SET @i = @i + 1 END\n"
             "CREATE TABLE #m (m int)\nSET @i = 1\n"
             "WHILE @i <= 100 BEGIN INSERT INTO #m VALUES (@i) SET @i = @i + 1 END\n"
             "CREATE TABLE wbal (%1)\n"
             "INSERT INTO wbal SELECT %2 FROM #n n CROSS JOIN #m m\nGO\n")
      .arg(cols.join(QStringLiteral(", ")), values.join(QStringLiteral(", ")));
}

// What one statement cost: wall-clock time, the CPU of the process that
// reads the rows (the client, or SQLite itself) and, through the driver,
// the stand-in process's CPU for it; `rows` read or changed (-1: failed).
struct Cost {
  double wallMs = 0;
  double readerCpuMs = 0;
  double serverCpuMs = 0;
  long rows = -1;
  Cost &operator+=(const Cost &o) {
    wallMs += o.wallMs;
    readerCpuMs += o.readerCpuMs;
    serverCpuMs += o.serverCpuMs;
    rows = o.rows;
    return *this;
  }
};

// A result column bound in its own C type, as a client that uses the
// values binds it: integers as SQL_C_SBIGINT, datetimes as
// SQL_C_TYPE_TIMESTAMP, floats as SQL_C_DOUBLE, anything else as text.
// Decimals too: this driver fills SQL_C_NUMERIC at scale 0 whatever scale
// the application row descriptor gives, so a client that wants their
// exact value reads their text.
struct BoundColumn {
  SQLSMALLINT sqlType = 0;
  std::vector<char> buffer;
  SQLLEN indicator = 0;
};

bool bindNatively(SQLHSTMT st, SQLUSMALLINT c, BoundColumn &b) {
  SQLCHAR name[128];
  SQLSMALLINT nameLength = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  if (!SQL_SUCCEEDED(SQLDescribeCol(st, c, name, sizeof name, &nameLength, &b.sqlType, &size, &digits, &nullable)))
    return false;
  switch (b.sqlType) {
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIGINT:
      b.buffer.resize(sizeof(SQLBIGINT));
      return SQL_SUCCEEDED(SQLBindCol(st, c, SQL_C_SBIGINT, b.buffer.data(), 0, &b.indicator));
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_REAL:
      b.buffer.resize(sizeof(double));
      return SQL_SUCCEEDED(SQLBindCol(st, c, SQL_C_DOUBLE, b.buffer.data(), 0, &b.indicator));
    case SQL_TYPE_TIMESTAMP:
      b.buffer.resize(sizeof(SQL_TIMESTAMP_STRUCT));
      return SQL_SUCCEEDED(SQLBindCol(st, c, SQL_C_TYPE_TIMESTAMP, b.buffer.data(), 0, &b.indicator));
    default:
      b.buffer.resize(std::min<SQLULEN>(size, 8000) + 1);
      return SQL_SUCCEEDED(SQLBindCol(st, c, SQL_C_CHAR, b.buffer.data(), (SQLLEN)b.buffer.size(), &b.indicator));
  }
}

// A decimal's text as its unscaled value at `scale`; -1 for other text.
long long unscaledText(const char *text, int scale) {
  long long v = 0;
  int fraction = -1;
  for (const char *p = text; *p; p++) {
    if (*p == '.' && fraction < 0) {
      fraction = 0;
      continue;
    }
    if (*p < '0' || *p > '9') return -1;
    v = v * 10 + (*p - '0');
    if (fraction >= 0) fraction++;
  }
  return fraction == scale ? v : -1;
}

// Whether a fetched row holds what the fixture put there: FV00 (column 11)
// is FItemID * 1.25 at scale 10. A bench whose driver delivered other
// values would be timing something else.
bool rowIsRight(const std::vector<BoundColumn> &cols) {
  if (cols.size() < 11 || cols[2].sqlType != SQL_INTEGER ||
      (cols[10].sqlType != SQL_NUMERIC && cols[10].sqlType != SQL_DECIMAL))
    return false;
  SQLBIGINT item;
  std::memcpy(&item, cols[2].buffer.data(), sizeof item);
  return unscaledText(cols[10].buffer.data(), 10) == item * 12500000000LL;
}

// Fetches every row of the statement's result into its columns bound
// natively; the rows read, or -1 when binding failed or a row was wrong.
long fetchAll(SQLHSTMT st, SQLSMALLINT count) {
  std::vector<BoundColumn> cols((size_t)count);
  for (SQLUSMALLINT c = 1; c <= (SQLUSMALLINT)count; c++)
    if (!bindNatively(st, c, cols[c - 1])) return -1;
  long rows = 0;
  while (SQL_SUCCEEDED(SQLFetch(st))) {
    if (!rowIsRight(cols)) return -1;
    rows++;
  }
  return rows;
}

// Runs `sql` through the driver on a connection of its own and reads every
// row; `server` is the stand-in's process, whose CPU for the statement is
// counted, as is the CPU this thread (the client: the application, the
// driver manager and the driver) spends on it.
Cost odbcRun(const QString &connectionString, const char *sql, pid_t server) {
  SQLHENV env;
  SQLHDBC dbc;
  SQLHSTMT st;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  QByteArray cs = connectionString.toUtf8();
  Cost cost;
  if (SQL_SUCCEEDED(
          SQLDriverConnect(dbc, nullptr, (SQLCHAR *)cs.data(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT))) {
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    QElapsedTimer t;
    t.start();
    double clientAtStart = threadCpuMs(), serverAtStart = processCpuMs(server);
    if (SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR *)sql, SQL_NTS))) {
      SQLSMALLINT cols = 0;
      SQLNumResultCols(st, &cols);
      SQLLEN changed = -1;
      if (cols > 0)
        cost.rows = fetchAll(st, cols);
      else if (SQL_SUCCEEDED(SQLRowCount(st, &changed)))
        cost.rows = (long)changed;
    }
    cost.wallMs = t.nsecsElapsed() / 1e6;
    cost.readerCpuMs = threadCpuMs() - clientAtStart;
    cost.serverCpuMs = processCpuMs(server) - serverAtStart;
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLDisconnect(dbc);
  }
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return cost;
}

// One value of the current row, in the form SQLite holds it.
void readValue(sqlite3_stmt *st, int c) {
  switch (sqlite3_column_type(st, c)) {
    case SQLITE_INTEGER:
      sqlite3_column_int64(st, c);
      return;
    case SQLITE_FLOAT:
      sqlite3_column_double(st, c);
      return;
    case SQLITE_NULL:
      return;
    default:
      sqlite3_column_text(st, c);
      sqlite3_column_bytes(st, c);
  }
}

// SQLite runs `sql` on the file itself and reads every value of every row
// in the form it holds it (integers as integers, text as text), or makes
// the change: its wall-clock time and this thread's CPU for it.
Cost sqliteRun(const QString &file, const char *sql) {
  sqlite3 *db = openWithCollation(file);
  Cost cost;
  if (!db) return cost;
  QElapsedTimer t;
  t.start();
  double cpuAtStart = threadCpuMs();
  sqlite3_stmt *st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
    int cols = sqlite3_column_count(st);
    long rows = 0;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      for (int c = 0; c < cols; c++) readValue(st, c);
      rows++;
    }
    if (rc == SQLITE_DONE) cost.rows = cols == 0 ? sqlite3_changes(db) : rows;
  }
  sqlite3_finalize(st);
  cost.wallMs = t.nsecsElapsed() / 1e6;
  cost.readerCpuMs = threadCpuMs() - cpuAtStart;
  sqlite3_close(db);
  return cost;
}

// A copy of the file, for SQLite to delete from while the stand-in's stays.
bool copyDatabase(const QString &from, const QString &to) {
  sqlite3 *db = openWithCollation(from);
  char *error = nullptr;
  bool ok =
      db && sqlite3_exec(db, ("VACUUM INTO '" + to.toStdString() + "'").c_str(), nullptr, nullptr, &error) == SQLITE_OK;
  if (error) std::fprintf(stderr, "wide rows: %s\n", error);
  sqlite3_free(error);
  sqlite3_close(db);
  return ok;
}

double ratio(double a, double b) {
  return b > 0 ? a / b : 0.0;
}

// Prints the figures of one statement; false when one of them is no
// measurement (a time or CPU of 0 makes every ratio meaningless).
bool printCosts(const char *what, const Cost &standin, const Cost &sqlite) {
  std::printf("%s, %ld rows\n", what, standin.rows);
  std::printf("  the stand-in's own CPU : %8.1f ms   SQLite's CPU  %8.1f ms   ratio %5.2f   (goal: 2 at most)\n",
              standin.serverCpuMs, sqlite.readerCpuMs, ratio(standin.serverCpuMs, sqlite.readerCpuMs));
  std::printf("  through ODBC, wall     : %8.1f ms   SQLite, wall  %8.1f ms   ratio %5.2f\n", standin.wallMs,
              sqlite.wallMs, ratio(standin.wallMs, sqlite.wallMs));
  // what any server's client spends on these rows, beside the server's share
  std::printf("  the client's own CPU   : %8.1f ms   (driver manager and driver)    ratio %5.3f\n", standin.readerCpuMs,
              ratio(standin.readerCpuMs, sqlite.readerCpuMs));
  bool measured = standin.serverCpuMs > 0 && standin.wallMs > 0 && standin.readerCpuMs > 0 && sqlite.readerCpuMs > 0 &&
                  sqlite.wallMs > 0;
  if (!measured) std::fprintf(stderr, "wide rows: %s: a time of 0, no measurement\n", what);
  return measured;
}

}  // namespace

bool benchWideRows() {
  QTemporaryDir dir;
  QString data = dir.filePath(QStringLiteral("data"));
  QDir().mkpath(data);
  QString init = dir.filePath(QStringLiteral("wide.sql"));
  QFile f(init);
  f.open(QIODevice::WriteOnly);
  f.write(fixture().toUtf8());
  f.close();
  StandinProcess server({}, {QStringLiteral("--data"), data, QStringLiteral("--init"), init});
  QString file = server.started() ? fileWithTable(data, "wbal", "FYear") : QString();
  pid_t pid = server.started() ? childWithArgument(data) : 0;
  if (file.isEmpty() || pid == 0) {
    std::fprintf(stderr, "wide rows: %s\n",
                 !server.started() ? qPrintable(server.error())
                 : file.isEmpty()  ? "no table"
                                   : "no stand-in process");
    return false;
  }
  QString cs = server.connectionString(QStringLiteral("wide"));
  std::string select = std::string("SELECT * FROM wbal") + kWhere;
  odbcRun(cs, select.c_str(), pid);  // warm up both
  sqliteRun(file, select.c_str());
  Cost standin, sqlite;
  for (int round = 0; round < 3; round++) {  // in turns, so that the machine's load falls on both alike
    standin += odbcRun(cs, select.c_str(), pid);
    sqlite += sqliteRun(file, select.c_str());
  }
  if (standin.rows != 100000 || sqlite.rows != 100000) {
    std::fprintf(stderr, "wide rows: read %ld through ODBC (-1: a wrong value), %ld from SQLite\n", standin.rows,
                 sqlite.rows);
    return false;
  }
  if (!printCosts("SELECT * of a 32-column balance table (3 runs)", standin, sqlite)) return false;
  QString copy = dir.filePath(QStringLiteral("copy.sqlite"));
  if (!copyDatabase(file, copy)) {
    std::fprintf(stderr, "wide rows: cannot copy %s\n", qPrintable(file));
    return false;
  }
  std::string remove = std::string("DELETE FROM wbal") + kWhere;
  sqlite = sqliteRun(copy, remove.c_str());
  standin = odbcRun(cs, remove.c_str(), pid);
  if (standin.rows != 100000 || sqlite.rows != 100000) {
    std::fprintf(stderr, "wide rows: deleted %ld through ODBC, %ld from SQLite\n", standin.rows, sqlite.rows);
    return false;
  }
  return printCosts("DELETE of them", standin, sqlite);
}
