// Raw TDS from the client's side, for the tests that speak to the stand-in
// byte by byte: packets, LOGIN7, batches, RPCs, TLS inside pre-login packets.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include "platform/adodb/dbconnection.h"
#include "protocol/packet.h"
#include "server/tls.h"
#include "sql/parser.h"
#include "standin/odbc_connection.h"
#include "support/standin_process.h"

namespace wire {

using Bytes = QByteArray;

inline int connectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, (sockaddr *)&a, sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline Bytes packet(uint8_t type, const Bytes &payload, uint8_t status = 0x01) {
  Bytes p;
  int len = payload.size() + 8;
  p.append(char(type)).append(char(status)).append(char(len >> 8)).append(char(len & 0xFF));
  p.append(4, '\0');
  return p + payload;
}

// Reads what the server sends until it closes or stays quiet for `ms`.
// Returns the bytes; `closed` tells whether the server closed.
inline Bytes readReply(int fd, bool &closed, int ms = 2000) {
  Bytes out;
  closed = false;
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return out;
    char buf[65536];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      closed = true;
      return out;
    }
    out.append(buf, n);
    ms = 300;
  }
}

inline Bytes utf16(const QString &s) {
  return Bytes(reinterpret_cast<const char *>(s.utf16()), s.size() * 2);
}

// tdsVersion as LOGIN7 carries it, little-endian: 7.4 is 0x74000004.
inline Bytes login7(const QString &user, const QString &password, const QString &db, uint32_t tdsVersion = 0x74000004) {
  QList<Bytes> fields = {utf16(QStringLiteral("host")),
                         utf16(user),
                         Bytes(),
                         utf16(QStringLiteral("app")),
                         utf16(QStringLiteral("srv")),
                         Bytes(),
                         utf16(QStringLiteral("lib")),
                         Bytes(),
                         utf16(db)};
  Bytes pw = utf16(password);
  for (char &c : pw) {
    uint8_t b = uint8_t(c);
    b = uint8_t((b << 4) | (b >> 4));
    c = char(b ^ 0xA5);
  }
  fields[2] = pw;
  Bytes fixed(94, '\0');
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; i++) fixed[at + i] = char((v >> (8 * i)) & 0xFF);
  };
  auto put16 = [&](int at, uint16_t v) {
    fixed[at] = char(v & 0xFF);
    fixed[at + 1] = char(v >> 8);
  };
  put32(4, tdsVersion);
  put32(8, 4096);
  Bytes data;
  int offsets[] = {36, 40, 44, 48, 52, 56, 60, 64, 68};
  for (int i = 0; i < 9; i++) {
    put16(offsets[i], uint16_t(94 + data.size()));
    put16(offsets[i] + 2, uint16_t(i == 5 ? 0 : fields[i].size() / 2));
    if (i != 5) data += fields[i];
  }
  Bytes all = fixed + data;
  for (int i = 0; i < 4; i++) all[i] = char((all.size() >> (8 * i)) & 0xFF);
  return all;
}

// ALL_HEADERS with a transaction descriptor, as TDS 7.2+ requests carry.
const Bytes kHeaders = Bytes::fromHex(
    "16000000"
    "12000000"
    "0200"
    "0000000000000000"
    "01000000");

inline Bytes batch(const QString &sql, uint8_t status = 0x01) {
  return packet(0x01, kHeaders + utf16(sql), status);
}

// A batch as a TDS 7.1 client sends it: the text alone, no ALL_HEADERS.
inline Bytes batch71(const QString &sql) {
  return packet(0x01, utf16(sql));
}

// The payloads of the packets in `packets`, joined: a reply's token stream.
inline Bytes payload(const Bytes &packets) {
  Bytes out;
  for (qsizetype at = 0; at + 8 <= packets.size();) {
    int length = (uint8_t(packets[at + 2]) << 8) | uint8_t(packets[at + 3]);
    if (length < 8) break;
    out += packets.mid(at + 8, length - 8);
    at += length;
  }
  return out;
}

// A transaction-manager request: type, then a name counted in bytes.
inline Bytes tmRequest(uint16_t type, const QString &name, bool isolation) {
  Bytes b = kHeaders;
  b.append(char(type & 0xFF)).append(char(type >> 8));
  if (isolation) b.append('\0');
  Bytes n = utf16(name);
  b.append(char(n.size())).append(n);
  if (type == 7 || type == 8) b.append('\0');
  return packet(0x0E, b);
}

