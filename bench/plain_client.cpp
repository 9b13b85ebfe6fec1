/*
 * Copies a query result from an ODBC data source into a SQLite file and back, using only raw ODBC
 * and SQLite calls. Both directions describe the server's columns the same way and pick a C type
 * and byte width per column with chooseCType. Each column gets arrays of kRows values and kRows
 * indicators, which ODBC reads or fills directly. plainJournal fetches into those arrays and
 * copies each row through one prepared INSERT in one SQLite transaction; plainRestore reads the
 * file back into them and sends them as parameter arrays in one server transaction. Odbc and
 * Sqlite free their handles when the function exits, including by exception.
 */
#include "plain_client.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Rows per fetch array and per parameter array; each column buffer is width * 256 bytes, e.g. a
// size-20 wide-text column takes 42 * 256 = 10,752 bytes.
constexpr SQLULEN kRows = 256;

// One result column: the server's description, the C type and per-value width chosen for it, and
// column-wise value and length-or-null arrays shared with the driver.
struct Column {
  SQLSMALLINT sqlType = 0, digits = 0, cType = 0;
  SQLULEN size = 0;
  SQLLEN width = 0;
  std::vector<char> data;
  std::vector<SQLLEN> ind;
};

// Only the first diagnostic record is read, and only its message text reaches the exception.
[[noreturn]] void odbcFail(SQLSMALLINT type, SQLHANDLE h, const char *what) {
  SQLCHAR state[6] = {0}, text[1024] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  SQLGetDiagRecA(type, h, 1, state, &native, text, sizeof text, &len);
  throw std::runtime_error(std::string(what) + ": " + reinterpret_cast<char *>(text));
}

// SQL_SUCCESS_WITH_INFO passes as success; SQL_NO_DATA and errors throw.
void check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h, const char *what) {
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) odbcFail(type, h, what);
}

// SQLITE_DONE and SQLITE_ROW are accepted so the same check serves sqlite3_step as well as prepare
// and exec.
void sqliteCheck(int rc, sqlite3 *db, const char *what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

// An environment, a connection and a statement, freed in reverse.
struct Odbc {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT st = SQL_NULL_HSTMT;
  explicit Odbc(const QString &connectionString) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    // ODBC needs the version attribute on the environment before a connection handle is allocated
    // from it.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    std::u16string cs = connectionString.toStdU16String();
    // The length is given in UTF-16 units, so the string needs no terminator; SQL_DRIVER_NOPROMPT
    // makes an incomplete connection string fail instead of prompting.
    check(SQLDriverConnectW(dbc, nullptr, (SQLWCHAR *)cs.data(), (SQLSMALLINT)cs.size(), nullptr, 0, nullptr,
                            SQL_DRIVER_NOPROMPT),
          SQL_HANDLE_DBC, dbc, "connect");
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  }
  // Freed in reverse of allocation: statement, disconnect, connection, environment.
  ~Odbc() {
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
};

// The C type and bound width of each column the floors use.
void chooseCType(Column &c) {
  // Integers and bits become 64-bit signed at 8 bytes; decimals become narrow text at 48 bytes so
  // their exact digits survive; anything else becomes wide text of two bytes per character plus a
  // terminator, e.g. size 20 gives (20 + 1) * 2 = 42.
  switch (c.sqlType) {
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_BIT:
      c.cType = SQL_C_SBIGINT;
      c.width = 8;
      break;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
      c.cType = SQL_C_CHAR;
      c.width = 48;
      break;
    case SQL_TYPE_TIMESTAMP:
      c.cType = SQL_C_TYPE_TIMESTAMP;
      c.width = sizeof(SQL_TIMESTAMP_STRUCT);
      break;
    default:
      c.cType = SQL_C_WCHAR;
      c.width = (SQLLEN)(c.size + 1) * 2;
  }
}

// Owns one SQLite connection; exec runs statements without a result callback and throws with the
// statement text as its label.
struct Sqlite {
  sqlite3 *db = nullptr;
  explicit Sqlite(const QString &file) {
    if (sqlite3_open(file.toUtf8().constData(), &db) != SQLITE_OK) throw std::runtime_error("sqlite open");
  }
  ~Sqlite() { sqlite3_close(db); }
  void exec(const char *sql) { sqliteCheck(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql); }
};

}  // namespace

