// How the relay's one connection went (tdsrelay.h), and what the operator
// reads when it did not: the words the other platforms use for the same
// refusals.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "platform/adodb/servercertificate.h"

namespace adodb {

enum class RelayOutcome {
  Waiting,              // not decided yet
  Relayed,              // the certificate was taken: the session is carried
  DriverNeverCame,      // no connection before the login time-out
  NotThisProcess,       // the connection came from another program: dropped
  DriverMisbehaved,     // the driver's first packet was not a pre-login
  ServerUnreachable,    // the server could not be reached or did not answer as one
  ServerCannotEncrypt,  // the server's answer offers no encryption
  HandshakeFailed,      // the TLS handshake with the server failed
  CertificateRefused,   // neither the accepted certificate nor a trusted one
};

// Whether the server's certificate may have the login: the one the
// operator accepted (DER), byte for byte, when there is one (even if a
// trusted authority vouches for another), whatever TLS version, key and
// signature it came with; else one judged trusted: a trusted authority
// vouches for it, it names the server, and the server's TLS is current (an
// old version, key or signature must be accepted like an untrusted one).
bool certificateTaken(const ServerCertificate &presented, const QByteArray &accepted);

// The refusal for an outcome other than Relayed, Waiting and
// DriverNeverCame (empty for those: the driver's own error says it).
// `presented`: the server's certificate, when the handshake gave one.
QString relayFailureText(RelayOutcome outcome, const std::optional<ServerCertificate> &presented,
                         const QByteArray &accepted);

}  // namespace adodb
