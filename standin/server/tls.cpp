#include "server/tls.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

namespace standin {

namespace {

std::string lastOpenSslError() {
  unsigned long e = ERR_get_error();
  if (e == 0) return "unknown TLS error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

int versionNumber(const std::string &text) {
  if (text == "1.0") return TLS1_VERSION;
  if (text == "1.1") return TLS1_1_VERSION;
  if (text == "1.2") return TLS1_2_VERSION;
  return 0;
}

// Whether OpenSSL's security level `level` refuses the certificate: its key,
// or the digest it is signed with, gives fewer bits of security than the
// level asks (80 at level 1, 112 at 2, 128, 192, 256).
bool weakerThanLevel(X509 *cert, int level) {
  static const int kBits[] = {0, 80, 112, 128, 192, 256};
  int need = kBits[level < 0 ? 0 : level > 5 ? 5 : level];
  EVP_PKEY *key = X509_get0_pubkey(cert);
  if (key && EVP_PKEY_get_security_bits(key) < need) return true;
  int signatureBits = 0;
  return X509_get_signature_info(cert, nullptr, nullptr, &signatureBits, nullptr) && signatureBits < need;
}

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

// A certificate for `commonName` signed with its own key, valid from a
// minute ago for `days`; empty on failure.
Certificate selfSigned(EVP_PKEY *key, const char *commonName, const EVP_MD *digest, long serial, long days) {
  Certificate cert(X509_new(), X509_free);
  if (!cert) return cert;
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME *name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, (const unsigned char *)commonName, -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  if (!X509_sign(cert.get(), key, digest)) cert.reset();
  return cert;
}

}  // namespace

bool parseEncryptMode(const std::string &text, EncryptMode &mode) {
  if (text == "off")
    mode = EncryptMode::Off;
  else if (text == "login")
    mode = EncryptMode::Login;
  else if (text == "on")
    mode = EncryptMode::On;
  else if (text == "required")
    mode = EncryptMode::Required;
  else
    return false;
  return true;
}

bool isTlsVersion(const std::string &text) {
  return versionNumber(text) != 0;
}

// The server's answer by its setting and the client's wish, as SQL Server
// gives it: a client that cannot encrypt meets a server that must with a
// refusal; a client that wants encryption gets the whole session encrypted.
EncryptionAnswer answerEncryption(EncryptMode mode, bool clientHasOption, uint8_t client) {
  uint8_t wish = clientHasOption ? (uint8_t)(client & 0x7F) : encrypt::NotSupported;  // 0x80: client certificate
  bool clientCannot = wish == encrypt::NotSupported;
  bool clientWants = wish == encrypt::On || wish == encrypt::Required;
  switch (mode) {
    case EncryptMode::Off:
      return {encrypt::NotSupported, Encryption::None};
    case EncryptMode::Login:
      if (clientCannot) return {encrypt::NotSupported, Encryption::None};
      if (clientWants) return {encrypt::On, Encryption::Session};
      return {encrypt::Off, Encryption::LoginOnly};
    case EncryptMode::On:
      return {encrypt::On, clientCannot ? Encryption::Refuse : Encryption::Session};
    case EncryptMode::Required:
      return {encrypt::Required, clientCannot ? Encryption::Refuse : Encryption::Session};
  }
  return {encrypt::NotSupported, Encryption::None};
}

TlsContext::~TlsContext() {
  if (ctx_) SSL_CTX_free(ctx_);
}

bool TlsContext::init(const TlsOptions &options, std::string &error) {
  mode_ = options.mode;
  if (mode_ == EncryptMode::Off) return true;
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (!ctx_) {
    error = "cannot set up TLS: " + lastOpenSslError();
    return false;
  }
  // The handshake travels inside pre-login packets and ends there: session
  // tickets sent after it would land in the middle of the TDS stream.
  SSL_CTX_set_num_tickets(ctx_, 0);
  SSL_CTX_set_session_cache_mode(ctx_, SSL_SESS_CACHE_OFF);
  // SQL Server's handshake inside the pre-login goes up to TLS 1.2; clients
  // rely on that (FreeTDS sends its TLS 1.3 Finished outside the packets).
  int max = options.maxVersion.empty() ? TLS1_2_VERSION : versionNumber(options.maxVersion);
  // The certificate is loaded at level 0, which takes any; the default
  // level comes back unless the old versions' ciphers or the certificate
  // need level 0.
  int defaultLevel = SSL_CTX_get_security_level(ctx_);
  SSL_CTX_set_security_level(ctx_, 0);
  bool loaded = !options.certFile.empty()     ? useFiles(options.certFile, options.keyFile, error)
                : options.fallbackKeyBits > 0 ? useFallback(options.fallbackKeyBits, options.fallbackSha1, error)
                                              : useSelfSigned(error);
  if (!loaded) return false;
  if (max < TLS1_2_VERSION || weakerThanLevel(SSL_CTX_get0_certificate(ctx_), defaultLevel)) {
    SSL_CTX_set_cipher_list(ctx_, "DEFAULT:@SECLEVEL=0");
    SSL_CTX_set_min_proto_version(ctx_, TLS1_VERSION);
  } else {
    SSL_CTX_set_security_level(ctx_, defaultLevel);
  }
  SSL_CTX_set_max_proto_version(ctx_, max);
  return true;
}

// A fresh P-256 key and a certificate for CN=localhost signed with it,
// valid from now for a year: the stand-in's own.
bool TlsContext::useSelfSigned(std::string &error) {
  Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  Certificate cert = key ? selfSigned(key.get(), "localhost", EVP_sha256(), 1, 365) : Certificate(nullptr, X509_free);
  if (!cert || SSL_CTX_use_certificate(ctx_, cert.get()) != 1 || SSL_CTX_use_PrivateKey(ctx_, key.get()) != 1) {
    error = "cannot make a certificate: " + lastOpenSslError();
    return false;
  }
  return true;
}

// What SQL Server makes for itself at start when it has no certificate: a
// fresh RSA key and a certificate for CN=SSL_Self_Signed_Fallback signed
// with it, with a random serial number, valid for 30 years.
bool TlsContext::useFallback(int keyBits, bool sha1, std::string &error) {
  Key key(EVP_RSA_gen((unsigned)keyBits), EVP_PKEY_free);
  uint32_t serial = 0;
  RAND_bytes((unsigned char *)&serial, sizeof serial);
  Certificate cert = key ? selfSigned(key.get(), "SSL_Self_Signed_Fallback", sha1 ? EVP_sha1() : EVP_sha256(),
                                      (long)(serial >> 1) + 1, 30L * 365 + 7)
                         : Certificate(nullptr, X509_free);
  if (!cert || SSL_CTX_use_certificate(ctx_, cert.get()) != 1 || SSL_CTX_use_PrivateKey(ctx_, key.get()) != 1) {
    error = "cannot make a certificate: " + lastOpenSslError();
    return false;
  }
  return true;
}

bool TlsContext::useFiles(const std::string &cert, const std::string &key, std::string &error) {
  if (SSL_CTX_use_certificate_chain_file(ctx_, cert.c_str()) != 1) {
    error = "cannot read the certificate " + cert + ": " + lastOpenSslError();
    return false;
  }
  if (SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    error = "cannot read the private key " + key + ": " + lastOpenSslError();
    return false;
  }
  if (SSL_CTX_check_private_key(ctx_) != 1) {
    error = "the private key " + key + " does not belong to the certificate " + cert;
    return false;
  }
  return true;
}

}  // namespace standin
