// Cancels through the real ODBC driver: a query time-out makes FreeTDS send
// ATTENTION and wait for its acknowledgement. Whatever the statement was
// doing (waiting on another session's lock, or in WAITFOR), executed
// directly or prepared, with the driver's own transactions or without, the
// session answers the next request with that request's own answer, again
// and again, and keeps its transaction as SQL Server does.
#include <QDateTime>
#include <QTest>

#include "standin/odbc_connection.h"
#include "support/standin_process.h"

namespace {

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
    QString reached =
        c.run(QStringLiteral("waitfor time '%1'; select convert(varchar(8), getdate(), 108)").arg(target), 10);
    QVERIFY2(reached >= target, qPrintable(reached + QStringLiteral(" before ") + target));
  }
};

QTEST_GUILESS_MAIN(TestCancel)
#include "test_cancel.moc"
