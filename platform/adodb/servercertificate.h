// The server's certificate, read before anything but the pre-login and the
// TLS handshake is sent: our own pre-login asks for encryption, the
// handshake runs inside pre-login packets as the driver's does, and the
// connection closes once the certificate is in hand. No login is ever sent.
// What the driver will accept (a trusted authority, or the one certificate
// the operator accepted) is then told to the driver itself (freetdsconf.h).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

#include "platform/adodb/prelogin.h"

namespace adodb {

// What the handshake agreed and what the certificate holds, as far as they
// tell how current the server's TLS is.
struct TlsStrength {
  int protocol = 0;       // the TLS version agreed, as on the wire: 0x0301 TLS 1.0 ... 0x0304 TLS 1.3
  QString keyAlgorithm;   // "RSA", "EC", "DSA", ...; empty when not read
  int keyBits = 0;        // the certificate's public key size
  QString signatureHash;  // the hash its signature is made with: "SHA-1", "SHA-256", "MD5", ...
};

// "TLS 1.0" ... "TLS 1.3"; the number in hex for any other.
QString tlsProtocolName(int protocol);
// What is outdated about `s`, in the operator's words, one item each: a TLS
// version before 1.2, an RSA or DSA key under 2048 bits (an EC key under
// 224), a signature made with SHA-1 or MD5. Empty when nothing is.
QStringList outdatedTls(const TlsStrength &s);

struct ServerCertificate {
  QByteArray der;  // the certificate the server presented, DER
  // Chains to an authority this machine trusts (OpenSSL's default paths:
  // the system's bundle, or the file SSL_CERT_FILE names), names the server
  // as it was typed (host name or IP address), and the session's TLS is
  // current (outdatedTls is empty): an outdated one is never taken silently,
  // whoever vouches for its certificate.
  bool trusted = false;
  QString whyNotTrusted;  // in the operator's words; empty when trusted
  TlsStrength strength;   // the handshake's version, the key and signature
};

// Sets `c.trusted` and `c.whyNotTrusted` from the chain's verdict
// (`chainWhy` empty: it chains to a trusted authority and names the server)
// and from how current `c.strength` is.
void judgeCertificate(ServerCertificate &c, const QString &chainWhy);
// The operator's lines about an outdated server TLS: what is outdated, that
// the session is still encrypted once its certificate is accepted, and what
// the server's administrator can do. Empty when nothing is outdated.
QString outdatedTlsAdvice(const ServerCertificate &c);

struct ServerProbe {
  ServerEncryption encryption = ServerEncryption::Unknown;
  // When the server can encrypt and the handshake gave its certificate.
  std::optional<ServerCertificate> certificate;
  // The server offered encryption but the handshake did not complete (no
  // TLS version or cipher in common, even with the outdated ones allowed
  // for this one connection, or it hung up).
  bool handshakeFailed = false;
};

// Whether this build reads certificates itself (not on Windows, where the
// system's driver checks the certificate against the system's store).
bool certificateProbeAvailable();

// Connects to the server named as typed ("." is this machine), asks for
// encryption, does the TLS handshake, judges the certificate and closes.
// The handshake takes the outdated versions and algorithms too (TLS 1.0
// and 1.1, 1024-bit keys, SHA-1), on this one connection only, so that an
// old server's certificate can still be seen, judged and accepted; its
// strength is then told (ServerCertificate::strength). Every step waits no longer than `timeoutSeconds` (at least 1).
// Without a TCP endpoint (a named instance whose browser gave no port) or without the probe, only `encryption` may be
// known.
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
