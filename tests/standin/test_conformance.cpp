// Runs the stand-in's conformance cases: T-SQL text in, rows or an error out,
// through the real ODBC driver. Each file under conformance/ starts its own
// stand-in; its first lines may name options with "# options: ...".
//
// Several sessions: a line "connection NAME [DATABASE]" makes the cases
// below it run on the connection NAME, logged in (to DATABASE, else master)
// at its first case; the cases before any such line run on the connection
// "main". "disconnect NAME" closes it. A case whose head starts with
// "blocked" must still be waiting for its answer a moment after it was sent;
// it goes on waiting while other connections run their cases, and its
// outcome is checked when its own connection is used again (or closed).
// "statement timeout": the case runs with a one-second query time-out and
// must end by it (the driver's HYT00, after its ATTENTION was answered).
#include <sql.h>
#include <sqlext.h>

#include <QDir>
#include <QFile>
#include <QTest>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>

#include "platform/adodb/dbconnection.h"
#include "platform/connstring/connectionstring.h"
#include "support/standin_process.h"

struct Case {
  QString file, name, kind, sql, expected;  // kind: ok, error, timeout, query, disconnect
  QString errorText;
  QString connection = QStringLiteral("main"), database;
  bool blocked = false;
  int line = 0;
};

static std::vector<Case> loadCases(const QString &path, QStringList &options) {
  QFile f(path);
  f.open(QIODevice::ReadOnly);
  QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
  std::vector<Case> cases;
  QString connection = QStringLiteral("main");
  std::map<QString, QString> databases;  // connection -> the database it logs in to
  for (int i = 0; i < lines.size(); i++) {
    QString l = lines[i];
    if (l.startsWith(QLatin1String("# options:"))) options = l.mid(10).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QStringList words = l.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.value(0) == QLatin1String("connection") && words.size() >= 2) {
      connection = words[1];
      if (words.size() >= 3) databases[connection] = words[2];
      continue;
    }
    Case c;
    c.file = QFileInfo(path).fileName();
    c.line = i + 1;
    c.name = QStringLiteral("%1:%2").arg(c.file).arg(c.line);
    if (words.value(0) == QLatin1String("disconnect") && words.size() == 2) {
      c.kind = QStringLiteral("disconnect");
      c.connection = words[1];
      cases.push_back(c);
      continue;
    }
    c.connection = connection;
    c.database = databases[connection];
    if (l.startsWith(QLatin1String("blocked "))) {
      c.blocked = true;
      l = l.mid(8);
    }
    if (!(l.startsWith(QLatin1String("statement ")) || l.startsWith(QLatin1String("query")))) continue;
    QStringList head = l.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    c.kind = head[0] == QLatin1String("query") ? QStringLiteral("query") : head.value(1);
    if (c.kind == QLatin1String("error")) {
      c.expected = head.value(2);
      c.errorText = head.mid(3).join(QLatin1Char(' '));
    }
    QStringList sql, rows;
    bool inRows = false;
    for (i++; i < lines.size() && !lines[i].isEmpty(); i++) {
      if (lines[i] == QLatin1String("----"))
        inRows = true;
      else if (inRows)
        rows << lines[i];
      else
        sql << lines[i];
    }
    c.sql = sql.join(QStringLiteral("\r\n"));
    if (c.kind == QLatin1String("query")) c.expected = rows.join(QLatin1Char('\n'));
    cases.push_back(c);
  }
  return cases;
}