long long plainJournal(const QString &connectionString, const QString &query, const QString &file) {
  Odbc o(connectionString);
  std::u16string q = query.toStdU16String();
  check(SQLExecDirectW(o.st, (SQLWCHAR *)q.data(), (SQLINTEGER)q.size()), SQL_HANDLE_STMT, o.st, "select");
  SQLSMALLINT n = 0;
  SQLNumResultCols(o.st, &n);
  std::vector<Column> cols((size_t)n);
  // Columns c0, c1, ... have no declared type, so each value keeps the storage class it was bound
  // with; three result columns give "pass INTEGER, c0, c1, c2" and marks "?,?,?,?".
  std::string defs = "CREATE TABLE rows (pass INTEGER", marks = "?";
  for (SQLSMALLINT i = 0; i < n; i++) {
    Column &c = cols[(size_t)i];
    SQLCHAR name[128];
    SQLSMALLINT len = 0, nullable = 0;
    SQLDescribeColA(o.st, i + 1, name, sizeof name, &len, &c.sqlType, &c.size, &c.digits, &nullable);
    chooseCType(c);
    c.data.resize((size_t)c.width * kRows);
    c.ind.resize(kRows);
    defs += ", c" + std::to_string(i);
    marks += ",?";
  }
  SQLULEN fetched = 0;
  // Each SQLFetch then fills up to 256 rows and stores how many in fetched, e.g. 1000 rows arrive
  // as 256, 256, 256, 232.
  SQLSetStmtAttr(o.st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)kRows, 0);
  SQLSetStmtAttr(o.st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  for (SQLSMALLINT i = 0; i < n; i++) {
    Column &c = cols[(size_t)i];
    // Bound only after every resize above, since resizing may move the storage whose addresses the
    // driver keeps.
    SQLBindCol(o.st, i + 1, c.cType, c.data.data(), c.width, c.ind.data());
  }
  Sqlite s(file);
  s.exec("PRAGMA journal_mode=WAL");
  s.exec("PRAGMA synchronous=FULL");
  s.exec((defs + ")").c_str());
  sqlite3_stmt *ins = nullptr;
  std::string insert = "INSERT INTO rows VALUES (" + marks + ")";
  sqliteCheck(sqlite3_prepare_v2(s.db, insert.c_str(), -1, &ins, nullptr), s.db, "prepare");
  // Declared after s, so the statement is finalized before the connection closes, also on an
  // exception.
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> insertOwner(ins, sqlite3_finalize);
  s.exec("BEGIN");
  long long count = 0;
  while (true) {
    SQLRETURN rc = SQLFetch(o.st);
    if (rc == SQL_NO_DATA) break;
    check(rc, SQL_HANDLE_STMT, o.st, "fetch");
    // Bounded by fetched, not kRows, because the last array may be partial.
    for (SQLULEN r = 0; r < fetched; r++, count++) {
      // Parameter 1 is the pass column, always 1; result column i is parameter i + 2.
      sqlite3_bind_int64(ins, 1, 1);
      for (SQLSMALLINT i = 0; i < n; i++) {
        const Column &c = cols[(size_t)i];
        // Value r lies at r * width, e.g. row 3 of a 42-byte column starts at byte 126.
        const char *cell = c.data.data() + r * (size_t)c.width;
        const SQLLEN len = c.ind[r];
        // The indicator holds the value's byte length, which is handed to SQLite; SQLITE_STATIC
        // holds because the step runs before the next fetch refills the buffers. Timestamps fall
        // to the blob case as the struct's bytes.
        if (len == SQL_NULL_DATA)
          sqlite3_bind_null(ins, i + 2);
        else if (c.cType == SQL_C_SBIGINT)
          sqlite3_bind_int64(ins, i + 2, *reinterpret_cast<const long long *>(cell));
        else if (c.cType == SQL_C_CHAR)
          sqlite3_bind_text(ins, i + 2, cell, (int)len, SQLITE_STATIC);
        else if (c.cType == SQL_C_WCHAR)
          sqlite3_bind_text16(ins, i + 2, cell, (int)len, SQLITE_STATIC);
        else
          sqlite3_bind_blob(ins, i + 2, cell, (int)len, SQLITE_STATIC);
      }
      sqliteCheck(sqlite3_step(ins), s.db, "insert");
      // Reset lets the same prepared statement take the next row; its bindings are overwritten
      // then.
      sqlite3_reset(ins);
    }
  }
  s.exec("COMMIT");
  return count;
}

