// What one session sees of another's open transaction, through the real
// ODBC driver, as under SQL Server's default isolation (READ COMMITTED with
// READ_COMMITTED_SNAPSHOT off, as a new database has it): a reader of rows
// that a transaction inserted, updated or deleted waits until it commits or
// rolls back, then reads the committed rows; SET LOCK_TIMEOUT ends the wait
// with error 1222, a query time-out (ATTENTION) ends it at once; the
// transaction sees its own rows; NOLOCK, READUNCOMMITTED and READ
// UNCOMMITTED read them before the commit, without waiting.
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>
#include <atomic>
#include <future>
#include <thread>

#include "standin/odbc_connection.h"
#include "standin/wire.h"
#include "support/standin_process.h"

namespace {

using namespace std::chrono_literals;

// How long a waiting reader must still be waiting.
constexpr auto kStillWaiting = 300ms;
// How long a reader may take once nothing holds it up.
constexpr auto kAnswers = 10s;

const QString kDatabase = QStringLiteral("isolation");
const QString kAllRows = QStringLiteral("select id, v from acct order by id");
const QStringList kRowsAtStart = {QStringLiteral("1|10"), QStringLiteral("2|20")};

// How the writer sends its change.
enum class Sent { Direct, Prepared, ParameterArray };

// A change the writer makes in its transaction, and a query of the rows
// it changes: what the query gives before the change (and after its
// rollback), and after it (to the writer in its transaction, to everyone
// after the commit).
struct Change {
  const char *name;
  QString sql;
  Sent sent;
  QString query;
  QStringList before, changed;
};

const std::vector<Change> &changes() {
  static const QStringList three = kRowsAtStart + QStringList{QStringLiteral("3|30")};
  static const std::vector<Change> all = {
      {"an insert", QStringLiteral("insert into acct values (3, 30)"), Sent::Direct, kAllRows, kRowsAtStart, three},
      {"an update",
       QStringLiteral("update acct set v = 11 where id = 1"),
       Sent::Direct,
       kAllRows,
       kRowsAtStart,
       {QStringLiteral("1|11"), QStringLiteral("2|20")}},
      {"a delete",
       QStringLiteral("delete from acct where id = 2"),
       Sent::Direct,
       kAllRows,
       kRowsAtStart,
       {QStringLiteral("1|10")}},
      {"a prepared insert", QStringLiteral("insert into acct values (3, 30)"), Sent::Prepared, kAllRows, kRowsAtStart,
       three},
      {"inserts in a parameter array (as restore sends rows)", QStringLiteral("insert into acct (id, v) values (?, ?)"),
       Sent::ParameterArray, kAllRows, kRowsAtStart, three + QStringList{QStringLiteral("4|40")}},
      {"an update, a sum read",
       QStringLiteral("update acct set v = v + 5"),
       Sent::Direct,
       QStringLiteral("select sum(v) from acct"),
       {QStringLiteral("30")},
       {QStringLiteral("40")}},
      {"a delete, the rows counted",
       QStringLiteral("delete from acct where id = 1"),
       Sent::Direct,
       QStringLiteral("select count(*) from acct"),
       {QStringLiteral("2")},
       {QStringLiteral("1")}},
      {"an insert, the rows copied to a temporary table and read there",
       QStringLiteral("insert into acct values (3, 30)"), Sent::Direct,
       QStringLiteral("select id, v into #copy from acct; select id, v from #copy order by id; drop table #copy"),
       kRowsAtStart, three},
      {"an insert, read joined with a table not changed",
       QStringLiteral("insert into acct values (3, 30)"),
       Sent::Direct,
       QStringLiteral("select a.id, o.v from other o join acct a on a.id >= o.id order by a.id"),
       {QStringLiteral("1|100"), QStringLiteral("2|100")},
       {QStringLiteral("1|100"), QStringLiteral("2|100"), QStringLiteral("3|100")}},
  };
  return all;
}

// Runs the prepared `sql`, two ? of int, once with an array of the rows
// (id, id * 10) for each of `ids`, as restore sends its rows. The
// diagnostic when it fails, else "".
QString insertArray(OdbcConnection &c, const QString &sql, const std::vector<SQLINTEGER> &ids) {
  std::vector<SQLINTEGER> values;
  for (SQLINTEGER id : ids) values.push_back(id * 10);
  std::vector<SQLLEN> lengths(ids.size(), 0);
  SQLHSTMT st = nullptr;
  SQLAllocHandle(SQL_HANDLE_STMT, c.handle(), &st);
  SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(SQLULEN)ids.size(), 0);
  SQLRETURN rc = SQLPrepareW(st, (SQLWCHAR *)sql.utf16(), SQL_NTS);
  if (SQL_SUCCEEDED(rc))
    rc = SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, (SQLPOINTER)ids.data(), 0,
                          lengths.data());
  if (SQL_SUCCEEDED(rc))
    rc = SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, values.data(), 0, lengths.data());
  if (SQL_SUCCEEDED(rc)) rc = SQLExecute(st);
  while (SQL_SUCCEEDED(rc)) rc = SQLMoreResults(st);
  QString error;
  if (rc == SQL_ERROR) {
    SQLWCHAR state[6] = {0}, text[512] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    SQLGetDiagRecW(SQL_HANDLE_STMT, st, 1, state, &native, text, 512, &len);
    error = QStringLiteral("(native %1) %2").arg(native).arg(QString::fromUtf16((const char16_t *)text, len));
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  return error;
}

