// Connections to an account set for both programs.
#pragma once

#include <memory>

#include "platform/adodb/dbconnection.h"

namespace accountset {

// Where and how to connect: the server as typed, the sa password exactly as
// given, and how long a statement may run (seconds; 0 waits for ever).
struct Credentials {
  QString server;
  QString password;
  int commandTimeout = 0;
  // The password as given, spaces at its ends included (the window trims
  // what was typed; the console takes it exactly).
  bool exactPassword = false;
  // The server the operator allowed to take the login in clear when it
  // cannot encrypt, by name; it applies only when it names `server`
  // (connstring::sameServer). Empty: none.
  QString clearLoginAllowedFor = QString();
  // The server certificate the operator accepted for this connection (DER);
  // empty: the one kept for the server (servercerts.h), else one a trusted
  // authority vouches for.
  QByteArray acceptedCertificate = QByteArray();
};

// Opens a connection to `database` (any name: it is handed to the driver
// apart from the connection string), the whole session encrypted. The login
// and every statement wait no longer than credentials.commandTimeout. Throws
// platform::Error on failure, also for a server that cannot encrypt unless
// the operator allowed it (clearLoginAllowedFor), and for a certificate
// that is neither the accepted one nor vouched for by a trusted authority.
std::unique_ptr<adodb::Connection> connectTo(const Credentials &credentials, const QString &database);

// A database name read from the server's own catalogue (sysdatabases, whose
// names are sysname and never padded): the whole value, spaces at its ends
// included. NULL gives empty text.
QString exactDatabaseName(const QVariant &value);

// A name as the server holds it, from column `column` of the current row of
// `rs`: a fixed-width column (char, nchar) pads its values with spaces, which
// are taken off its end (spaces in front belong to the name); from any other
// column (varchar, nvarchar, sysname) the value is whole, spaces included.
// NULL gives empty text. Throws platform::Error past the last row.
QString exactName(const adodb::Recordset &rs, short column);

// The server as it knows itself, for telling two servers apart whatever
// name they were reached by: its own name (@@SERVERNAME) and when its master
// database was made, "DB01（master 库创建于 2019-03-04 10:11:12.345）".
// Throws platform::Error on failure.
QString serverIdentity(adodb::Connection &conn);

}  // namespace accountset
