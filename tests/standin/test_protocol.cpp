// Raw bytes against the stand-in: broken packets close only their own
// connection, and the server keeps serving everyone else.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QRegularExpression>
#include <QTest>

#include "platform/dbconnection.h"
#include "sql/parser.h"
#include "support/standin_process.h"

namespace {

using Bytes = QByteArray;

int connectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, (sockaddr *)&a, sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

Bytes packet(uint8_t type, const Bytes &payload, uint8_t status = 0x01) {
  Bytes p;
  int len = payload.size() + 8;
  p.append(char(type)).append(char(status)).append(char(len >> 8)).append(char(len & 0xFF));
  p.append(4, '\0');
  return p + payload;
}

// Reads what the server sends until it closes or stays quiet for `ms`.
// Returns the bytes; `closed` tells whether the server closed.
Bytes readReply(int fd, bool &closed, int ms = 2000) {
  Bytes out;
  closed = false;
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return out;
    char buf[65536];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      closed = true;
      return out;
    }
    out.append(buf, n);
    ms = 300;
  }
}

Bytes utf16(const QString &s) {
  return Bytes(reinterpret_cast<const char *>(s.utf16()), s.size() * 2);
}

Bytes login7(const QString &user, const QString &password, const QString &db) {
  QList<Bytes> fields = {utf16(QStringLiteral("host")),
                         utf16(user),
                         Bytes(),
                         utf16(QStringLiteral("app")),
                         utf16(QStringLiteral("srv")),
                         Bytes(),
                         utf16(QStringLiteral("lib")),
                         Bytes(),
                         utf16(db)};
  Bytes pw = utf16(password);
  for (char &c : pw) {
    uint8_t b = uint8_t(c);
    b = uint8_t((b << 4) | (b >> 4));
    c = char(b ^ 0xA5);
  }
  fields[2] = pw;
  Bytes fixed(94, '\0');
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; i++) fixed[at + i] = char((v >> (8 * i)) & 0xFF);
  };
  auto put16 = [&](int at, uint16_t v) {
    fixed[at] = char(v & 0xFF);
    fixed[at + 1] = char(v >> 8);
  };
  put32(4, 0x74000004);
  put32(8, 4096);
  Bytes data;
  int offsets[] = {36, 40, 44, 48, 52, 56, 60, 64, 68};
  for (int i = 0; i < 9; i++) {
    put16(offsets[i], uint16_t(94 + data.size()));
    put16(offsets[i] + 2, uint16_t(i == 5 ? 0 : fields[i].size() / 2));
    if (i != 5) data += fields[i];
  }
  Bytes all = fixed + data;
  for (int i = 0; i < 4; i++) all[i] = char((all.size() >> (8 * i)) & 0xFF);
  return all;
}

// ALL_HEADERS with a transaction descriptor, as TDS 7.2+ requests carry.
const Bytes kHeaders = Bytes::fromHex(
    "16000000"
    "12000000"
    "0200"
    "0000000000000000"
    "01000000");

Bytes batch(const QString &sql, uint8_t status = 0x01) {
  return packet(0x01, kHeaders + utf16(sql), status);
}

// A transaction-manager request: type, then a name counted in bytes.
Bytes tmRequest(uint16_t type, const QString &name, bool isolation) {
  Bytes b = kHeaders;
  b.append(char(type & 0xFF)).append(char(type >> 8));
  if (isolation) b.append('\0');
  Bytes n = utf16(name);
  b.append(char(n.size())).append(n);
  if (type == 7 || type == 8) b.append('\0');
  return packet(0x0E, b);
}

// An unnamed nvarchar(4000) RPC parameter.
Bytes nvarcharParam(const QString &text) {
  Bytes v = utf16(text);
  Bytes p = Bytes::fromHex("0000E7401F0408D00000");
  p.append(char(v.size() & 0xFF)).append(char(v.size() >> 8));
  return p + v;
}