QString shown(const OdbcConnection::Answer &a) {
  return a.failed ? QStringLiteral("error %1 (native %2) %3").arg(a.state).arg(a.native).arg(a.message)
                  : a.rows.join(QStringLiteral(", "));
}

// `query` with the table hint `hint` on every reference to acct.
QString withHint(const QString &query, const QString &hint) {
  QString out = query;
  return out.replace(QRegularExpression(QStringLiteral("\\bacct( a)?\\b")),
                     QStringLiteral("acct\\1 with (%1)").arg(hint));
}

// Runs `query` on `reader` on a thread of its own.
std::future<OdbcConnection::Answer> start(OdbcConnection &reader, const QString &query, int timeout = 0,
                                          bool prepared = false) {
  return std::async(std::launch::async,
                    [&reader, query, timeout, prepared] { return reader.query(query, timeout, prepared); });
}

}  // namespace

class TestIsolation : public QObject {
  Q_OBJECT
  std::unique_ptr<StandinProcess> server_;

  // A connection to the test's database, or null (the failure reported).
  std::unique_ptr<OdbcConnection> connect() {
    auto c = std::make_unique<OdbcConnection>(server_->connectionString(kDatabase));
    if (!c->open()) {
      qWarning("no connection: %s", qPrintable(c->connectError()));
      return nullptr;
    }
    return c;
  }

  // The writer's connection, in a transaction that has made `change` and
  // sees it itself; null when any of that failed (the failure reported).
  std::unique_ptr<OdbcConnection> openChange(const Change &change) {
    auto writer = connect();
    if (!writer || writer->query(QStringLiteral("begin transaction")).failed) return nullptr;
    const QString error = change.sent == Sent::ParameterArray
                              ? insertArray(*writer, change.sql, {3, 4})
                              : writer->query(change.sql, 0, change.sent == Sent::Prepared).message;
    if (!error.isEmpty()) {
      qWarning("the change failed: %s", qPrintable(error));
      return nullptr;
    }
    const OdbcConnection::Answer own = writer->query(change.query);
    if (own.rows != change.changed) {
      qWarning("the writer sees %s", qPrintable(shown(own)));
      return nullptr;
    }
    return writer;
  }

