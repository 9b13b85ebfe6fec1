// The connection string of the program, composed in one place and read back
// in the same place: what the window composes and what the driver is given.
#pragma once

#include <QString>
#include <optional>

namespace connstring {

// "driver={sql server};server=<server>;uid=sa;pwd=<password>;database=", both
// values trimmed. A value holding ";" or starting with "{" goes in braces so
// that it cannot change what the rest of the string says. The login's
// database follows the string (accountset::connectTo adds master); a chosen
// account set is given to the connection apart (see adodb::Connection).
QString compose(const QString &serverName, const QString &serverPwd);
// The same with the password exactly as given: one with a space at either
// end goes in braces, so that the driver keeps the spaces.
QString composeExact(const QString &serverName, const QString &password);

// Whether the driver can carry a server name or password at all: inside
// braces, FreeTDS ends the value at the first "}" followed by ";", and it
// knows no escape for it, so a value holding "};" would be cut short.
bool canCarry(const QString &value);

// The connection string handed to the driver. The server names "." and
// "(local)" (with an optional ",port") mean this machine; drivers other than
// Microsoft's do not know them, so for those they become 127.0.0.1 (port 1433
// unless one is given). Everything else stays as it is.
QString forDriver(const QString &connectionString, bool driverKnowsLocalNames);

// How a connection may be encrypted. Whole: the driver is told to encrypt
// the whole session and to refuse a server that cannot encrypt, before the
// login is sent. ClearAllowed: for a server the operator allowed by name,
// the login and session go in clear when the server cannot encrypt (the
// login is still encrypted by a server that can).
enum class Encryption { Whole, ClearAllowed };

// The driver's string with the encryption asked for in the driver's own
// keyword, any encryption keys already in it dropped: FreeTDS reads
// "Encryption=require|request" and ignores "Encrypt"; Microsoft's driver
// reads "Encrypt=yes|no" (with "yes" it also checks the server's
// certificate against the system's trusted authorities).
QString withEncryption(const QString &driverString, bool microsoftDriver, Encryption encryption);

// Whether two server names, as typed, name the same server for a choice the
// operator made by name (such as allowing a clear login): equal once
// trimmed, whatever the case. "." and "127.0.0.1,1433" stay two names.
bool sameServer(const QString &a, const QString &b);

// Where a server of the driver's string listens on TCP: "host" (port 1433)
// or "host,port". Nothing for a named instance ("host\name", whose port
// only the server's browser service knows) or any other value.
struct TcpEndpoint {
  QString host;
  quint16 port = 1433;
};
std::optional<TcpEndpoint> tcpEndpoint(const QString &driverServer);

// A named instance in a driver's server value, "host\name": the host and
// the instance's name, which holds only what an instance name may (letters,
// digits, "_", "$", "#" and "-") and at most kMaxInstanceName of them.
// Nothing for any other value.
constexpr int kMaxInstanceName = 32;
struct NamedInstance {
  QString host;
  QString name;
};
std::optional<NamedInstance> namedInstance(const QString &driverServer);

// The string without the pairs of one key.
QString withoutKey(const QString &connectionString, const QString &key);

// The value of one key of a connection string as the driver reads it (braces
// removed); nothing when the key is absent.
std::optional<QString> value(const QString &connectionString, const QString &key);

}  // namespace connstring
