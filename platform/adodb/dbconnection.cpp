#include "platform/adodb/dbconnection.h"

#include "platform/adodb/driverinfo.h"
#include "platform/adodb/freetdsconf.h"
#include "platform/adodb/loginfailure.h"
#include "platform/adodb/odbcdetail.h"
#include "platform/adodb/servercertificate.h"
#ifdef _WIN32
#include "platform/adodb/tdsrelay.h"
#endif
#include "platform/connstring/connectionstring.h"
#include "platform/text.h"

namespace adodb {

namespace detail {

bool ok(SQLRETURN rc) {
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// Every diagnostic record of a handle, as "[SQLSTATE] (native N) text" lines.
QString diagnostics(SQLSMALLINT type, SQLHANDLE handle, long *native) {
  QStringList parts;
  for (SQLSMALLINT i = 1;; i++) {
    SQLWCHAR state[6] = {0};
    SQLWCHAR text[2048] = {0};
    SQLINTEGER nativeError = 0;
    SQLSMALLINT len = 0;
    SQLRETURN rc = SQLGetDiagRecW(type, handle, i, state, &nativeError, text, 2048, &len);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
    QString s = QString::fromUtf16(reinterpret_cast<const char16_t *>(state), 5);
    QString t = QString::fromUtf16(reinterpret_cast<const char16_t *>(text), qMin<int>(len, 2047));
    parts << QStringLiteral("[%1] (native %2) %3").arg(s, QString::number(nativeError), t);
    if (native && *native == 0 && nativeError != 0) *native = nativeError;
  }
  return parts.isEmpty() ? QStringLiteral("unknown ODBC error") : parts.join(QLatin1Char('\n'));
}

[[noreturn]] void fail(SQLSMALLINT type, SQLHANDLE handle) {
  throw platform::Error(platform::kProviderError, diagnostics(type, handle));
}

namespace {

ValueKind kindOf(SQLSMALLINT dataType) {
  switch (dataType) {
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
    case SQL_BIT:
      return ValueKind::Integer;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return ValueKind::Real;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
      return ValueKind::Decimal;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return ValueKind::Bytes;
    case SQL_TYPE_DATE:
      return ValueKind::Date;
    case SQL_TYPE_TIMESTAMP:
      return ValueKind::Timestamp;
    default:  // the character types, uniqueidentifier, and what has no exact C type here
      return ValueKind::Text;
  }
}

}  // namespace

SQLSMALLINT cType(ValueKind kind) {
  switch (kind) {
    case ValueKind::Integer:
      return SQL_C_SBIGINT;
    case ValueKind::Real:
      return SQL_C_DOUBLE;
    case ValueKind::Decimal:
      return SQL_C_CHAR;
    case ValueKind::Text:
      return SQL_C_WCHAR;
    case ValueKind::Bytes:
      return SQL_C_BINARY;
    case ValueKind::Date:
      return SQL_C_TYPE_DATE;
    case ValueKind::Timestamp:
      return SQL_C_TYPE_TIMESTAMP;
  }
  return SQL_C_WCHAR;
}

std::vector<ColumnInfo> describeColumns(SQLHSTMT st, SQLSMALLINT cols) {
  std::vector<ColumnInfo> columns;
  for (SQLSMALLINT c = 1; c <= cols; c++) {
    ColumnInfo info;
    SQLLEN autoUnique = SQL_FALSE;
    SQLColAttributeW(st, c, SQL_DESC_AUTO_UNIQUE_VALUE, nullptr, 0, nullptr, &autoUnique);
    info.identity = autoUnique == SQL_TRUE;
    SQLWCHAR name[256] = {0};
    SQLSMALLINT len = 0, dataType = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    SQLDescribeColW(st, c, name, 256, &len, &dataType, &size, &digits, &nullable);
    info.name = QString::fromUtf16(reinterpret_cast<const char16_t *>(name), qMin<int>(len, 255));
    SQLWCHAR typeName[128] = {0};
    SQLSMALLINT typeLen = 0;
    SQLColAttributeW(st, c, SQL_DESC_TYPE_NAME, typeName, sizeof typeName, &typeLen, nullptr);
    info.type = QString::fromUtf16(reinterpret_cast<const char16_t *>(typeName),
                                   qBound<int>(0, typeLen / (int)sizeof(SQLWCHAR), 127));
    info.kind = kindOf(dataType);
    info.scale = digits;
    const bool sized = dataType == SQL_CHAR || dataType == SQL_VARCHAR || dataType == SQL_WCHAR ||
                       dataType == SQL_WVARCHAR || dataType == SQL_BINARY || dataType == SQL_VARBINARY;
    info.size = sized && size > 0 && size <= 8000 ? (qint64)size : 0;
    if (dataType == SQL_DECIMAL || dataType == SQL_NUMERIC) {
      info.size = (qint64)size;
      info.type += QStringLiteral("(%1,%2)").arg(size).arg(digits);
    } else if (sized) {
      info.type += info.size > 0 ? QStringLiteral("(%1)").arg(size) : QStringLiteral("(max)");
    } else if (dataType == SQL_GUID) {
      info.size = 36;
    }
    columns.push_back(info);
  }
  return columns;
}

std::shared_ptr<Recordset> fetchAll(SQLHSTMT st, SQLSMALLINT cols) {
  QStringList names, types;
  QList<bool> identity;
  for (const ColumnInfo &column : describeColumns(st, cols)) {
    names << column.name;
    types << column.type;
    identity << column.identity;
  }
  std::vector<std::vector<QVariant>> rows;
  std::vector<char16_t> buf(4096);
  while (true) {
    SQLRETURN rc = SQLFetch(st);
    if (rc == SQL_NO_DATA) break;
    if (!ok(rc)) fail(SQL_HANDLE_STMT, st);
    std::vector<QVariant> row;
    row.reserve(cols);
    for (SQLSMALLINT c = 1; c <= cols; c++) {
      QString value;
      bool isNull = false;
      while (true) {
        SQLLEN ind = 0;
        rc = SQLGetData(st, c, SQL_C_WCHAR, buf.data(), (SQLLEN)(buf.size() * sizeof(char16_t)), &ind);
        if (rc == SQL_NO_DATA) break;
        if (!ok(rc)) fail(SQL_HANDLE_STMT, st);
        if (ind == SQL_NULL_DATA) {
          isNull = true;
          break;
        }
        size_t avail = buf.size() - 1;
        size_t got =
            (ind == SQL_NO_TOTAL || (size_t)ind / sizeof(char16_t) > avail) ? avail : (size_t)ind / sizeof(char16_t);
        value += QString::fromUtf16(buf.data(), (qsizetype)got);
        // More of the value follows only when it filled the buffer: a
        // driver that says "with info" of a value it gave whole (FreeTDS,
        // for an int inside a sql_variant, every time) ends here too.
        if (rc == SQL_SUCCESS || got < avail) break;
      }
      row.push_back(isNull ? QVariant() : QVariant(value));
    }
    rows.push_back(std::move(row));
  }
  return std::make_shared<Recordset>(names, std::move(rows), types, identity);
}

}  // namespace detail

namespace {

using detail::diagnostics;
using detail::fail;
using detail::fetchAll;
using detail::ok;

SQLHENV environment() {
  static SQLHENV env = [] {
    SQLHENV e = SQL_NULL_HENV;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &e);
    SQLSetEnvAttr(e, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    return e;
  }();
  return env;
}

const SQLWCHAR *wide(const QString &s) {
  return reinterpret_cast<const SQLWCHAR *>(s.utf16());
}

// The SQLSTATE of a handle's first diagnostic record; empty when it has none.
QString sqlState(SQLSMALLINT type, SQLHANDLE handle) {
  SQLWCHAR state[6] = {0};
  SQLWCHAR text[8];
  SQLINTEGER nativeError = 0;
  SQLSMALLINT len = 0;
  SQLRETURN rc = SQLGetDiagRecW(type, handle, 1, state, &nativeError, text, 8, &len);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return QString();
  return QString::fromUtf16(reinterpret_cast<const char16_t *>(state), 5);
}

// What the driver's records of a failed connection say (loginfailure.h).
FailureRecords failureRecords(SQLHDBC dbc) {
  FailureRecords records;
  for (SQLSMALLINT i = 1;; i++) {
    SQLWCHAR state[6] = {0};
    SQLWCHAR text[8];
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    SQLRETURN rc = SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, i, state, &native, text, 8, &len);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
    // FreeTDS numbers its own messages from 20000; below are the server's.
    records.connectionFailed = records.connectionFailed || native == 20002;
    records.serverSpoke = records.serverSpoke || (native > 0 && native < 20000);
    records.unreachable = records.unreachable || native == 20009 || native == 20013;
    records.serverClosed = records.serverClosed || native == 20017;
    records.timedOut = records.timedOut || native == 20003;
  }
  return records;
}

// A connection handle logged in with `cs`, or null with `failure` holding
// the driver's records and what they say.
SQLHDBC driverConnect(const QString &cs, int loginTimeout, QString &failure, FailureRecords &records) {
  SQLHDBC dbc = SQL_NULL_HDBC;
  if (!ok(SQLAllocHandle(SQL_HANDLE_DBC, environment(), &dbc))) fail(SQL_HANDLE_ENV, environment());
  SQLSetConnectAttrW(dbc, SQL_ATTR_LOGIN_TIMEOUT, (SQLPOINTER)(intptr_t)loginTimeout, 0);
  SQLWCHAR outBuf[2048];
  SQLSMALLINT outLen = 0;
  SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, const_cast<SQLWCHAR *>(wide(cs)), (SQLSMALLINT)cs.size(), outBuf, 2048,
                                   &outLen, SQL_DRIVER_NOPROMPT);
  if (ok(rc)) return dbc;
  records = failureRecords(dbc);
  failure = diagnostics(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  return SQL_NULL_HDBC;
}

// The pre-login answer and certificate of the server of a connection
// string, waiting no longer than the login may (and at most 30 seconds).
ServerProbe probeServerOf(const QString &connectionString, int timeoutSeconds) {
  const QString server = connstring::value(connectionString, QStringLiteral("server")).value_or(QString());
  return probeServer(server, timeoutSeconds > 0 ? qMin(timeoutSeconds, 30) : 30);
}

// Whether the driver is told which certificate to take: FreeTDS, where the
// program reads certificates itself. On Windows the relay holds the driver
// to it instead (relayedConnect).
bool driverChecksOurCertificate(bool microsoftDriver) {
#ifdef _WIN32
  (void)microsoftDriver;
  return false;
#else
  return !microsoftDriver && certificateProbeAvailable();
#endif
}

// A connection handle logged in with `cs`, the whole session encrypted, the
// server's certificate checked by the driver as `accepted` says; null as
// driverConnect.
SQLHDBC encryptedConnect(const QString &cs, bool microsoft, const QByteArray &accepted, int loginTimeout,
                         QString &failure, FailureRecords &records) {
  const QString encrypted = connstring::withEncryption(cs, microsoft, connstring::Encryption::Whole);
  if (!driverChecksOurCertificate(microsoft)) return driverConnect(encrypted, loginTimeout, failure, records);
  const DriverCertificateCheck check(encrypted, accepted);
  SQLHDBC dbc = SQL_NULL_HDBC;
  check.whileNamed([&] { dbc = driverConnect(check.connectionString(), loginTimeout, failure, records); });
  return dbc;
}

// The certificate a failed connection was refused for: the server's one,
// when the driver checks it and it is neither trusted nor the accepted one.
std::optional<ServerCertificate> refusedCertificate(const ServerProbe &probe, const QByteArray &accepted) {
  if (!probe.certificate) return std::nullopt;
  const bool acceptable = accepted.isEmpty() ? probe.certificate->trusted : probe.certificate->der == accepted;
  if (acceptable) return std::nullopt;
  return probe.certificate;
}

#ifdef _WIN32
// The driver's string with the server replaced by our relay on loopback,
// told not to encrypt (the relay encrypts towards the server).
QString towardsRelay(const QString &driverString, quint16 port, bool microsoft) {
  QString cs = connstring::withoutKey(driverString, QStringLiteral("server"));
  if (!cs.isEmpty() && !cs.endsWith(QLatin1Char(';'))) cs += QLatin1Char(';');
  cs += QStringLiteral("server=127.0.0.1,%1").arg(port);
  return connstring::withEncryption(cs, microsoft, connstring::Encryption::ClearAllowed);
}

// Windows: a connection handle logged in through a relay of ours
// (tdsrelay.h), which carries the whole session to the server encrypted,
// once the server's certificate is `accepted` (or, with none, trusted); it
// is kept in `carrier` for as long as the connection. A server that cannot
// encrypt, when `allowClear`, gets the login in clear straight from the
// driver. Throws platform::Error on failure, with the relay's refusal
// first.
SQLHDBC relayedConnect(const QString &typedString, const QString &driverString, bool microsoft,
                       const QByteArray &accepted, bool allowClear, int loginTimeout, std::shared_ptr<void> &carrier) {
  const int timeout = loginTimeout > 0 ? loginTimeout : 30;
  const QString server = connstring::value(typedString, QStringLiteral("server")).value_or(QString());
  const auto endpoint = serverEndpoint(server, timeout);
  if (!endpoint)
    throw platform::Error(platform::kProviderError,
                          QStringLiteral("找不到服务器 %1 的 TCP 端口（命名实例的端口要由服务器上的 SQL Server Browser "
                                         "服务告知；也可以写成“主机,端口”），没有登录，密码没有发送。")
                              .arg(server));
  auto relay = TdsRelay::start(*endpoint, accepted, timeout);
  if (!relay)
    throw platform::Error(platform::kProviderError,
                          QStringLiteral("无法在本机打开登录用的端口，没有登录，密码没有发送。"));
  QString failure;
  FailureRecords records;
  SQLHDBC dbc = driverConnect(towardsRelay(driverString, relay->port(), microsoft), loginTimeout, failure, records);
  const TdsRelay::Outcome outcome = relay->outcome(2000);
  if (dbc && outcome == TdsRelay::Outcome::Relayed) {
    carrier = std::shared_ptr<TdsRelay>(std::move(relay));
    return dbc;
  }
  if (dbc) {  // logged in, yet not through the relay: not ours to keep
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
  if (outcome == TdsRelay::Outcome::ServerCannotEncrypt && allowClear) {
    // Allowed by name: the login goes in clear; a failure now is the
    // driver's to tell.
    relay.reset();
    dbc = driverConnect(connstring::withEncryption(driverString, microsoft, connstring::Encryption::ClearAllowed),
                        loginTimeout, failure, records);
    if (dbc) return dbc;
    throw platform::Error(platform::kProviderError, failure);
  }
  const QString text = relayFailureText(outcome, relay->presented(), accepted);
  throw platform::Error(platform::kProviderError, text.isEmpty() ? failure : text + QLatin1Char('\n') + failure);
}
#endif

// Owns a statement handle.
class Statement {
 public:
  explicit Statement(SQLHSTMT handle) : h(handle) {}
  ~Statement() { SQLFreeHandle(SQL_HANDLE_STMT, h); }
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;
  SQLHSTMT h = SQL_NULL_HSTMT;
};

}  // namespace

void Recordset::MoveFirst() {
  if (rows_.empty())
    throw platform::Error(platform::kNoCurrentRecord,
                          QStringLiteral("Either BOF or EOF is True, or the current record has been deleted. "
                                         "Requested operation requires a current record."));
  pos_ = 0;
}

void Recordset::MoveNext() {
  if (pos_ >= rows_.size())
    throw platform::Error(platform::kNoCurrentRecord,
                          QStringLiteral("Either BOF or EOF is True, or the current record has been deleted. "
                                         "Requested operation requires a current record."));
  pos_++;
}

Field Recordset::Fields(short i) const {
  if (pos_ >= rows_.size())
    throw platform::Error(platform::kNoCurrentRecord,
                          QStringLiteral("Either BOF or EOF is True, or the current record has been deleted. "
                                         "Requested operation requires a current record."));
  if (i < 0 || (size_t)i >= rows_[pos_].size())
    throw platform::Error(
        platform::kItemNotFound,
        QStringLiteral("Item cannot be found in the collection corresponding to the requested name or ordinal."));
  return Field(rows_[pos_][i]);
}

QString FieldText(const Recordset &rs, short i) {
  QVariant v = rs.Fields(i).Value();
  if (v.isNull()) return QString();
  return platform::trimSpaces(v.toString());
}

Connection::Connection() = default;

Connection::~Connection() {
  if (dbc_) {
    SQLDisconnect((SQLHDBC)dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, (SQLHDBC)dbc_);
  }
}

void *Connection::logIn() {
  const bool microsoft = driverIsMicrosoft();
  const QString cs = connstring::forDriver(ConnectionString, microsoft);
#ifdef _WIN32
  if (certificateRelayAvailable())
    return relayedConnect(ConnectionString, cs, microsoft, AcceptedCertificate, AllowClearLogin, ConnectionTimeout,
                          carrier_);
#endif
  QString failure;
  FailureRecords records;
  SQLHDBC dbc = encryptedConnect(cs, microsoft, AcceptedCertificate, ConnectionTimeout, failure, records);
  if (!dbc) {
    // The driver says no more than "connection failed" for most of what can
    // go wrong before the login: the server's own answer tells which.
    const ServerProbe probe =
        worthAskingServer(records, microsoft) ? probeServerOf(ConnectionString, ConnectionTimeout) : ServerProbe{};
    LoginFailure why = classifyLoginFailure(records, probe.encryption, microsoft);
    if (why == LoginFailure::ServerCannotEncrypt && AllowClearLogin) {
      // Allowed by name: the login goes in clear; a failure now is the
      // driver's to tell.
      dbc = driverConnect(connstring::withEncryption(cs, microsoft, connstring::Encryption::ClearAllowed),
                          ConnectionTimeout, failure, records);
      why = LoginFailure::Other;
    }
    if (!dbc) {
      QString text = loginFailureText(why);
      if (const auto refused = driverChecksOurCertificate(microsoft) && why != LoginFailure::ServerCannotEncrypt
                                   ? refusedCertificate(probe, AcceptedCertificate)
                                   : std::nullopt)
        text = certificateRefusedText(*refused, AcceptedCertificate);
      throw platform::Error(platform::kProviderError, text.isEmpty() ? failure : text + QLatin1Char('\n') + failure);
    }
  }
  return dbc;
}

void Connection::Open() {
  if (dbc_)
    throw platform::Error(platform::kObjectOpen, QStringLiteral("Operation is not allowed when the object is open."));
  SQLHDBC dbc = logIn();
  dbc_ = dbc;
  if (DefaultDatabase.isEmpty()) return;
  // Switched to once connected: the driver quotes the name itself (a driver
  // manager may hand an attribute set before the connection to the driver as
  // narrow text, which cuts a wide name short).
  QString failure;
  if (!ok(SQLSetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, const_cast<SQLWCHAR *>(wide(DefaultDatabase)),
                             (SQLINTEGER)(DefaultDatabase.size() * sizeof(SQLWCHAR)))))
    failure = diagnostics(SQL_HANDLE_DBC, dbc);
  // The server answers with the name as it holds it, which may differ from
  // the one asked for as the server's own comparison of names allows: in
  // letter case, and in spaces at the end ('x' and 'x ' name one database).
  // Any other difference, spaces in front included, is another database.
  else if (QString current = currentDatabase();
           platform::withoutTrailingSpaces(current).compare(platform::withoutTrailingSpaces(DefaultDatabase),
                                                            Qt::CaseInsensitive) != 0)
    failure = QStringLiteral("The connection is in database '%1' instead of '%2'.").arg(current, DefaultDatabase);
  if (!failure.isEmpty()) {
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    dbc_ = nullptr;
    carrier_.reset();
    throw platform::Error(platform::kProviderError, failure);
  }
}

QString Connection::currentDatabase() const {
  if (!dbc_) return QString();
  std::vector<SQLWCHAR> buf(1024);
  SQLINTEGER len = 0;
  if (!ok(SQLGetConnectAttrW((SQLHDBC)dbc_, SQL_ATTR_CURRENT_CATALOG, buf.data(),
                             (SQLINTEGER)(buf.size() * sizeof(SQLWCHAR)), &len)))
    return QString();
  qsizetype chars = qBound<qsizetype>(0, (qsizetype)(len / (SQLINTEGER)sizeof(SQLWCHAR)), (qsizetype)buf.size() - 1);
  return QString::fromUtf16(reinterpret_cast<const char16_t *>(buf.data()), chars);
}

std::shared_ptr<Recordset> Connection::Execute(const QString &sql) {
  std::vector<std::shared_ptr<Recordset>> results = run(sql, false);
  if (results.empty()) return std::make_shared<Recordset>(QStringList(), std::vector<std::vector<QVariant>>());
  return results.front();
}

std::vector<std::shared_ptr<Recordset>> Connection::ExecuteResults(const QString &sql) {
  return run(sql, true);
}

void *Connection::newStatement() {
  if (!dbc_)
    throw platform::Error(platform::kConnectionClosed,
                          QStringLiteral("The connection cannot be used to perform this operation. It is either closed "
                                         "or invalid in this context."));
  SQLHSTMT h = SQL_NULL_HSTMT;
  if (!ok(SQLAllocHandle(SQL_HANDLE_STMT, (SQLHDBC)dbc_, &h))) fail(SQL_HANDLE_DBC, (SQLHDBC)dbc_);
  if (CommandTimeout > 0) SQLSetStmtAttrW(h, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)(intptr_t)CommandTimeout, 0);
  return h;
}

