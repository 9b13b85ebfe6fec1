// The database layer against the stand-in through the real ODBC driver.
#include <QTest>

#include "accountset/connect.h"
#include "accountset/sql.h"
#include "platform/adodb/dbconnection.h"
#include "platform/adodb/driverinfo.h"
#include "platform/connstring/connectionstring.h"
#include "platform/text.h"
#include "support/standin_process.h"

class TestDbConnection : public QObject {
  Q_OBJECT
  std::unique_ptr<StandinProcess> server_;

  std::unique_ptr<adodb::Connection> open(const QString &db = QStringLiteral("master")) {
    auto c = std::make_unique<adodb::Connection>();
    c->ConnectionString = server_->connectionString(db);
    c->CursorLocation = adodb::adUseClient;
    c->ConnectionTimeout = 0;
    c->Open();
    return c;
  }

 private slots:
  void initTestCase() {
    server_ = std::make_unique<StandinProcess>(QStringList{QStringLiteral("name_pairs.sql")});
    // A failure in initTestCase stops the run before any test, so no test runs against a server
    // that never started.
    QVERIFY2(server_->started(), qPrintable(server_->error()));
  }

  // The first insert succeeds and the select fails. The error is raised only when the Execute of
  // the whole batch returns, and its description carries the SQLSTATE, the native number and the
  // server's message.
  void anErrorInALaterStatementRaisesAfterTheWholeBatchRan() {
    auto c = open();
    c->Execute(QStringLiteral("create table #t (a int)"));
    try {
      // The statements are separated by CRLF and sent as one batch, so the server decides how far
      // the batch goes after the error.
      c->Execute(QStringLiteral("insert into #t values (1)\r\nselect * from nosuch\r\ninsert into #t values (2)"));
      QFAIL("no error");
    } catch (const platform::Error &e) {
      QCOMPARE(e.Number(), platform::kProviderError);
      QVERIFY2(e.Description().contains(QStringLiteral("[42S02] (native 208)")), qPrintable(e.Description()));
      QVERIFY(e.Description().contains(QStringLiteral("Invalid object name 'nosuch'.")));
    }
    // 208 ends the batch on the server: the second insert never ran
    QCOMPARE(c->Execute(QStringLiteral("select count(*) from #t"))->Fields(0).Value().toString(), QStringLiteral("1"));
    // The division in the second statement is the statement that fails here (native 8134), and it
    // does not end the batch. Row 3 and row 4 both go in, so the count goes from 1 to 3.
    try {
      c->Execute(QStringLiteral("insert into #t values (3)\r\nselect 1/0\r\ninsert into #t values (4)"));
      QFAIL("no error");
    } catch (const platform::Error &e) {
      QVERIFY(e.Description().contains(QStringLiteral("(native 8134)")));
    }
    QCOMPARE(c->Execute(QStringLiteral("select count(*) from #t"))->Fields(0).Value().toString(), QStringLiteral("3"));
  }

  // When the first statement fails, the rest of the batch still runs before
  // the error is raised: the statement is not freed (and the batch cancelled)
  // at the first error.
  void anErrorInTheFirstStatementStillRunsTheRest() {
    // Without the 1/0 row, the batch inserts 2, then 3 and 4, which gives the 3 rows counted
    // below.
    auto c = open();
    c->Execute(QStringLiteral("create table #f (a int)"));
    try {
      c->Execute(
          QStringLiteral("insert into #f values (1/0)\r\n"
                         "insert into #f values (2)\r\n"
                         "insert into #f values (3), (4)"));
      QFAIL("no error");
    } catch (const platform::Error &e) {
      QVERIFY2(e.Description().contains(QStringLiteral("(native 8134)")), qPrintable(e.Description()));
    }
    // A count of 3 proves that both later statements ran after the first one failed.
    QCOMPARE(adodb::FieldText(*c->Execute(QStringLiteral("select count(*) from #f")), 0), QStringLiteral("3"));
  }