// An unnamed nvarchar(4000) RPC parameter.
inline Bytes nvarcharParam(const QString &text) {
  Bytes v = utf16(text);
  Bytes p = Bytes::fromHex("0000E7401F0408D00000");
  p.append(char(v.size() & 0xFF)).append(char(v.size() >> 8));
  return p + v;
}

// An ERROR or INFO token from its number on: number, state, class and the
// message text (the server's name and the line follow).
inline Bytes messageBody(int number, int state, int severity, const QString &text) {
  Bytes b;
  for (int i = 0; i < 4; i++) b.append(char((number >> (8 * i)) & 0xFF));
  b.append(char(state)).append(char(severity));
  b.append(char(text.size() & 0xFF)).append(char(text.size() >> 8));
  return b + utf16(text);
}

// Bytes in memory as a connection's stream: reads what it was given, keeps
// what is written.
class MemoryStream : public standin::tds::ByteStream {
 public:
  explicit MemoryStream(Bytes in = Bytes()) : in_(std::move(in)) {}
  bool read(uint8_t *p, size_t n) override {
    if (qsizetype(n) > in_.size() - at_) return false;
    memcpy(p, in_.constData() + at_, n);
    at_ += qsizetype(n);
    return true;
  }
  bool write(const uint8_t *p, size_t n) override {
    written.append(reinterpret_cast<const char *>(p), qsizetype(n));
    return true;
  }
  qsizetype bytesRead() const { return at_; }
  Bytes written;

 private:
  Bytes in_;
  qsizetype at_ = 0;
};

// VERSION, ENCRYPTION off, INSTOPT, THREADID and MARS, as FreeTDS sends them.
const Bytes kPrelogin = Bytes::fromHex(
    "00001A0006"
    "0100200001"
    "0200210001"
    "0300220004"
    "0400260001"
    "FF"
    "090000000000"
    "00"
    "00"
    "00000000"
    "00");

// The client's side of TLS as TDS carries it: the handshake's records in
// pre-login packets both ways, then TLS records straight on the socket.
// OpenSSL works on memory buffers; this class moves them.
class TlsClient {
 public:
  // legacy: the client also takes TLS 1.0 and 1.1 and certificates weaker
  // than OpenSSL's default security level, as an old client does.
  explicit TlsClient(int fd, bool legacy = false) : fd_(fd) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (legacy) {
      SSL_CTX_set_security_level(ctx_, 0);
      SSL_CTX_set_cipher_list(ctx_, "DEFAULT:@SECLEVEL=0");
      SSL_CTX_set_min_proto_version(ctx_, TLS1_VERSION);
    }
    ssl_ = SSL_new(ctx_);
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    BIO_set_mem_eof_return(in_, -1);
    SSL_set_bio(ssl_, in_, out_);
    SSL_set_connect_state(ssl_);
  }
  ~TlsClient() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
  }
  // False when the server closes or answers with anything but pre-login
  // packets before the handshake is done.
  bool handshake() {
    while (true) {
      int r = SSL_do_handshake(ssl_);
      Bytes records = drain();
      if (!records.isEmpty()) {
        Bytes p = packet(0x12, records);
        if (::send(fd_, p.constData(), p.size(), MSG_NOSIGNAL) != p.size()) return false;
      }
      if (r == 1) return true;
      if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ) return false;
      uint8_t h[8];
      if (!readRaw(h, 8) || h[0] != 0x12) return false;
      Bytes body((h[2] << 8 | h[3]) - 8, '\0');
      if (!readRaw(reinterpret_cast<uint8_t *>(body.data()), body.size())) return false;
      BIO_write(in_, body.constData(), int(body.size()));
    }
  }
  // Sends bytes inside TLS records.
  void send(const Bytes &plain) {
    SSL_write(ssl_, plain.constData(), int(plain.size()));
    Bytes records = drain();
    ::send(fd_, records.constData(), records.size(), MSG_NOSIGNAL);
  }
  // What the server sends inside TLS records until it stays quiet for `ms`.
  Bytes receive(int ms = 2000) {
    bool closed = false;
    Bytes raw = readReply(fd_, closed, ms);
    BIO_write(in_, raw.constData(), int(raw.size()));
    Bytes plain;
    char buf[16384];
    int k;
    while ((k = SSL_read(ssl_, buf, sizeof buf)) > 0) plain.append(buf, k);
    return plain;
  }
  QString version() const { return QString::fromLatin1(SSL_get_version(ssl_)); }
  // The common name of the certificate the server showed.
  QString peerName() const {
    X509 *cert = SSL_get1_peer_certificate(ssl_);
    if (!cert) return QString();
    char cn[256] = {0};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
    X509_free(cert);
    return QString::fromUtf8(cn);
  }
  // The bits of the key of the certificate the server showed; 0 for none.
  int peerKeyBits() const {
    X509 *cert = SSL_get1_peer_certificate(ssl_);
    int bits = cert ? EVP_PKEY_get_bits(X509_get0_pubkey(cert)) : 0;
    X509_free(cert);
    return bits;
  }
  // How that certificate is signed, as OpenSSL names it: "sha1WithRSAEncryption".
  QString peerSignature() const {
    X509 *cert = SSL_get1_peer_certificate(ssl_);
    QString name = cert ? QString::fromLatin1(OBJ_nid2ln(X509_get_signature_nid(cert))) : QString();
    X509_free(cert);
    return name;
  }

 private:
  Bytes drain() {
    Bytes b;
    char buf[16384];
    int k;
    while ((k = BIO_read(out_, buf, sizeof buf)) > 0) b.append(buf, k);
    return b;
  }
  bool readRaw(uint8_t *p, size_t n) {
    while (n > 0) {
      pollfd pf{fd_, POLLIN, 0};
      if (poll(&pf, 1, 5000) <= 0) return false;
      ssize_t k = recv(fd_, p, n, 0);
      if (k <= 0) return false;
      p += k;
      n -= size_t(k);
    }
    return true;
  }
  int fd_;
  SSL_CTX *ctx_;
  SSL *ssl_;
  BIO *in_;
  BIO *out_;
};

