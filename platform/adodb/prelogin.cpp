#include "platform/adodb/prelogin.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <QDeadlineTimer>
#include <cerrno>

namespace adodb {

namespace {

constexpr int kHeaderBytes = 8;
constexpr int kMaxAnswerBytes = 4096;
constexpr unsigned char kPreloginType = 0x12, kReplyType = 0x04;
constexpr unsigned char kEncryptionOption = 0x01, kEncryptNotSupported = 0x02, kEncryptReq = 0x03;

#ifdef _WIN32
constexpr int kSendFlags = 0;
using Socket = SOCKET;
const Socket kNoSocket = INVALID_SOCKET;
void closeSocket(Socket s) {
  closesocket(s);
}
bool socketsReady() {
  static const bool ready = [] {
    WSADATA d;
    return WSAStartup(MAKEWORD(2, 2), &d) == 0;
  }();
  return ready;
}
bool setNonBlocking(Socket s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}
bool connectPending() {
  return WSAGetLastError() == WSAEWOULDBLOCK;
}
int waitFor(Socket s, short events, int ms) {
  WSAPOLLFD p{s, events, 0};
  return WSAPoll(&p, 1, ms);
}
#else
constexpr int kSendFlags = MSG_NOSIGNAL;  // a server that went away is an answer, not a signal
using Socket = int;
const Socket kNoSocket = -1;
void closeSocket(Socket s) {
  ::close(s);
}
bool socketsReady() {
  return true;
}
bool setNonBlocking(Socket s) {
  const int flags = fcntl(s, F_GETFL, 0);
  return flags >= 0 && fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}
bool connectPending() {
  return errno == EINPROGRESS;
}
int waitFor(Socket s, short events, int ms) {
  pollfd p{s, events, 0};
  return poll(&p, 1, ms);
}
#endif

// A connected socket, closed when it goes.
class Connection {
 public:
  explicit Connection(Socket s) : s_(s) {}
  ~Connection() {
    if (s_ != kNoSocket) closeSocket(s_);
  }
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;
  Socket get() const { return s_; }

 private:
  Socket s_;
};

int remainingMs(const QDeadlineTimer &deadline) {
  return (int)qMax<qint64>(0, deadline.remainingTime());
}

// A socket connected to one of the host's addresses before the deadline;
// kNoSocket when none answers.
Socket connectTo(const connstring::TcpEndpoint &endpoint, const QDeadlineTimer &deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  const QByteArray host = endpoint.host.toUtf8(), port = QByteArray::number(endpoint.port);
  if (getaddrinfo(host.constData(), port.constData(), &hints, &found) != 0) return kNoSocket;
  Socket connected = kNoSocket;
  for (addrinfo *a = found; a && connected == kNoSocket && !deadline.hasExpired(); a = a->ai_next) {
    Socket s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == kNoSocket) continue;
    bool ok = setNonBlocking(s);
    if (ok && ::connect(s, a->ai_addr, (int)a->ai_addrlen) != 0) {
      ok = connectPending() && waitFor(s, POLLOUT, remainingMs(deadline)) > 0;
      int error = 0;
      socklen_t len = sizeof error;
      ok = ok && getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &len) == 0 && error == 0;
    }
    if (ok)
      connected = s;
    else
      closeSocket(s);
  }
  freeaddrinfo(found);
  return connected;
}

bool sendAll(Socket s, const QByteArray &bytes, const QDeadlineTimer &deadline) {
  qsizetype sent = 0;
  while (sent < bytes.size()) {
    if (waitFor(s, POLLOUT, remainingMs(deadline)) <= 0) return false;
    const auto n = ::send(s, bytes.constData() + sent, (int)(bytes.size() - sent), kSendFlags);
    if (n <= 0) return false;
    sent += n;
  }
  return true;
}

