// Cancels through the real ODBC driver: a query time-out makes FreeTDS send
// ATTENTION and wait for its acknowledgement. Whatever the statement was
// doing (waiting on another session's lock, or in WAITFOR), executed
// directly or prepared, with the driver's own transactions or without, the
// session answers the next request with that request's own answer, again
// and again, and keeps its transaction as SQL Server does.
#include <sql.h>
#include <sqlext.h>

#include <QDateTime>
#include <QTest>

#include "support/standin_process.h"

namespace {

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
  }
  ~OdbcConnection() {
    if (open_) SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  bool open() const { return open_; }
  void setAutocommit(bool on) {
    SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
  }
  bool endTransaction(bool commit) { return SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc_, commit ? SQL_COMMIT : SQL_ROLLBACK)); }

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
        out = ind == SQL_NULL_DATA ? QStringLiteral("NULL") : QString::fromUtf16(reinterpret_cast<const char16_t *>(cell));
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return out;
  }

 private:
  SQLHENV env_ = nullptr;
  SQLHDBC dbc_ = nullptr;
  bool open_ = false;
};

const QString kTimedOut = QStringLiteral("error HYT00");

}  // namespace

class TestCancel : public QObject {
  Q_OBJECT
  std::unique_ptr<StandinProcess> server_;

 private slots:
  void initTestCase() {
    server_ = std::make_unique<StandinProcess>();
    QVERIFY2(server_->started(), qPrintable(server_->error()));
    OdbcConnection c(server_->connectionString());
    QVERIFY(c.open());
    QCOMPARE(c.run(QStringLiteral("create table held (id int, v int); insert into held values (1, 10); select 1")),
             QStringLiteral("1"));
  }

  // Three lock waits in a row end at the client's time-out; the writer's
  // lock and transaction stay; once the writer rolls back, the waiter's
  // update goes through. With autocommit off the driver ends each
  // transaction itself (a transaction-manager request) between the waits.
  void lockWaitsEndAtTheTimeOut_data() {
    QTest::addColumn<bool>("prepared");
    QTest::addColumn<bool>("autocommit");
    QTest::newRow("direct, autocommit") << false << true;
    QTest::newRow("prepared, autocommit") << true << true;
    QTest::newRow("direct, driver's transactions") << false << false;
    QTest::newRow("prepared, driver's transactions") << true << false;
  }
  void lockWaitsEndAtTheTimeOut() {
    QFETCH(bool, prepared);
    QFETCH(bool, autocommit);
    OdbcConnection writer(server_->connectionString()), waiter(server_->connectionString());
    QVERIFY(writer.open() && waiter.open());
    QCOMPARE(writer.run(QStringLiteral("begin tran; update held set v = 11; select @@trancount")), QStringLiteral("1"));
    waiter.setAutocommit(autocommit);
    const QString update = QStringLiteral("update held set v = 12");
    for (int attempt = 1; attempt <= 3; attempt++) {
      QCOMPARE(waiter.run(update, 1, prepared), kTimedOut);
      if (!autocommit) QVERIFY(waiter.endTransaction(false));
      QCOMPARE(waiter.run(QStringLiteral("select 40 + %1").arg(attempt)), QString::number(40 + attempt));
    }
    QCOMPARE(writer.run(QStringLiteral("select cast(@@trancount as varchar) + '/' + cast(v as varchar) from held")),
             QStringLiteral("1/11"));
    QCOMPARE(writer.run(QStringLiteral("rollback; select v from held")), QStringLiteral("10"));
    QCOMPARE(waiter.run(update, 5, prepared), QString());
    if (!autocommit) QVERIFY(waiter.endTransaction(true));
    QCOMPARE(writer.run(QStringLiteral("select v from held; update held set v = 10")), QStringLiteral("12"));
  }

  // A time-out inside the session's own transaction leaves it open (what it
  // did stays, as do its locks) unless XACT_ABORT is on, which rolls it back.
  void aTimeOutKeepsTheTransactionUnlessXactAbort_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("prepared");
    QTest::addColumn<QString>("after");  // @@TRANCOUNT and the rows of #mine after the time-out
    QTest::newRow("direct") << QStringLiteral("off") << false << QStringLiteral("1/1");
    QTest::newRow("prepared") << QStringLiteral("off") << true << QStringLiteral("1/1");
    QTest::newRow("direct, XACT_ABORT") << QStringLiteral("on") << false << QStringLiteral("0/0");
    QTest::newRow("prepared, XACT_ABORT") << QStringLiteral("on") << true << QStringLiteral("0/0");
  }
  void aTimeOutKeepsTheTransactionUnlessXactAbort() {
    QFETCH(QString, option);
    QFETCH(bool, prepared);
    QFETCH(QString, after);
    OdbcConnection c(server_->connectionString());
    QVERIFY(c.open());
    QCOMPARE(c.run(QStringLiteral("set xact_abort %1; create table #mine (a int); begin tran; "
                                  "insert into #mine values (1); select @@trancount")
                       .arg(option)),
             QStringLiteral("1"));
    QCOMPARE(c.run(QStringLiteral("waitfor delay '00:00:30'"), 1, prepared), kTimedOut);
    QCOMPARE(c.run(QStringLiteral("select cast(@@trancount as varchar) + '/' + cast(count(*) as varchar) from #mine")),
             after);
    QCOMPARE(c.run(QStringLiteral("waitfor delay '00:00:30'"), 1, prepared), kTimedOut);
    QCOMPARE(c.run(QStringLiteral("if @@trancount > 0 rollback; select @@trancount")), QStringLiteral("0"));
  }

  // WAITFOR TIME ends at the time of day it names (the server's clock has
  // reached it when the next statement runs), not a day later.
  void waitforTimeEndsAtThatTime() {
    QDateTime at = QDateTime::currentDateTime().addMSecs(1500);
    if (at.date() != QDate::currentDate()) QSKIP("too close to midnight");
    OdbcConnection c(server_->connectionString());
    QVERIFY(c.open());
    QString target = at.time().toString(QStringLiteral("HH:mm:ss"));
    QString reached = c.run(QStringLiteral("waitfor time '%1'; select convert(varchar(8), getdate(), 108)").arg(target), 10);
    QVERIFY2(reached >= target, qPrintable(reached + QStringLiteral(" before ") + target));
  }
};

QTEST_GUILESS_MAIN(TestCancel)
#include "test_cancel.moc"
