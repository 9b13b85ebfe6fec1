/*
 * Bytes reach the caller through one path. read() first serves plain_, the decrypted bytes held
 * between calls. In clear mode it then goes to the socket. Under TLS it goes through readPlain(),
 * which feeds raw socket bytes into OpenSSL's memory input with recvSome() and decrypts them with
 * SSL_read. write() goes the other way: SSL_write fills the memory output, and flushTls() sends
 * it. During acceptTls() the same buffers are fed from, and emptied into, pre-login packets
 * instead. plain_ and plainAt_ are shared by read(), waitForData() and attentionOrGone(), so bytes
 * one of them buffers are seen by the others.
 */
#include "server/transport.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "protocol/packet.h"

namespace standin {

namespace {

// A handshake is a few kilobytes; anything far larger is not one.
constexpr size_t kMaxHandshakeBytes = 256 * 1024;
// The size given to tds::packetize for each pre-login packet that carries OpenSSL's handshake
// output.
constexpr size_t kHandshakePacketSize = 4096;

// recv may return fewer bytes than asked, so it loops. An interrupted call is retried, and a peer
// close (0) or any other error gives false.
bool recvAll(int fd, uint8_t *p, size_t n) {
  while (n > 0) {
    ssize_t k = ::recv(fd, p, n, 0);
    if (k <= 0) {
      if (k < 0 && errno == EINTR) continue;
      return false;
    }
    p += k;
    n -= (size_t)k;
  }
  return true;
}

// MSG_NOSIGNAL makes a send to a closed peer fail with an error rather than raise SIGPIPE.
bool sendAll(int fd, const uint8_t *p, size_t n) {
  while (n > 0) {
    ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) {
      if (k < 0 && errno == EINTR) continue;
      return false;
    }
    p += k;
    n -= (size_t)k;
  }
  return true;
}

// Everything OpenSSL has written into `out` so far.
std::vector<uint8_t> drain(BIO *out) {
  std::vector<uint8_t> bytes;
  uint8_t buf[16384];
  int k;
  while ((k = BIO_read(out, buf, sizeof buf)) > 0) bytes.insert(bytes.end(), buf, buf + k);
  return bytes;
}

}  // namespace

Transport::~Transport() {
  endTls();
}

void Transport::endTls() {
  if (ssl_) SSL_free(ssl_);  // frees both memory buffers too
  ssl_ = nullptr;
  in_ = out_ = nullptr;
  ERR_clear_error();
}

// Bytes decrypted before endTls() stay in plain_ and are served before any clear read from the
// socket.
bool Transport::read(uint8_t *p, size_t n) {
  while (n > 0) {
    if (plainAt_ < plain_.size()) {
      size_t k = std::min(n, plain_.size() - plainAt_);
      std::copy(plain_.begin() + (long)plainAt_, plain_.begin() + (long)(plainAt_ + k), p);
      plainAt_ += k;
      p += k;
      n -= k;
      continue;
    }
    if (!ssl_) return recvAll(fd_, p, n);
    if (readPlain(true) <= 0) return false;
  }
  return true;
}

// Under TLS the encrypted records land in out_ and only reach the client through flushTls().
bool Transport::write(const uint8_t *p, size_t n) {
  if (!ssl_) return sendAll(fd_, p, n);
  if (n > 0 && SSL_write(ssl_, p, (int)n) != (int)n) return false;  // memory output: all or nothing
  return flushTls();
}