  void resultsAndFieldText() {
    auto c = open();
    // DDL, an insert and a select in one batch. The recordset returned holds the select's rows.
    auto rs =
        c->Execute(QStringLiteral("create table #p (c char(255), v varchar(10))\r\n"
                                  "insert into #p values ('  x', NULL), ('y', 'z')\r\n"
                                  "select c, v from #p order by v"));
    // With the client-side cursor from open(), RecordCount gives the real number of rows.
    QCOMPARE(rs->RecordCount(), 2L);
    rs->MoveFirst();
    // Value() gives a char(255) column padded to its full width, while FieldText trims it. The
    // leading spaces of '  x' go too, so the text is "x".
    QCOMPARE(rs->Fields(0).Value().toString().size(), 255);
    // NULL sorts before 'z' in an ascending order, so the first row is the one whose v is NULL.
    QCOMPARE(adodb::FieldText(*rs, 0), QStringLiteral("x"));
    QVERIFY(rs->Fields(1).Value().isNull());
    // FieldText gives empty text for a NULL, not an error.
    QCOMPARE(adodb::FieldText(*rs, 1), QString());
    rs->MoveNext();
    QCOMPARE(adodb::FieldText(*rs, 0), QStringLiteral("y"));
    rs->MoveNext();
    QVERIFY(rs->Eof());
    // Reading a field once Eof is reached throws instead of giving a stale row.
    QVERIFY_THROWS_EXCEPTION(platform::Error, rs->Fields(0));
    auto empty = c->Execute(QStringLiteral("select c from #p where 1 = 0"));
    QVERIFY(empty->Eof());
    QCOMPARE(empty->RecordCount(), 0L);
    // MoveFirst on a recordset with no rows throws, so callers must check Eof first.
    QVERIFY_THROWS_EXCEPTION(platform::Error, empty->MoveFirst());
    // a batch of only DDL and SET statements returns no rows and no error
    auto none = c->Execute(QStringLiteral("set nocount on\r\ncreate table #q (a int)\r\ndrop table #q"));
    QVERIFY(none->Eof());
  }

  // A sql_variant holding an int: FreeTDS says "data truncated" of it on
  // every read, though it gave it whole; the value is read once, not
  // forever. A long value in a variant still comes whole.
  void aValueInsideASqlVariantIsReadOnce() {
    auto c = open();
    auto rs = c->Execute(QStringLiteral(
        "select SERVERPROPERTY('EngineEdition'), SERVERPROPERTY('ProductVersion'), SERVERPROPERTY('NoSuchProperty')"));
    rs->MoveFirst();
    // Each variant comes back as text, and the read ends instead of repeating on the driver's
    // truncation warning.
    QCOMPARE(rs->Fields(0).Value().toString(), QStringLiteral("2"));
    QCOMPARE(rs->Fields(1).Value().toString(), QStringLiteral("16.0.1000.6"));
    // An unknown property is a NULL variant, read as a null value.
    QVERIFY(rs->Fields(2).Value().isNull());
  }

  void aTempTableLivesAsLongAsItsConnection() {
    auto c = open();
    // Two statements with no separator between them still run as one batch on this connection.
    c->Execute(QStringLiteral("create table #keep (a int) insert into #keep values (5)"));
    QCOMPARE(adodb::FieldText(*c->Execute(QStringLiteral("select a from #keep")), 0), QStringLiteral("5"));
    auto other = open();
    // The temp table belongs to the first connection's session. A second connection gets an error
    // for the same select.
    QVERIFY_THROWS_EXCEPTION(platform::Error, other->Execute(QStringLiteral("select a from #keep")));
  }

  void chineseNamesRoundTrip() {
    // The database is opened by a name outside ASCII. db_name() must give the same characters
    // back.
    auto c = open(QStringLiteral("账套甲"));
    QCOMPARE(adodb::FieldText(*c->Execute(QStringLiteral("select db_name()")), 0), QStringLiteral("账套甲"));
    // The N prefix makes the literal Unicode, so the comparison with cdbname keeps the Chinese
    // characters.
    auto rs = c->Execute(QStringLiteral("select cacc_name from master..t_kdaccount_gl where cdbname = N'账套甲'"));
    QCOMPARE(adodb::FieldText(*rs, 0), QStringLiteral("甲公司 2012"));
  }

