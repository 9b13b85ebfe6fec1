// One ODBC connection through the real driver, for the stand-in's tests
// that need several sessions, time-outs or the driver's own transactions.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

// One ODBC connection to the stand-in; every handle freed at the end.
class OdbcConnection {
 public:
  explicit OdbcConnection(const QString &connectionString) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    open_ = SQL_SUCCEEDED(SQLDriverConnectW(dbc_, nullptr, (SQLWCHAR *)connectionString.utf16(),
                                            (SQLSMALLINT)connectionString.size(), nullptr, 0, nullptr,
                                            SQL_DRIVER_NOPROMPT));
    if (!open_) connectError_ = diagnostics(SQL_HANDLE_DBC, dbc_);
  }
  ~OdbcConnection() {
    if (open_) SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  bool open() const { return open_; }
  // The connection's handle, for statements of a test's own.
  SQLHDBC handle() const { return dbc_; }
  // Why the connection could not be made: "(native N) text" per diagnostic.
  const QString &connectError() const { return connectError_; }
  void setAutocommit(bool on) {
    SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
  }
  bool endTransaction(bool commit) {
    return SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc_, commit ? SQL_COMMIT : SQL_ROLLBACK));
  }

  // Runs `sql` (prepared first when `prepared`) with a time limit of
  // `timeout` seconds (0: none). Returns the SQLSTATE of the first
  // diagnostic when it fails, else the first column of the first row of
  // the first result with columns, as text ("" when there is none).
  QString run(const QString &sql, int timeout = 0, bool prepared = false) {
    SQLHSTMT st = nullptr;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &st);
    if (timeout > 0) SQLSetStmtAttr(st, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)(intptr_t)timeout, 0);
    SQLRETURN rc;
    if (prepared) {
      rc = SQLPrepareW(st, (SQLWCHAR *)sql.utf16(), SQL_NTS);
      if (SQL_SUCCEEDED(rc)) rc = SQLExecute(st);
    } else {
      rc = SQLExecDirectW(st, (SQLWCHAR *)sql.utf16(), SQL_NTS);
    }
    QString out;
    if (rc == SQL_ERROR) {
      SQLWCHAR state[6] = {0}, text[512];
      SQLINTEGER native = 0;
      SQLSMALLINT len = 0;
      SQLGetDiagRecW(SQL_HANDLE_STMT, st, 1, state, &native, text, 512, &len);
      out = QStringLiteral("error ") + QString::fromUtf16(reinterpret_cast<const char16_t *>(state), 5);
    } else {
      SQLSMALLINT cols = 0;
      SQLNumResultCols(st, &cols);
      while (cols == 0 && SQL_SUCCEEDED(SQLMoreResults(st))) SQLNumResultCols(st, &cols);
      SQLWCHAR cell[128] = {0};
      SQLLEN ind = 0;
      if (cols > 0 && SQL_SUCCEEDED(SQLFetch(st)) &&
          SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_WCHAR, cell, sizeof cell, &ind)))
        out = ind == SQL_NULL_DATA ? QStringLiteral("NULL")
                                   : QString::fromUtf16(reinterpret_cast<const char16_t *>(cell));
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return out;
  }

  // Prepares `sql` and returns how many result columns the driver says it
  // has before any execution; -1 when the prepare fails.
  int prepareAndCountColumns(const QString &sql) {
    SQLHSTMT st = nullptr;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &st);
    SQLINTEGER param = 1;
    SQLSMALLINT cols = -1;
    if (SQL_SUCCEEDED(SQLPrepareW(st, (SQLWCHAR *)sql.utf16(), SQL_NTS))) {
      if (sql.contains(QLatin1Char('?')))
        SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &param, 0, nullptr);
      if (!SQL_SUCCEEDED(SQLNumResultCols(st, &cols))) cols = -1;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return cols;
  }

  // Fetches up to 3 rows of the first column of `sql` at once, as text into
  // buffers of `bufferBytes`; returns "with info STATE: " (or "success: ")
  // and per row its whole length and what the buffer got.
  QString fetchRowArray(const QString &sql, int bufferBytes) {
    SQLHSTMT st = nullptr;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &st);
    SQLULEN fetched = 0;
    SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)3, 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    QByteArray buffers(3 * bufferBytes, '\0');
    SQLLEN lengths[3] = {0, 0, 0};
    QString out = QStringLiteral("the query failed");
    if (SQL_SUCCEEDED(SQLExecDirectW(st, (SQLWCHAR *)sql.utf16(), SQL_NTS))) {
      SQLBindCol(st, 1, SQL_C_CHAR, buffers.data(), bufferBytes, lengths);
      SQLRETURN rc = SQLFetch(st);
      SQLWCHAR state[6] = {0}, text[256];
      SQLINTEGER native = 0;
      SQLSMALLINT len = 0;
      if (rc == SQL_SUCCESS_WITH_INFO) SQLGetDiagRecW(SQL_HANDLE_STMT, st, 1, state, &native, text, 256, &len);
      out = rc == SQL_SUCCESS_WITH_INFO
                ? QStringLiteral("with info %1: ").arg(QString::fromUtf16(reinterpret_cast<const char16_t *>(state), 5))
            : rc == SQL_SUCCESS ? QStringLiteral("success: ")
                                : QStringLiteral("fetch %1: ").arg(rc);
      QStringList rows;
      for (SQLULEN i = 0; i < fetched && i < 3; i++)
        rows << QStringLiteral("%1 %2").arg(lengths[i]).arg(QString::fromUtf8(buffers.constData() + i * bufferBytes));
      out += rows.join(QStringLiteral(", "));
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return out;
  }

 private:
  static QString diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    QString all;
    SQLWCHAR state[6] = {0}, text[1024];
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    for (SQLSMALLINT i = 1; SQL_SUCCEEDED(SQLGetDiagRecW(type, handle, i, state, &native, text, 1024, &len)); i++)
      all += QStringLiteral("(native %1) %2\n")
                 .arg(native)
                 .arg(QString::fromUtf16(reinterpret_cast<const char16_t *>(text), len));
    return all;
  }
  QString connectError_;
  SQLHENV env_ = nullptr;
  SQLHDBC dbc_ = nullptr;
  bool open_ = false;
};