// Runs one case on `conn`; empty when it came out as the case expects, else
// what went wrong.
static QString outcome(adodb::Connection &conn, const QString &kind, const QString &sql, const QString &expected,
                       const QString &errorText) {
  if (kind == QLatin1String("ok")) {
    try {
      conn.Execute(sql);
    } catch (const platform::Error &e) {
      return QStringLiteral("unexpected error: ") + e.Description();
    }
    return {};
  }
  if (kind == QLatin1String("timeout")) {
    int before = conn.CommandTimeout;
    conn.CommandTimeout = 1;
    QString r = QStringLiteral("no time-out");
    try {
      conn.Execute(sql);
    } catch (const platform::Error &e) {
      r = e.Description().contains(QLatin1String("[HYT00]")) ? QString() : e.Description();
    }
    conn.CommandTimeout = before;
    return r;
  }
  if (kind == QLatin1String("error")) {
    try {
      conn.Execute(sql);
    } catch (const platform::Error &e) {
      if (!e.Description().contains(QStringLiteral("(native %1)").arg(expected))) return e.Description();
      if (!errorText.isEmpty() && !e.Description().contains(errorText)) return e.Description();
      return {};
    }
    return QStringLiteral("no error raised");
  }
  std::shared_ptr<adodb::Recordset> rs;
  try {
    rs = conn.Execute(sql);
  } catch (const platform::Error &e) {
    return QStringLiteral("unexpected error: ") + e.Description();
  }
  QStringList rows;
  while (!rs->Eof()) {
    QStringList cells;
    for (short i = 0; i < rs->FieldCount(); i++) {
      QVariant v = rs->Fields(i).Value();
      cells << (v.isNull() ? QStringLiteral("NULL") : v.toString());
    }
    rows << cells.join(QLatin1Char('|'));
    rs->MoveNext();
  }
  QString got = rows.join(QLatin1Char('\n'));
  if (got == expected) return {};
  return QStringLiteral("expected\n%1\ngot\n%2").arg(expected, got);
}

// Runs `query` on a new stand-in, after a table dsc (identity id, char(4)
// acct NOT NULL, decimal(10,2) qty, computed amt) with one row, and gives
// `attribute` of each result column, read through the ODBC driver.
static QStringList describe(const QString &query, const std::function<QString(SQLHSTMT, SQLUSMALLINT)> &attribute) {
  StandinProcess server({}, {});
  if (!server.started()) return {server.error()};
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  SQLHSTMT st = nullptr;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  QByteArray cs = connstring::forDriver(server.connectionString(), false).toUtf8();
  QStringList got;
  if (SQL_SUCCEEDED(
          SQLDriverConnect(dbc, nullptr, (SQLCHAR *)cs.data(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT))) {
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    const char *setup =
        "CREATE TABLE dsc (id int IDENTITY(1,1), acct char(4) NOT NULL, qty decimal(10,2) NULL, amt AS qty * 2); "
        "INSERT INTO dsc (acct, qty) VALUES ('A', 1)";
    SQLExecDirect(st, (SQLCHAR *)setup, SQL_NTS);
    while (SQLMoreResults(st) == SQL_SUCCESS) {
    }
    SQLFreeStmt(st, SQL_CLOSE);
    QByteArray q = query.toUtf8();
    if (SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR *)q.data(), SQL_NTS))) {
      SQLSMALLINT n = 0;
      SQLNumResultCols(st, &n);
      for (SQLUSMALLINT c = 1; c <= (SQLUSMALLINT)n; c++) got << attribute(st, c);
    } else {
      got << QStringLiteral("the query failed");
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLDisconnect(dbc);
  } else {
    got << QStringLiteral("no connection");
  }
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return got;
}

// A blocked case still waiting for its answer.
struct Pending {
  QString name;
  std::future<QString> result;
};

class TestConformance : public QObject {
  Q_OBJECT
  std::map<QString, std::unique_ptr<StandinProcess>> servers_;
  std::map<QString, std::unique_ptr<adodb::Connection>> connections_;  // by file and connection name
  std::map<QString, Pending> pending_;                                 // by file and connection name

  // The outcome of the blocked case on `key`, once it has its answer;
  // empty when there is none or it came out as expected.
  QString collect(const QString &key) {
    auto it = pending_.find(key);
    if (it == pending_.end()) return {};
    Pending p = std::move(it->second);
    pending_.erase(it);
    if (p.result.wait_for(std::chrono::seconds(40)) != std::future_status::ready)
      return p.name + QStringLiteral(": still waiting");
    QString r = p.result.get();
    return r.isEmpty() ? r : p.name + QStringLiteral(": ") + r;
  }