  void aWrongPasswordRaisesWith18456() {
    adodb::Connection c;
    c.ConnectionString =
        QStringLiteral("driver={sql server};server=%1;uid=sa;pwd=nope;database=master").arg(server_->server());
    try {
      c.Open();
      QFAIL("opened");
    } catch (const platform::Error &e) {
      QVERIFY2(e.Description().contains(QStringLiteral("(native 18456)")), qPrintable(e.Description()));
    }
    QVERIFY(!c.IsOpen());
  }

  void anUnknownDatabaseRaisesWith4060() {
    adodb::Connection c;
    c.ConnectionString = server_->connectionString(QStringLiteral("nodb"));
    try {
      c.Open();
      QFAIL("opened");
    } catch (const platform::Error &e) {
      QVERIFY2(e.Description().contains(QStringLiteral("(native 4060)")), qPrintable(e.Description()));
    }
  }

  void aRolledBackTransactionLeavesNoTrace() {
    auto c = open(QStringLiteral("账套甲"));
    // tx is a real table in 账套甲, not a temp table, so a second connection can see what was
    // committed.
    c->Execute(QStringLiteral("create table tx (a int)"));
    c->BeginTrans();
    c->Execute(QStringLiteral("insert into tx values (1)"));
    // Inside BeginTrans the server reports one open transaction.
    QCOMPARE(adodb::FieldText(*c->Execute(QStringLiteral("select @@trancount")), 0), QStringLiteral("1"));
    c->RollbackTrans();
    // After the rollback the insert of 1 is gone and the table is empty.
    QCOMPARE(adodb::FieldText(*c->Execute(QStringLiteral("select count(*) from tx")), 0), QStringLiteral("0"));
    c->BeginTrans();
    c->Execute(QStringLiteral("insert into tx values (2)"));
    c->CommitTrans();
    QCOMPARE(adodb::FieldText(*c->Execute(QStringLiteral("select @@trancount")), 0), QStringLiteral("0"));
    auto other = open(QStringLiteral("账套甲"));
    // Only the committed row 2 is visible from a separate connection.
    QCOMPARE(adodb::FieldText(*other->Execute(QStringLiteral("select count(*) from tx")), 0), QStringLiteral("1"));
    // a connection released in the middle of a transaction rolls back
    {
      // `gone` is destroyed at the closing brace while its transaction is still open.
      auto gone = open(QStringLiteral("账套甲"));
      gone->BeginTrans();
      gone->Execute(QStringLiteral("insert into tx values (3)"));
    }
    // The count is re-run until it reads 1, so the check does not depend on when the server
    // finishes ending the dropped session.
    QTRY_COMPARE(adodb::FieldText(*other->Execute(QStringLiteral("select count(*) from tx")), 0), QStringLiteral("1"));
  }

