// The server's TLS settings: how it answers a client's ENCRYPTION option in
// the pre-login, and the certificate it shows in the handshake that follows.
#pragma once

#include <cstdint>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;

namespace standin {

// What the server is configured to do, as SQL Server's own settings allow:
// Off: it cannot encrypt (answers ENCRYPT_NOT_SUP);
// Login: it encrypts the login at least (answers ENCRYPT_OFF, or ENCRYPT_ON
//   to a client that asks for more);
// On / Required: it encrypts the whole session (answers ENCRYPT_ON /
//   ENCRYPT_REQ) and refuses clients that cannot encrypt.
enum class EncryptMode { Off, Login, On, Required };

// How the connection goes on after the pre-login.
enum class Encryption { None, LoginOnly, Session, Refuse };

// The ENCRYPTION byte of the pre-login.
namespace encrypt {
constexpr uint8_t Off = 0x00;
constexpr uint8_t On = 0x01;
constexpr uint8_t NotSupported = 0x02;
constexpr uint8_t Required = 0x03;
}  // namespace encrypt

struct TlsOptions {
  EncryptMode mode = EncryptMode::Login;
  std::string certFile, keyFile;  // both empty: a self-signed certificate made at start
  std::string maxVersion;         // "1.0", "1.1", "1.2"; empty: 1.2
  // The certificate made at start: with 0 bits the stand-in's own (P-256,
  // CN localhost); else the one SQL Server makes for itself when it has
  // none, CN SSL_Self_Signed_Fallback, an RSA key of these bits, signed with
  // SHA-1 or SHA-256.
  int fallbackKeyBits = 0;
  bool fallbackSha1 = false;
};

// "off", "login", "on", "required"; false for anything else.
bool parseEncryptMode(const std::string &text, EncryptMode &mode);
// "1.0", "1.1", "1.2"; false for anything else.
bool isTlsVersion(const std::string &text);

// The answer to a client's ENCRYPTION byte (`clientHasOption` false when its
// pre-login has none) and what follows from it.
struct EncryptionAnswer {
  uint8_t reply;
  Encryption encryption;
};
EncryptionAnswer answerEncryption(EncryptMode mode, bool clientHasOption, uint8_t client);

class TlsContext {
 public:
  TlsContext() = default;
  ~TlsContext();
  TlsContext(const TlsContext &) = delete;
  TlsContext &operator=(const TlsContext &) = delete;

  // Loads or makes the certificate and limits the protocol versions. False
  // with a message on failure. With EncryptMode::Off nothing is loaded.
  // Where the versions offered go below TLS 1.2, or the certificate is
  // weaker than OpenSSL's default security level takes (a 1024-bit key, a
  // SHA-1 signature), the context is lowered to level 0, as an old server
  // takes what it has.
  bool init(const TlsOptions &options, std::string &error);
  EncryptMode mode() const { return mode_; }
  SSL_CTX *context() const { return ctx_; }

 private:
  bool useSelfSigned(std::string &error);
  bool useFallback(int keyBits, bool sha1, std::string &error);
  bool useFiles(const std::string &cert, const std::string &key, std::string &error);

  EncryptMode mode_ = EncryptMode::Off;
  SSL_CTX *ctx_ = nullptr;
};

}  // namespace standin
