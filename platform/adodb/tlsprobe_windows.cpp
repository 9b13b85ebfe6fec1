// Windows: the system's "SQL Server" driver checks the server's certificate
// itself (Encrypt=yes: the system's trusted authorities and the server's
// name), so the program reads no certificate of its own and pins none.
#include "platform/adodb/servercertificate.h"

namespace adodb {

bool certificateProbeAvailable() {
  return false;
}

ServerProbe probeServer(const connstring::TcpEndpoint &endpoint, int timeoutSeconds) {
  ServerProbe probe;
  probe.encryption = askServerEncryption(endpoint, timeoutSeconds);
  return probe;
}

bool isCertificate(const QByteArray &) {
  return false;  // no certificate is ever kept on Windows
}

QString trustedAuthoritiesFile() {
  return QString();
}

}  // namespace adodb