  // The database goes to the driver apart from the string: every name opens
  // exactly that database, also one whose name would mean something else
  // inside a connection string, or that begins like another one.
  void theDefaultDatabaseIsExactlyTheOneNamed_data() {
    QTest::addColumn<QString>("database");
    // Each name holds a character that has a meaning in connection-string syntax (; = { } quotes),
    // an inner bracket, a leading space, non-ASCII text, or the prefix of the name "acc". Passed
    // through DefaultDatabase, none of them may be parsed as part of the string.
    for (const char *name :
         {"acc", "acc;x", "X;database=acc", "{braced}", "a]b", "it's \"q\"", " lead space", "a};b", "账套甲", "acc=1"})
      QTest::newRow(name) << QString::fromUtf8(name);
    // 128 characters is the longest name a sysname column holds.
    QTest::newRow("128 characters") << QString(128, QLatin1Char('n'));
  }
  void theDefaultDatabaseIsExactlyTheOneNamed() {
    QFETCH(QString, database);
    adodb::Connection c;
    // The composed string carries only the server and the password. The database is set apart,
    // through DefaultDatabase.
    c.ConnectionString = connstring::compose(server_->server(), server_->password());
    c.DefaultDatabase = database;
    c.ConnectionTimeout = 0;
    c.Open();
    // currentDatabase() must give the name exactly as given. db_name() is compared with
    // platform::trimSpaces of it, and the marker below is compared with the untouched name.
    QCOMPARE(c.currentDatabase(), database);
    QCOMPARE(adodb::FieldText(*c.Execute(QStringLiteral("select db_name()")), 0), platform::trimSpaces(database));
    // In each database of these rows, the table `here` holds the database's own name as its
    // marker. This proves which database was really reached.
    auto rs = c.Execute(QStringLiteral("select marker from here"));
    rs->MoveFirst();
    QCOMPARE(rs->Fields(0).Value().toString(), database);
  }

  // SQL Server compares names without the spaces at their end: it takes a
  // name for the database whose name differs from it only there, and
  // answers with the name as it holds it, which the check after switching
  // accepts. Spaces in front are part of the name: with one more or one
  // less it is another database, or none.
  void aNameIsTheDatabaseTheServerTakesItFor_data() {
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QString>("reached");  // its own name; empty: none opened
    QTest::newRow("spaces at both ends, exactly") << " lead  inner space "
                                                  << " lead  inner space ";
    QTest::newRow("without the space at the end") << " lead  inner space"
                                                  << " lead  inner space ";
    QTest::newRow("with two spaces at the end") << " lead  inner space  "
                                                << " lead  inner space ";
    // Without the leading space this is another database, "lead  inner space". Its own name has no
    // trailing space, and that name comes back.
    QTest::newRow("without the space in front: the sibling") << "lead  inner space "
                                                             << "lead  inner space";
    QTest::newRow("the sibling, exactly") << "lead  inner space"
                                          << "lead  inner space";
    // Two leading spaces match no database, so Open must fail with native 911.
    QTest::newRow("one more space in front: none") << "  lead  inner space "
                                                   << "";
    QTest::newRow("a space at the end, exactly") << "trail "
                                                 << "trail ";
    QTest::newRow("a space at the end, named without it") << "trail"
                                                          << "trail ";
    // Matching ignores case as well: "TRAIL" reaches the database the server holds as "trail ".
    QTest::newRow("a space at the end, in capitals") << "TRAIL"
                                                     << "trail ";
  }
  void aNameIsTheDatabaseTheServerTakesItFor() {
    QFETCH(QString, asked);
    QFETCH(QString, reached);
    StandinProcess server({QStringLiteral("outer_spaces.sql")});
    QVERIFY2(server.started(), qPrintable(server.error()));
    adodb::Connection c;
    c.ConnectionString = connstring::compose(server.server(), server.password());
    c.DefaultDatabase = asked;
    c.ConnectionTimeout = 0;
    // An Open that succeeds must be a row with a name to reach. An Open that fails must be a row
    // with none, with native 911, and must leave the connection closed. The return skips the
    // database checks.
    try {
      c.Open();
      QVERIFY2(!reached.isEmpty(), "opened");
    } catch (const platform::Error &e) {
      QVERIFY2(reached.isEmpty(), qPrintable(e.Description()));
      QVERIFY2(e.Description().contains(QStringLiteral("(native 911)")), qPrintable(e.Description()));
      QVERIFY(!c.IsOpen());
      return;
    }
    // currentDatabase() reports the server's own name, not the one asked: "TRAIL" reads back as
    // "trail ".
    QCOMPARE(c.currentDatabase(), reached);
    auto rs = c.Execute(QStringLiteral("select marker from here"));
    rs->MoveFirst();
    QCOMPARE(rs->Fields(0).Value().toString(), reached);
  }

