// Requests beyond the plain batch: RPCs and their parameters, prepared
// statements, parameter arrays, and the column types and results they
// return.
#include "standin/wire.h"

using namespace wire;

// Tests run against the server started once in initTestCase. Some go through the ODBC driver and
// check what the API reports. Others open a raw socket with session(), send a batch or a
// hand-built packet, and search the reply bytes. Several tests use temporary tables, which exist
// only for the connection that created them, so each such test keeps one connection throughout.
class TestTdsRpc : public WireTest {
  Q_OBJECT

 private slots:
  // Qt runs this once before any test; if startServer fails, the message shows the server's error
  // and no test runs.
  void initTestCase() { QVERIFY2(startServer(), qPrintable(server_->error())); }

  // Bound parameters travel as RPCs: sp_executesql for a direct execution,
  // sp_prepare and sp_execute for a prepared statement.
  void parametersThroughRpcs() {
    OdbcConnection connection(server_->connectionString());
    QVERIFY2(connection.open(), qPrintable(connection.connectError()));
    const SQLHDBC dbc = connection.handle();
    // The same bindings are run twice, first through SQLExecDirectW and then through SQLPrepareW
    // plus SQLExecute, so both request shapes must give the same two values.
    for (bool prepared : {false, true}) {
      SQLHSTMT st;
      // A fresh statement handle per pass keeps the bindings and cursor of the first pass from
      // carrying into the second.
      SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
      QString sql = QStringLiteral("select ? + 1, N'<' + ? + N'>'");
      SQLINTEGER number = 41;
      QString text = QStringLiteral("帐套");
      // The byte length of the UTF-16 text: two code units, so 4 bytes. It serves both as the
      // buffer length and, through &textLen, as the length indicator, so the driver sends exactly
      // those bytes with no terminator needed.
      SQLLEN textLen = text.size() * 2;
      SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &number, 0, nullptr);
      SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 50, 0, (SQLPOINTER)text.utf16(), textLen,
                       &textLen);
      // On the direct pass nothing is prepared and rc starts as SQL_SUCCESS, so the one check
      // below covers both passes.
      SQLRETURN rc = prepared ? SQLPrepareW(st, (SQLWCHAR *)sql.utf16(), (SQLINTEGER)sql.size()) : SQL_SUCCESS;
      QVERIFY(SQL_SUCCEEDED(rc));
      rc = prepared ? SQLExecute(st) : SQLExecDirectW(st, (SQLWCHAR *)sql.utf16(), (SQLINTEGER)sql.size());
      QVERIFY2(SQL_SUCCEEDED(rc), prepared ? "SQLExecute" : "SQLExecDirect");
      QVERIFY(SQL_SUCCEEDED(SQLFetch(st)));
      SQLINTEGER sum = 0;
      // Zero-filled so fromUtf16 finds a terminator. Its 64 bytes easily hold the four-unit result
      // plus its terminator.
      char16_t out[32] = {0};
      SQLLEN ind = 0;
      SQLGetData(st, 1, SQL_C_SLONG, &sum, 0, &ind);
      SQLGetData(st, 2, SQL_C_WCHAR, out, sizeof out, &ind);
      // The bound 41 plus 1 in the SQL gives 42.
      QCOMPARE(int(sum), 42);
      QCOMPARE(QString::fromUtf16(out), QStringLiteral("<帐套>"));
      SQLFreeHandle(SQL_HANDLE_STMT, st);
    }
  }

  // One statement text sent again with its parameter bound as another type,
  // directly (sp_executesql) and prepared (sp_prepare): every result column
  // takes the type of the parameter as that execution declares it.
  void sameTextOtherParameterTypes() {
    OdbcConnection connection(server_->connectionString());
    QVERIFY2(connection.open(), qPrintable(connection.connectError()));
    const SQLHDBC dbc = connection.handle();
    struct Binding {
      SQLSMALLINT sqlType;
      SQLULEN size;
      SQLSMALLINT digits;
      const char *value;
      SQLSMALLINT described;  // the result column's type
      const char *read;       // its value as text
    };
    // The last entry is again SQL_INTEGER after a SQL_VARCHAR, so a type remembered from an
    // earlier execution of the same text would show up here as a wrong described type.
    const Binding bindings[] = {{SQL_INTEGER, 0, 0, "7", SQL_INTEGER, "7"},
                                {SQL_NUMERIC, 10, 3, "7.125", SQL_NUMERIC, "7.125"},
                                {SQL_VARCHAR, 20, 0, "seven", SQL_VARCHAR, "seven"},
                                {SQL_INTEGER, 0, 0, "8", SQL_INTEGER, "8"}};
    QString sql = QStringLiteral("select ? as v");
    // Two modes times four bindings gives eight executions of one text on one connection.
    for (bool prepared : {false, true})
      for (const Binding &b : bindings) {
        SQLHSTMT st;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
        // SQL_NTS marks each value as a null-terminated character string, so the driver takes its
        // length from the text itself. The SQL type in the binding is the only thing that differs
        // between runs.
        SQLLEN length = SQL_NTS;
        SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, b.sqlType, b.size, b.digits, (SQLPOINTER)b.value, 0,
                         &length);
        SQLRETURN rc = prepared ? SQLPrepareW(st, (SQLWCHAR *)sql.utf16(), (SQLINTEGER)sql.size()) : SQL_SUCCESS;
        QVERIFY(SQL_SUCCEEDED(rc));
        rc = prepared ? SQLExecute(st) : SQLExecDirectW(st, (SQLWCHAR *)sql.utf16(), (SQLINTEGER)sql.size());
        QVERIFY2(SQL_SUCCEEDED(rc), b.value);
        SQLCHAR name[32];
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        QVERIFY(SQL_SUCCEEDED(SQLDescribeCol(st, 1, name, sizeof name, &nameLength, &type, &size, &digits, &nullable)));
        QCOMPARE(type, b.described);
        // Only the numeric binding declares digits, 3, and the described column must keep that
        // scale; the others expect 0.
        QCOMPARE(digits, b.digits);
        QVERIFY(SQL_SUCCEEDED(SQLFetch(st)));
        char out[32] = {0};
        SQLLEN ind = 0;
        SQLGetData(st, 1, SQL_C_CHAR, out, sizeof out, &ind);
        QCOMPARE(QString::fromLatin1(out), QString::fromLatin1(b.read));
        SQLFreeHandle(SQL_HANDLE_STMT, st);
      }
  }

  // Column types as SQL Server sends them: char/varchar as CHAR/VARCHAR with
  // byte lengths and code page 936 data, decimal with its precision's length,
  // money as MONEY, computed columns typed from the expression; real,
  // smallmoney, smalldatetime, the date and time types, uniqueidentifier and
  // text with their own TYPE_INFO and value layouts.
  void columnTypesOnTheWire_data() {
    QTest::addColumn<QString>("sql");
    QTest::addColumn<Bytes>("metadata");  // TYPE_INFO of the one column
    QTest::addColumn<Bytes>("row");       // the value as sent
    // Each row pairs a query with the exact bytes expected for its one column's TYPE_INFO and
    // value. The test compares prefixes of those lengths, so bytes past the given length are not
    // checked.
    QTest::newRow("char(4) in code page 936") << QStringLiteral("select cast(N'中' as char(4))")
                                              << Bytes::fromHex(
                                                     "AF0400"
                                                     "0408D00000")
                                              << Bytes::fromHex(
                                                     "0400"
                                                     "D6D02020");
    QTest::newRow("varchar(10)") << QStringLiteral("select cast('ab' as varchar(10))")
                                 << Bytes::fromHex(
                                        "A70A00"
                                        "0408D00000")
                                 << Bytes::fromHex(
                                        "0200"
                                        "6162");
    QTest::newRow("nvarchar(3)") << QStringLiteral("select cast(N'x' as nvarchar(3))")
                                 << Bytes::fromHex(
                                        "E70600"
                                        "0408D00000")
                                 << Bytes::fromHex(
                                        "0200"
                                        "7800");
    QTest::newRow("decimal(28,10) exact")
        << QStringLiteral("select cast('1234567890.0123456789' as decimal(28,10))") << Bytes::fromHex("6A0D1C0A")
        << Bytes::fromHex(
               "0D01"
               "15d5e4a88ca954ab00000000");
    QTest::newRow("decimal literal") << QStringLiteral("select 12.50") << Bytes::fromHex("6A050402")
                                     << Bytes::fromHex("0501E2040000");
    QTest::newRow("money") << QStringLiteral("select cast(3.25 as money)") << Bytes::fromHex("6E08")
                           << Bytes::fromHex(
                                  "08"
                                  "00000000"
                                  "F47E0000");
    QTest::newRow("datetime .123 rounded")
        << QStringLiteral("select cast('1900-01-01 00:00:00.123' as datetime)") << Bytes::fromHex("6F08")
        << Bytes::fromHex(
               "08"
               "00000000"
               "25000000");
    QTest::newRow("real") << QStringLiteral("select cast(1.5 as real)") << Bytes::fromHex("6D04")
                          << Bytes::fromHex("040000C03F");
    QTest::newRow("smallmoney") << QStringLiteral("select cast(3.25 as smallmoney)") << Bytes::fromHex("6E04")
                                << Bytes::fromHex("04F47E0000");
    QTest::newRow("smalldatetime rounded to the minute")
        << QStringLiteral("select cast('1900-01-02 00:01:29.999' as smalldatetime)") << Bytes::fromHex("6F04")
        << Bytes::fromHex("0401000200");
    QTest::newRow("date") << QStringLiteral("select cast('0001-01-02' as date)") << Bytes::fromHex("28")
                          << Bytes::fromHex("03010000");
    QTest::newRow("time(3)") << QStringLiteral("select cast('00:00:01.5' as time(3))") << Bytes::fromHex("2903")
                             << Bytes::fromHex("04DC050000");
    QTest::newRow("datetime2(0)") << QStringLiteral("select cast('0001-01-01 00:00:10' as datetime2(0))")
                                  << Bytes::fromHex("2A00") << Bytes::fromHex("060A0000000000");
    QTest::newRow("datetimeoffset(0) in UTC")
        << QStringLiteral("select cast('0001-01-02 00:00:00 +00:01' as datetimeoffset(0))") << Bytes::fromHex("2B00")
        << Bytes::fromHex("084451010000000100");
    QTest::newRow("uniqueidentifier") << QStringLiteral(
                                             "select cast('00112233-4455-6677-8899-aabbccddeeff' as uniqueidentifier)")
                                      << Bytes::fromHex("2410")
                                      << Bytes::fromHex(
                                             "10"
                                             "33221100"
                                             "5544"
                                             "7766"
                                             "8899AABBCCDDEEFF");
    QTest::newRow("text with its own type") << QStringLiteral("select cast('ab' as text)")
                                            << Bytes::fromHex(
                                                   "23FFFFFF7F"
                                                   "0408D00000"
                                                   "00")
                                            << Bytes::fromHex(
                                                   "10FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
                                                   "0000000000000000"
                                                   "02000000"
                                                   "6162");
    // The first argument is char(3), so the NULL case takes that type and length rather than the
    // type of the empty varchar literal.
    QTest::newRow("isnull takes the first argument's type")
        << QStringLiteral("select isnull(cast(null as char(3)), '')")
        << Bytes::fromHex(
               "AF0300"
               "0408D00000")
        << Bytes::fromHex(
               "0300"
               "202020");
  }

  void columnTypesOnTheWire() {
    QFETCH(QString, sql);
    QFETCH(Bytes, metadata);
    QFETCH(Bytes, row);
    int fd = session();
    QVERIFY(fd >= 0);
    bool closed;
    Bytes reply = ask(fd, batch(sql), closed);
    ::close(fd);
    QVERIFY(!closed);
    // COLMETADATA: 81, count 1, user type (4 bytes), flags (2: nullable or
    // not, updatable unknown), TYPE_INFO
    int at =
        reply.indexOf(Bytes::fromHex("81"
                                     "0100"
                                     "00000000"));
    // The 0xFE mask drops the lowest bit of the first flag byte, so both 0x08 and 0x09 pass: the
    // column may be reported nullable or not. The second flag byte must be zero.
    QVERIFY2(at >= 0 && (uchar(reply.at(at + 7)) & 0xFE) == 0x08 && reply.at(at + 8) == 0, reply.toHex().constData());
    QVERIFY2(at >= 0, reply.toHex().constData());
    QCOMPARE(reply.mid(at + 9, metadata.size()).toHex(), metadata.toHex());
    // The value is sought only after the metadata, so a matching byte inside TYPE_INFO cannot be
    // taken for the row token. The value starts one byte after that token.
    int rowAt = reply.indexOf(char(0xD1), at + 9 + metadata.size());
    QVERIFY(rowAt > 0);
    QCOMPARE(reply.mid(rowAt + 1, row.size()).toHex(), row.toHex());
  }

  // SELECT @v = ... sends no columns but a DONE counting the rows it assigned
  // from (COUNT|MORE, command SELECT), before the next result; SET NOCOUNT ON
  // drops the count, and SET @v sends nothing.
  void assignmentSelectCountsRows_data() {
    QTest::addColumn<QString>("sql");
    QTest::addColumn<Bytes>("expect");
    QTest::addColumn<Bytes>("absent");
    const Bytes countOne = Bytes::fromHex("FD1100C1000100000000000000");
    const Bytes countThree = Bytes::fromHex("FD1100C1000300000000000000");
    // The count DONE is joined to the start of the next COLMETADATA, so it must come directly
    // before the final SELECT's columns, not merely somewhere in the reply.
    QTest::newRow("one row") << QStringLiteral("declare @v int select @v = 5 select @v") << countOne + Bytes(1, '\x81')
                             << Bytes();
    QTest::newRow("three rows") << QStringLiteral(
                                       "declare @v int select @v = n from (select 1 n union all select 2 union all "
                                       "select 3) t select @v")
                                << countThree << Bytes();
    // This forbidden pattern is shorter than the one in the set row, so it rejects such a DONE
    // whatever count follows it.
    QTest::newRow("nocount") << QStringLiteral("set nocount on declare @v int select @v = 5 select @v") << Bytes()
                             << Bytes::fromHex("FD1100C100");
    QTest::newRow("set") << QStringLiteral("declare @v int set @v = 5 select @v") << Bytes()
                         << Bytes::fromHex("FD1100C1000100");
  }

  void assignmentSelectCountsRows() {
    QFETCH(QString, sql);
    QFETCH(Bytes, expect);
    QFETCH(Bytes, absent);
    int fd = session();
    QVERIFY(fd >= 0);
    bool closed;
    Bytes reply = ask(fd, batch(sql), closed);
    ::close(fd);
    // An empty pattern means no check of that kind for the row.
    if (!expect.isEmpty()) QVERIFY2(reply.contains(expect), reply.toHex().constData());
    if (!absent.isEmpty()) QVERIFY2(!reply.contains(absent), reply.toHex().constData());
    // Every row ends with select @v, so each reply must carry that result's columns even when the
    // assignment sends none.
    QVERIFY2(reply.contains(Bytes::fromHex("81")), reply.toHex().constData());  // the last SELECT's columns
  }

  // sp_prepare describes a SELECT's result, so the columns are known before
  // the first execution, as on SQL Server; a statement that is not a SELECT
  // is described by nothing and does not run at prepare.
  void prepareDescribesTheResult() {
    OdbcConnection connection(server_->connectionString());
    QVERIFY2(connection.open(), qPrintable(connection.connectError()));
    const SQLHDBC dbc = connection.handle();
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    QString create = QStringLiteral("create table #pd (a int, name nvarchar(20))");
    SQLRETURN created = SQLExecDirectW(st, (SQLWCHAR *)create.utf16(), SQL_NTS);
    // A table creation returns no rows, so SQL_NO_DATA is accepted as well as success.
    QVERIFY(SQL_SUCCEEDED(created) || created == SQL_NO_DATA);
    // Closing the cursor lets the same handle be prepared next without allocating another.
    SQLFreeStmt(st, SQL_CLOSE);
    SQLINTEGER one = 1;
    QString select = QStringLiteral("select a, name, a + ? as next from #pd where a > ?");
    QVERIFY(SQL_SUCCEEDED(SQLPrepareW(st, (SQLWCHAR *)select.utf16(), SQL_NTS)));
    // Both parameters are bound after the prepare and nothing is executed, so the column count and
    // description below can only come from the prepare's answer.
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &one, 0, nullptr);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &one, 0, nullptr);
    SQLSMALLINT cols = -1;
    QVERIFY(SQL_SUCCEEDED(SQLNumResultCols(st, &cols)));
    QCOMPARE(int(cols), 3);
    SQLWCHAR name[64] = {0};
    SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    // Column 2 is name. For the wide function, BufferLength counts characters, so 64 matches the
    // array; the size 20 is the nvarchar length in characters.
    QVERIFY(SQL_SUCCEEDED(SQLDescribeColW(st, 2, name, 64, &nameLen, &type, &size, &digits, &nullable)));
    QCOMPARE(QString::fromUtf16(reinterpret_cast<const char16_t *>(name), nameLen), QStringLiteral("name"));
    QCOMPARE(int(type), int(SQL_WVARCHAR));
    QCOMPARE(int(size), 20);
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    // The insert is prepared on a fresh handle but never executed. The count that follows, on the
    // same connection so #pd is visible, must still see the table as empty as it was created.
    QString insert = QStringLiteral("insert into #pd values (?, N'x')");
    QVERIFY(SQL_SUCCEEDED(SQLPrepareW(st, (SQLWCHAR *)insert.utf16(), SQL_NTS)));
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &one, 0, nullptr);
    cols = -1;
    QVERIFY(SQL_SUCCEEDED(SQLNumResultCols(st, &cols)));
    QCOMPARE(int(cols), 0);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    QString count = QStringLiteral("select count(*) from #pd");
    QVERIFY(SQL_SUCCEEDED(SQLExecDirectW(st, (SQLWCHAR *)count.utf16(), SQL_NTS)));
    QVERIFY(SQL_SUCCEEDED(SQLFetch(st)));
    SQLINTEGER rows = -1;
    SQLLEN ind = 0;
    SQLGetData(st, 1, SQL_C_SLONG, &rows, 0, &ind);
    QCOMPARE(int(rows), 0);  // the insert was only prepared
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }

  // sp_prepare describes the first result of what it prepares without
  // running it: after a SET, with a parameter where a NULL would fail
  // (TOP), and nothing for a statement that gives no result.
  void prepareDescribesWithoutRunning_data() {
    QTest::addColumn<QString>("statement");
    QTest::addColumn<int>("columns");
    QTest::newRow("a query") << QStringLiteral("select a, name, a + 1 as next from pd2") << 3;
    QTest::newRow("after a SET") << QStringLiteral("set nocount on; select a, name, a * 2 from pd2 where a > ?") << 3;
    // If the prepare ran the statement with an unbound parameter, TOP would get a NULL and fail,
    // so success shows the description came without running.
    QTest::newRow("TOP from a parameter") << QStringLiteral("select top (?) a, name, 'x' as c from pd2") << 3;
    QTest::newRow("an update") << QStringLiteral("update pd2 set a = a + ?") << 0;
  }

  void prepareDescribesWithoutRunning() {
    QFETCH(QString, statement);
    QFETCH(int, columns);
    OdbcConnection c(server_->connectionString());
    QVERIFY(c.open());
    // The table is permanent and may remain from an earlier row or run, so it is created only if
    // missing and then reset to the single row (1, 'one') before every row.
    c.run(
        QStringLiteral("if object_id('pd2') is null create table pd2 (a int, name nvarchar(20)); "
                       "delete from pd2; insert into pd2 values (1, N'one')"));
    QCOMPARE(c.prepareAndCountColumns(statement), columns);
    // Sum 1 and count 1 still hold only if the prepared statement did not run; an executed update
    // adding to a, for example, would change the sum.
    QCOMPARE(c.run(QStringLiteral("select cast(sum(a) as varchar) + '/' + cast(count(*) as varchar) from pd2")),
             QStringLiteral("1/1"));  // nothing ran
  }

  // SET FMTONLY ON: a query answers with its columns and no row; a change
  // does not run; SET FMTONLY OFF brings rows back.
  void formatOnlyDescribesWithoutRows() {
    int fd = session();
    QVERIFY(fd >= 0);
    bool closed;
    // #fo lives only for this socket's session, so every later request reuses fd. The reply to
    // this setup batch is not examined.
    ask(fd, batch(QStringLiteral("create table #fo (a int) insert into #fo values (7)")), closed);
    // FMTONLY is switched off inside the same batch, so the count query in the next request runs
    // normally and returns a row.
    Bytes reply = ask(fd,
                      batch(QStringLiteral("set fmtonly on select a, 'x' as b from #fo "
                                           "insert into #fo values (8) set fmtonly off")),
                      closed);
    QVERIFY2(reply.contains(Bytes::fromHex("810200")), reply.toHex().constData());       // COLMETADATA of two columns
    QVERIFY2(!reply.contains(Bytes::fromHex("D107000000")), reply.toHex().constData());  // no ROW
    reply = ask(fd, batch(QStringLiteral("select count(*) from #fo")), closed);
    // The count is still 1, only the row inserted in the setup batch, so the insert made under
    // FMTONLY did not run.
    QVERIFY2(reply.contains(Bytes::fromHex("D10401000000")), reply.toHex().constData());  // the insert did not run
    ::close(fd);
  }

  // A row-array fetch into a buffer shorter than some values: every row
  // comes, each with its whole length, and the fetch reports the
  // truncation (01004), for text and ntext as for varchar.
  void rowArrayFetchReportsTruncation_data() {
    QTest::addColumn<QString>("column");
    QTest::newRow("text") << QStringLiteral("t");
    QTest::newRow("ntext") << QStringLiteral("n");
    QTest::newRow("varchar") << QStringLiteral("v");
  }

  void rowArrayFetchReportsTruncation() {
    QFETCH(QString, column);
    OdbcConnection c(server_->connectionString());
    QVERIFY(c.open());
    // The begin...end keeps the three inserts under the existence check, so later data rows reuse
    // the table without adding duplicate rows.
    c.run(
        QStringLiteral("if object_id('tx') is null begin create table tx (id int, t text, n ntext, v varchar(20)); "
                       "insert into tx values (1, 'abcdefghij', N'abcdefghij', 'abcdefghij'), (2, 'ab', N'ab', 'ab'), "
                       "(3, 'abcdefgh', N'abcdefgh', 'abcdefgh') end"));
    // With 6 as the buffer size, each value is cut to five characters plus a terminator, as in
    // abcde. The lengths still report the whole values of 10 and 8; 'ab' fits whole. One truncated
    // value is enough for the whole fetch to return 01004.
    QCOMPARE(c.fetchRowArray(QStringLiteral("select %1 from tx order by id").arg(column), 6),
             QStringLiteral("with info 01004: 10 abcde, 2 ab, 8 abcde"));
  }

  // A result larger than many packets goes out while it is read; every
  // row arrives, and the results before and after it keep their order and
  // their counts.
  void aLongResultBetweenOthers() {
    OdbcConnection connection(server_->connectionString());
    QVERIFY2(connection.open(), qPrintable(connection.connectError()));
    const SQLHDBC dbc = connection.handle();
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    QString setup = QStringLiteral(
        "create table #long (id int, note varchar(60), amount decimal(28,10)); declare @i int = 0; "
        "while @i < 5000 begin insert into #long values (@i, 'a note of some fifty characters, to make it long', @i * "
        "1.5) set @i = @i + 1 end");
    SQLExecDirectW(st, (SQLWCHAR *)setup.utf16(), SQL_NTS);
    // The setup loop sends a count for each insert, so every pending result is drained before the
    // handle is closed and reused.
    while (SQLMoreResults(st) != SQL_NO_DATA) {
    }
    SQLFreeStmt(st, SQL_CLOSE);
    QString batch = QStringLiteral(
        "update #long set note = note where id < 7; select id, note, amount from #long order by id; select 42");
    QVERIFY(SQL_SUCCEEDED(SQLExecDirectW(st, (SQLWCHAR *)batch.utf16(), SQL_NTS)));
    SQLLEN changed = -1;
    SQLRowCount(st, &changed);
    QCOMPARE(int(changed), 7);
    QVERIFY(SQL_SUCCEEDED(SQLMoreResults(st)));
    int rows = 0;
    long sum = 0;
    SQLINTEGER id = 0;
    SQLLEN ind = 0;
    while (SQL_SUCCEEDED(SQLFetch(st))) {
      SQLGetData(st, 1, SQL_C_SLONG, &id, 0, &ind);
      sum += id;
      rows++;
    }
    QCOMPARE(rows, 5000);
    // Ids run from 0 to 4999, so their sum is 5000 × 4999 / 2 = 12,497,500, which fits in long. A
    // lost or repeated row would change it.
    QCOMPARE(sum, 5000L * 4999 / 2);
    QVERIFY(SQL_SUCCEEDED(SQLMoreResults(st)));
    QVERIFY(SQL_SUCCEEDED(SQLFetch(st)));
    SQLINTEGER answer = 0;
    SQLGetData(st, 1, SQL_C_SLONG, &answer, 0, &ind);
    QCOMPARE(int(answer), 42);
    // After the final 42 there is no further row and no further result, so nothing from the long
    // result arrived out of order.
    QCOMPARE(SQLFetch(st), SQLRETURN(SQL_NO_DATA));
    QCOMPARE(SQLMoreResults(st), SQLRETURN(SQL_NO_DATA));
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }

  // Several RPCs in one request, separated by the batch flag: each runs, in
  // order, and each answer ends in its own DONEPROC, all but the last with
  // DONE_MORE.
  void severalRpcsInOneRequest() {
    int fd = session();
    QVERIFY(fd >= 0);
    bool closed;
    ask(fd, batch(QStringLiteral("create table #m (a int)")), closed);
    Bytes insert = Bytes::fromHex("FFFF0A000000") + nvarcharParam(QStringLiteral("insert into #m values (7)"));
    Bytes count = Bytes::fromHex("FFFF0A000000") + nvarcharParam(QStringLiteral("select count(*) from #m"));
    // The insert RPC is sent both first and last, around the count, with the separator byte
    // between each pair. That gives three RPCs in one request.
    Bytes request = kHeaders + insert + Bytes::fromHex("FF") + count + Bytes::fromHex("FF") + insert;
    Bytes reply = ask(fd, packet(0x03, request), closed);
    QVERIFY(!closed);
    // The count runs between the two inserts, so it must see exactly one row; this proves the RPCs
    // ran in request order.
    QVERIFY2(reply.contains(Bytes::fromHex("D10401000000")), reply.toHex().constData());  // the count saw one row
    const Bytes moreProc = Bytes::fromHex("FE0100E000");
    const Bytes lastProc = Bytes::fromHex("FE0000E0000000000000000000");
    // The first two RPCs must each end with the DONE_MORE DONEPROC, and only the reply's final
    // bytes may hold the last one.
    QCOMPARE(reply.count(moreProc), 2);
    QVERIFY2(reply.endsWith(lastProc), reply.toHex().constData());
    reply = ask(fd, batch(QStringLiteral("select count(*) from #m")), closed);
    // Two rows show the third RPC, the second insert, also ran.
    QVERIFY2(reply.contains(Bytes::fromHex("D10402000000")), reply.toHex().constData());  // both inserts ran
    ::close(fd);
  }

  // A parameter array through ODBC: the driver sends one RPC per row of
  // parameters in one request, and every row is inserted.
  void parameterArrayInsertsEveryRow() {
    OdbcConnection connection(server_->connectionString());
    QVERIFY2(connection.open(), qPrintable(connection.connectError()));
    const SQLHDBC dbc = connection.handle();
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    QString create = QStringLiteral("create table #pa (a int)");
    SQLExecDirectW(st, (SQLWCHAR *)create.utf16(), SQL_NTS);
    SQLINTEGER values[3] = {10, 20, 30};
    // Three parameter sets with the default column-wise binding. With a buffer length of 0 for
    // this fixed-size type, the driver steps through the values array by sizeof(SQLINTEGER).
    SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)3, 0);
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, values, 0, nullptr);
    QString insert = QStringLiteral("insert into #pa values (?)");
    QVERIFY(SQL_SUCCEEDED(SQLPrepareW(st, (SQLWCHAR *)insert.utf16(), SQL_NTS)));
    SQLRETURN rc = SQLExecute(st);
    QVERIFY2(SQL_SUCCEEDED(rc), "the parameter array failed");
    // Unbinding and setting the set size back to 1 lets the check query below run once as a plain
    // statement, not as a three-row array.
    SQLFreeStmt(st, SQL_RESET_PARAMS);
    SQLFreeStmt(st, SQL_CLOSE);
    SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0);
    QString sum = QStringLiteral("select count(*), sum(a) from #pa");
    QVERIFY(SQL_SUCCEEDED(SQLExecDirectW(st, (SQLWCHAR *)sum.utf16(), SQL_NTS)));
    QVERIFY(SQL_SUCCEEDED(SQLFetch(st)));
    SQLINTEGER rows = 0, total = 0;
    SQLLEN ind = 0;
    SQLGetData(st, 1, SQL_C_SLONG, &rows, 0, &ind);
    SQLGetData(st, 2, SQL_C_SLONG, &total, 0, &ind);
    QCOMPARE(int(rows), 3);
    // 10 + 20 + 30 = 60, so every value was inserted exactly once.
    QCOMPARE(int(total), 60);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }

  // sp_executesql's declaration list never reads past its end.
  void parameterDeclarations_data() {
    QTest::addColumn<QString>("decls");
    QTest::addColumn<int>("error");  // 0: parses
    QTest::newRow("two") << QStringLiteral("@a int, @b decimal(5,2) output") << 0;
    // Each malformed list ends partway through a declaration, so the parser reaches the end of the
    // text mid-declaration and must report error 102.
    QTest::newRow("unclosed parenthesis and comment") << QStringLiteral("@a decimal(5,2 --") << 102;
    QTest::newRow("unclosed parenthesis") << QStringLiteral("@a decimal(") << 102;
    QTest::newRow("name only") << QStringLiteral("@a") << 102;
    QTest::newRow("trailing word") << QStringLiteral("@a int junk") << 102;
    QTest::newRow("unknown type") << QStringLiteral("@a nosuchtype") << 2715;
  }

  void parameterDeclarations() {
    QFETCH(QString, decls);
    QFETCH(int, error);
    // Stays 0 unless parseParamDecls throws, so a row that expects an error fails when parsing
    // succeeds, and the reverse.
    int got = 0;
    try {
      auto d = standin::parseParamDecls(decls.toStdString());
      // Only the valid two-declaration row checks the parse result: the second entry must be
      // output and keep the scale 2 from decimal(5,2).
      if (decls.startsWith(QLatin1String("@a int,"))) {
        QCOMPARE(int(d.size()), 2);
        QVERIFY(!d[0].output && d[1].output);
        QCOMPARE(d[1].type.scale, 2);
      }
    } catch (const standin::SqlException &e) {
      got = e.error.number;
    }
    QCOMPARE(got, error);
  }
};

// Runs the tests without a GUI application object, which the socket and ODBC tests do not need.
QTEST_GUILESS_MAIN(TestTdsRpc)
#include "test_tds_rpc.moc"
