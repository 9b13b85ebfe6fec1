// Raw bytes against the stand-in: broken packets close only their own
// connection, and the server keeps serving everyone else.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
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

namespace {

using Bytes = QByteArray;

// Opens a blocking TCP connection to the given port on the loopback address; it returns the
// descriptor, or -1 after closing the socket when the connect fails.
int connectTo(int port) {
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

// Wraps a payload in one TDS packet: type, status, a two-byte big-endian length that counts the
// 8-byte header, then four zero bytes. The default status 0x01 marks a message's last packet. For
// the payload abc the length is 3 + 8 = 11, written 00 0B; a length above 65535 does not fit the
// two bytes.
Bytes packet(uint8_t type, const Bytes &payload, uint8_t status = 0x01) {
  Bytes p;
  int len = payload.size() + 8;
  p.append(char(type)).append(char(status)).append(char(len >> 8)).append(char(len & 0xFF));
  // Zeroes fill the SPID, packet id and window bytes.
  p.append(4, '\0');
  return p + payload;
}

// Reads what the server sends until it closes or stays quiet for `ms`.
// Returns the bytes; `closed` tells whether the server closed.
Bytes readReply(int fd, bool &closed, int ms = 2000) {
  Bytes out;
  closed = false;
  while (true) {
    pollfd p{fd, POLLIN, 0};
    // The first wait lasts ms; once data has come, each further wait is 300 ms, so a reply split
    // over several reads is gathered and the call returns soon after its last piece. A timeout
    // returns what came, with closed still false.
    if (poll(&p, 1, ms) <= 0) return out;
    char buf[65536];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    // recv returning 0 for an orderly close, or an error, both count as closed.
    if (n <= 0) {
      closed = true;
      return out;
    }
    out.append(buf, n);
    ms = 300;
  }
}

// The string's UTF-16 code units in the host's byte order, two bytes each and no terminator; on a
// little-endian host that is the UTF-16LE that TDS carries.
Bytes utf16(const QString &s) {
  return Bytes(reinterpret_cast<const char *>(s.utf16()), s.size() * 2);
}

// Builds a LOGIN7 body: a 94-byte fixed part whose offset and length slots point into the variable
// data after it, with the total length written into the first four bytes, little-endian.
Bytes login7(const QString &user, const QString &password, const QString &db) {
  // Nine fields in slot order; index 2 is replaced by the scrambled password, and index 5 gets no
  // data at all.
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
  // Each password byte has its nibbles swapped and is then XORed with 0xA5, as LOGIN7 requires:
  // 0x61 becomes 0x16, then 0xB3.
  for (char &c : pw) {
    uint8_t b = uint8_t(c);
    b = uint8_t((b << 4) | (b >> 4));
    c = char(b ^ 0xA5);
  }
  fields[2] = pw;
  Bytes fixed(94, '\0');
  // Numbers in the fixed part are written little-endian, byte by byte.
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; i++) fixed[at + i] = char((v >> (8 * i)) & 0xFF);
  };
  auto put16 = [&](int at, uint16_t v) {
    fixed[at] = char(v & 0xFF);
    fixed[at + 1] = char(v >> 8);
  };
  put32(4, 0x74000004);
  put32(8, 4096);
  Bytes data;
  // Slot positions in the fixed part, four bytes apart: two bytes of offset from the body's start,
  // then two of length in characters.
  int offsets[] = {36, 40, 44, 48, 52, 56, 60, 64, 68};
  for (int i = 0; i < 9; i++) {
    // Offsets count from the start of the body: host, 4 characters or 8 bytes, sits at 94, so the
    // user name starts at 102.
    put16(offsets[i], uint16_t(94 + data.size()));
    // Slot 5 gets length 0, and since nothing is appended for it, its offset equals the next
    // field's.
    put16(offsets[i] + 2, uint16_t(i == 5 ? 0 : fields[i].size() / 2));
    if (i != 5) data += fields[i];
  }
  Bytes all = fixed + data;
  // The length is patched in last because it is known only once every field is appended: the 94
  // fixed bytes plus the fields' bytes.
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

// A SQL batch message: the headers, then the text in UTF-16; status lets a test set bits beyond
// end-of-message.
Bytes batch(const QString &sql, uint8_t status = 0x01) {
  return packet(0x01, kHeaders + utf16(sql), status);
}

// A transaction-manager request: type, then a name counted in bytes.
Bytes tmRequest(uint16_t type, const QString &name, bool isolation) {
  Bytes b = kHeaders;
  // The request type goes out as two bytes, little-endian.
  b.append(char(type & 0xFF)).append(char(type >> 8));
  // When isolation is asked, a zero byte sits between the type and the name.
  if (isolation) b.append('\0');
  Bytes n = utf16(name);
  // The name's length is one byte counting bytes, not characters: tx1 gives 6, and a name over 127
  // characters no longer fits the count.
  b.append(char(n.size())).append(n);
  // Types 7 and 8 get one more zero byte after the name.
  if (type == 7 || type == 8) b.append('\0');
  return packet(0x0E, b);
}

// An unnamed nvarchar(4000) RPC parameter.
Bytes nvarcharParam(const QString &text) {
  Bytes v = utf16(text);
  Bytes p = Bytes::fromHex("0000E7401F0408D00000");
  // The value's byte length follows the fixed prefix as two little-endian bytes: select @d has 9
  // characters, so 18 bytes, written 12 00.
  p.append(char(v.size() & 0xFF)).append(char(v.size() >> 8));
  return p + v;
}

// An ERROR or INFO token from its number on: number, state, class and the
// message text (the server's name and the line follow).
Bytes messageBody(int number, int state, int severity, const QString &text) {
  Bytes b;
  // The number in four little-endian bytes: 8179 becomes F3 1F 00 00.
  for (int i = 0; i < 4; i++) b.append(char((number >> (8 * i)) & 0xFF));
  b.append(char(state)).append(char(severity));
  // The text's length counts characters, not bytes, in two little-endian bytes.
  b.append(char(text.size() & 0xFF)).append(char(text.size() >> 8));
  return b + utf16(text);
}

// Bytes in memory as a connection's stream: reads what it was given, keeps
// what is written.
class MemoryStream : public standin::tds::ByteStream {
 public:
  // The input is taken by value and moved in; written starts empty.
  explicit MemoryStream(Bytes in = Bytes()) : in_(std::move(in)) {}
  bool read(uint8_t *p, size_t n) override {
    // All or nothing: when fewer than n bytes remain the read fails and consumes none, so
    // bytesRead shows where a reader stopped. A 12-byte packet cut to 10 bytes fails its 4-byte
    // body read with 2 left, leaving bytesRead at 8.
    if (qsizetype(n) > in_.size() - at_) return false;
    memcpy(p, in_.constData() + at_, n);
    at_ += qsizetype(n);
    return true;
  }
  // Writes always succeed and append to written, which tests parse back packet by packet.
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
  // SSL_set_bio hands both memory BIOs to ssl_, which then owns them, so the destructor frees only
  // ssl_ and ctx_.
  explicit TlsClient(int fd) : fd_(fd) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    ssl_ = SSL_new(ctx_);
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    // An empty input buffer reports retry instead of end of file, so OpenSSL asks for more data
    // with SSL_ERROR_WANT_READ rather than failing.
    BIO_set_mem_eof_return(in_, -1);
    SSL_set_bio(ssl_, in_, out_);
    // Client role: the first SSL_do_handshake writes the ClientHello into out_.
    SSL_set_connect_state(ssl_);
  }
  ~TlsClient() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
  }
  // False when the server closes or answers with anything but pre-login
  // packets before the handshake is done.
  bool handshake() {
    // Each round advances the handshake and sends any records it produced as one pre-login packet
    // of type 0x12; it ends on success, and otherwise reads one pre-login packet from the server
    // and feeds its body to OpenSSL.
    while (true) {
      int r = SSL_do_handshake(ssl_);
      Bytes records = drain();
      if (!records.isEmpty()) {
        Bytes p = packet(0x12, records);
        // A short send counts as failure; MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
        if (::send(fd_, p.constData(), p.size(), MSG_NOSIGNAL) != p.size()) return false;
      }
      if (r == 1) return true;
      // Any error other than needing more input ends the handshake with false.
      if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ) return false;
      uint8_t h[8];
      // While the handshake runs only pre-login packets are accepted; a header of any other type
      // fails it.
      if (!readRaw(h, 8) || h[0] != 0x12) return false;
      // The body size is the header's big-endian length minus the 8 header bytes: a length of
      // 0x0150 gives 336 − 8 = 328 bytes.
      Bytes body((h[2] << 8 | h[3]) - 8, '\0');
      if (!readRaw(reinterpret_cast<uint8_t *>(body.data()), body.size())) return false;
      BIO_write(in_, body.constData(), int(body.size()));
    }
  }
  // Sends bytes inside TLS records.
  void send(const Bytes &plain) {
    // After the handshake, records go straight on the socket without a TDS packet around them; the
    // plaintext given here is itself a whole TDS packet.
    SSL_write(ssl_, plain.constData(), int(plain.size()));
    Bytes records = drain();
    ::send(fd_, records.constData(), records.size(), MSG_NOSIGNAL);
  }
  // What the server sends inside TLS records until it stays quiet for `ms`.
  Bytes receive(int ms = 2000) {
    bool closed = false;
    // Raw bytes are read until the server stays quiet, then everything buffered is decrypted;
    // bytes of a record not yet complete stay in in_ for a later call.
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
    // get1 takes a reference on the certificate, released with X509_free; no certificate gives an
    // empty string.
    X509 *cert = SSL_get1_peer_certificate(ssl_);
    if (!cert) return QString();
    char cn[256] = {0};
    // The name is cut to fit 256 bytes, terminator included.
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
    X509_free(cert);
    return QString::fromUtf8(cn);
  }

 private:
  // Collects every record OpenSSL has queued for the server.
  Bytes drain() {
    Bytes b;
    char buf[16384];
    int k;
    while ((k = BIO_read(out_, buf, sizeof buf)) > 0) b.append(buf, k);
    return b;
  }
  // Reads exactly n bytes, waiting up to 5 s for each chunk; a timeout, a close or an error
  // returns false.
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