// Without waiting, MSG_DONTWAIT turns "nothing yet" into EAGAIN, which is answered with 0.
int Transport::recvSome(bool wait) {
  uint8_t buf[16384];
  while (true) {
    ssize_t k = ::recv(fd_, buf, sizeof buf, wait ? 0 : MSG_DONTWAIT);
    if (k > 0) {
      BIO_write(in_, buf, (int)k);
      return 1;
    }
    if (k < 0 && errno == EINTR) continue;
    if (k < 0 && !wait && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return -1;
  }
}

int Transport::readPlain(bool wait) {
  uint8_t buf[16384];
  while (true) {
    int k = SSL_read(ssl_, buf, sizeof buf);
    if (k > 0) {
      // Once every buffered byte has been read the buffer restarts at zero. Otherwise new bytes
      // are appended after the unread ones, which keeps them in order.
      if (plainAt_ == plain_.size()) {
        plain_.clear();
        plainAt_ = 0;
      }
      plain_.insert(plain_.end(), buf, buf + k);
      // SSL_read can queue records to send back, so the output is flushed on every successful
      // read.
      return flushTls() ? 1 : -1;
    }
    if (SSL_get_error(ssl_, k) != SSL_ERROR_WANT_READ) return -1;  // closed, or a broken record
    // Whatever OpenSSL wants to send goes out before blocking on the socket, or both sides could
    // wait on each other.
    if (!flushTls()) return -1;
    int got = recvSome(wait);
    if (got <= 0) return got;
  }
}

bool Transport::flushTls() {
  std::vector<uint8_t> bytes = drain(out_);
  return sendAll(fd_, bytes.data(), bytes.size());
}

// An empty output sends nothing, so no empty pre-login packet is made.
bool Transport::flushHandshake() {
  std::vector<uint8_t> bytes = drain(out_);
  if (bytes.empty()) return true;
  for (auto &packet : tds::packetize(tds::PreLogin, bytes, kHandshakePacketSize, 0))
    if (!sendAll(fd_, packet.data(), packet.size())) return false;
  return true;
}

// One pre-login packet of handshake records into OpenSSL's input.
bool Transport::readHandshakePacket() {
  uint8_t h[8];
  if (!recvAll(fd_, h, 8)) {
    error_ = "the connection ended during the handshake";
    return false;
  }
  // The length is big-endian and counts the 8-byte header. For example, 0x01 0x2C gives 300, which
  // leaves a payload of 292 bytes.
  size_t len = (size_t)(h[2] << 8 | h[3]);
  if (h[0] != tds::PreLogin || len <= 8) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "expected a pre-login packet with handshake records, got type 0x%02x, length %zu",
                  h[0], len);
    error_ = buf;
    return false;
  }
  std::vector<uint8_t> payload(len - 8);
  if (!recvAll(fd_, payload.data(), payload.size())) {
    error_ = "the connection ended during the handshake";
    return false;
  }
  // The whole payload goes to OpenSSL's input, and the next SSL_do_handshake takes what it needs
  // from it.
  BIO_write(in_, payload.data(), (int)payload.size());
  return true;
}

bool Transport::acceptTls(SSL_CTX *ctx) {
  endTls();
  error_.clear();
  ssl_ = SSL_new(ctx);
  in_ = BIO_new(BIO_s_mem());
  out_ = BIO_new(BIO_s_mem());
  if (!ssl_ || !in_ || !out_) {
    if (in_ && !ssl_) BIO_free(in_);
    if (out_ && !ssl_) BIO_free(out_);
    endTls();
    return false;
  }
  // This must come before SSL_set_bio, while in_ can still be set directly.
  BIO_set_mem_eof_return(in_, -1);  // empty input means "wait for more", not end of stream
  SSL_set_bio(ssl_, in_, out_);
  SSL_set_accept_state(ssl_);
  size_t received = 0;
  while (true) {
    // Output is flushed before the result is checked, so the server's last handshake flight
    // reaches the client before true is returned.
    int r = SSL_do_handshake(ssl_);
    if (!flushHandshake()) break;
    if (r == 1) return true;
    if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ) break;
    if (!readHandshakePacket()) break;
    // This is a running total of the pending input after each packet. Once it passes
    // kMaxHandshakeBytes the handshake is abandoned.
    received += BIO_ctrl_pending(in_);
    if (received > kMaxHandshakeBytes) break;
  }
  // OpenSSL's own error comes first, then the message readHandshakePacket set, then a generic one.
  if (unsigned long e = ERR_peek_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    error_ = buf;
  } else if (error_.empty()) {
    error_ = "the handshake failed";
  }
  endTls();
  return false;
}

bool Transport::waitForData() {
  if (plainAt_ < plain_.size()) return true;
  if (ssl_ && readPlain(false) != 0) return true;  // records already read, or a broken stream for read() to see
  while (true) {
    pollfd p{fd_, POLLIN, 0};
    // A timeout of -1 waits forever. A hang-up also returns a positive count, and the read that
    // follows then fails.
    int n = ::poll(&p, 1, -1);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

bool Transport::attentionOrGone() {
  if (ssl_) {
    int got;
    // This pulls every record already available into plain_, without blocking.
    while ((got = readPlain(false)) > 0) {
    }
    if (got < 0 && plainAt_ >= plain_.size()) return true;  // the client is gone
  } else if (plainAt_ >= plain_.size()) {
    uint8_t h[8];
    // MSG_PEEK leaves the bytes on the socket. Only a complete 8-byte ATTENTION header with length
    // 8 is then actually received; anything else stays for read().
    ssize_t k = ::recv(fd_, h, 8, MSG_PEEK | MSG_DONTWAIT);
    if (k == 0) return true;
    if (k < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
    if (k < 8 || h[0] != tds::Attention || (h[2] << 8 | h[3]) != 8) return false;
    return ::recv(fd_, h, 8, 0) == 8;
  }
  // The TLS path, and the clear path with bytes left in plain_, both check the next buffered
  // message here.
  if (plain_.size() - plainAt_ < 8) return false;
  const uint8_t *h = plain_.data() + plainAt_;
  if (h[0] != tds::Attention || (h[2] << 8 | h[3]) != 8) return false;
  // Only the 8-byte header is consumed.
  plainAt_ += 8;
  return true;
}

}  // namespace standin