const Bytes kPrelogin = Bytes::fromHex("00001A000601002000010200210001030022000404002600010900000000000000000000FF");

}  // namespace

class TestProtocol : public QObject {
  Q_OBJECT
  std::unique_ptr<StandinProcess> server_;

  void stillServes() {
    adodb::Connection c;
    c.ConnectionString = server_->connectionString();
    c.Open();
    QCOMPARE(adodb::FieldText(*c.Execute(QStringLiteral("select 40 + 2")), 0), QStringLiteral("42"));
  }

 private slots:
  void initTestCase() {
    server_ = std::make_unique<StandinProcess>();
    QVERIFY2(server_->started(), qPrintable(server_->error()));
  }

  void preloginIsAnsweredWithoutEncryption() {
    int fd = connectTo(server_->port());
    // VERSION 9.0.0.0 and ENCRYPTION off
    Bytes request = packet(0x12, Bytes::fromHex("00000B0006010011000"
                                                "1FF09000000000000"));
    ::send(fd, request.constData(), request.size(), MSG_NOSIGNAL);
    bool closed;
    Bytes reply = readReply(fd, closed, 2000);
    ::close(fd);
    QVERIFY(!closed);
    QCOMPARE(uint8_t(reply[0]), uint8_t(0x04));
    QCOMPARE(reply.mid(8), Bytes::fromHex("00000B000601001100"
                                          "01FF100003E80000"
                                          "02"));
  }

  void brokenInputClosesOnlyThatConnection_data() {
    QTest::addColumn<Bytes>("bytes");
    QTest::addColumn<bool>("expectClose");
    QTest::newRow("garbage") << Bytes("GET / HTTP/1.1\r\nHost: x\r\n\r\n") << true;
    QTest::newRow("length below the header") << Bytes::fromHex("1201000400000000") << true;
    QTest::newRow("TDS 5.0 login") << packet(0x02, Bytes(512 + 107, 'x')) << true;
    QTest::newRow("login before prelogin, truncated fields") << packet(0x10, Bytes::fromHex("5E000000")) << true;
    QTest::newRow("login field out of range") << [] {
      Bytes l = login7(QStringLiteral("sa"), QString(), QStringLiteral("master"));
      l[40] = char(0xF0);
      l[41] = char(0x7F);
      return packet(0x10, l);
    }() << true;
    QTest::newRow("prelogin option out of range") << packet(0x12, Bytes::fromHex("00FFF00006FF")) << true;
    QTest::newRow("oversized login message") << [] {
      Bytes all;
      for (int i = 0; i < 20; i++) all += packet(0x10, Bytes(4000, 'A'), 0x00);
      return all;
    }() << true;
    QTest::newRow("batch before login") << packet(0x01, utf16(QStringLiteral("select 1"))) << true;
    QTest::newRow("truncated packet then silence") << packet(0x12, kPrelogin).left(20) << false;
  }

  void brokenInputClosesOnlyThatConnection() {
    QFETCH(Bytes, bytes);
    QFETCH(bool, expectClose);
    int fd = connectTo(server_->port());
    QVERIFY(fd >= 0);
    ::send(fd, bytes.constData(), bytes.size(), MSG_NOSIGNAL);
    bool closed = false;
    readReply(fd, closed, 2000);
    QCOMPARE(closed, expectClose);
    ::close(fd);
    stillServes();
  }

