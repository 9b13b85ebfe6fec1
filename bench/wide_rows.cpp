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
#include <ctime>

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

// CPU milliseconds this thread has used so far.
double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Milliseconds to run `sql` through the driver and read every value of
// every row as text (what a client that shows the rows does); `rows` gets
// their number, `driverCpu` adds the CPU time the driver took for it in
// this process (the client's share, which the stand-in cannot lessen).
double odbcMs(const QString &connectionString, const char *sql, long &rows, double *driverCpu = nullptr) {
  SQLHENV env;
  SQLHDBC dbc;
  SQLHSTMT st;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  QByteArray cs = connectionString.toUtf8();
  rows = -1;
  double ms = 0;
  if (SQL_SUCCEEDED(
          SQLDriverConnect(dbc, nullptr, (SQLCHAR *)cs.data(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT))) {
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    QElapsedTimer t;
    t.start();
    double cpuAtStart = threadCpuMs();
    if (SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR *)sql, SQL_NTS))) {
      SQLSMALLINT cols = 0;
      SQLNumResultCols(st, &cols);
      char cell[128];
      SQLLEN ind;
      rows = 0;
      while (cols > 0 && SQL_SUCCEEDED(SQLFetch(st))) {
        for (SQLUSMALLINT c = 1; c <= (SQLUSMALLINT)cols; c++) SQLGetData(st, c, SQL_C_CHAR, cell, sizeof cell, &ind);
        rows++;
      }
      if (cols == 0) SQLRowCount(st, (SQLLEN *)&rows);
    }
    ms = t.nsecsElapsed() / 1e6;
    if (driverCpu) *driverCpu += threadCpuMs() - cpuAtStart;
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLDisconnect(dbc);
  }
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return ms;
}

// The stand-in's file that holds table wbal, in its --data folder.
QString fileWithTable(const QString &dataDir) {
  for (const QString &name : QDir(dataDir).entryList({QStringLiteral("db*.sqlite")}, QDir::Files)) {
    QString path = dataDir + QLatin1Char('/') + name;
    sqlite3 *db = nullptr;
    bool has = false;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
      has = sqlite3_table_column_metadata(db, nullptr, "wbal", "FYear", nullptr, nullptr, nullptr, nullptr, nullptr) ==
            SQLITE_OK;
    sqlite3_close(db);
    if (has) return path;
  }
  return QString();
}

sqlite3 *openWithCollation(const QString &file);

// Milliseconds for SQLite to run `sql` on the file and read every value of
// every row as text (or to run a change); `rows` gets the rows read or changed.
double sqliteMs(const QString &file, const char *sql, long &rows) {
  sqlite3 *db = openWithCollation(file);
  rows = -1;
  if (!db) return 0;
  QElapsedTimer t;
  t.start();
  sqlite3_stmt *st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
    int cols = sqlite3_column_count(st);
    rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int c = 0; c < cols; c++) sqlite3_column_text(st, c);
      rows++;
    }
    if (cols == 0) rows = sqlite3_changes(db);
  }
  sqlite3_finalize(st);
  double ms = t.nsecsElapsed() / 1e6;
  sqlite3_close(db);
  return ms;
}

// The stand-in's collation name, as byte order: SQLite needs one to copy
// or change a file whose text columns name it (no text is compared here).
int byteOrder(void *, int n1, const void *a, int n2, const void *b) {
  int c = std::memcmp(a, b, (size_t)std::min(n1, n2));
  return c != 0 ? c : n1 - n2;
}

sqlite3 *openWithCollation(const QString &file) {
  sqlite3 *db = nullptr;
  if (sqlite3_open(file.toUtf8().constData(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_create_collation(db, "TSQL", SQLITE_UTF8, nullptr, byteOrder);
  return db;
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

void printLine(const char *what, long rows, double standin, double sqlite, double driverCpu) {
  std::printf("%s, %ld rows\n", what, rows);
  std::printf("  stand-in through ODBC : %8.0f ms\n", standin);
  std::printf("  SQLite directly       : %8.0f ms\n", sqlite);
  std::printf("  ratio (time)          : %8.2f\n", sqlite > 0 ? standin / sqlite : 0.0);
  // what any server's client would spend: the floor of the line above
  std::printf("  the driver's own CPU  : %8.0f ms   against SQLite %5.2f\n", driverCpu,
              sqlite > 0 ? driverCpu / sqlite : 0.0);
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
  QString file = server.started() ? fileWithTable(data) : QString();
  if (file.isEmpty()) {
    std::fprintf(stderr, "wide rows: %s\n", server.started() ? "no table" : qPrintable(server.error()));
    return false;
  }
  QString cs = server.connectionString(QStringLiteral("wide"));
  std::string select = std::string("SELECT * FROM wbal") + kWhere;
  long standinRows = 0, sqliteRows = 0;
  odbcMs(cs, select.c_str(), standinRows);  // warm up both
  sqliteMs(file, select.c_str(), sqliteRows);
  double standin = 0, sqlite = 0, driverCpu = 0;
  for (int round = 0; round < 3; round++) {
    standin += odbcMs(cs, select.c_str(), standinRows, &driverCpu);
    sqlite += sqliteMs(file, select.c_str(), sqliteRows);
  }
  if (standinRows != 100000 || sqliteRows != 100000) {
    std::fprintf(stderr, "wide rows: read %ld through ODBC, %ld from SQLite\n", standinRows, sqliteRows);
    return false;
  }
  printLine("SELECT * of a 32-column balance table (3 runs)", standinRows, standin, sqlite, driverCpu);
  QString copy = dir.filePath(QStringLiteral("copy.sqlite"));
  if (!copyDatabase(file, copy)) {
    std::fprintf(stderr, "wide rows: cannot copy %s\n", qPrintable(file));
    return false;
  }
  std::string remove = std::string("DELETE FROM wbal") + kWhere;
  sqlite = sqliteMs(copy, remove.c_str(), sqliteRows);
  driverCpu = 0;
  standin = odbcMs(cs, remove.c_str(), standinRows, &driverCpu);
  if (standinRows != 100000 || sqliteRows != 100000) {
    std::fprintf(stderr, "wide rows: deleted %ld through ODBC, %ld from SQLite\n", standinRows, sqliteRows);
    return false;
  }
  printLine("DELETE of them", standinRows, standin, sqlite, driverCpu);
  return true;
}