// Reads the target's column types with a zero-row select, prepares an insert with one marker per
// column, binds the column arrays as parameters and fills them from the file.
long long plainRestore(const QString &connectionString, const QString &table, const QString &file) {
  Odbc o(connectionString);
  Sqlite s(file);
  sqlite3_stmt *sel = nullptr;
  sqliteCheck(sqlite3_prepare_v2(s.db, "SELECT * FROM rows", -1, &sel, nullptr), s.db, "select");
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> selectOwner(sel, sqlite3_finalize);
  // The column types from the server, as the rows were fetched.
  std::u16string probe = QStringLiteral("select top 0 * from %1").arg(table).toStdU16String();
  check(SQLExecDirectW(o.st, (SQLWCHAR *)probe.data(), (SQLINTEGER)probe.size()), SQL_HANDLE_STMT, o.st, "probe");
  SQLSMALLINT n = 0;
  SQLNumResultCols(o.st, &n);
  std::vector<Column> cols((size_t)n);
  QString insert = QStringLiteral("insert into %1 values (").arg(table);
  for (SQLSMALLINT i = 0; i < n; i++) {
    Column &c = cols[(size_t)i];
    SQLCHAR name[128];
    SQLSMALLINT len = 0, nullable = 0;
    SQLDescribeColA(o.st, i + 1, name, sizeof name, &len, &c.sqlType, &c.size, &c.digits, &nullable);
    chooseCType(c);
    c.data.resize((size_t)c.width * kRows);
    c.ind.resize(kRows);
    // Three columns build "insert into T values (?, ?, ?" before the closing parenthesis.
    insert += i ? QStringLiteral(", ?") : QStringLiteral("?");
  }
  // The probe's cursor must be closed before the handle runs another statement.
  SQLCloseCursor(o.st);
  std::u16string ins = (insert + QLatin1Char(')')).toStdU16String();
  SQLExecDirectW(o.st, (SQLWCHAR *)u"begin transaction", SQL_NTS);
  SQLCloseCursor(o.st);
  check(SQLPrepareW(o.st, (SQLWCHAR *)ins.data(), (SQLINTEGER)ins.size()), SQL_HANDLE_STMT, o.st, "prepare");
  SQLULEN processed = 0;
  // Column-wise layout matching the fetch: parameter i's value r is at data + r * width, its
  // length at ind[r].
  SQLSetStmtAttr(o.st, SQL_ATTR_PARAM_BIND_TYPE, (SQLPOINTER)SQL_PARAM_BIND_BY_COLUMN, 0);
  SQLSetStmtAttr(o.st, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
  for (SQLSMALLINT i = 0; i < n; i++) {
    Column &c = cols[(size_t)i];
    // Timestamps get column size 23, i.e. 19 characters plus a point and three fractional digits;
    // other columns reuse the described size and digits.
    check(
        SQLBindParameter(o.st, i + 1, SQL_PARAM_INPUT, c.cType, c.sqlType,
                         c.sqlType == SQL_TYPE_TIMESTAMP ? 23 : c.size, c.digits, c.data.data(), c.width, c.ind.data()),
        SQL_HANDLE_STMT, o.st, "bind");
  }
  long long count = 0;
  SQLULEN rows = 0;
  // One SQLExecute sends every pending row; an empty batch is skipped so the final call after an
  // exact multiple of 256 rows sends nothing.
  auto send = [&] {
    if (rows == 0) return;
    SQLSetStmtAttr(o.st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)rows, 0);
    SQLRETURN rc = SQLExecute(o.st);
    check(rc, SQL_HANDLE_STMT, o.st, "insert");
    // Drains further results of the array execution so the statement can execute again.
    while (SQLMoreResults(o.st) != SQL_NO_DATA) {
    }
    count += (long long)rows;
    rows = 0;
  };
  while (sqlite3_step(sel) == SQLITE_ROW) {
    for (SQLSMALLINT i = 0; i < n; i++) {
      Column &c = cols[(size_t)i];
      char *cell = c.data.data() + rows * (size_t)c.width;
      // Column 0 of the file is skipped here, so file column i + 1 fills server column i.
      const int at = i + 1;  // column 0 is the pass
      if (sqlite3_column_type(sel, at) == SQLITE_NULL) {
        c.ind[rows] = SQL_NULL_DATA;
      } else if (c.cType == SQL_C_SBIGINT) {
        *reinterpret_cast<long long *>(cell) = sqlite3_column_int64(sel, at);
        c.ind[rows] = 8;
      } else {
        // Wide text comes as UTF-16 with its byte length; decimals and timestamps as raw bytes.
        const void *v = c.cType == SQL_C_WCHAR ? sqlite3_column_text16(sel, at) : sqlite3_column_blob(sel, at);
        int len = c.cType == SQL_C_WCHAR ? sqlite3_column_bytes16(sel, at) : sqlite3_column_bytes(sel, at);
        memcpy(cell, v, (size_t)len);
        if (c.cType == SQL_C_CHAR) cell[len] = 0;
        c.ind[rows] = len;
      }
    }
    // E.g. 600 rows go as 256, 256, then 88 from the send after the loop.
    if (++rows == kRows) send();
  }
  send();
  // Closing and unbinding leaves the handle free to run the commit text.
  SQLFreeStmt(o.st, SQL_CLOSE);
  SQLFreeStmt(o.st, SQL_RESET_PARAMS);
  check(SQLExecDirectW(o.st, (SQLWCHAR *)u"commit transaction", SQL_NTS), SQL_HANDLE_STMT, o.st, "commit");
  return count;
}