  void wrongPasswordAndAttentionWhenIdle() {
    int fd = connectTo(server_->port());
    Bytes l = packet(0x10, login7(QStringLiteral("sa"), QStringLiteral("bad"), QStringLiteral("master")));
    ::send(fd, l.constData(), l.size(), MSG_NOSIGNAL);
    bool closed;
    Bytes reply = readReply(fd, closed);
    QVERIFY(reply.contains(utf16(QStringLiteral("Login failed for user 'sa'."))));
    QVERIFY(reply.contains(Bytes::fromHex("AA")));
    ::close(fd);

    fd = connectTo(server_->port());
    l = packet(0x10, login7(QStringLiteral("sa"), server_->password(), QStringLiteral("master")));
    ::send(fd, l.constData(), l.size(), MSG_NOSIGNAL);
    reply = readReply(fd, closed);
    QVERIFY(!closed);
    QVERIFY(reply.contains(Bytes::fromHex("AD")));  // LOGINACK
    Bytes attention = Bytes::fromHex("0601000800000100");
    ::send(fd, attention.constData(), attention.size(), MSG_NOSIGNAL);
    reply = readReply(fd, closed);
    QVERIFY(!closed);
    QCOMPARE(reply.mid(8), Bytes::fromHex("FD2000000000000000000000000000").left(13));
    // a client vanishing in the middle of a batch message
    Bytes half = packet(0x01, Bytes(22, '\0') + utf16(QStringLiteral("select 1")), 0x00);
    ::send(fd, half.constData(), half.size(), MSG_NOSIGNAL);
    ::close(fd);
    stillServes();
  }