// A P-256 key and a self-signed certificate for `commonName`, written as PEM.
bool writeCertificate(const QString &certFile, const QString &keyFile, const char *commonName) {
  // A fresh P-256 key on each call.
  EVP_PKEY *key = EVP_EC_gen("P-256");
  X509 *cert = X509_new();
  // The version field is zero-based, so 2 means X.509 v3.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
  // Valid from a minute ago for one hour, so a small clock difference does not reject it and it
  // outlasts a test run.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME *name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName), -1, -1, 0);
  // Issuer equals subject and the key signs its own certificate, which makes it self-signed.
  X509_set_issuer_name(cert, name);
  bool ok = X509_sign(cert, key, EVP_sha256()) > 0;
  FILE *c = fopen(certFile.toLocal8Bit().constData(), "w");
  FILE *k = fopen(keyFile.toLocal8Bit().constData(), "w");
  // Signing, opening either file or writing either one failing gives false; both files are closed
  // in any case, and one may be left partly written.
  ok = ok && c && k && PEM_write_X509(c, cert) && PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
  if (c) fclose(c);
  if (k) fclose(k);
  X509_free(cert);
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace

class TestProtocol : public QObject {
  Q_OBJECT
  std::unique_ptr<StandinProcess> server_;

  // Shows the shared server still answers a fresh client after a test broke its own connection: a
  // new connection evaluates 40 + 2 and must read 42.
  void stillServes() {
    adodb::Connection c;
    c.ConnectionString = server_->connectionString();
    c.Open();
    QCOMPARE(adodb::FieldText(*c.Execute(QStringLiteral("select 40 + 2")), 0), QStringLiteral("42"));
  }

 private slots:
  // A failure here stops the whole test case, with the process's error text as the message.
  void initTestCase() {
    server_ = std::make_unique<StandinProcess>();
    QVERIFY2(server_->started(), qPrintable(server_->error()));
  }

  // The pre-login answer by the server's setting and the client's wish, as
  // SQL Server gives it: login-only encryption when both are off, the whole
  // session when either insists, a refusal when one must and the other cannot.
  void encryptionNegotiation_data() {
    // mode and encryption carry enum values as int so they fit the test table; the rows below keep
    // them typed.
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("clientHasOption");
    QTest::addColumn<int>("client");
    QTest::addColumn<int>("reply");
    QTest::addColumn<int>("encryption");
    using standin::Encryption;
    using standin::EncryptMode;
    // has says whether the client sent an ENCRYPTION option at all, client is the byte it sent,
    // and reply the byte answered.
    struct Row {
      const char *name;
      EncryptMode mode;
      bool has;
      int client, reply;
      Encryption encryption;
    };
    // The certificate-bit row shows 0x80 alone treated like off: login-only encryption, answered
    // 0x00.
    const Row rows[] = {
        {"login / client off: login only", EncryptMode::Login, true, 0x00, 0x00, Encryption::LoginOnly},
        {"login / client on: whole session", EncryptMode::Login, true, 0x01, 0x01, Encryption::Session},
        {"login / client required: whole session", EncryptMode::Login, true, 0x03, 0x01, Encryption::Session},
        {"login / client cannot: clear", EncryptMode::Login, true, 0x02, 0x02, Encryption::None},
        {"login / no option: clear", EncryptMode::Login, false, 0x00, 0x02, Encryption::None},
        {"login / client certificate bit", EncryptMode::Login, true, 0x80, 0x00, Encryption::LoginOnly},
        {"off / client off: clear", EncryptMode::Off, true, 0x00, 0x02, Encryption::None},
        {"off / client on: the client gives up", EncryptMode::Off, true, 0x01, 0x02, Encryption::None},
        {"on / client off: whole session", EncryptMode::On, true, 0x00, 0x01, Encryption::Session},
        {"on / client cannot: refused", EncryptMode::On, true, 0x02, 0x01, Encryption::Refuse},
        {"required / client off: whole session", EncryptMode::Required, true, 0x00, 0x03, Encryption::Session},
        {"required / client on: whole session", EncryptMode::Required, true, 0x01, 0x03, Encryption::Session},
        {"required / client cannot: refused", EncryptMode::Required, true, 0x02, 0x03, Encryption::Refuse},
        {"required / no option: refused", EncryptMode::Required, false, 0x00, 0x03, Encryption::Refuse},
    };
    for (const Row &r : rows) QTest::newRow(r.name) << int(r.mode) << r.has << r.client << r.reply << int(r.encryption);
  }
  void encryptionNegotiation() {
    QFETCH(int, mode);
    QFETCH(bool, clientHasOption);
    QFETCH(int, client);
    QFETCH(int, reply);
    QFETCH(int, encryption);
    // answerEncryption is called directly, without a socket, so each pairing is checked without
    // starting a session.
    standin::EncryptionAnswer a =
        standin::answerEncryption(standin::EncryptMode(mode), clientHasOption, uint8_t(client));
    QCOMPARE(int(a.reply), reply);
    QCOMPARE(int(a.encryption), encryption);
  }

  // The handshake in pre-login packets, by hand: the server shows its
  // certificate (the one made at start, or the one given with --cert and
  // --key), agrees on TLS 1.2 at most, reads the login inside TLS and answers
  // in clear under login-only encryption, inside TLS when the whole session
  // is encrypted.
  void tlsHandshakeInPreloginPackets_data() {
    QTest::addColumn<QString>("encrypt");
    QTest::addColumn<bool>("ownCertificate");
    QTest::addColumn<int>("reply");  // the ENCRYPTION byte answered
    QTest::addColumn<bool>("sessionEncrypted");
    QTest::newRow("default: login only") << QString() << false << 0x00 << false;
    QTest::newRow("required: whole session") << QStringLiteral("required") << false << 0x03 << true;
    QTest::newRow("on, own certificate") << QStringLiteral("on") << true << 0x01 << true;
  }
  void tlsHandshakeInPreloginPackets() {
    QFETCH(QString, encrypt);
    QFETCH(bool, ownCertificate);
    QFETCH(int, reply);
    QFETCH(bool, sessionEncrypted);
    // Declared before the server, so the certificate files are removed only after the server is
    // gone.
    QTemporaryDir dir;
    QStringList args;
    if (!encrypt.isEmpty()) args << QStringLiteral("--encrypt") << encrypt;
    if (ownCertificate) {
      QString cert = dir.filePath(QStringLiteral("cert.pem")), key = dir.filePath(QStringLiteral("key.pem"));
      QVERIFY(writeCertificate(cert, key, "icreverse-test"));
      args << QStringLiteral("--cert") << cert << QStringLiteral("--key") << key;
    }
    // Each row gets its own server, started with that row's options, instead of the shared one.
    StandinProcess server({}, args);
    QVERIFY2(server.started(), qPrintable(server.error()));
    int fd = connectTo(server.port());
    bool closed;
    // The pre-login answer comes in clear; its last byte is taken as the ENCRYPTION answer.
    Bytes answer = ask(fd, packet(0x12, kPrelogin), closed);
    QCOMPARE(int(uint8_t(answer.right(1)[0])), reply);
    // From here the handshake travels in pre-login packets on the same socket.
    TlsClient tls(fd);
    QVERIFY(tls.handshake());
    QCOMPARE(tls.version(), QStringLiteral("TLSv1.2"));
    // Without --cert the server shows the certificate it made at start, whose common name is
    // localhost.
    QCOMPARE(tls.peerName(), ownCertificate ? QStringLiteral("icreverse-test") : QStringLiteral("localhost"));
    // The login travels inside TLS in each row, whether only the login or the whole session is
    // encrypted.
    tls.send(packet(0x10, login7(QStringLiteral("sa"), server.password(), QStringLiteral("master"))));
    // Under login-only encryption the answer comes in clear; with the whole session encrypted it
    // comes in TLS records.
    Bytes loginReply = sessionEncrypted ? tls.receive() : readReply(fd, closed);
    QVERIFY2(loginReply.contains(Bytes::fromHex("AD")), loginReply.toHex().constData());  // LOGINACK
    Bytes b = batch(QStringLiteral("select 6 * 7"));
    Bytes rows;
    if (sessionEncrypted) {
      tls.send(b);
      rows = tls.receive();
    } else {
      rows = ask(fd, b, closed);
    }
    // The row of select 6 * 7 must come back on whichever path the session uses.
    QVERIFY2(rows.contains(Bytes::fromHex("D1042A000000")), rows.toHex().constData());
    ::close(fd);
  }

  // On the wire: a client that cannot encrypt gets ENCRYPT_NOT_SUP and logs
  // in in clear; one that offers ENCRYPT_OFF gets ENCRYPT_OFF, and then the
  // server expects the TLS handshake.
  void preloginAnswersEncryption() {
    // Two hand-built pre-login bodies that differ only in their last byte, the client's ENCRYPTION
    // value: first the one that cannot encrypt, later the one that offers off.
    int fd = connectTo(server_->port());
    Bytes request = packet(0x12, Bytes::fromHex("00000B0006010011000"
                                                "1FF09000000000002"));
    ::send(fd, request.constData(), request.size(), MSG_NOSIGNAL);
    bool closed;
    Bytes reply = readReply(fd, closed, 2000);
    QVERIFY(!closed);
    // Reply packets carry type 0x04; the body after the 8-byte header is compared whole.
    QCOMPARE(uint8_t(reply[0]), uint8_t(0x04));
    QCOMPARE(reply.mid(8), Bytes::fromHex("00000B000601001100"
                                          "01FF100003E80000"
                                          "02"));
    Bytes l = packet(0x10, login7(QStringLiteral("sa"), server_->password(), QStringLiteral("master")));
    // After ENCRYPT_NOT_SUP the login goes in clear and must be accepted.
    reply = ask(fd, l, closed);
    ::close(fd);
    QVERIFY2(reply.contains(Bytes::fromHex("AD")), reply.toHex().constData());  // LOGINACK

    fd = connectTo(server_->port());
    request = packet(0x12, Bytes::fromHex("00000B0006010011000"
                                          "1FF09000000000000"));
    // The answer differs only in its last byte; the test stops there, before the TLS handshake the
    // server now waits for.
    reply = ask(fd, request, closed);
    QVERIFY(!closed);
    QCOMPARE(reply.mid(8), Bytes::fromHex("00000B000601001100"
                                          "01FF100003E80000"
                                          "00"));
    ::close(fd);
  }

  void brokenInputClosesOnlyThatConnection_data() {
    QTest::addColumn<Bytes>("bytes");
    QTest::addColumn<bool>("expectClose");
    QTest::addColumn<QString>("logged");  // what the server says about it, where it matters
    // Each row: bytes sent right after connecting, whether the server must close within the 2 s of
    // reading, and text its output must come to hold.
    QTest::newRow("garbage") << Bytes("GET / HTTP/1.1\r\nHost: x\r\n\r\n") << true << QString();
    // The header claims a length of 4, below the 8 bytes of the header itself.
    QTest::newRow("length below the header") << Bytes::fromHex("1201000400000000") << true << QString();
    // Type 0x02 with a body of 512 + 107 = 619 bytes.
    QTest::newRow("TDS 5.0 login") << packet(0x02, Bytes(512 + 107, 'x')) << true << QString();
    QTest::newRow("login before prelogin, truncated fields")
        << packet(0x10, Bytes::fromHex("5E000000")) << true << QString();
    // Bytes 40 and 41 are the user name's offset slot, offsets[1] in login7; F0 7F sets it to
    // 0x7FF0 = 32752, far past the end of the message.
    QTest::newRow("login field out of range") << [] {
      Bytes l = login7(QStringLiteral("sa"), QString(), QStringLiteral("master"));
      l[40] = char(0xF0);
      l[41] = char(0x7F);
      return packet(0x10, l);
    }() << true << QString();
    QTest::newRow("prelogin option out of range") << packet(0x12, Bytes::fromHex("00FFF00006FF")) << true << QString();
    // Twenty packets of 4000 bytes, none with the end-of-message bit: 80,000 bytes of payload that
    // never end.
    QTest::newRow("oversized login message") << [] {
      Bytes all;
      for (int i = 0; i < 20; i++) all += packet(0x10, Bytes(4000, 'A'), 0x00);
      return all;
    }() << true << QString();
    // A batch before any login, and without the headers, must be refused.
    QTest::newRow("batch before login") << packet(0x01, utf16(QStringLiteral("select 1"))) << true << QString();
    // Twenty bytes of a longer packet and then silence: the server keeps waiting, so no close
    // comes within the 2 s read.
    QTest::newRow("truncated packet then silence") << packet(0x12, kPrelogin).left(20) << false << QString();
    // After ENCRYPT_OFF the server waits for a TLS handshake in pre-login packets.
    QTest::newRow("handshake: a clear login instead")
        << packet(0x12, kPrelogin) + packet(0x10, login7(QStringLiteral("sa"), QString(), QStringLiteral("master")))
        << true
        << QStringLiteral("TLS handshake failed (expected a pre-login packet with handshake records, got type 0x10");
    QTest::newRow("handshake: records outside the packets")
        << packet(0x12, kPrelogin) + Bytes::fromHex("160301002F0100002B0303") + Bytes(40, 'x') << true
        << QStringLiteral("TLS handshake failed (expected a pre-login packet with handshake records, got type 0x16");
    QTest::newRow("handshake: garbage in a pre-login packet") << packet(0x12, kPrelogin) + packet(0x12, Bytes(64, 'x'))
                                                              << true << QStringLiteral("TLS handshake failed (error:");
    // A handshake record cut short and then nothing: the server waits for the rest, so the
    // connection stays open through the read.
    QTest::newRow("handshake: a truncated ClientHello, then the end")
        << packet(0x12, kPrelogin) + packet(0x12, Bytes::fromHex("16030100FF01")) << false << QString();
    // A pre-login packet of header only, length 8, fails the handshake, and the logged text names
    // that length.
    QTest::newRow("handshake: an empty pre-login packet")
        << packet(0x12, kPrelogin) + packet(0x12, Bytes()) << true
        << QStringLiteral(
               "TLS handshake failed (expected a pre-login packet with handshake records, got type 0x12, length 8");
    QTest::newRow("handshake: an alert") << packet(0x12, kPrelogin) + packet(0x12, Bytes::fromHex("15030100020228"))
                                         << true << QStringLiteral("TLS handshake failed (error:");
    QTest::newRow("prelogin: empty ENCRYPTION option")
        << packet(0x12, Bytes::fromHex("0100060000FF")) << true
        << QStringLiteral("malformed message: PRELOGIN ENCRYPTION option is empty");
  }

  void brokenInputClosesOnlyThatConnection() {
    QFETCH(Bytes, bytes);
    QFETCH(bool, expectClose);
    QFETCH(QString, logged);
    int fd = connectTo(server_->port());
    QVERIFY(fd >= 0);
    ::send(fd, bytes.constData(), bytes.size(), MSG_NOSIGNAL);
    bool closed = false;
    // Only whether the server closes matters here; what it sent before is dropped.
    readReply(fd, closed, 2000);
    QCOMPARE(closed, expectClose);
    ::close(fd);
    // The output is polled because the server may write it after the close is seen; its last 500
    // characters are shown on failure.
    if (!logged.isEmpty()) QTRY_VERIFY2(server_->output().contains(logged), qPrintable(server_->output().right(500)));
    // Each row ends with a new client served, showing the broken one harmed no other.
    stillServes();
  }

  void wrongPasswordAndAttentionWhenIdle() {
    int fd = connectTo(server_->port());
    Bytes l = packet(0x10, login7(QStringLiteral("sa"), QStringLiteral("bad"), QStringLiteral("master")));
    ::send(fd, l.constData(), l.size(), MSG_NOSIGNAL);
    bool closed;
    Bytes reply = readReply(fd, closed);
    // A wrong password is answered with the login-failed text and an error token; whether the
    // server then closes is not checked.
    QVERIFY(reply.contains(utf16(QStringLiteral("Login failed for user 'sa'."))));
    QVERIFY(reply.contains(Bytes::fromHex("AA")));
    ::close(fd);

    fd = connectTo(server_->port());
    l = packet(0x10, login7(QStringLiteral("sa"), server_->password(), QStringLiteral("master")));
    ::send(fd, l.constData(), l.size(), MSG_NOSIGNAL);
    reply = readReply(fd, closed);
    QVERIFY(!closed);
    QVERIFY(reply.contains(Bytes::fromHex("AD")));  // LOGINACK
    // An attention packet: type 0x06, end of message, length 8 and no body, the same header
    // packet(0x06, Bytes()) builds except for a packet id of 1.
    Bytes attention = Bytes::fromHex("0601000800000100");
    ::send(fd, attention.constData(), attention.size(), MSG_NOSIGNAL);
    reply = readReply(fd, closed);
    QVERIFY(!closed);
    // left(13) trims the constant to one DONE token of 13 bytes, and the reply body after its
    // header must be exactly that.
    QCOMPARE(reply.mid(8), Bytes::fromHex("FD2000000000000000000000000000").left(13));
    // a client vanishing in the middle of a batch message
    Bytes half = packet(0x01, Bytes(22, '\0') + utf16(QStringLiteral("select 1")), 0x00);
    ::send(fd, half.constData(), half.size(), MSG_NOSIGNAL);
    ::close(fd);
    // The client closed in the middle of a message; the shared server must still serve others.
    stillServes();
  }

  // Bound parameters travel as RPCs: sp_executesql for a direct execution,
  // sp_prepare and sp_execute for a prepared statement.
  void parametersThroughRpcs() {
    // Plain ODBC 3 setup; the connection string comes from the running server.
    SQLHENV env;
    SQLHDBC dbc;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    QString cs = server_->connectionString();
    QVERIFY(SQL_SUCCEEDED(SQLDriverConnectW(dbc, nullptr, (SQLWCHAR *)cs.utf16(), (SQLSMALLINT)cs.size(), nullptr, 0,
                                            nullptr, SQL_DRIVER_NOPROMPT)));
    // The same statement and bindings run twice: first through SQLExecDirect, then through
    // SQLPrepare and SQLExecute.
    for (bool prepared : {false, true}) {
      SQLHSTMT st;
      SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
      QString sql = QStringLiteral("select ? + 1, N'<' + ? + N'>'");
      SQLINTEGER number = 41;
      QString text = QStringLiteral("帐套");
      // Lengths are in bytes, so two UTF-16 units give 4; the same variable serves as buffer
      // length and length indicator.
      SQLLEN textLen = text.size() * 2;
      // The integer parameter is 41, and the query adds one, so 42 must come back.
      SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &number, 0, nullptr);
      SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 50, 0, (SQLPOINTER)text.utf16(), textLen,
                       &textLen);
      // Direct execution skips the prepare step and counts as success here.
      SQLRETURN rc = prepared ? SQLPrepareW(st, (SQLWCHAR *)sql.utf16(), (SQLINTEGER)sql.size()) : SQL_SUCCESS;
      QVERIFY(SQL_SUCCEEDED(rc));
      rc = prepared ? SQLExecute(st) : SQLExecDirectW(st, (SQLWCHAR *)sql.utf16(), (SQLINTEGER)sql.size());
      QVERIFY2(SQL_SUCCEEDED(rc), prepared ? "SQLExecute" : "SQLExecDirect");
      QVERIFY(SQL_SUCCEEDED(SQLFetch(st)));
      SQLINTEGER sum = 0;
      // 64 bytes, room for <帐套> and its terminator; fromUtf16 reads up to the first zero unit.
      char16_t out[32] = {0};
      SQLLEN ind = 0;
      SQLGetData(st, 1, SQL_C_SLONG, &sum, 0, &ind);
      SQLGetData(st, 2, SQL_C_WCHAR, out, sizeof out, &ind);
      QCOMPARE(int(sum), 42);
      QCOMPARE(QString::fromUtf16(out), QStringLiteral("<帐套>"));
      SQLFreeHandle(SQL_HANDLE_STMT, st);
    }
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
  }

  // Logs in over a raw socket; -1 on failure.
  int session() {
    int fd = connectTo(server_->port());
    Bytes l = packet(0x10, login7(QStringLiteral("sa"), server_->password(), QStringLiteral("master")));
    ::send(fd, l.constData(), l.size(), MSG_NOSIGNAL);
    bool closed;
    Bytes reply = readReply(fd, closed);
    // A close, or a reply without the LOGINACK byte, closes the socket and gives -1.
    if (closed || !reply.contains(Bytes::fromHex("AD"))) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  // Sends the whole request in one call and gathers the answer with readReply; closed reports
  // whether the server hung up.
  Bytes ask(int fd, const Bytes &request, bool &closed, int ms = 2000) {
    ::send(fd, request.constData(), request.size(), MSG_NOSIGNAL);
    return readReply(fd, closed, ms);
  }

  // Column types as SQL Server sends them: char/varchar as CHAR/VARCHAR with
  // byte lengths and code page 936 data, decimal with its precision's length,
  // money as MONEY, computed columns typed from the expression; real,
  // smallmoney, smalldatetime, the date and time types, uniqueidentifier and
  // text with their own TYPE_INFO and value layouts.
  void columnTypesOnTheWire_data() {
    // Each row: a query giving one column, the TYPE_INFO bytes expected in its COLMETADATA, and
    // the value bytes expected after the ROW token.
    QTest::addColumn<QString>("sql");
    QTest::addColumn<Bytes>("metadata");  // TYPE_INFO of the one column
    QTest::addColumn<Bytes>("row");       // the value as sent
    QTest::newRow("char(4) in code page 936") << QStringLiteral("select cast(N'中' as char(4))")
                                              << Bytes::fromHex(
                                                     "AF0400"
                                                     "0408D00000")
                                              << Bytes::fromHex(
                                                     "0400"
                                                     "D6D02020");
    QTest::newRow("varchar(10)") << QStringLiteral("select cast('ab' as varchar(10))")
                                 << Bytes::fromHex(
                                        "A70A00"
                                        "0408D00000")
                                 << Bytes::fromHex(
                                        "0200"
                                        "6162");
    QTest::newRow("nvarchar(3)") << QStringLiteral("select cast(N'x' as nvarchar(3))")
                                 << Bytes::fromHex(
                                        "E70600"
                                        "0408D00000")
                                 << Bytes::fromHex(
                                        "0200"
                                        "7800");
    QTest::newRow("decimal(28,10) exact")
        << QStringLiteral("select cast('1234567890.0123456789' as decimal(28,10))") << Bytes::fromHex("6A0D1C0A")
        << Bytes::fromHex(
               "0D01"
               "15d5e4a88ca954ab00000000");
    QTest::newRow("decimal literal") << QStringLiteral("select 12.50") << Bytes::fromHex("6A050402")
                                     << Bytes::fromHex("0501E2040000");
    QTest::newRow("money") << QStringLiteral("select cast(3.25 as money)") << Bytes::fromHex("6E08")
                           << Bytes::fromHex(
                                  "08"
                                  "00000000"
                                  "F47E0000");
    QTest::newRow("datetime .123 rounded")
        << QStringLiteral("select cast('1900-01-01 00:00:00.123' as datetime)") << Bytes::fromHex("6F08")
        << Bytes::fromHex(
               "08"
               "00000000"
               "25000000");
    QTest::newRow("real") << QStringLiteral("select cast(1.5 as real)") << Bytes::fromHex("6D04")
                          << Bytes::fromHex("040000C03F");
    QTest::newRow("smallmoney") << QStringLiteral("select cast(3.25 as smallmoney)") << Bytes::fromHex("6E04")
                                << Bytes::fromHex("04F47E0000");
    QTest::newRow("smalldatetime rounded to the minute")
        << QStringLiteral("select cast('1900-01-02 00:01:29.999' as smalldatetime)") << Bytes::fromHex("6F04")
        << Bytes::fromHex("0401000200");
    QTest::newRow("date") << QStringLiteral("select cast('0001-01-02' as date)") << Bytes::fromHex("28")
                          << Bytes::fromHex("03010000");
    QTest::newRow("time(3)") << QStringLiteral("select cast('00:00:01.5' as time(3))") << Bytes::fromHex("2903")
                             << Bytes::fromHex("04DC050000");
    QTest::newRow("datetime2(0)") << QStringLiteral("select cast('0001-01-01 00:00:10' as datetime2(0))")
                                  << Bytes::fromHex("2A00") << Bytes::fromHex("060A0000000000");
    QTest::newRow("datetimeoffset(0) in UTC")
        << QStringLiteral("select cast('0001-01-02 00:00:00 +00:01' as datetimeoffset(0))") << Bytes::fromHex("2B00")
        << Bytes::fromHex("084451010000000100");
    QTest::newRow("uniqueidentifier") << QStringLiteral(
                                             "select cast('00112233-4455-6677-8899-aabbccddeeff' as uniqueidentifier)")
                                      << Bytes::fromHex("2410")
                                      << Bytes::fromHex(
                                             "10"
                                             "33221100"
                                             "5544"
                                             "7766"
                                             "8899AABBCCDDEEFF");
    QTest::newRow("text with its own type") << QStringLiteral("select cast('ab' as text)")
                                            << Bytes::fromHex(
                                                   "23FFFFFF7F"
                                                   "0408D00000"
                                                   "00")
                                            << Bytes::fromHex(
                                                   "10FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
                                                   "0000000000000000"
                                                   "02000000"
                                                   "6162");
    QTest::newRow("isnull takes the first argument's type")
        << QStringLiteral("select isnull(cast(null as char(3)), '')")
        << Bytes::fromHex(
               "AF0300"
               "0408D00000")
        << Bytes::fromHex(
               "0300"
               "202020");
  }
  void columnTypesOnTheWire() {
    QFETCH(QString, sql);
    QFETCH(Bytes, metadata);
    QFETCH(Bytes, row);
    // Each row runs in a fresh session that is closed right after the reply.
    int fd = session();
    QVERIFY(fd >= 0);
    bool closed;
    Bytes reply = ask(fd, batch(sql), closed);
    ::close(fd);
    QVERIFY(!closed);
    // COLMETADATA: 81, count 1, user type (4 bytes), flags (2: nullable or
    // not, updatable unknown), TYPE_INFO
    int at =
        reply.indexOf(Bytes::fromHex("81"
                                     "0100"
                                     "00000000"));
    // The low bit of the first flag byte may take either value, the rest must read 0x08, and the
    // second flag byte must be zero; the && keeps a failed search from reading at −1 + 7.
    QVERIFY2(at >= 0 && (uchar(reply.at(at + 7)) & 0xFE) == 0x08 && reply.at(at + 8) == 0, reply.toHex().constData());
    QVERIFY2(at >= 0, reply.toHex().constData());
    QCOMPARE(reply.mid(at + 9, metadata.size()).toHex(), metadata.toHex());
    // The ROW token is searched only after the metadata, so a 0xD1 byte inside it does not count.
    int rowAt = reply.indexOf(char(0xD1), at + 9 + metadata.size());
    QVERIFY(rowAt > 0);
    QCOMPARE(reply.mid(rowAt + 1, row.size()).toHex(), row.toHex());
  }

  // Requests SQL Server accepts, and ones it refuses with an error: none of
  // them closes the connection, and the session goes on.
  void requestsAnsweredNeverHungUp_data() {
    // Each row: a request sent after the login, bytes the reply must hold, and text that must
    // follow a session number in the server's output.
    QTest::addColumn<Bytes>("request");
    QTest::addColumn<Bytes>("expect");    // bytes the reply holds
    QTest::addColumn<QString>("logged");  // what the server writes to stderr about it, if anything
    QTest::newRow("named begin transaction")
        << tmRequest(5, QStringLiteral("tx1"), true) << Bytes::fromHex("E30B0008") << QString();
    QTest::newRow("begin with a one-byte name")
        << tmRequest(5, QStringLiteral("t"), true) << Bytes::fromHex("E30B0008") << QString();
    QTest::newRow("save without a transaction")
        << tmRequest(9, QStringLiteral("sp1"), false)
        << utf16(QStringLiteral("Cannot issue SAVE TRANSACTION when there is no active transaction.")) << QString();
    // A commit with no active transaction is answered with an error token, not a hang-up.
    QTest::newRow("commit without a transaction")
        << tmRequest(7, QString(), false) << Bytes::fromHex("AA") << QString();
    QTest::newRow("promote transaction") << tmRequest(6, QString(), false) << Bytes::fromHex("AA")
                                         << QStringLiteral(": Transaction manager request 6 is not supported");
    QTest::newRow("bulk load message")
        << packet(0x07, Bytes(16, 'x')) << Bytes::fromHex("AA")
        << QStringLiteral(": The incoming tabular data stream (TDS) protocol stream is incorrect. Message type 7");
    QTest::newRow("datetime2 parameter") << packet(0x03, kHeaders + Bytes::fromHex("FFFF0A000000") +
                                                             nvarcharParam(QStringLiteral("select @d")) +
                                                             nvarcharParam(QStringLiteral("@d nvarchar(40)")) +
                                                             Bytes::fromHex("00002A0708"
                                                                            "0010ACD153"
                                                                            "45460B"))
                                         << utf16(QStringLiteral("2024-01-01 10:00:00")) << QString();
    // messageBody builds the exact error number, state, class and text to find: handle 99 here,
    // and handle 0 in the next row, where no handle parameter is sent at all.
    QTest::newRow("execute of a handle never prepared")
        << packet(0x03, kHeaders + Bytes::fromHex("FFFF0C000000"
                                                  "0000260404"
                                                  "63000000"))
        << messageBody(8179, 1, 16, QStringLiteral("Could not find prepared statement with handle 99.")) << QString();
    QTest::newRow("execute without a handle")
        << packet(0x03, kHeaders + Bytes::fromHex("FFFF0C000000"))
        << messageBody(8179, 1, 16, QStringLiteral("Could not find prepared statement with handle 0.")) << QString();
    // A parameter whose type byte is 0xF0 draws an error and a log line, yet the follow-up batch
    // in the test shows the session goes on.
    QTest::newRow("parameter of a type not supported")
        << packet(0x03, kHeaders + Bytes::fromHex("FFFF0A000000") + nvarcharParam(QStringLiteral("select 1")) +
                            Bytes::fromHex("0000F0"))
        << utf16(QStringLiteral("Data type 0xF0 is unknown.")) << QStringLiteral(": The incoming tabular data stream");
  }

  void requestsAnsweredNeverHungUp() {
    QFETCH(Bytes, request);
    QFETCH(Bytes, expect);
    QFETCH(QString, logged);
    int fd = session();
    QVERIFY(fd >= 0);
    bool closed;
    Bytes reply = ask(fd, request, closed);
    QVERIFY(!closed);
    QVERIFY2(reply.contains(expect), reply.toHex().constData());
    // The same session must still run a batch afterwards, whatever the request did.
    reply = ask(fd, batch(QStringLiteral("select 6 * 7")), closed);
    QVERIFY(!closed);
    QVERIFY2(reply.contains(Bytes::fromHex("D1042A000000")), reply.toHex().constData());
    ::close(fd);
    // Logged texts begin with a colon because the pattern puts them right after standin: session
    // and its number.
    if (!logged.isEmpty())
      QTRY_VERIFY2(server_->output().contains(QRegularExpression(QStringLiteral("standin: session \\d+") +
                                                                 QRegularExpression::escape(logged))),
                   qPrintable(server_->output().right(500)));
  }

  // Messages gathered from their packets, or refused: a header of a type no
  // client sends, a length below the header's, a type that changes within
  // the message or a message beyond the limit ends the connection, checked
  // before any body is read.
  void messagesFromPackets_data() {
    QTest::addColumn<Bytes>("input");
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<int>("type");
    QTest::addColumn<Bytes>("payload");
    QTest::addColumn<int>("status");     // the status bits of all its packets
    QTest::addColumn<int>("bytesRead");  // of the input, when the reader stops
    const Bytes ten(10, 'x');
    // For a whole message bytesRead is the sum of its packets: abc makes 8 + 3 = 11.
    QTest::newRow("one packet") << packet(0x01, "abc") << 100 << true << 0x01 << Bytes("abc") << 0x01 << 11;
    // Two packets of 10 bytes each: 20 read, payloads joined, status 0x01 from the last.
    QTest::newRow("packets joined") << packet(0x03, "ab", 0x00) + packet(0x03, "cd") << 100 << true << 0x03
                                    << Bytes("abcd") << 0x01 << 20;
    // Status 0x08 on the first packet and 0x01 on the last combine to 0x09; 9 + 9 = 18 bytes read.
    QTest::newRow("reset bit of the first packet kept")
        << packet(0x01, "a", 0x08) + packet(0x01, "b") << 100 << true << 0x01 << Bytes("ab") << 0x09 << 18;
    QTest::newRow("attention without a body") << packet(0x06, Bytes()) << 100 << true << 0x06 << Bytes() << 0x01 << 8;
    QTest::newRow("exactly the limit") << packet(0x01, ten) << 10 << true << 0x01 << ten << 0x01 << 18;
    // A limit of 9 against a 10-byte body fails after only the 8 header bytes are read, since the
    // limit is checked before the body.
    QTest::newRow("beyond the limit") << packet(0x01, ten) << 9 << false << 0 << Bytes() << 0 << 8;
    // The first packet, 9 bytes, is read whole, then the second header, 8 more: 17 bytes when the
    // type change is seen.
    QTest::newRow("type changes within the message")
        << packet(0x01, "a", 0x00) + packet(0x03, "b") << 100 << false << 0 << Bytes() << 0 << 17;
    // Type 0x04 is refused from its header alone.
    QTest::newRow("a reply's type") << packet(0x04, "abc") << 100 << false << 0 << Bytes() << 0 << 8;
    QTest::newRow("length below the header")
        << Bytes::fromHex("0101000700000000") + "abc" << 100 << false << 0 << Bytes() << 0 << 8;
    // The only packet lacks the end bit, and the input runs out after its 10 bytes.
    QTest::newRow("ends before the last packet") << packet(0x01, "ab", 0x00) << 100 << false << 0 << Bytes() << 0 << 10;
    // A 12-byte packet cut to 10: the 4-byte body read fails with 2 bytes left, so reading stops
    // at 8.
    QTest::newRow("body cut short") << packet(0x01, "abcd").left(10) << 100 << false << 0 << Bytes() << 0 << 8;
  }
  void messagesFromPackets() {
    QFETCH(Bytes, input);
    QFETCH(int, limit);
    QFETCH(bool, complete);
    QFETCH(int, type);
    QFETCH(Bytes, payload);
    QFETCH(int, status);
    QFETCH(int, bytesRead);
    MemoryStream in(input);
    uint8_t gotType = 0, gotStatus = 0;
    standin::tds::Bytes got;
    // readMessage reports success as a bool and fills type, payload and status through its
    // out-parameters.
    QCOMPARE(standin::tds::readMessage(in, gotType, got, size_t(limit), gotStatus), complete);
    QCOMPARE(int(in.bytesRead()), bytesRead);
    // A failed read leaves the outputs unchecked.
    if (!complete) return;
    QCOMPARE(int(gotType), type);
    QCOMPARE(Bytes(reinterpret_cast<const char *>(got.data()), qsizetype(got.size())), payload);
    QCOMPARE(int(gotStatus), status);
  }

  // A message written as packets of at most the packet size: each header
  // with the type, the length, the SPID and the next packet id, END_OF_MESSAGE
  // on the last only; read back, the same message.
  void messagesRoundTripThroughPackets_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("packets");
    // Even an empty message takes one packet, header only.
    QTest::newRow("empty") << 0 << 1;
    QTest::newRow("one byte") << 1 << 1;
    // A 512-byte packet holds 504 bytes of payload after its 8-byte header, so 504 fits one packet
    // and 505 needs two.
    QTest::newRow("one full packet") << 504 << 1;
    QTest::newRow("one byte more") << 505 << 2;
    // 2000 bytes: 504 × 3 = 1512, and the remaining 488 make a fourth packet.
    QTest::newRow("several") << 2000 << 4;
  }
  void messagesRoundTripThroughPackets() {
    QFETCH(int, size);
    QFETCH(int, packets);
    standin::tds::Bytes message(static_cast<size_t>(size));
    // A byte pattern of i × 7, wrapping at 256, so a misplaced byte shows in the comparison.
    for (int i = 0; i < size; i++) message[size_t(i)] = uint8_t(i * 7);
    MemoryStream out;
    // Reply type 0x04, packet size 512, SPID 53.
    QVERIFY(standin::tds::writeMessage(out, 0x04, message, 512, 53));
    const Bytes &w = out.written;
    int at = 0;
    // Walks the output packet by packet by each header's big-endian length: each must carry the
    // type, the end bit only on the last, a length from 8 to 512, the SPID in bytes 4 and 5 and an
    // id counting from 1.
    for (int k = 1; k <= packets; k++) {
      QVERIFY2(at + 8 <= w.size(), qPrintable(QStringLiteral("packet %1 missing").arg(k)));
      int len = uint8_t(w[at + 2]) << 8 | uint8_t(w[at + 3]);
      QCOMPARE(int(uint8_t(w[at])), 0x04);
      QCOMPARE(int(uint8_t(w[at + 1])), k == packets ? 0x01 : 0x00);
      QVERIFY(len >= 8 && len <= 512);
      QCOMPARE(uint8_t(w[at + 4]) << 8 | uint8_t(w[at + 5]), 53);
      QCOMPARE(int(uint8_t(w[at + 6])), k);
      at += len;
    }
    // No bytes may follow the last packet.
    QCOMPARE(at, int(w.size()));
    // The client's answer to it, in the same packets, reads back whole.
    Bytes asRequest = w;
    // readMessage refuses type 0x04, so each packet's type byte is rewritten to 0x01 before
    // reading back; the loop steps by each packet's own length.
    for (int p = 0; p < asRequest.size(); p += uint8_t(asRequest[p + 2]) << 8 | uint8_t(asRequest[p + 3]))
      asRequest[p] = char(0x01);
    MemoryStream in(asRequest);
    uint8_t type = 0, status = 0;
    standin::tds::Bytes back;
    // A limit of 1 << 20, 1 MiB, leaves room for the largest case.
    QVERIFY(standin::tds::readMessage(in, type, back, 1 << 20, status));
    QCOMPARE(int(type), 0x01);
    QVERIFY(back == message);
  }

  // IGNORE drops the message and is answered by a single DONE with
  // DONE_ERROR, also when the message came in several packets;
  // RESETCONNECTION starts the session afresh.
  void ignoreAndReset() {
    int fd = session();
    QVERIFY(fd >= 0);
    bool closed;
    // #t is created in this session, and the create must raise no error.
    Bytes reply = ask(fd, batch(QStringLiteral("create table #t (a int)")), closed);
    QVERIFY(!reply.contains(Bytes::fromHex("AA")));
    // DONE: status DONE_ERROR, command 0, count 0 (8 bytes)
    const Bytes ignoredDone = Bytes::fromHex(
        "FD"
        "0200"
        "0000"
        "0000000000000000");
    // Status 0x03 sets the ignore bit on top of end-of-message: the drop must not run, and the
    // whole answer is the DONE with its error bit.
    reply = ask(fd, batch(QStringLiteral("drop table #t"), 0x03), closed, 2000);
    QVERIFY(!closed);
    QCOMPARE(reply.mid(8).toHex(), ignoredDone.toHex());
    QCOMPARE(uint8_t(reply[0]), uint8_t(0x04));
    Bytes twoPackets = packet(0x01, kHeaders + utf16(QStringLiteral("drop ")), 0x00) +
                       packet(0x01, utf16(QStringLiteral("table #t")), 0x03);
    // The ignore bit on the last of two packets still drops the whole message.
    reply = ask(fd, twoPackets, closed, 2000);
    QCOMPARE(reply.mid(8).toHex(), ignoredDone.toHex());
    reply = ask(fd, batch(QStringLiteral("select count(*) from #t")), closed);
    // The select on #t succeeding shows neither ignored drop ran.
    QVERIFY2(reply.contains(Bytes::fromHex("D10400000000")), reply.toHex().constData());  // #t still there
    // Status 0x09 adds the reset bit to end-of-message: the session is reset before the select, so
    // #t is gone and the select fails.
    reply = ask(fd, batch(QStringLiteral("select count(*) from #t"), 0x09), closed);
    QVERIFY(reply.contains(Bytes::fromHex("E303001200")));  // reset done
    QVERIFY(reply.contains(utf16(QStringLiteral("Invalid object name '#t'."))));
    ::close(fd);
  }

  // ATTENTION during a batch stops it inside the loop; the statements after
  // the loop never run, and the reply ends in DONE with the attention bit.
  void attentionStopsARunningBatch() {
    int fd = session();
    QVERIFY(fd >= 0);
    // #n is created before the loop and filled only after it, so an empty #n shows the statements
    // after the loop never ran.
    Bytes b =
        batch(QStringLiteral("create table #n (i int) declare @i int = 0 "
                             "while @i < 100000000 set @i = @i + 1 insert into #n values (@i)"));
    ::send(fd, b.constData(), b.size(), MSG_NOSIGNAL);
    // A pause so the loop is under way when the attention arrives.
    QTest::qWait(300);
    Bytes attention = Bytes::fromHex("0601000800000100");
    bool closed;
    // Up to 5 s for the confirmation.
    Bytes reply = ask(fd, attention, closed, 5000);
    QVERIFY(!closed);
    // The last 13 bytes must be the final DONE with the attention bit.
    QVERIFY2(reply.right(13).startsWith(Bytes::fromHex("FD2000")), reply.toHex().constData());
    reply = ask(fd, batch(QStringLiteral("select count(*) from #n")), closed);
    QVERIFY2(reply.contains(Bytes::fromHex("D10400000000")), reply.toHex().constData());
    ::close(fd);
  }

  // SELECT @v = ... sends no columns but a DONE counting the rows it assigned
  // from (COUNT|MORE, command SELECT), before the next result; SET NOCOUNT ON
  // drops the count, and SET @v sends nothing.
  void assignmentSelectCountsRows_data() {
    QTest::addColumn<QString>("sql");
    QTest::addColumn<Bytes>("expect");
    QTest::addColumn<Bytes>("absent");
    // The DONE tokens counting one and three rows; the absent patterns of the last two rows are
    // prefixes of them.
    const Bytes countOne = Bytes::fromHex("FD1100C1000100000000000000");
    const Bytes countThree = Bytes::fromHex("FD1100C1000300000000000000");
    // The count must be followed at once by the 0x81 of the next SELECT's column metadata, which
    // fixes their order.
    QTest::newRow("one row") << QStringLiteral("declare @v int select @v = 5 select @v") << countOne + Bytes(1, '\x81')
                             << Bytes();
    QTest::newRow("three rows") << QStringLiteral(
                                       "declare @v int select @v = n from (select 1 n union all select 2 union all "
                                       "select 3) t select @v")
                                << countThree << Bytes();
    QTest::newRow("nocount") << QStringLiteral("set nocount on declare @v int select @v = 5 select @v") << Bytes()
                             << Bytes::fromHex("FD1100C100");
    QTest::newRow("set") << QStringLiteral("declare @v int set @v = 5 select @v") << Bytes()
                         << Bytes::fromHex("FD1100C1000100");
  }
  void assignmentSelectCountsRows() {
    QFETCH(QString, sql);
    QFETCH(Bytes, expect);
    QFETCH(Bytes, absent);
    int fd = session();
    QVERIFY(fd >= 0);
    bool closed;
    Bytes reply = ask(fd, batch(sql), closed);
    ::close(fd);
    // An empty expect or absent column skips that check.
    if (!expect.isEmpty()) QVERIFY2(reply.contains(expect), reply.toHex().constData());
    if (!absent.isEmpty()) QVERIFY2(!reply.contains(absent), reply.toHex().constData());
    QVERIFY2(reply.contains(Bytes::fromHex("81")), reply.toHex().constData());  // the last SELECT's columns
  }

  // sp_prepare describes a SELECT's result, so the columns are known before
  // the first execution, as on SQL Server; a statement that is not a SELECT
  // is described by nothing and does not run at prepare.
  void prepareDescribesTheResult() {
    SQLHENV env;
    SQLHDBC dbc;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    QString cs = server_->connectionString();
    QVERIFY(SQL_SUCCEEDED(SQLDriverConnectW(dbc, nullptr, (SQLWCHAR *)cs.utf16(), (SQLSMALLINT)cs.size(), nullptr, 0,
                                            nullptr, SQL_DRIVER_NOPROMPT)));
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    QString create = QStringLiteral("create table #pd (a int, name nvarchar(20))");
    // SQL_NO_DATA is accepted too, since a statement that returns no rows can report it.
    SQLRETURN created = SQLExecDirectW(st, (SQLWCHAR *)create.utf16(), SQL_NTS);
    QVERIFY(SQL_SUCCEEDED(created) || created == SQL_NO_DATA);
    // Closes the cursor so the handle can be prepared again.
    SQLFreeStmt(st, SQL_CLOSE);
    SQLINTEGER one = 1;
    QString select = QStringLiteral("select a, name, a + ? as next from #pd where a > ?");
    // Prepared, not executed: the column count and description must come from the prepare alone.
    QVERIFY(SQL_SUCCEEDED(SQLPrepareW(st, (SQLWCHAR *)select.utf16(), SQL_NTS)));
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &one, 0, nullptr);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &one, 0, nullptr);
    SQLSMALLINT cols = -1;
    QVERIFY(SQL_SUCCEEDED(SQLNumResultCols(st, &cols)));
    QCOMPARE(int(cols), 3);
    SQLWCHAR name[64] = {0};
    SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    QVERIFY(SQL_SUCCEEDED(SQLDescribeColW(st, 2, name, 64, &nameLen, &type, &size, &digits, &nullable)));
    QCOMPARE(QString::fromUtf16(reinterpret_cast<const char16_t *>(name), nameLen), QStringLiteral("name"));
    QCOMPARE(int(type), int(SQL_WVARCHAR));
    // nvarchar(20) describes as SQL_WVARCHAR of 20 characters.
    QCOMPARE(int(size), 20);
    SQLFreeHandle(SQL_HANDLE_STMT, st);

    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    QString insert = QStringLiteral("insert into #pd values (?, N'x')");
    QVERIFY(SQL_SUCCEEDED(SQLPrepareW(st, (SQLWCHAR *)insert.utf16(), SQL_NTS)));
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &one, 0, nullptr);
    cols = -1;
    QVERIFY(SQL_SUCCEEDED(SQLNumResultCols(st, &cols)));
    // An insert describes no columns.
    QCOMPARE(int(cols), 0);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    QString count = QStringLiteral("select count(*) from #pd");
    QVERIFY(SQL_SUCCEEDED(SQLExecDirectW(st, (SQLWCHAR *)count.utf16(), SQL_NTS)));
    QVERIFY(SQL_SUCCEEDED(SQLFetch(st)));
    SQLINTEGER rows = -1;
    SQLLEN ind = 0;
    SQLGetData(st, 1, SQL_C_SLONG, &rows, 0, &ind);
    QCOMPARE(int(rows), 0);  // the insert was only prepared
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
  }

  // sp_prepare describes the first result of what it prepares without
  // running it: after a SET, with a parameter where a NULL would fail
  // (TOP), and nothing for a statement that gives no result.
  void prepareDescribesWithoutRunning_data() {
    QTest::addColumn<QString>("statement");
    QTest::addColumn<int>("columns");
    QTest::newRow("a query") << QStringLiteral("select a, name, a + 1 as next from pd2") << 3;
    QTest::newRow("after a SET") << QStringLiteral("set nocount on; select a, name, a * 2 from pd2 where a > ?") << 3;
    QTest::newRow("TOP from a parameter") << QStringLiteral("select top (?) a, name, 'x' as c from pd2") << 3;
    QTest::newRow("an update") << QStringLiteral("update pd2 set a = a + ?") << 0;
  }
  void prepareDescribesWithoutRunning() {
    QFETCH(QString, statement);
    QFETCH(int, columns);
    OdbcConnection c(server_->connectionString());
    QVERIFY(c.open());
    // pd2 is a permanent table shared by the rows; each row empties it and puts back the single
    // row (1, one), so reading 1/1 afterwards means nothing changed it.
    c.run(
        QStringLiteral("if object_id('pd2') is null create table pd2 (a int, name nvarchar(20)); "
                       "delete from pd2; insert into pd2 values (1, N'one')"));
    QCOMPARE(c.prepareAndCountColumns(statement), columns);
    QCOMPARE(c.run(QStringLiteral("select cast(sum(a) as varchar) + '/' + cast(count(*) as varchar) from pd2")),
             QStringLiteral("1/1"));  // nothing ran
  }

  // SET FMTONLY ON: a query answers with its columns and no row; a change
  // does not run; SET FMTONLY OFF brings rows back.
  void formatOnlyDescribesWithoutRows() {
    int fd = session();
    QVERIFY(fd >= 0);
    bool closed;
    // #fo starts with one row.
    ask(fd, batch(QStringLiteral("create table #fo (a int) insert into #fo values (7)")), closed);
    // FMTONLY is switched off again in the same batch, so later batches get rows.
    Bytes reply = ask(fd,
                      batch(QStringLiteral("set fmtonly on select a, 'x' as b from #fo "
                                           "insert into #fo values (8) set fmtonly off")),
                      closed);
    QVERIFY2(reply.contains(Bytes::fromHex("810200")), reply.toHex().constData());       // COLMETADATA of two columns
    QVERIFY2(!reply.contains(Bytes::fromHex("D107000000")), reply.toHex().constData());  // no ROW
    // The count must still show one row, so the insert under FMTONLY did not run.
    reply = ask(fd, batch(QStringLiteral("select count(*) from #fo")), closed);
    QVERIFY2(reply.contains(Bytes::fromHex("D10401000000")), reply.toHex().constData());  // the insert did not run
    ::close(fd);
  }

  // A row-array fetch into a buffer shorter than some values: every row
  // comes, each with its whole length, and the fetch reports the
  // truncation (01004), for text and ntext as for varchar.
  void rowArrayFetchReportsTruncation_data() {
    QTest::addColumn<QString>("column");
    QTest::newRow("text") << QStringLiteral("t");
    QTest::newRow("ntext") << QStringLiteral("n");
    QTest::newRow("varchar") << QStringLiteral("v");
  }
  void rowArrayFetchReportsTruncation() {
    QFETCH(QString, column);
    OdbcConnection c(server_->connectionString());
    QVERIFY(c.open());
    // tx is permanent and filled only when it does not exist; ids 1 to 3 hold values of 10, 2 and
    // 8 characters in each column.
    c.run(
        QStringLiteral("if object_id('tx') is null begin create table tx (id int, t text, n ntext, v varchar(20)); "
                       "insert into tx values (1, 'abcdefghij', N'abcdefghij', 'abcdefghij'), (2, 'ab', N'ab', 'ab'), "
                       "(3, 'abcdefgh', N'abcdefgh', 'abcdefgh') end"));
    // The expected text carries the 01004 warning and lists each row's full length with the part
    // that fitted: 10 and 8 exceed the buffer, 2 does not.
    QCOMPARE(c.fetchRowArray(QStringLiteral("select %1 from tx order by id").arg(column), 6),
             QStringLiteral("with info 01004: 10 abcde, 2 ab, 8 abcde"));
  }

  // A result larger than many packets goes out while it is read; every
  // row arrives, and the results before and after it keep their order and
  // their counts.
  void aLongResultBetweenOthers() {
    SQLHENV env;
    SQLHDBC dbc;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    QString cs = server_->connectionString();
    QVERIFY(SQL_SUCCEEDED(SQLDriverConnectW(dbc, nullptr, (SQLWCHAR *)cs.utf16(), (SQLSMALLINT)cs.size(), nullptr, 0,
                                            nullptr, SQL_DRIVER_NOPROMPT)));
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    QString setup = QStringLiteral(
        "create table #long (id int, note varchar(60), amount decimal(28,10)); declare @i int = 0; "
        "while @i < 5000 begin insert into #long values (@i, 'a note of some fifty characters, to make it long', @i * "
        "1.5) set @i = @i + 1 end");
    // The setup's results are drained with SQLMoreResults so the handle is free for the next
    // batch.
    SQLExecDirectW(st, (SQLWCHAR *)setup.utf16(), SQL_NTS);
    while (SQLMoreResults(st) != SQL_NO_DATA) {
    }
    SQLFreeStmt(st, SQL_CLOSE);
    QString batch = QStringLiteral(
        "update #long set note = note where id < 7; select id, note, amount from #long order by id; select 42");
    QVERIFY(SQL_SUCCEEDED(SQLExecDirectW(st, (SQLWCHAR *)batch.utf16(), SQL_NTS)));
    SQLLEN changed = -1;
    SQLRowCount(st, &changed);
    // ids 0 to 6 meet id < 7, so the update counts 7 rows.
    QCOMPARE(int(changed), 7);
    QVERIFY(SQL_SUCCEEDED(SQLMoreResults(st)));
    int rows = 0;
    long sum = 0;
    SQLINTEGER id = 0;
    SQLLEN ind = 0;
    while (SQL_SUCCEEDED(SQLFetch(st))) {
      SQLGetData(st, 1, SQL_C_SLONG, &id, 0, &ind);
      sum += id;
      rows++;
    }
    QCOMPARE(rows, 5000);
    // 0 + 1 + … + 4999 = 5000 × 4999 / 2 = 12,497,500.
    QCOMPARE(sum, 5000L * 4999 / 2);
    QVERIFY(SQL_SUCCEEDED(SQLMoreResults(st)));
    QVERIFY(SQL_SUCCEEDED(SQLFetch(st)));
    SQLINTEGER answer = 0;
    SQLGetData(st, 1, SQL_C_SLONG, &answer, 0, &ind);
    QCOMPARE(int(answer), 42);
    // The row of 42 is the only row of the last result, and no result follows it.
    QCOMPARE(SQLFetch(st), SQLRETURN(SQL_NO_DATA));
    QCOMPARE(SQLMoreResults(st), SQLRETURN(SQL_NO_DATA));
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
  }

  // Several RPCs in one request, separated by the batch flag: each runs, in
  // order, and each answer ends in its own DONEPROC, all but the last with
  // DONE_MORE.
  void severalRpcsInOneRequest() {
    int fd = session();
    QVERIFY(fd >= 0);
    bool closed;
    ask(fd, batch(QStringLiteral("create table #m (a int)")), closed);
    Bytes insert = Bytes::fromHex("FFFF0A000000") + nvarcharParam(QStringLiteral("insert into #m values (7)"));
    Bytes count = Bytes::fromHex("FFFF0A000000") + nvarcharParam(QStringLiteral("select count(*) from #m"));
    // Three RPCs in one message, insert, count and insert, separated by 0xFF bytes.
    Bytes request = kHeaders + insert + Bytes::fromHex("FF") + count + Bytes::fromHex("FF") + insert;
    Bytes reply = ask(fd, packet(0x03, request), closed);
    QVERIFY(!closed);
    // The count runs between the two inserts, so it sees one row.
    QVERIFY2(reply.contains(Bytes::fromHex("D10401000000")), reply.toHex().constData());  // the count saw one row
    const Bytes moreProc = Bytes::fromHex("FE0100E000");
    const Bytes lastProc = Bytes::fromHex("FE0000E0000000000000000000");
    // Two DONEPROC tokens with the more bit, for the first two RPCs; the third's ends the reply.
    QCOMPARE(reply.count(moreProc), 2);
    QVERIFY2(reply.endsWith(lastProc), reply.toHex().constData());
    reply = ask(fd, batch(QStringLiteral("select count(*) from #m")), closed);
    QVERIFY2(reply.contains(Bytes::fromHex("D10402000000")), reply.toHex().constData());  // both inserts ran
    ::close(fd);
  }

  // A parameter array through ODBC: the driver sends one RPC per row of
  // parameters in one request, and every row is inserted.
  void parameterArrayInsertsEveryRow() {
    SQLHENV env;
    SQLHDBC dbc;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    QString cs = server_->connectionString();
    QVERIFY(SQL_SUCCEEDED(SQLDriverConnectW(dbc, nullptr, (SQLWCHAR *)cs.utf16(), (SQLSMALLINT)cs.size(), nullptr, 0,
                                            nullptr, SQL_DRIVER_NOPROMPT)));
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    QString create = QStringLiteral("create table #pa (a int)");
    SQLExecDirectW(st, (SQLWCHAR *)create.utf16(), SQL_NTS);
    SQLINTEGER values[3] = {10, 20, 30};
    // Three parameter sets; with the default column-wise binding, values[0] to values[2] supply
    // them.
    SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)3, 0);
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, values, 0, nullptr);
    QString insert = QStringLiteral("insert into #pa values (?)");
    QVERIFY(SQL_SUCCEEDED(SQLPrepareW(st, (SQLWCHAR *)insert.utf16(), SQL_NTS)));
    SQLRETURN rc = SQLExecute(st);
    QVERIFY2(SQL_SUCCEEDED(rc), "the parameter array failed");
    // Unbinds and goes back to one set before the count runs with no parameters.
    SQLFreeStmt(st, SQL_RESET_PARAMS);
    SQLFreeStmt(st, SQL_CLOSE);
    SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0);
    QString sum = QStringLiteral("select count(*), sum(a) from #pa");
    QVERIFY(SQL_SUCCEEDED(SQLExecDirectW(st, (SQLWCHAR *)sum.utf16(), SQL_NTS)));
    QVERIFY(SQL_SUCCEEDED(SQLFetch(st)));
    SQLINTEGER rows = 0, total = 0;
    SQLLEN ind = 0;
    SQLGetData(st, 1, SQL_C_SLONG, &rows, 0, &ind);
    SQLGetData(st, 2, SQL_C_SLONG, &total, 0, &ind);
    QCOMPARE(int(rows), 3);
    // 10 + 20 + 30 = 60.
    QCOMPARE(int(total), 60);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
  }

  // ATTENTION while a statement waits on another session's write
  // transaction is confirmed at once; the session goes on with its own
  // transaction as it was, and the writer's transaction is untouched.
  void attentionDuringALockWait() {
    int writer = session(), reader = session();
    QVERIFY(writer >= 0 && reader >= 0);
    bool closed;
    // locked is a permanent table, so the other session can see it; the writer drops it at the
    // end.
    ask(writer, batch(QStringLiteral("create table locked (a int) insert into locked values (1)")), closed);
    // The writer's open transaction holds its update of a to 2.
    Bytes r = ask(writer, batch(QStringLiteral("begin tran update locked set a = 2")), closed);
    QVERIFY2(!r.contains(Bytes::fromHex("AA")), r.toHex().constData());
    // The reader opens its own transaction, with one row in #mine, before it waits.
    r = ask(reader, batch(QStringLiteral("create table #mine (a int) begin tran insert into #mine values (1)")),
            closed);
    QVERIFY2(!r.contains(Bytes::fromHex("AA")), r.toHex().constData());
    Bytes read = batch(QStringLiteral("select a from locked"));
    ::send(reader, read.constData(), read.size(), MSG_NOSIGNAL);
    // Nothing may arrive within 500 ms: the select is blocked on the writer.
    r = readReply(reader, closed, 500);
    QVERIFY2(r.isEmpty(), r.toHex().constData());  // waiting on the writer
    QElapsedTimer t;
    t.start();
    r = ask(reader, Bytes::fromHex("0601000800000100"), closed, 3000);
    QVERIFY(!closed);
    QVERIFY2(r.right(13).startsWith(Bytes::fromHex("FD2000")), r.toHex().constData());
    QVERIFY2(!r.contains(Bytes::fromHex("AA")), r.toHex().constData());  // no lock time-out reported
    // The attention must be confirmed in under 2.5 s, inside the 3 s read.
    QVERIFY2(t.elapsed() < 2500, qPrintable(QString::number(t.elapsed())));
    // The reader's transaction and its row in #mine must have survived the attention.
    r = ask(reader, batch(QStringLiteral("select @@trancount, count(*) from #mine")), closed);
    QVERIFY2(r.contains(Bytes::fromHex("D104010000000401000000")), r.toHex().constData());
    ask(reader, batch(QStringLiteral("rollback")), closed);
    // The writer must still be in its transaction with its update in place.
    r = ask(writer, batch(QStringLiteral("select @@trancount, a from locked")), closed);
    QVERIFY2(r.contains(Bytes::fromHex("D104010000000402000000")), r.toHex().constData());
    ask(writer, batch(QStringLiteral("rollback drop table locked")), closed);
    ::close(reader);
    ::close(writer);
  }

  // A session whose client has gone stops its work: a loop that would run
  // for minutes stops within moments of the client closing the connection.
  void aVanishedClientStopsItsWork() {
    int fd = session();
    QVERIFY(fd >= 0);
    bool closed;
    // beat is permanent so a second session can read the counter.
    ask(fd, batch(QStringLiteral("create table beat (n int) insert into beat values (0)")), closed);
    Bytes loop = batch(QStringLiteral("while 1 = 1 update beat set n = n + 1"));
    ::send(fd, loop.constData(), loop.size(), MSG_NOSIGNAL);
    // The loop runs for 300 ms before the client goes away; 500 ms more gives the server time to
    // notice.
    QTest::qWait(300);
    ::close(fd);
    QTest::qWait(500);
    fd = session();
    QVERIFY(fd >= 0);
    auto beats = [&] {
      Bytes r = ask(fd, batch(QStringLiteral("select n from beat")), closed);
      int at = r.indexOf(Bytes::fromHex("D104"));
      // The value is read as a little-endian 32-bit integer two bytes after the D1 04 found; -1
      // when no row came.
      return at < 0 ? -1 : int(qFromLittleEndian<qint32>(r.constData() + at + 2));
    };
    int first = beats();
    // A positive count shows the loop ran before the close.
    QVERIFY(first > 0);
    QTest::qWait(700);
    // Unchanged after 700 ms more: the loop has stopped.
    QCOMPARE(beats(), first);
    ask(fd, batch(QStringLiteral("drop table beat")), closed);
    ::close(fd);
  }

  // SIGTERM ends the server at once, also while a session runs a long loop
  // for a client that is still connected.
  void sigtermEndsTheServerDuringALongBatch() {
    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The sa password comes from the environment here, so the login can use pw.
    env.insert(QStringLiteral("STANDIN_SA_PASSWORD"), QStringLiteral("pw"));
    server.setProcessEnvironment(env);
    // Port 0 lets the server pick a free port, which the test reads from its first line of output.
    server.start(StandinProcess::binary(), {QStringLiteral("--port"), QStringLiteral("0")});
    QVERIFY(server.waitForStarted(10000));
    QVERIFY(server.waitForReadyRead(10000));
    static const QRegularExpression re(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    auto m = re.match(QString::fromUtf8(server.readLine()));
    QVERIFY(m.hasMatch());
    int fd = connectTo(m.captured(1).toInt());
    Bytes l = packet(0x10, login7(QStringLiteral("sa"), QStringLiteral("pw"), QStringLiteral("master")));
    bool closed;
    QVERIFY(ask(fd, l, closed).contains(Bytes::fromHex("AD")));
    Bytes loop = batch(QStringLiteral("declare @i int = 0 while @i < 1000000000 set @i = @i + 1"));
    ::send(fd, loop.constData(), loop.size(), MSG_NOSIGNAL);
    QTest::qWait(300);
    QElapsedTimer t;
    t.start();
    // terminate sends SIGTERM on Unix.
    server.terminate();
    QVERIFY2(server.waitForFinished(10000), "the server did not end on SIGTERM");
    // The server must end within 5 s, with a normal exit rather than a crash.
    QVERIFY2(t.elapsed() < 5000, qPrintable(QStringLiteral("it took %1 ms").arg(t.elapsed())));
    QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    ::close(fd);
  }

  // sp_executesql's declaration list never reads past its end.
  void parameterDeclarations_data() {
    QTest::addColumn<QString>("decls");
    QTest::addColumn<int>("error");  // 0: parses
    QTest::newRow("two") << QStringLiteral("@a int, @b decimal(5,2) output") << 0;
    QTest::newRow("unclosed parenthesis and comment") << QStringLiteral("@a decimal(5,2 --") << 102;
    QTest::newRow("unclosed parenthesis") << QStringLiteral("@a decimal(") << 102;
    QTest::newRow("name only") << QStringLiteral("@a") << 102;
    QTest::newRow("trailing word") << QStringLiteral("@a int junk") << 102;
    QTest::newRow("unknown type") << QStringLiteral("@a nosuchtype") << 2715;
  }
  void parameterDeclarations() {
    QFETCH(QString, decls);
    QFETCH(int, error);
    // got stays 0 when parsing succeeds, and otherwise takes the error number of the SqlException
    // thrown.
    int got = 0;
    try {
      auto d = standin::parseParamDecls(decls.toStdString());
      // Only the two-declaration row checks the parsed result: output on @b alone, and scale 2
      // from decimal(5,2).
      if (decls.startsWith(QLatin1String("@a int,"))) {
        QCOMPARE(int(d.size()), 2);
        QVERIFY(!d[0].output && d[1].output);
        QCOMPARE(d[1].type.scale, 2);
      }
    } catch (const standin::SqlException &e) {
      got = e.error.number;
    }
    QCOMPARE(got, error);
  }

  // After the login, a client that begins a message and stops half-way
  // (in the header, or after the header) is dropped after --read-timeout;
  // the idle wait before a message has no limit.
  void aSessionStoppedHalfWayIsDropped_data() {
    QTest::addColumn<Bytes>("partial");
    QTest::newRow("half a header") << Bytes::fromHex("0101");
    QTest::newRow("a header and part of the body") << batch(QStringLiteral("select 1")).left(20);
  }
  void aSessionStoppedHalfWayIsDropped() {
    QFETCH(Bytes, partial);
    // A read timeout of 1; the 1.5 s idle wait below is meant to exceed it.
    StandinProcess server({}, {QStringLiteral("--read-timeout"), QStringLiteral("1")});
    QVERIFY2(server.started(), qPrintable(server.error()));
    int fd = connectTo(server.port());
    Bytes l = packet(0x10, login7(QStringLiteral("sa"), server.password(), QStringLiteral("master")));
    bool closed;
    QVERIFY(ask(fd, l, closed).contains(Bytes::fromHex("AD")));
    QTest::qWait(1500);  // idle, longer than the limit: still served
    // After idling past the limit, a batch must still be served.
    QVERIFY(ask(fd, batch(QStringLiteral("select 1")), closed).contains(Bytes::fromHex("D1")));
    ::send(fd, partial.constData(), partial.size(), MSG_NOSIGNAL);
    // Up to 10 s for the server to drop the connection of the half-sent message.
    Bytes rest = readReply(fd, closed, 10000);
    QVERIFY2(closed, rest.toHex().constData());
    ::close(fd);
  }

  void anUnknownDatabaseFailsTheLogin() {
    int fd = connectTo(server_->port());
    // The right password, but a database named nodb.
    Bytes l = packet(0x10, login7(QStringLiteral("sa"), server_->password(), QStringLiteral("nodb")));
    ::send(fd, l.constData(), l.size(), MSG_NOSIGNAL);
    bool closed;
    Bytes reply = readReply(fd, closed);
    ::close(fd);
    QVERIFY(reply.contains(
        utf16(QStringLiteral("Cannot open database \"nodb\" requested by the login. The login failed."))));
    // No LOGINACK byte anywhere in the reply.
    QVERIFY(!reply.contains(Bytes::fromHex("AD")));
  }
};

// QTEST_GUILESS_MAIN runs the slots without a GUI application; the .moc include supplies the
// Q_OBJECT code for a class defined in a .cpp file.
QTEST_GUILESS_MAIN(TestProtocol)
#include "test_protocol.moc"
