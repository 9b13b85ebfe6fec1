// The certificate probe on Windows: Schannel does the handshake, its
// records carried in pre-login packets as the driver carries them, and the
// certificate is judged against the system's store and the server's name.
// The driver is then held to the judged certificate by the relay
// (tdsrelay.h), since it cannot be told one itself.
#include <windows.h>
// after windows.h, which it needs
#include <wincrypt.h>

#include "platform/adodb/schannel_session.h"
#include "platform/adodb/servercertificate.h"
#include "platform/adodb/tdsrelay.h"

namespace adodb {

namespace {

// The length a DER value at the front of `der` says it has, header
// included; 0 when its length cannot be read.
qsizetype derLength(const QByteArray &der) {
  if (der.size() < 2) return 0;
  const unsigned char first = (unsigned char)der[1];
  if (first < 0x80) return 2 + first;
  const int octets = first & 0x7F;
  if (octets < 1 || octets > 4 || der.size() < 2 + octets) return 0;
  qsizetype length = 0;
  for (int i = 0; i < octets; i++) length = (length << 8) | (unsigned char)der[2 + i];
  return 2 + octets + length;
}

}  // namespace

bool certificateProbeAvailable() {
  return certificateRelayAvailable();
}

ServerProbe probeServer(const connstring::TcpEndpoint &endpoint, int timeoutSeconds) {
  ServerProbe probe;
  if (!certificateProbeAvailable()) {
    probe.encryption = askServerEncryption(endpoint, timeoutSeconds);
    return probe;
  }
  const QDeadlineTimer deadline(qMax(1, timeoutSeconds) * 1000LL);
  const auto socket = askForEncryption(endpoint, deadline, probe.encryption);
  if (!socket) return probe;
  SchannelSession tls(endpoint.host);
  if (!tls.handshake(*socket, deadline)) {
    probe.handshakeFailed = true;
    return probe;
  }
  // Closed here: nothing is sent after the handshake.
  probe.certificate = tls.certificate();
  return probe;
}

bool isCertificate(const QByteArray &der) {
  if (der.isEmpty() || (unsigned char)der[0] != 0x30 || derLength(der) != der.size()) return false;
  const PCCERT_CONTEXT cert = CertCreateCertificateContext(
      X509_ASN_ENCODING, reinterpret_cast<const BYTE *>(der.constData()), (DWORD)der.size());
  if (!cert) return false;
  CertFreeCertificateContext(cert);
  return true;
}

QString trustedAuthoritiesFile() {
  return QString();  // the system's store
}

}  // namespace adodb
