// Runs the stand-in's conformance cases: T-SQL text in, rows or an error out,
// through the real ODBC driver. Each file under conformance/ starts its own
// stand-in; its first lines may name options with "# options: ...".
#include <sql.h>
#include <sqlext.h>

#include <QDir>
#include <QFile>
#include <QTest>
#include <map>
#include <memory>

#include "platform/connectionstring.h"
#include "platform/dbconnection.h"
#include "support/standin_process.h"

struct Case {
  QString file, name, kind, sql, expected;  // kind: ok, error, query
  QString errorText;
  int line = 0;
};

static std::vector<Case> loadCases(const QString &path, QStringList &options) {
  QFile f(path);
  f.open(QIODevice::ReadOnly);
  QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
  std::vector<Case> cases;
  for (int i = 0; i < lines.size(); i++) {
    QString l = lines[i];
    if (l.startsWith(QLatin1String("# options:"))) options = l.mid(10).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (!(l.startsWith(QLatin1String("statement ")) || l.startsWith(QLatin1String("query")))) continue;
    Case c;
    c.file = QFileInfo(path).fileName();
    c.line = i + 1;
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
    c.name = QStringLiteral("%1:%2").arg(c.file).arg(c.line);
    cases.push_back(c);
  }
  return cases;
}

class TestConformance : public QObject {
  Q_OBJECT
  std::map<QString, std::unique_ptr<StandinProcess>> servers_;
  std::map<QString, std::unique_ptr<adodb::Connection>> connections_;

 private slots:
  void cases_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("errorText");
    QDir dir(QStringLiteral(CONFORMANCE_DIR));
    for (const QString &name : dir.entryList({QStringLiteral("*.test")}, QDir::Files, QDir::Name)) {
      QStringList options;
      for (const Case &c : loadCases(dir.filePath(name), options)) {
        QTest::newRow(qPrintable(c.name)) << dir.filePath(name) << c.kind << c.sql << c.expected << c.errorText;
      }
    }
  }

  void cases() {
    QFETCH(QString, file);
    QFETCH(QString, kind);
    QFETCH(QString, sql);
    QFETCH(QString, expected);
    QFETCH(QString, errorText);
    if (!servers_.count(file)) {
      QStringList options;
      loadCases(file, options);
      servers_[file] = std::make_unique<StandinProcess>(QStringList{}, options);
      QVERIFY2(servers_[file]->started(), qPrintable(servers_[file]->error()));
      auto conn = std::make_unique<adodb::Connection>();
      conn->ConnectionString = servers_[file]->connectionString();
      conn->Open();
      connections_[file] = std::move(conn);
    }
    adodb::Connection &conn = *connections_[file];
    if (kind == QLatin1String("ok")) {
      try {
        conn.Execute(sql);
      } catch (const platform::Error &e) {
        QFAIL(qPrintable(QStringLiteral("unexpected error: ") + e.Description()));
      }
    } else if (kind == QLatin1String("error")) {
      try {
        conn.Execute(sql);
        QFAIL("no error raised");
      } catch (const platform::Error &e) {
        QVERIFY2(e.Description().contains(QStringLiteral("(native %1)").arg(expected)), qPrintable(e.Description()));
        if (!errorText.isEmpty()) QVERIFY2(e.Description().contains(errorText), qPrintable(e.Description()));
      }
    } else {
      std::shared_ptr<adodb::Recordset> rs;
      try {
        rs = conn.Execute(sql);
      } catch (const platform::Error &e) {
        QFAIL(qPrintable(QStringLiteral("unexpected error: ") + e.Description()));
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
      QCOMPARE(rows.join(QLatin1Char('\n')), expected);
    }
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
    StandinProcess server({}, {});
    QVERIFY2(server.started(), qPrintable(server.error()));
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT st = nullptr;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    QByteArray cs = connstring::forDriver(server.connectionString(), false).toUtf8();
    SQLRETURN rc =
        SQLDriverConnect(dbc, nullptr, (SQLCHAR *)cs.data(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    QVERIFY(SQL_SUCCEEDED(rc));
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    const char *setup =
        "CREATE TABLE dsc (id int IDENTITY(1,1), acct char(4) NOT NULL, qty decimal(10,2) NULL, amt AS qty * 2); "
        "INSERT INTO dsc (acct, qty) VALUES ('A', 1)";
    QVERIFY(SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR *)setup, SQL_NTS)));
    while (SQLMoreResults(st) == SQL_SUCCESS) {
    }
    SQLFreeStmt(st, SQL_CLOSE);
    QByteArray q = query.toUtf8();
    QVERIFY(SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR *)q.data(), SQL_NTS)));
    SQLSMALLINT n = 0;
    SQLNumResultCols(st, &n);
    QStringList got;
    for (SQLUSMALLINT c = 1; c <= (SQLUSMALLINT)n; c++) {
      SQLLEN nullable = -1, unique = -1;
      SQLColAttribute(st, c, SQL_DESC_NULLABLE, nullptr, 0, nullptr, &nullable);
      SQLColAttribute(st, c, SQL_DESC_AUTO_UNIQUE_VALUE, nullptr, 0, nullptr, &unique);
      got << QStringLiteral("%1 %2").arg(nullable == SQL_NULLABLE ? 1 : 0).arg(unique ? 1 : 0);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    QCOMPARE(got.join(QLatin1Char('|')), expected);
  }

  void cleanupTestCase() {
    connections_.clear();
    servers_.clear();
  }
};

QTEST_GUILESS_MAIN(TestConformance)
#include "test_conformance.moc"
