// The certificate probe with OpenSSL's libssl: the TLS handshake runs over
// memory buffers, its records carried in TDS pre-login packets (type 0x12)
// as the driver carries them, until the handshake ends.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <QDeadlineTimer>
#include <QFile>
#include <memory>

#include "platform/adodb/relayframing.h"
#include "platform/adodb/servercertificate.h"
#include "platform/adodb/tdssocket.h"

namespace adodb {

namespace {

struct SslFree {
  void operator()(SSL_CTX *c) const { SSL_CTX_free(c); }
  void operator()(SSL *s) const { SSL_free(s); }
  void operator()(X509 *x) const { X509_free(x); }
};

// A client that checks nothing during the handshake (the verdict is read
// afterwards), checks the chain against the authorities of
// trustedAuthoritiesFile(), the very ones the driver is given (not also a
// folder only OpenSSL would read), and the name against `host`, and offers
// TLS up to 1.2, the most a pre-login handshake carries.
std::unique_ptr<SSL, SslFree> newClient(SSL_CTX *ctx, const QString &host) {
  const QByteArray authorities = QFile::encodeName(trustedAuthoritiesFile());
  SSL_CTX_load_verify_locations(ctx, authorities.constData(), nullptr);
  SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx));
  if (!ssl) return ssl;
  SSL_set_verify(ssl.get(), SSL_VERIFY_NONE, nullptr);
  X509_VERIFY_PARAM *param = SSL_get0_param(ssl.get());
  const QByteArray name = host.toUtf8();
  // An IP address is checked against the certificate's addresses, a name
  // against its DNS names.
  if (X509_VERIFY_PARAM_set1_ip_asc(param, name.constData()) != 1)
    X509_VERIFY_PARAM_set1_host(param, name.constData(), (size_t)name.size());
  SSL_set_bio(ssl.get(), BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
  SSL_set_connect_state(ssl.get());
  return ssl;
}

// Sends what the client wrote, in pre-login packets.
bool flushClient(SSL *ssl, TdsSocket &socket, const QDeadlineTimer &deadline) {
  BIO *out = SSL_get_wbio(ssl);
  QByteArray records;
  char buf[4096];
  for (int n; (n = BIO_read(out, buf, sizeof buf)) > 0;) records.append(buf, n);
  return records.isEmpty() || socket.sendAll(inPreloginPackets(records), deadline);
}

// Hands the records of the server's next packet to the client.
bool feedServerPacket(SSL *ssl, TdsSocket &socket, const QDeadlineTimer &deadline, qsizetype &total) {
  QByteArray records;
  if (!receiveHandshakeRecords(socket, deadline, records, total)) return false;
  return BIO_write(SSL_get_rbio(ssl), records.constData(), (int)records.size()) == (int)records.size();
}

// Runs the handshake to its end; false when it fails or stalls.
bool handshake(SSL *ssl, TdsSocket &socket, const QDeadlineTimer &deadline) {
  qsizetype total = 0;
  while (!deadline.hasExpired()) {
    ERR_clear_error();
    const int rc = SSL_do_handshake(ssl);
    if (!flushClient(ssl, socket, deadline)) return false;
    if (rc == 1) return true;
    if (SSL_get_error(ssl, rc) != SSL_ERROR_WANT_READ) return false;
    if (!feedServerPacket(ssl, socket, deadline, total)) return false;
  }
  return false;
}

QString whyNotTrusted(long verdict, const QString &host) {
  switch (verdict) {
    case X509_V_OK:
      return QString();
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return QStringLiteral("证书上的名称不是 %1").arg(host);
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return QStringLiteral("证书是自签名的，没有本机信任的证书颁发机构为它担保");
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return QStringLiteral("签发证书的机构不在本机信任的证书颁发机构之中");
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return QStringLiteral("证书已过期或尚未生效");
    default:
      return QStringLiteral("证书未通过验证（%1）").arg(QString::fromUtf8(X509_verify_cert_error_string(verdict)));
  }
}

std::optional<ServerCertificate> certificateOf(SSL *ssl, const QString &host) {
  std::unique_ptr<X509, SslFree> cert(SSL_get1_peer_certificate(ssl));
  if (!cert) return std::nullopt;
  unsigned char *der = nullptr;
  const int length = i2d_X509(cert.get(), &der);
  if (length <= 0) return std::nullopt;
  ServerCertificate c;
  c.der = QByteArray(reinterpret_cast<const char *>(der), length);
  OPENSSL_free(der);
  const long verdict = SSL_get_verify_result(ssl);
  c.trusted = verdict == X509_V_OK;
  c.whyNotTrusted = whyNotTrusted(verdict, host);
  return c;
}

}  // namespace

bool certificateProbeAvailable() {
  return true;
}

ServerProbe probeServer(const connstring::TcpEndpoint &endpoint, int timeoutSeconds) {
  ServerProbe probe;
  const QDeadlineTimer deadline(qMax(1, timeoutSeconds) * 1000LL);
  const auto socket = askForEncryption(endpoint, deadline, probe.encryption);
  if (!socket) return probe;
  std::unique_ptr<SSL_CTX, SslFree> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return probe;
  const auto ssl = newClient(ctx.get(), endpoint.host);
  if (!ssl || !handshake(ssl.get(), *socket, deadline)) {
    probe.handshakeFailed = true;
    return probe;
  }
  // Closed here: nothing is sent after the handshake.
  probe.certificate = certificateOf(ssl.get(), endpoint.host);
  return probe;
}

bool isCertificate(const QByteArray &der) {
  const auto *p = reinterpret_cast<const unsigned char *>(der.constData());
  std::unique_ptr<X509, SslFree> cert(d2i_X509(nullptr, &p, (long)der.size()));
  return cert && p == reinterpret_cast<const unsigned char *>(der.constData()) + der.size();
}

QString trustedAuthoritiesFile() {
  const QByteArray fromEnvironment = qgetenv(X509_get_default_cert_file_env());
  if (!fromEnvironment.isEmpty()) return QString::fromLocal8Bit(fromEnvironment);
  return QString::fromLocal8Bit(X509_get_default_cert_file());
}

}  // namespace adodb