  static void addChangeRows(const QString &variant) {
    for (size_t i = 0; i < changes().size(); i++)
      QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QString::fromUtf8(changes()[i].name), variant))) << int(i);
  }

 private slots:
  void initTestCase() {
    server_ = std::make_unique<StandinProcess>();
    QVERIFY2(server_->started(), qPrintable(server_->error()));
    OdbcConnection admin(server_->connectionString());
    QVERIFY2(admin.open(), qPrintable(admin.connectError()));
    QCOMPARE(shown(admin.query(QStringLiteral("create database ") + kDatabase)), QString());
    auto c = connect();
    QVERIFY(c);
    QCOMPARE(shown(c->query(QStringLiteral("create table acct (id int, v int); create table other (id int, v int); "
                                           "insert into other values (1, 100)"))),
             QString());
  }

  // Every test starts from the same two rows, nothing locked.
  void init() {
    auto c = connect();
    QVERIFY(c);
    QCOMPARE(c->query(QStringLiteral("set lock_timeout 5000; delete from acct; insert into acct values (1, 10), "
                                     "(2, 20); ") +
                      kAllRows)
                 .rows,
             kRowsAtStart);
  }

  // A reader waits while the change is open, then reads the committed
  // rows: the changed ones after a commit, the ones before after a
  // rollback.
  void aReaderWaitsForTheCommitOrRollback_data() {
    QTest::addColumn<int>("change");
    QTest::addColumn<bool>("commit");
    for (bool commit : {true, false}) {
      for (size_t i = 0; i < changes().size(); i++)
        QTest::newRow(qPrintable(
            QStringLiteral("%1, %2").arg(QString::fromUtf8(changes()[i].name),
                                         commit ? QStringLiteral("committed") : QStringLiteral("rolled back"))))
            << int(i) << commit;
    }
  }
  void aReaderWaitsForTheCommitOrRollback() {
    QFETCH(int, change);
    QFETCH(bool, commit);
    const Change &c = changes()[change];
    // declared in this order, the writer goes first and a reader still
    // waiting at a failure gets its answer
    auto reader = connect();
    QVERIFY(reader);
    std::future<OdbcConnection::Answer> answer;
    auto writer = openChange(c);
    QVERIFY(writer);
    answer = start(*reader, c.query);
    if (answer.wait_for(kStillWaiting) == std::future_status::ready)
      QFAIL(qPrintable(QStringLiteral("answered at once: ") + shown(answer.get())));
    QCOMPARE(shown(writer->query(commit ? QStringLiteral("commit") : QStringLiteral("rollback"))), QString());
    QVERIFY(answer.wait_for(kAnswers) == std::future_status::ready);
    QCOMPARE(shown(answer.get()), (commit ? c.changed : c.before).join(QStringLiteral(", ")));
  }

  // Every locking way to read waits alike: prepared, in the reader's own
  // transaction, at each isolation level but READ UNCOMMITTED, with the
  // hints that lock.
  void everyLockingReaderWaits_data() {
    QTest::addColumn<QString>("setUp");
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("prepared");
    QTest::newRow("prepared") << QString() << kAllRows << true;
    QTest::newRow("in its own transaction") << QStringLiteral("begin transaction") << kAllRows << false;
    QTest::newRow("READ COMMITTED set") << QStringLiteral("set transaction isolation level read committed") << kAllRows
                                        << false;
    QTest::newRow("REPEATABLE READ") << QStringLiteral("set transaction isolation level repeatable read") << kAllRows
                                     << false;
    QTest::newRow("SERIALIZABLE") << QStringLiteral("set transaction isolation level serializable") << kAllRows
                                  << false;
    QTest::newRow("HOLDLOCK") << QString() << withHint(kAllRows, QStringLiteral("holdlock")) << false;
    QTest::newRow("UPDLOCK") << QString() << withHint(kAllRows, QStringLiteral("updlock")) << false;
    QTest::newRow("READCOMMITTED") << QString() << withHint(kAllRows, QStringLiteral("readcommitted")) << false;
    QTest::newRow("NOLOCK on another table")
        << QString()
        << QStringLiteral("select a.id, a.v from other o with (nolock) join acct a on a.id >= o.id order by a.id")
        << false;
  }
  void everyLockingReaderWaits() {
    QFETCH(QString, setUp);
    QFETCH(QString, query);
    QFETCH(bool, prepared);
    const Change &update = changes()[1];
    auto reader = connect();
    QVERIFY(reader);
    std::future<OdbcConnection::Answer> answer;
    auto writer = openChange(update);
    QVERIFY(writer);
    if (!setUp.isEmpty()) QCOMPARE(shown(reader->query(setUp)), QString());
    answer = start(*reader, query, 0, prepared);
    if (answer.wait_for(kStillWaiting) == std::future_status::ready)
      QFAIL(qPrintable(QStringLiteral("answered at once: ") + shown(answer.get())));
    QCOMPARE(shown(writer->query(QStringLiteral("commit"))), QString());
    QVERIFY(answer.wait_for(kAnswers) == std::future_status::ready);
    QCOMPARE(shown(answer.get()), update.changed.join(QStringLiteral(", ")));
    QCOMPARE(shown(reader->query(QStringLiteral("if @@trancount > 0 commit; select @@trancount"))), QString("0"));
  }

  // SET LOCK_TIMEOUT 200: the reader waits that long, then its statement
  // ends with error 1222; its transaction stays open, with what it did.
  void aLockTimeOutEndsTheWait_data() {
    QTest::addColumn<int>("change");
    addChangeRows(QStringLiteral("LOCK_TIMEOUT 200"));
  }
  void aLockTimeOutEndsTheWait() {
    QFETCH(int, change);
    const Change &c = changes()[change];
    auto writer = openChange(c);
    QVERIFY(writer);
    auto reader = connect();
    QVERIFY(reader);
    QCOMPARE(shown(reader->query(QStringLiteral("set lock_timeout 200; create table #mine (n int); "
                                                "begin transaction; insert into #mine values (1)"))),
             QString());
    QElapsedTimer waited;
    waited.start();
    const OdbcConnection::Answer a = reader->query(c.query);
    const qint64 ms = waited.elapsed();
    QVERIFY2(a.failed, qPrintable(shown(a)));
    QCOMPARE(a.native, 1222);
    QCOMPARE(a.message, QStringLiteral("Lock request time out period exceeded."));
    QVERIFY2(ms >= 190 && ms < 3000, qPrintable(QString::number(ms)));
    QCOMPARE(shown(reader->query(QStringLiteral("select cast(@@trancount as varchar) + '/' + cast(@@lock_timeout as "
                                                "varchar) + '/' + cast(count(*) as varchar) from #mine"))),
             QStringLiteral("1/200/1"));
    QCOMPARE(shown(writer->query(QStringLiteral("rollback"))), QString());
    QCOMPARE(shown(reader->query(c.query)), c.before.join(QStringLiteral(", ")));
    QCOMPARE(shown(reader->query(QStringLiteral("rollback; select @@trancount"))), QStringLiteral("0"));
  }

  // On the wire: error 1222 in state 51, class 16, and the statement's
  // DONE with its error bit; the batch goes on after it, as SQL Server's
  // does after a statement-level error.
  void theTimeOutOnTheWire() {
    auto writer = openChange(changes()[1]);
    QVERIFY(writer);
    const int fd = wire::session(*server_);
    QVERIFY(fd >= 0);
    bool closed = false;
    const wire::Bytes reply =
        wire::payload(wire::ask(fd,
                                wire::batch(QStringLiteral("use isolation; set lock_timeout 200; select v from acct "
                                                           "where id = 1; select 'went on'")),
                                closed, 3000));
    ::close(fd);
    QVERIFY(!closed);
    QVERIFY2(reply.contains(wire::messageBody(1222, 51, 16, QStringLiteral("Lock request time out period exceeded."))),
             reply.toHex().constData());
    QVERIFY2(reply.contains("went on"), reply.toHex().constData());
    QCOMPARE(shown(writer->query(QStringLiteral("rollback"))), QString());
  }

  // A query time-out (the driver's ATTENTION) ends the wait at once; the
  // reader's session goes on, and reads the committed rows afterwards.
  void aQueryTimeOutEndsTheWait_data() {
    QTest::addColumn<int>("change");
    addChangeRows(QStringLiteral("a time-out of 1 s"));
  }
  void aQueryTimeOutEndsTheWait() {
    QFETCH(int, change);
    const Change &c = changes()[change];
    auto writer = openChange(c);
    QVERIFY(writer);
    auto reader = connect();
    QVERIFY(reader);
    QElapsedTimer waited;
    waited.start();
    const OdbcConnection::Answer a = reader->query(c.query, 1);
    const qint64 ms = waited.elapsed();
    QCOMPARE(a.state, QStringLiteral("HYT00"));
    QVERIFY2(ms >= 900 && ms < 4000, qPrintable(QString::number(ms)));
    QCOMPARE(shown(writer->query(QStringLiteral("commit"))), QString());
    QCOMPARE(shown(reader->query(c.query)), c.changed.join(QStringLiteral(", ")));
  }

  // NOLOCK, READUNCOMMITTED and READ UNCOMMITTED read the open change at
  // once, as the writer sees it, and the rows before it once it is rolled
  // back.
  void dirtyReadsSeeTheOpenChange_data() {
    QTest::addColumn<int>("change");
    QTest::addColumn<QString>("setUp");
    QTest::addColumn<QString>("hint");
    for (size_t i = 0; i < changes().size(); i++) {
      const QString name = QString::fromUtf8(changes()[i].name);
      QTest::newRow(qPrintable(name + QStringLiteral(", NOLOCK"))) << int(i) << QString() << QStringLiteral("nolock");
      QTest::newRow(qPrintable(name + QStringLiteral(", READUNCOMMITTED")))
          << int(i) << QString() << QStringLiteral("readuncommitted");
      QTest::newRow(qPrintable(name + QStringLiteral(", READ UNCOMMITTED")))
          << int(i) << QStringLiteral("set transaction isolation level read uncommitted") << QString();
    }
  }
  void dirtyReadsSeeTheOpenChange() {
    QFETCH(int, change);
    QFETCH(QString, setUp);
    QFETCH(QString, hint);
    const Change &c = changes()[change];
    auto reader = connect();
    QVERIFY(reader);
    std::future<OdbcConnection::Answer> answer;
    auto writer = openChange(c);
    QVERIFY(writer);
    if (!setUp.isEmpty()) QCOMPARE(shown(reader->query(setUp)), QString());
    const QString query = hint.isEmpty() ? c.query : withHint(c.query, hint);
    answer = start(*reader, query);
    QVERIFY2(answer.wait_for(kAnswers) == std::future_status::ready, "the dirty read waited");
    QCOMPARE(shown(answer.get()), c.changed.join(QStringLiteral(", ")));
    QCOMPARE(shown(writer->query(QStringLiteral("rollback"))), QString());
    QCOMPARE(shown(reader->query(query)), c.before.join(QStringLiteral(", ")));
  }

  // Readers beside a writer that inserts 100 rows, deletes and updates
  // some, and rolls back, round after round: a NOLOCK reader is always
  // answered, with the rows of some moment of the writer's work (and, some
  // of the time, rows the writer has added); a READ COMMITTED reader waits
  // for each round's end and only ever counts the two committed rows.
  void readersBesideABusyWriter() {
    auto writer = connect();
    QVERIFY(writer);
    std::atomic<bool> writing{true};
    struct Reader {
      QString query;
      int most;                          // the most rows it may count
      QStringList wrong;                 // answers that were no count from 2 to `most`
      int answers = 0, uncommitted = 0;  // counts above 2
    };
    std::vector<Reader> readers = {{QStringLiteral("select count(*) from acct with (nolock)"), 102, {}},
                                   {QStringLiteral("select count(*) from acct with (nolock)"), 102, {}},
                                   {QStringLiteral("select count(*) from acct"), 2, {}}};
    std::vector<std::thread> threads;
    for (Reader &r : readers)
      threads.emplace_back([this, &r, &writing] {
        OdbcConnection c(server_->connectionString(kDatabase));
        while (writing) {
          const OdbcConnection::Answer a = c.query(r.query);
          const int n = a.failed || a.rows.size() != 1 ? -1 : a.rows[0].toInt();
          if (n < 2 || n > r.most) r.wrong << shown(a);
          r.answers++;
          r.uncommitted += n > 2;
        }
      });
    QString failed;
    for (int round = 0; round < 20 && failed.isEmpty(); round++)
      failed = shown(writer->query(QStringLiteral(
          "begin transaction; declare @i int; set @i = 0; "
          "while @i < 100 begin insert into acct values (1000 + @i, @i); set @i = @i + 1 end; "
          "delete from acct where id >= 1000 and id % 3 = 0; update acct set v = v + 1 where id % 2 = 0; "
          "waitfor delay '00:00:00.020'; rollback")));
    writing = false;
    for (std::thread &t : threads) t.join();
    QCOMPARE(failed, QString());
    for (const Reader &r : readers) {
      QCOMPARE(r.wrong, QStringList());
      QVERIFY(r.answers > 0);
    }
    QVERIFY(readers[0].uncommitted + readers[1].uncommitted > 0);
    auto c = connect();
    QVERIFY(c);
    QCOMPARE(c->query(kAllRows).rows, kRowsAtStart);
  }
};

QTEST_GUILESS_MAIN(TestIsolation)
#include "test_isolation.moc"
