/*
 * Builds and opens a database connection from Credentials, and reads server-held names and the
 * server's identity back from result sets. connectTo fills in every connection setting (the login
 * string aimed at master, the target database, the clear-login permission, the certificate and the
 * timeouts) before calling Open. exactName trims only fixed-width columns; serverIdentity joins
 * two fields of one query row.
 */
#include "accountset/connect.h"

#include "accountset/servercerts.h"
#include "accountset/sql.h"
#include "platform/connstring/connectionstring.h"
#include "platform/text.h"

namespace accountset {

std::unique_ptr<adodb::Connection> connectTo(const Credentials &credentials, const QString &database) {
  auto conn = std::make_unique<adodb::Connection>();
  // The composed string ends with "database=": the login lands in master,
  // whatever sa's default database is, and the chosen database is switched
  // to once connected.
  conn->ConnectionString =
      (credentials.exactPassword ? connstring::composeExact(credentials.server, credentials.password)
                                 : connstring::compose(credentials.server, credentials.password)) +
      QStringLiteral("master");
  conn->DefaultDatabase = database;
  // Clear login is allowed only when a non-blank server is named and connstring::sameServer
  // matches it to credentials.server.
  conn->AllowClearLogin = !platform::isBlank(credentials.clearLoginAllowedFor) &&
                          connstring::sameServer(credentials.clearLoginAllowedFor, credentials.server);
  // A certificate given in the credentials wins; otherwise the one kept for the server is used,
  // else an empty array.
  conn->AcceptedCertificate = !credentials.acceptedCertificate.isEmpty()
                                  ? credentials.acceptedCertificate
                                  : acceptedCertificate(credentials.server).value_or(QByteArray());
  // The login waits no longer than a statement may.
  conn->ConnectionTimeout = credentials.commandTimeout;
  conn->CommandTimeout = credentials.commandTimeout;
  // Opened last, so that every setting above applies to the login.
  conn->Open();
  return conn;
}

QString exactDatabaseName(const QVariant &value) {
  return value.toString();
}

QString exactName(const adodb::Recordset &rs, short column) {
  const QString value = rs.Fields(column).Value().toString();
  const QString type = rs.ColumnTypes().value(column).toLower();
  // For example, the type "NChar(10)" lowercases to "nchar(10)" and is trimmed, while "varchar"
  // and "nvarchar" start with neither prefix and stay whole.
  const bool padded = type.startsWith(QLatin1String("char")) || type.startsWith(QLatin1String("nchar"));
  return padded ? platform::withoutTrailingSpaces(value) : value;
}

QString serverIdentity(adodb::Connection &conn) {
  auto rs = conn.Execute(sql::serverIdentityQuery());
  // Field 0 is the server's name and field 1 is the master database's creation time, both read
  // from the first row.
  rs->MoveFirst();
  return adodb::FieldText(*rs, 0) + QStringLiteral("（master 库创建于 ") + adodb::FieldText(*rs, 1) +
         QStringLiteral("）");
}

}  // namespace accountset
