// A client connection's byte stream: the socket in clear, or TLS over it.
// The TLS handshake itself travels inside pre-login packets; after it, TLS
// records carry the TDS packets (for the login only, or for the rest of the
// session). OpenSSL works on memory buffers, so that the same session can
// read its handshake out of TDS packets and its records off the socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/packet.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct bio_st BIO;

namespace standin {

class Transport : public tds::ByteStream {
 public:
  explicit Transport(int fd) : fd_(fd) {}
  virtual ~Transport();
  Transport(const Transport &) = delete;
  Transport &operator=(const Transport &) = delete;

  // Reads exactly n bytes (decrypted when TLS is on). False when the
  // connection ends, times out or the TLS stream is broken.
  bool read(uint8_t *p, size_t n) override;
  // Writes all n bytes (encrypted when TLS is on). False when it cannot.
  bool write(const uint8_t *p, size_t n) override;

  // Runs the server's side of the TLS handshake, whose records the client
  // sends inside pre-login packets and gets back the same way. False when
  // the client sends anything else, malformed packets, or the handshake
  // fails (no common protocol version, say); the connection should end.
  bool acceptTls(SSL_CTX *ctx);
  // Back to clear text: the client encrypted its login only.
  void endTls();
  // Why acceptTls failed, as OpenSSL tells it.
  const std::string &tlsError() const { return error_; }
  bool encrypted() const { return ssl_ != nullptr; }

  // Waits without a time limit until there is something to read (or the
  // connection ends: then the read that follows fails). False when the
  // wait itself fails.
  bool waitForData();

  // Without blocking: whether the next message the client sent is ATTENTION
  // (then it is read off), or the client has closed the connection.
  bool attentionOrGone();

 private:
  // Raw bytes into OpenSSL's input: 1 some came, 0 none yet (when not
  // waiting), -1 the connection ended or failed.
  int recvSome(bool wait);
  // Decrypted bytes into plain_, with the same answers.
  int readPlain(bool wait);
  bool flushTls();        // OpenSSL's output onto the socket, as it is
  bool flushHandshake();  // OpenSSL's output onto the socket in pre-login packets
  bool readHandshakePacket();

  int fd_;
  SSL *ssl_ = nullptr;
  BIO *in_ = nullptr;           // owned by ssl_
  BIO *out_ = nullptr;          // owned by ssl_
  std::vector<uint8_t> plain_;  // decrypted bytes not read yet
  size_t plainAt_ = 0;
  std::string error_;
};

}  // namespace standin
