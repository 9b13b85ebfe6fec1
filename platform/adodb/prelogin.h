// What a server says about encryption before any login: a pre-login of our
// own, asking for encryption, and the server's answer. Used to tell the
// operator why a connection failed, since the driver reports a server that
// cannot encrypt and a TLS handshake that failed alike. Nothing but the
// pre-login is ever sent: no handshake, no login.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <memory>
#include <optional>

#include "platform/connstring/connectionstring.h"

namespace adodb {

enum class ServerEncryption {
  Unknown,        // no answer (unreachable, closed, timed out) or not a pre-login answer
  CannotEncrypt,  // the answer says encryption is not supported (or says nothing of it)
  CanEncrypt,     // the answer offers encryption (off for the session, on, or required)
};

// Connects to `endpoint`, sends the pre-login, reads the answer and closes.
// Waits no longer than `timeoutSeconds` for each step (at least 1).
ServerEncryption askServerEncryption(const connstring::TcpEndpoint &endpoint, int timeoutSeconds);

class TdsSocket;

// The same, the answer told in `encryption`, with the connection kept: for
// the TLS handshake that follows when the server can encrypt (null
// otherwise, and when there was no answer).
std::unique_ptr<TdsSocket> askForEncryption(const connstring::TcpEndpoint &endpoint, const QDeadlineTimer &deadline,
                                            ServerEncryption &encryption);

// The same for a server named as typed (serverEndpoint); Unknown when it
// has no endpoint.
ServerEncryption askServerEncryption(const QString &server, int timeoutSeconds);

// Where a server named as typed listens: "." and "(local)" mean this
// machine (127.0.0.1), as FreeTDS is given them. A named instance's port
// is asked of its host's browser service (serverbrowser.h), waiting no
// longer than `timeoutSeconds` (at least 1); nothing when it gives none.
std::optional<connstring::TcpEndpoint> serverEndpoint(const QString &server, int timeoutSeconds);

// The pre-login packet the question is sent as (a TDS header and options
// VERSION and ENCRYPTION = ENCRYPT_ON).
QByteArray preloginQuestion();

// What a whole answer packet (header included) says: anything a server may
// send is read within its bounds; what is not a pre-login answer is Unknown.
ServerEncryption encryptionInAnswer(const QByteArray &packet);

}  // namespace adodb