  adodb::Connection *connection(const QString &file, const QString &key, const QString &database) {
    if (!connections_.count(key)) {
      auto conn = std::make_unique<adodb::Connection>();
      conn->ConnectionString =
          servers_[file]->connectionString(database.isEmpty() ? QStringLiteral("master") : database);
      conn->ConnectionTimeout = 10;
      try {
        conn->Open();
      } catch (const platform::Error &e) {
        qWarning("%s", qPrintable(e.Description()));
        return nullptr;
      }
      connections_[key] = std::move(conn);
    }
    return connections_[key].get();
  }

 private slots:
  void cases_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("connection");
    QTest::addColumn<QString>("database");
    QTest::addColumn<bool>("blocked");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("errorText");
    QDir dir(QStringLiteral(CONFORMANCE_DIR));
    for (const QString &name : dir.entryList({QStringLiteral("*.test")}, QDir::Files, QDir::Name)) {
      QStringList options;
      for (const Case &c : loadCases(dir.filePath(name), options)) {
        QTest::newRow(qPrintable(c.name)) << dir.filePath(name) << c.connection << c.database << c.blocked << c.kind
                                          << c.sql << c.expected << c.errorText;
      }
    }
  }

  void cases() {
    QFETCH(QString, file);
    QFETCH(QString, connection);
    QFETCH(QString, database);
    QFETCH(bool, blocked);
    QFETCH(QString, kind);
    QFETCH(QString, sql);
    QFETCH(QString, expected);
    QFETCH(QString, errorText);
    if (!servers_.count(file)) {
      QStringList options;
      loadCases(file, options);
      servers_[file] = std::make_unique<StandinProcess>(QStringList{}, options);
      QVERIFY2(servers_[file]->started(), qPrintable(servers_[file]->error()));
    }
    QString key = file + QLatin1Char('\n') + connection;
    QString earlier = collect(key);
    QVERIFY2(earlier.isEmpty(), qPrintable(earlier));
    if (kind == QLatin1String("disconnect")) {
      QVERIFY2(connections_.erase(key), "no such connection");
      return;
    }
    adodb::Connection *conn = this->connection(file, key, database);
    QVERIFY2(conn, "cannot log in");
    if (blocked) {
      std::future<QString> result = std::async(std::launch::async, [conn, kind, sql, expected, errorText] {
        return outcome(*conn, kind, sql, expected, errorText);
      });
      if (result.wait_for(std::chrono::milliseconds(500)) == std::future_status::ready)
        QFAIL(qPrintable(QStringLiteral("answered without waiting: ") + result.get()));
      pending_[key] = {QString::fromUtf8(QTest::currentDataTag()), std::move(result)};
      return;
    }
    QString r = outcome(*conn, kind, sql, expected, errorText);
    QVERIFY2(r.isEmpty(), qPrintable(r));
  }

  // What the driver tells of a result's columns comes from the column
  // metadata: nullable as declared (a literal never NULL), identity as
  // SQL_DESC_AUTO_UNIQUE_VALUE.
  void columnDescriptors_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("expected");  // per column: nullable (0/1), auto-unique (0/1)
    QTest::newRow("table columns") << QStringLiteral("SELECT id, acct, qty, amt FROM dsc")
                                   << QStringLiteral("0 1|0 0|1 0|1 0");
    QTest::newRow("expressions and literals")
        << QStringLiteral("SELECT id + 0, 'x', 7, qty * 2 FROM dsc") << QStringLiteral("1 0|0 0|0 0|1 0");
    QTest::newRow("outer join") << QStringLiteral("SELECT b.id, b.acct FROM dsc a LEFT JOIN dsc b ON a.id = -b.id")
                                << QStringLiteral("1 1|1 0");
  }
  void columnDescriptors() {
    QFETCH(QString, query);
    QFETCH(QString, expected);
    QStringList got = describe(query, [](SQLHSTMT st, SQLUSMALLINT c) {
      SQLLEN nullable = -1, unique = -1;
      SQLColAttribute(st, c, SQL_DESC_NULLABLE, nullptr, 0, nullptr, &nullable);
      SQLColAttribute(st, c, SQL_DESC_AUTO_UNIQUE_VALUE, nullptr, 0, nullptr, &unique);
      return QStringLiteral("%1 %2").arg(nullable == SQL_NULLABLE ? 1 : 0).arg(unique ? 1 : 0);
    });
    QCOMPARE(got.join(QLatin1Char('|')), expected);
  }

  // The type of an expression as the driver reports it: SQL Server's type
  // name with the precision and scale, or the length, the rules give it;
  // the driver names smalldatetime "datetime" of 16 and smallmoney "money"
  // of 10 digits, as it does against SQL Server.
  void expressionTypes_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("expected");
    QTest::newRow("decimal arithmetic")
        << QStringLiteral("SELECT qty * 2, qty + qty, qty / 3, qty * qty, 1.50 * 2, qty % 7 FROM dsc")
        << QStringLiteral("decimal(21,2)|decimal(11,2)|decimal(21,13)|decimal(21,4)|decimal(14,2)|decimal(10,2)");
    QTest::newRow("precedence") << QStringLiteral("SELECT id + CAST(1 AS bigint), id * 1.5, id + 1, 2 * 2.0E0 FROM dsc")
                                << QStringLiteral("bigint(19,0)|decimal(13,1)|int(10,0)|float(53,0)");
    QTest::newRow("dates and times")
        << QStringLiteral(
               "SELECT CAST('2024-01-01' AS date), CAST('10:00' AS time(3)), CAST('2024-01-01' AS datetime2(6)), "
               "CAST('2024-01-01' AS datetimeoffset(2)), CAST('2024-01-01' AS smalldatetime), "
               "CAST('2024-01-01' AS datetime)")
        << QStringLiteral("date(10,0)|time(12,3)|datetime2(26,6)|datetimeoffset(29,2)|datetime(16,0)|datetime(23,3)");
    QTest::newRow("other types") << QStringLiteral(
                                        "SELECT CAST(1 AS smallmoney), CAST(1 AS real), CAST(1 AS float), "
                                        "CAST('6f9619ff-8b86-d011-b42d-00c04fc964ff' AS uniqueidentifier), "
                                        "CAST('x' AS text), CAST(N'x' AS ntext)")
                                 << QStringLiteral(
                                        "money(10,4)|real(24,0)|float(53,0)|uniqueidentifier(36,0)|"
                                        "text(2147483647,0)|ntext(1073741823,0)");
    QTest::newRow("concatenation") << QStringLiteral(
                                          "SELECT acct + 'xy', acct + N'中', 'ab' + 'c', acct + acct FROM dsc")
                                   << QStringLiteral("varchar(6)|nvarchar(5)|varchar(3)|varchar(8)");
  }
  void expressionTypes() {
    QFETCH(QString, query);
    QFETCH(QString, expected);
    QStringList got = describe(query, [](SQLHSTMT st, SQLUSMALLINT c) {
      SQLCHAR name[64] = {0};
      SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      SQLCHAR typeName[64] = {0};
      SQLDescribeCol(st, c, name, sizeof name, &nameLen, &type, &size, &digits, &nullable);
      SQLColAttribute(st, c, SQL_DESC_TYPE_NAME, typeName, sizeof typeName, nullptr, nullptr);
      QString t = QString::fromUtf8((const char *)typeName);
      bool text = type == SQL_VARCHAR || type == SQL_WVARCHAR || type == SQL_CHAR || type == SQL_WCHAR;
      return text ? QStringLiteral("%1(%2)").arg(t).arg(size)
                  : QStringLiteral("%1(%2,%3)").arg(t).arg(size).arg(digits);
    });
    QCOMPARE(got.join(QLatin1Char('|')), expected);
  }

  void cleanupTestCase() {
    QStringList failed;  // blocked cases that no later case collected
    while (!pending_.empty()) {
      QString r = collect(pending_.begin()->first);
      if (!r.isEmpty()) failed << r;
    }
    connections_.clear();
    servers_.clear();
    QVERIFY2(failed.isEmpty(), qPrintable(failed.join(QLatin1Char('\n'))));
    servers_.clear();
  }
};

QTEST_GUILESS_MAIN(TestConformance)
#include "test_conformance.moc"
