// The certificate probe with OpenSSL's libssl: the TLS handshake runs over
// memory buffers, its records carried in TDS pre-login packets (type 0x12)
// as the driver carries them, until the handshake ends.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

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

// A client that checks nothing during the handshake (the chain is checked
// afterwards, verifiedChain) and offers TLS 1.0 up to 1.2, the most a
// pre-login handshake carries, with the outdated ciphers, keys and
// signatures too: OpenSSL's security level is lowered on this one context,
// never for the process, so that an old server's certificate can be read,
// judged as outdated and shown.
std::unique_ptr<SSL, SslFree> newClient(SSL_CTX *ctx) {
  SSL_CTX_set_security_level(ctx, 0);
  SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0");
  SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx));
  if (!ssl) return ssl;
  SSL_set_verify(ssl.get(), SSL_VERIFY_NONE, nullptr);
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
    case X509_V_ERR_EE_KEY_TOO_SMALL:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
    case X509_V_ERR_CA_MD_TOO_WEAK:
      return QStringLiteral("证书链中有过时的密钥或签名算法");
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

// The chain the server sent, checked against the authorities of
// trustedAuthoritiesFile(), the very ones the driver is given (not also a
// folder only OpenSSL would read), and the name against `host` (an IP
// address against the certificate's addresses, a name against its DNS
// names), at OpenSSL's security level `authLevel` (0: any key and
// signature; 2: what a current client takes, 2048-bit keys and no SHA-1
// below the root): X509_V_OK, or the first error.
long verifiedChain(SSL *ssl, X509 *leaf, const QString &host, int authLevel) {
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(), X509_STORE_CTX_free);
  const QByteArray authorities = QFile::encodeName(trustedAuthoritiesFile());
  if (!store || !ctx || X509_STORE_load_file(store.get(), authorities.constData()) != 1 ||
      X509_STORE_CTX_init(ctx.get(), store.get(), leaf, SSL_get_peer_cert_chain(ssl)) != 1) {
    ERR_clear_error();
    return X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY;
  }
  X509_VERIFY_PARAM *param = X509_STORE_CTX_get0_param(ctx.get());
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
  X509_VERIFY_PARAM_set_auth_level(param, authLevel);
  const QByteArray name = host.toUtf8();
  if (X509_VERIFY_PARAM_set1_ip_asc(param, name.constData()) != 1)
    X509_VERIFY_PARAM_set1_host(param, name.constData(), (size_t)name.size());
  const long verdict = X509_verify_cert(ctx.get()) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx.get());
  ERR_clear_error();
  return verdict;
}

// Why the chain is not trusted, in the operator's words; empty when it is.
// The chain is judged with any key and signature first, so that the
// foremost reason (no trusted authority, another name) is the one told;
// a chain that passes is then held to a current client's level, where an
// outdated key or signature of the server's own certificate is left to
// the outdated-TLS verdict (judgeCertificate), not told twice.
QString chainWhy(SSL *ssl, X509 *leaf, const QString &host, const TlsStrength &strength) {
  const long anyStrength = verifiedChain(ssl, leaf, host, 0);
  if (anyStrength != X509_V_OK) return whyNotTrusted(anyStrength, host);
  const long current = verifiedChain(ssl, leaf, host, 2);
  if (current == X509_V_OK) return QString();
  TlsStrength certificateAlone = strength;
  certificateAlone.protocol = 0x0303;
  const bool certificateOutdated = !outdatedTls(certificateAlone).isEmpty();
  return certificateOutdated ? QString() : whyNotTrusted(current, host);
}

QString hashName(int nid) {
  switch (nid) {
    case NID_md5:
      return QStringLiteral("MD5");
    case NID_sha1:
      return QStringLiteral("SHA-1");
    case NID_sha224:
      return QStringLiteral("SHA-224");
    case NID_sha256:
      return QStringLiteral("SHA-256");
    case NID_sha384:
      return QStringLiteral("SHA-384");
    case NID_sha512:
      return QStringLiteral("SHA-512");
    default:
      return nid == NID_undef ? QString() : QString::fromLatin1(OBJ_nid2sn(nid));
  }
}

QString keyAlgorithmName(const EVP_PKEY *key) {
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
    case EVP_PKEY_RSA_PSS:
      return QStringLiteral("RSA");
    case EVP_PKEY_EC:
      return QStringLiteral("EC");
    case EVP_PKEY_DSA:
      return QStringLiteral("DSA");
    default:
      return QString::fromLatin1(OBJ_nid2sn(EVP_PKEY_get_base_id(key)));
  }
}

// The version agreed, the key and the signature hash of `cert`.
TlsStrength strengthOf(SSL *ssl, X509 *cert) {
  TlsStrength s;
  s.protocol = SSL_version(ssl);
  if (const EVP_PKEY *key = X509_get0_pubkey(cert)) {
    s.keyAlgorithm = keyAlgorithmName(key);
    s.keyBits = EVP_PKEY_get_bits(key);
  }
  int mdNid = NID_undef;
  if (X509_get_signature_info(cert, &mdNid, nullptr, nullptr, nullptr) == 1) s.signatureHash = hashName(mdNid);
  return s;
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
  c.strength = strengthOf(ssl, cert.get());
  judgeCertificate(c, chainWhy(ssl, cert.get(), host, c.strength));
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
  const auto ssl = newClient(ctx.get());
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