std::vector<std::shared_ptr<Recordset>> Connection::run(const QString &sql, bool all) {
  Statement st(newStatement());
  std::vector<std::shared_ptr<Recordset>> results;
  QString firstError;
  rowCounts_.clear();
  SQLRETURN rc = SQLExecDirectW(st.h, const_cast<SQLWCHAR *>(wide(sql)), (SQLINTEGER)sql.size());
  // Walk every result so that every statement of the batch has run, also when
  // the first one failed: freeing the statement early would cancel the rest.
  // Keep the first result with columns and the first error.
  while (rc != SQL_NO_DATA) {
    if (rc == SQL_ERROR) {
      QString state = sqlState(SQL_HANDLE_STMT, st.h);
      if (firstError.isEmpty()) firstError = diagnostics(SQL_HANDLE_STMT, st.h);
      // A lost connection, a time-out or a cancel leaves no result to walk.
      if (state.startsWith(QLatin1String("08")) || state == QLatin1String("HYT00") || state == QLatin1String("HY008") ||
          state == QLatin1String("HY010"))
        break;
      SQLUINTEGER dead = SQL_CD_FALSE;
      if (ok(SQLGetConnectAttrW((SQLHDBC)dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) && dead == SQL_CD_TRUE)
        break;
    } else if (rc != SQL_INVALID_HANDLE) {
      SQLSMALLINT cols = 0;
      SQLNumResultCols(st.h, &cols);
      if (cols == 0) {
        SQLLEN count = -1;
        if (ok(SQLRowCount(st.h, &count)) && count >= 0) rowCounts_.push_back(count);
      }
      if (cols > 0 && (all || results.empty())) {
        try {
          results.push_back(fetchAll(st.h, cols));
        } catch (const platform::Error &e) {
          if (firstError.isEmpty()) firstError = e.Description();
        }
      }
    } else {
      break;
    }
    rc = SQLMoreResults(st.h);
  }
  if (!firstError.isEmpty()) throw platform::Error(platform::kProviderError, firstError);
  return results;
}

// Transactions are statements of their own, so that the statement time
// limit bounds their wait on the server too (the driver's own commit and
// rollback wait for ever).
void Connection::BeginTrans() {
  Execute(QStringLiteral("begin transaction"));
}

void Connection::CommitTrans() {
  Execute(QStringLiteral("commit transaction"));
}

void Connection::RollbackTrans() {
  Execute(QStringLiteral("if @@trancount > 0 rollback transaction"));
}

}  // namespace adodb