  // The server refuses a second database whose name differs from one it
  // holds only in spaces at the end, as SQL Server does (error 1801).
  void twoNamesThatDifferOnlyInSpacesAtTheEndAreOneDatabase() {
    StandinProcess server({QStringLiteral("outer_spaces.sql")});
    QVERIFY2(server.started(), qPrintable(server.error()));
    adodb::Connection c;
    // Here the database name is added to the end of the composed string instead of being set
    // through DefaultDatabase.
    c.ConnectionString = connstring::compose(server.server(), server.password()) + QStringLiteral("master");
    c.ConnectionTimeout = 0;
    c.Open();
    for (const QString &name : {QStringLiteral("trail"), QStringLiteral("trail  "), QStringLiteral("plain ")}) {
      try {
        c.Execute(QStringLiteral("create database ") + accountset::sql::quoteName(name));
        QFAIL(qPrintable(name));
      } catch (const platform::Error &e) {
        QVERIFY2(e.Description().contains(QStringLiteral("(native 1801)")), qPrintable(e.Description()));
      }
    }
  }

  // A name read from a fixed-width column comes without the padding the
  // column gives it; from any other column it is whole, spaces included.
  void aNameIsWholeUnlessItsColumnPadsIt_data() {
    QTest::addColumn<QString>("column");  // an expression of the column's type
    QTest::addColumn<QString>("name");
    // char(20) pads ' a  b ' to 20 characters. exactName drops that padding, together with the
    // trailing space that belonged to the value, and keeps the leading one.
    QTest::newRow("char") << "cast(N' a  b ' as char(20))"
                          << " a  b";
    QTest::newRow("nchar") << "cast(N' a  b ' as nchar(20))"
                           << " a  b";
    // Variable-width columns keep the trailing space.
    QTest::newRow("varchar") << "cast(N' a  b ' as varchar(20))"
                             << " a  b ";
    QTest::newRow("nvarchar") << "cast(N' a  b ' as nvarchar(20))"
                              << " a  b ";
    // The lookup by 'trail' finds 'trail ' because trailing spaces are ignored in the comparison.
    // The sysname value then comes back with its space.
    QTest::newRow("sysname, as the server's catalogue holds names")
        << "(select name from master..sysdatabases where name = N'trail')"
        << "trail ";
  }
  void aNameIsWholeUnlessItsColumnPadsIt() {
    QFETCH(QString, column);
    QFETCH(QString, name);
    StandinProcess server({QStringLiteral("outer_spaces.sql")});
    QVERIFY2(server.started(), qPrintable(server.error()));
    adodb::Connection c;
    c.ConnectionString = connstring::compose(server.server(), server.password()) + QStringLiteral("master");
    c.ConnectionTimeout = 0;
    c.Open();
    // The expression is the single column of the result, and exactName reads column 0.
    auto rs = c.Execute(QStringLiteral("select ") + column);
    rs->MoveFirst();
    QCOMPARE(accountset::exactName(*rs, 0), name);
  }

  void aDatabaseThatDoesNotExistIsNotOpened() {
    adodb::Connection c;
    c.ConnectionString = connstring::compose(server_->server(), server_->password());
    // "acc" exists (it opens in the rows above) but "acc;" does not. The name must not be cut at
    // the semicolon and open "acc".
    c.DefaultDatabase = QStringLiteral("acc;");
    try {
      c.Open();
      QFAIL("opened");
    } catch (const platform::Error &e) {
      QVERIFY2(e.Description().contains(QStringLiteral("(native 911)")), qPrintable(e.Description()));
    }
    QVERIFY(!c.IsOpen());
  }