  // Bound parameters travel as RPCs: sp_executesql for a direct execution,
  // sp_prepare and sp_execute for a prepared statement.
  void parametersThroughRpcs() {
    SQLHENV env;
    SQLHDBC dbc;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    QString cs = server_->connectionString();
    QVERIFY(SQL_SUCCEEDED(SQLDriverConnectW(dbc, nullptr, (SQLWCHAR *)cs.utf16(), (SQLSMALLINT)cs.size(), nullptr, 0,
                                            nullptr, SQL_DRIVER_NOPROMPT)));
    for (bool prepared : {false, true}) {
      SQLHSTMT st;
      SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
      QString sql = QStringLiteral("select ? + 1, N'<' + ? + N'>'");
      SQLINTEGER number = 41;
      QString text = QStringLiteral("帐套");
      SQLLEN textLen = text.size() * 2;
      SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &number, 0, nullptr);
      SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 50, 0, (SQLPOINTER)text.utf16(), textLen,
                       &textLen);
      SQLRETURN rc = prepared ? SQLPrepareW(st, (SQLWCHAR *)sql.utf16(), (SQLINTEGER)sql.size()) : SQL_SUCCESS;
      QVERIFY(SQL_SUCCEEDED(rc));
      rc = prepared ? SQLExecute(st) : SQLExecDirectW(st, (SQLWCHAR *)sql.utf16(), (SQLINTEGER)sql.size());
      QVERIFY2(SQL_SUCCEEDED(rc), prepared ? "SQLExecute" : "SQLExecDirect");
      QVERIFY(SQL_SUCCEEDED(SQLFetch(st)));
      SQLINTEGER sum = 0;
      char16_t out[32] = {0};
      SQLLEN ind = 0;
      SQLGetData(st, 1, SQL_C_SLONG, &sum, 0, &ind);
      SQLGetData(st, 2, SQL_C_WCHAR, out, sizeof out, &ind);
      QCOMPARE(int(sum), 42);
      QCOMPARE(QString::fromUtf16(out), QStringLiteral("<帐套>"));
      SQLFreeHandle(SQL_HANDLE_STMT, st);
    }
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
  }

  // Logs in over a raw socket; -1 on failure.
  int session() {
    int fd = connectTo(server_->port());
    Bytes l = packet(0x10, login7(QStringLiteral("sa"), server_->password(), QStringLiteral("master")));
    ::send(fd, l.constData(), l.size(), MSG_NOSIGNAL);
    bool closed;
    Bytes reply = readReply(fd, closed);
    if (closed || !reply.contains(Bytes::fromHex("AD"))) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  Bytes ask(int fd, const Bytes &request, bool &closed, int ms = 2000) {
    ::send(fd, request.constData(), request.size(), MSG_NOSIGNAL);
    return readReply(fd, closed, ms);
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
    QVERIFY2(at >= 0 && (uchar(reply.at(at + 7)) & 0xFE) == 0x08 && reply.at(at + 8) == 0, reply.toHex().constData());
    QVERIFY2(at >= 0, reply.toHex().constData());
    QCOMPARE(reply.mid(at + 9, metadata.size()).toHex(), metadata.toHex());
    int rowAt = reply.indexOf(char(0xD1), at + 9 + metadata.size());
    QVERIFY(rowAt > 0);
    QCOMPARE(reply.mid(rowAt + 1, row.size()).toHex(), row.toHex());
  }

  // Requests SQL Server accepts, and ones it refuses with an error: none of
  // them closes the connection, and the session goes on.
  void requestsAnsweredNeverHungUp_data() {
    QTest::addColumn<Bytes>("request");
    QTest::addColumn<Bytes>("expect");    // bytes the reply holds
    QTest::addColumn<QString>("logged");  // what the server writes to stderr about it, if anything
    QTest::newRow("named begin transaction")
        << tmRequest(5, QStringLiteral("tx1"), true) << Bytes::fromHex("E30B0008") << QString();
    QTest::newRow("begin with a one-byte name")
        << tmRequest(5, QStringLiteral("t"), true) << Bytes::fromHex("E30B0008") << QString();
    QTest::newRow("save without a transaction")
        << tmRequest(9, QStringLiteral("sp1"), false)
        << utf16(QStringLiteral("Cannot issue SAVE TRANSACTION when there is no active transaction.")) << QString();
    QTest::newRow("commit without a transaction")
        << tmRequest(7, QString(), false) << Bytes::fromHex("AA") << QString();
    QTest::newRow("promote transaction") << tmRequest(6, QString(), false) << Bytes::fromHex("AA")
                                         << QStringLiteral(": Transaction manager request 6 is not supported");
    QTest::newRow("bulk load message")
        << packet(0x07, Bytes(16, 'x')) << Bytes::fromHex("AA")
        << QStringLiteral(": The incoming tabular data stream (TDS) protocol stream is incorrect. Message type 7");
    QTest::newRow("datetime2 parameter") << packet(0x03, kHeaders + Bytes::fromHex("FFFF0A000000") +
                                                             nvarcharParam(QStringLiteral("select @d")) +
                                                             nvarcharParam(QStringLiteral("@d nvarchar(40)")) +
                                                             Bytes::fromHex("00002A0708"
                                                                            "0010ACD153"
                                                                            "45460B"))
                                         << utf16(QStringLiteral("2024-01-01 10:00:00")) << QString();
    QTest::newRow("parameter of a type not supported")
        << packet(0x03, kHeaders + Bytes::fromHex("FFFF0A000000") + nvarcharParam(QStringLiteral("select 1")) +
                            Bytes::fromHex("0000F0"))
        << utf16(QStringLiteral("Data type 0xF0 is unknown.")) << QStringLiteral(": The incoming tabular data stream");
  }

  void requestsAnsweredNeverHungUp() {
    QFETCH(Bytes, request);
    QFETCH(Bytes, expect);
    QFETCH(QString, logged);
    int fd = session();
    QVERIFY(fd >= 0);
    bool closed;
    Bytes reply = ask(fd, request, closed);
    QVERIFY(!closed);
    QVERIFY2(reply.contains(expect), reply.toHex().constData());
    reply = ask(fd, batch(QStringLiteral("select 6 * 7")), closed);
    QVERIFY(!closed);
    QVERIFY2(reply.contains(Bytes::fromHex("D1042A000000")), reply.toHex().constData());
    ::close(fd);
    if (!logged.isEmpty())
      QTRY_VERIFY2(server_->output().contains(QRegularExpression(QStringLiteral("standin: session \\d+") +
                                                                 QRegularExpression::escape(logged))),
                   qPrintable(server_->output().right(500)));
  }

  // IGNORE drops the message; RESETCONNECTION starts the session afresh.
  void ignoreAndReset() {
    int fd = session();
    QVERIFY(fd >= 0);
    bool closed;
    Bytes reply = ask(fd, batch(QStringLiteral("create table #t (a int)")), closed);
    QVERIFY(!reply.contains(Bytes::fromHex("AA")));
    reply = ask(fd, batch(QStringLiteral("drop table #t"), 0x03), closed, 500);
    QVERIFY(!closed);
    QVERIFY2(reply.isEmpty(), reply.toHex().constData());
    reply = ask(fd, batch(QStringLiteral("select count(*) from #t")), closed);
    QVERIFY2(reply.contains(Bytes::fromHex("D10400000000")), reply.toHex().constData());  // #t still there
    reply = ask(fd, batch(QStringLiteral("select count(*) from #t"), 0x09), closed);
    QVERIFY(reply.contains(Bytes::fromHex("E303001200")));  // reset done
    QVERIFY(reply.contains(utf16(QStringLiteral("Invalid object name '#t'."))));
    ::close(fd);
  }

  // ATTENTION during a batch stops it inside the loop; the statements after
  // the loop never run, and the reply ends in DONE with the attention bit.
  void attentionStopsARunningBatch() {
    int fd = session();
    QVERIFY(fd >= 0);
    Bytes b =
        batch(QStringLiteral("create table #n (i int) declare @i int = 0 "
                             "while @i < 100000000 set @i = @i + 1 insert into #n values (@i)"));
    ::send(fd, b.constData(), b.size(), MSG_NOSIGNAL);
    QTest::qWait(300);
    Bytes attention = Bytes::fromHex("0601000800000100");
    bool closed;
    Bytes reply = ask(fd, attention, closed, 5000);
    QVERIFY(!closed);
    QVERIFY2(reply.right(13).startsWith(Bytes::fromHex("FD2000")), reply.toHex().constData());
    reply = ask(fd, batch(QStringLiteral("select count(*) from #n")), closed);
    QVERIFY2(reply.contains(Bytes::fromHex("D10400000000")), reply.toHex().constData());
    ::close(fd);
  }

  // sp_executesql's declaration list never reads past its end.
  void parameterDeclarations_data() {
    QTest::addColumn<QString>("decls");
    QTest::addColumn<int>("error");  // 0: parses
    QTest::newRow("two") << QStringLiteral("@a int, @b decimal(5,2) output") << 0;
    QTest::newRow("unclosed parenthesis and comment") << QStringLiteral("@a decimal(5,2 --") << 102;
    QTest::newRow("unclosed parenthesis") << QStringLiteral("@a decimal(") << 102;
    QTest::newRow("name only") << QStringLiteral("@a") << 102;
    QTest::newRow("trailing word") << QStringLiteral("@a int junk") << 102;
    QTest::newRow("unknown type") << QStringLiteral("@a nosuchtype") << 2715;
  }
  void parameterDeclarations() {
    QFETCH(QString, decls);
    QFETCH(int, error);
    int got = 0;
    try {
      auto d = standin::parseParamDecls(decls.toStdString());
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

  void anUnknownDatabaseFailsTheLogin() {
    int fd = connectTo(server_->port());
    Bytes l = packet(0x10, login7(QStringLiteral("sa"), server_->password(), QStringLiteral("nodb")));
    ::send(fd, l.constData(), l.size(), MSG_NOSIGNAL);
    bool closed;
    Bytes reply = readReply(fd, closed);
    ::close(fd);
    QVERIFY(reply.contains(
        utf16(QStringLiteral("Cannot open database \"nodb\" requested by the login. The login failed."))));
    QVERIFY(!reply.contains(Bytes::fromHex("AD")));
  }
};

QTEST_GUILESS_MAIN(TestProtocol)
#include "test_protocol.moc"