// A self-signed certificate for `commonName` and its key, written as PEM:
// a P-256 key signed with SHA-256, or with rsaBits an RSA key of those
// bits signed with `digest`.
inline bool writeCertificate(const QString &certFile, const QString &keyFile, const char *commonName,
                             unsigned rsaBits = 0, const EVP_MD *digest = EVP_sha256()) {
  EVP_PKEY *key = rsaBits ? EVP_RSA_gen(rsaBits) : EVP_EC_gen("P-256");
  X509 *cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME *name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  bool ok = X509_sign(cert, key, digest) > 0;
  FILE *c = fopen(certFile.toLocal8Bit().constData(), "w");
  FILE *k = fopen(keyFile.toLocal8Bit().constData(), "w");
  ok = ok && c && k && PEM_write_X509(c, cert) && PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
  if (c) fclose(c);
  if (k) fclose(k);
  X509_free(cert);
  EVP_PKEY_free(key);
  return ok;
}

// Logs in over a raw socket; -1 on failure.
inline int session(const StandinProcess &server) {
  int fd = connectTo(server.port());
  Bytes l = packet(0x10, login7(QStringLiteral("sa"), server.password(), QStringLiteral("master")));
  ::send(fd, l.constData(), l.size(), MSG_NOSIGNAL);
  bool closed;
  Bytes reply = readReply(fd, closed);
  if (closed || !reply.contains(Bytes::fromHex("AD"))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends a request and reads the answer (see readReply).
inline Bytes ask(int fd, const Bytes &request, bool &closed, int ms = 2000) {
  ::send(fd, request.constData(), request.size(), MSG_NOSIGNAL);
  return readReply(fd, closed, ms);
}

// Whether the server still answers a new client after what a test did.
inline void stillServes(const StandinProcess &server) {
  adodb::Connection c;
  c.ConnectionString = server.connectionString();
  c.Open();
  QCOMPARE(adodb::FieldText(*c.Execute(QStringLiteral("select 40 + 2")), 0), QStringLiteral("42"));
}

}  // namespace wire

// What the wire tests share: one stand-in for the test class, and a check
// that it still serves after what a test did.
class WireTest : public QObject {
 protected:
  std::unique_ptr<StandinProcess> server_;

  bool startServer() {
    server_ = std::make_unique<StandinProcess>();
    return server_->started();
  }
  void stillServes() { wire::stillServes(*server_); }
  int session() { return wire::session(*server_); }
};