  void localServerNames_data() {
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("dot") << "driver={sql server};server=.;uid=sa;pwd=;database=x"
                         << "driver={sql server};server=127.0.0.1,1433;uid=sa;pwd=;database=x";
    // "(LOCAL)" is matched in any case, and an explicit port such as 1500 is kept.
    QTest::newRow("local with port") << "driver={sql server};server=(LOCAL),1500;uid=sa;pwd=;database="
                                     << "driver={sql server};server=127.0.0.1,1500;uid=sa;pwd=;database=";
    // A named instance keeps its instance part and gets no port.
    QTest::newRow("named instance of this machine")
        << "driver={sql server};server=.\\sql;uid=sa;pwd=.;database="
        << "driver={sql server};server=127.0.0.1\\sql;uid=sa;pwd=.;database=";
    QTest::newRow("other names stay") << "driver={sql server};server=db1\\sql;uid=sa;pwd=.;database="
                                      << "driver={sql server};server=db1\\sql;uid=sa;pwd=.;database=";
    // Only the server key is rewritten. The "server=." inside the braced password stays as it is.
    QTest::newRow("braced password untouched")
        << "driver={sql server};server=.;uid=sa;pwd={a;server=.};database="
        << "driver={sql server};server=127.0.0.1,1433;uid=sa;pwd={a;server=.};database=";
  }
  void localServerNames() {
    QFETCH(QString, in);
    QFETCH(QString, out);
    // false is the answer driverIsMicrosoft() gives on these machines, where FreeTDS is the
    // driver.
    QCOMPARE(connstring::forDriver(in, false), out);
  }

  void microsoftsDriverIsKnownByItsFile_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("onWindows");
    QTest::addColumn<bool>("microsoft");
    QTest::newRow("Windows' own") << "C:\\Windows\\system32\\SQLSRV32.dll" << true << true;
    // The file name is matched in any case and with forward slashes, even when onWindows is false.
    QTest::newRow("any case, forward slashes") << "c:/windows/System32/sqlsrv32.DLL" << false << true;
    QTest::newRow("FreeTDS under Wine") << "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so" << true << false;
    QTest::newRow("FreeTDS for Windows") << "C:\\tds\\tdsodbc.dll" << true << false;
    // The whole file name must match. A name that only ends in "sqlsrv32.dll" is not the driver.
    QTest::newRow("a name that only contains it") << "C:\\x\\mysqlsrv32.dll" << true << false;
    // With no file known, the answer follows onWindows alone.
    QTest::newRow("unknown on Windows") << "" << true << true;
    QTest::newRow("unknown elsewhere") << "" << false << false;
  }
  void microsoftsDriverIsKnownByItsFile() {
    QFETCH(QString, file);
    QFETCH(bool, onWindows);
    QFETCH(bool, microsoft);
    QCOMPARE(adodb::isMicrosoftDriverFile(file, onWindows), microsoft);
  }

  // The machines that run the tests, Wine included, have FreeTDS registered
  // as "SQL Server" (scripts/setup): local names are mapped for it.
  void theDriverHereIsFreeTdsAndLocalNamesAreMapped() {
    QVERIFY2(adodb::sqlServerDriverFile().contains(QStringLiteral("libtdsodbc")),
             qPrintable(adodb::sqlServerDriverFile()));
    QVERIFY(!adodb::driverIsMicrosoft());
    QCOMPARE(connstring::value(connstring::forDriver(QStringLiteral("server=(local);"), adodb::driverIsMicrosoft()),
                               QStringLiteral("server")),
             QStringLiteral("127.0.0.1,1433"));
  }

  void dotReachesTheLocalDefaultPort() {
    StandinProcess local({}, {QStringLiteral("--port"), QStringLiteral("1433")}, QStringLiteral("pw"));
    // Any failure to start is taken as a busy port, and the test is skipped, not failed.
    if (!local.started()) QSKIP("port 1433 is taken on this machine");
    adodb::Connection c;
    c.ConnectionString = QStringLiteral("driver={sql server};server=.;uid=sa;pwd=pw;database=master");
    c.Open();
    QCOMPARE(adodb::FieldText(*c.Execute(QStringLiteral("select db_name()")), 0), QStringLiteral("master"));
  }
};

// Runs the private slots in order under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestDbConnection)
#include "test_dbconnection.moc"