// Exactly `count` bytes appended to `into`; false at the end of the stream,
// on an error or at the deadline.
bool receive(Socket s, QByteArray &into, int count, const QDeadlineTimer &deadline) {
  char buf[kMaxAnswerBytes];
  while (count > 0) {
    if (waitFor(s, POLLIN, remainingMs(deadline)) <= 0) return false;
    const auto n = ::recv(s, buf, qMin<int>(count, (int)sizeof buf), 0);
    if (n <= 0) return false;
    into.append(buf, (qsizetype)n);
    count -= (int)n;
  }
  return true;
}

int packetLength(const QByteArray &packet) {
  return ((unsigned char)packet[2] << 8) | (unsigned char)packet[3];
}

}  // namespace

QByteArray preloginQuestion() {
  // Options VERSION (6 bytes at 11) and ENCRYPTION (1 byte at 17), then
  // their data: version 9.0.0.0, ENCRYPT_ON.
  static const unsigned char options[] = {0x00, 0x00, 0x0B, 0x00, 0x06, 0x01, 0x00, 0x11, 0x00,
                                          0x01, 0xFF, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
  const int length = kHeaderBytes + (int)sizeof options;
  QByteArray packet;
  packet.append((char)kPreloginType).append('\x01').append((char)(length >> 8)).append((char)(length & 0xFF));
  packet.append(4, '\0');
  packet.append(reinterpret_cast<const char *>(options), sizeof options);
  return packet;
}

ServerEncryption encryptionInAnswer(const QByteArray &packet) {
  if (packet.size() < kHeaderBytes || (unsigned char)packet[0] != kReplyType) return ServerEncryption::Unknown;
  if (packetLength(packet) != packet.size()) return ServerEncryption::Unknown;
  const QByteArray options = packet.mid(kHeaderBytes);
  // The option list: token, offset and length (big-endian, from the start of
  // the options), ended by 0xFF.
  for (qsizetype at = 0; at < options.size();) {
    const unsigned char token = (unsigned char)options[at];
    if (token == 0xFF) return ServerEncryption::CannotEncrypt;  // no ENCRYPTION: a server that has none
    if (at + 5 > options.size()) return ServerEncryption::Unknown;
    const int offset = ((unsigned char)options[at + 1] << 8) | (unsigned char)options[at + 2];
    const int length = ((unsigned char)options[at + 3] << 8) | (unsigned char)options[at + 4];
    if (token == kEncryptionOption) {
      if (length < 1 || offset + length > options.size()) return ServerEncryption::Unknown;
      const unsigned char value = (unsigned char)options[offset];
      if (value == kEncryptNotSupported) return ServerEncryption::CannotEncrypt;
      return value <= kEncryptReq ? ServerEncryption::CanEncrypt : ServerEncryption::Unknown;
    }
    at += 5;
  }
  return ServerEncryption::Unknown;
}

ServerEncryption askServerEncryption(const connstring::TcpEndpoint &endpoint, int timeoutSeconds) {
  if (!socketsReady()) return ServerEncryption::Unknown;
  const QDeadlineTimer deadline(qMax(1, timeoutSeconds) * 1000LL);
  Connection c(connectTo(endpoint, deadline));
  if (c.get() == kNoSocket || !sendAll(c.get(), preloginQuestion(), deadline)) return ServerEncryption::Unknown;
  QByteArray answer;
  if (!receive(c.get(), answer, kHeaderBytes, deadline)) return ServerEncryption::Unknown;
  const int length = packetLength(answer);
  if (length < kHeaderBytes || length > kMaxAnswerBytes) return ServerEncryption::Unknown;
  if (!receive(c.get(), answer, length - kHeaderBytes, deadline)) return ServerEncryption::Unknown;
  return encryptionInAnswer(answer);
}

ServerEncryption askServerEncryption(const QString &server, int timeoutSeconds) {
  // The server value FreeTDS is given: local names become 127.0.0.1.
  const QString mapped =
      connstring::value(connstring::forDriver(connstring::compose(server, QString()), false), QStringLiteral("server"))
          .value_or(QString());
  const auto endpoint = connstring::tcpEndpoint(mapped);
  if (!endpoint) return ServerEncryption::Unknown;
  return askServerEncryption(*endpoint, timeoutSeconds);
}

}  // namespace adodb
