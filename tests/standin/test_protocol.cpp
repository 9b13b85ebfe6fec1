// Raw bytes against the stand-in: broken packets close only their own
// connection, and the server keeps serving everyone else.
#include <QTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sql.h>
#include <sqlext.h>

#include "platform/dbconnection.h"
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

Bytes utf16(const QString &s) { return Bytes(reinterpret_cast<const char *>(s.utf16()), s.size() * 2); }

Bytes login7(const QString &user, const QString &password, const QString &db) {
  QList<Bytes> fields = {utf16(QStringLiteral("host")), utf16(user), Bytes(), utf16(QStringLiteral("app")),
                         utf16(QStringLiteral("srv")), Bytes(), utf16(QStringLiteral("lib")), Bytes(), utf16(db)};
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
    Bytes request = packet(0x12, Bytes::fromHex("00000B0006010011000" "1FF09000000000000"));
    ::send(fd, request.constData(), request.size(), MSG_NOSIGNAL);
    bool closed;
    Bytes reply = readReply(fd, closed, 2000);
    ::close(fd);
    QVERIFY(!closed);
    QCOMPARE(uint8_t(reply[0]), uint8_t(0x04));
    QCOMPARE(reply.mid(8), Bytes::fromHex("00000B000601001100" "01FF100003E80000" "02"));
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
      SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 50, 0, (SQLPOINTER)text.utf16(), textLen, &textLen);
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

  void anUnknownDatabaseFailsTheLogin() {
    int fd = connectTo(server_->port());
    Bytes l = packet(0x10, login7(QStringLiteral("sa"), server_->password(), QStringLiteral("nodb")));
    ::send(fd, l.constData(), l.size(), MSG_NOSIGNAL);
    bool closed;
    Bytes reply = readReply(fd, closed);
    ::close(fd);
    QVERIFY(reply.contains(utf16(QStringLiteral("Cannot open database \"nodb\" requested by the login. The login failed."))));
    QVERIFY(!reply.contains(Bytes::fromHex("AD")));
  }
};

QTEST_GUILESS_MAIN(TestProtocol)
#include "test_protocol.moc"
