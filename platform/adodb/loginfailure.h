// Why a connection failed before the server took the login, in the
// operator's words. FreeTDS reports a server that cannot encrypt, a TLS
// handshake that failed and a server that hung up alike ("connection
// failed"); what tells them apart is the server's own pre-login answer
// (prelogin.h) and the driver's records.
#pragma once

#include <QString>

#include "platform/adodb/prelogin.h"
#include "platform/adodb/servercertificate.h"

namespace adodb {

enum class LoginFailure {
  Other,                // the driver's records say it all: a refused login, an unknown host, ...
  ServerCannotEncrypt,  // the server answered that it cannot encrypt; nothing after the pre-login went out
  EncryptionNotAgreed,  // the server offers encryption, but the TLS handshake found nothing both sides take
  ServerEnded,          // the server ended the connection before the login was done
  NotEstablished,       // the encrypted connection was not set up, and the server could not be asked why
  // A refused certificate is told apart with its fingerprints:
  // certificateRefusedText.
};

// What the driver's records of a failed connection say.
struct FailureRecords {
  bool connectionFailed = false;  // FreeTDS's 20002 "connection failed"
  bool serverSpoke = false;       // an error from the server itself (a login refused, a database unknown)
  bool unreachable = false;       // the host could not be reached or named (20009, 20013)
  bool serverClosed = false;      // the server closed the connection (20017 "unexpected EOF")
  bool timedOut = false;          // the server stopped answering (20003): asking it again would wait too
};

// Which failure it was, for a connection that asked for encryption, from the
// driver's records and the server's pre-login answer. `microsoftDriver`:
// records of Microsoft's driver, whose numbers are not FreeTDS's: only the
// server's own answer is told apart for it.
LoginFailure classifyLoginFailure(const FailureRecords &records, ServerEncryption answer, bool microsoftDriver);

// Whether the server's pre-login answer is worth asking for these records:
// not when the server refused the login itself, could not be reached or
// stopped answering.
bool worthAskingServer(const FailureRecords &records, bool microsoftDriver);

// The line put first in the error's description; empty for Other.
QString loginFailureText(LoginFailure failure);

// A certificate refused, nothing sent past the handshake. Changed: it
// differs from the one accepted before (both SHA-256 fingerprints, the
// accepted one first). Untrusted: no trusted authority vouches for it and
// none was accepted (why, and its fingerprint).
QString certificateChangedText(const QString &acceptedFingerprint, const QString &presentedFingerprint);
QString certificateUntrustedText(const QString &why, const QString &presentedFingerprint);
// The one of the two that fits: `accepted` (DER) empty or not.
QString certificateRefusedText(const ServerCertificate &presented, const QByteArray &accepted);

}  // namespace adodb
