// The server's certificate, read before anything but the pre-login and the
// TLS handshake is sent: our own pre-login asks for encryption, the
// handshake runs inside pre-login packets as the driver's does, and the
// connection closes once the certificate is in hand. No login is ever sent.
// What the driver will accept (a trusted authority, or the one certificate
// the operator accepted) is then told to the driver itself (freetdsconf.h).
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "platform/adodb/prelogin.h"

namespace adodb {

struct ServerCertificate {
  QByteArray der;  // the certificate the server presented, DER
  // Chains to an authority this machine trusts (OpenSSL's default paths:
  // the system's bundle, or the file SSL_CERT_FILE names) and names the
  // server as it was typed (host name or IP address).
  bool trusted = false;
  QString whyNotTrusted;  // in the operator's words; empty when trusted
};

struct ServerProbe {
  ServerEncryption encryption = ServerEncryption::Unknown;
  // When the server can encrypt and the handshake gave its certificate.
  std::optional<ServerCertificate> certificate;
  // The server offered encryption but the handshake did not complete (no
  // TLS version or cipher in common, or it hung up).
  bool handshakeFailed = false;
};

// Whether this build reads certificates itself (not on Windows, where the
// system's driver checks the certificate against the system's store).
bool certificateProbeAvailable();

// Connects to the server named as typed ("." is this machine), asks for
// encryption, does the TLS handshake, judges the certificate and closes.
// Every step waits no longer than `timeoutSeconds` (at least 1). Without a
// TCP endpoint (a named instance whose browser gave no port) or without the
// probe, only `encryption` may be known.
ServerProbe probeServer(const QString &server, int timeoutSeconds);
ServerProbe probeServer(const connstring::TcpEndpoint &endpoint, int timeoutSeconds);

// The SHA-256 of the DER, as 32 upper-case hex pairs joined by ":".
QString sha256Fingerprint(const QByteArray &der);
// A fingerprint as typed (hex, with or without ":", any case) in the form
// above; nothing when it is not 32 bytes of hex.
std::optional<QString> canonicalFingerprint(const QString &typed);

// The certificate as PEM text, for a driver's CA file.
QByteArray certificatePem(const QByteArray &der);
// Whether `der` is one well-formed X.509 certificate and nothing more.
bool isCertificate(const QByteArray &der);

// The file of trusted authorities the probe's default paths use:
// SSL_CERT_FILE when set, else the TLS library's default bundle. Empty
// where the driver checks against the system's store itself.
QString trustedAuthoritiesFile();

}  // namespace adodb
