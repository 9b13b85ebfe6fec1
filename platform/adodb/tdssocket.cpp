/*
 * Implements TdsSocket over the sockets wrapper. connect resolves the host and tries each address
 * with a non-blocking connect until one succeeds before the deadline, while adopt makes an already
 * accepted socket non-blocking. Every send and receive first waits for readiness with the time
 * left on the deadline, so a silent peer ends the call with false instead of blocking.
 * receivePacket reads the eight-byte header, takes the length from it and reads the rest;
 * receiveHandshakeRecords uses it to strip headers from a server's handshake packets and cap their
 * total.
 */
#include "platform/adodb/tdssocket.h"

#include "platform/adodb/relayframing.h"
#include "platform/adodb/sockets.h"

namespace adodb {

namespace {

using namespace sockets;

// A socket connected to one of the host's addresses before the deadline;
// kNoSocket when none answers.
Socket connectTo(const connstring::TcpEndpoint &endpoint, const QDeadlineTimer &deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  const QByteArray host = endpoint.host.toUtf8(), port = QByteArray::number(endpoint.port);
  // On failure `found` is never set, so returning here skips freeaddrinfo.
  if (getaddrinfo(host.constData(), port.constData(), &hints, &found) != 0) return kNoSocket;
  Socket connected = kNoSocket;
  // Stops at the first connected socket or when the deadline expires; every socket that failed is
  // closed below.
  for (addrinfo *a = found; a && connected == kNoSocket && !deadline.hasExpired(); a = a->ai_next) {
    Socket s = newSocket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == kNoSocket) continue;
    bool ok = setNonBlocking(s);
    // A non-blocking connect usually does not finish at once: while it is pending, becoming
    // writable before the deadline and a zero SO_ERROR together mean it succeeded.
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

}  // namespace

TdsSocket::~TdsSocket() {
  closeSocket((Socket)s_);
}

std::unique_ptr<TdsSocket> TdsSocket::connect(const connstring::TcpEndpoint &endpoint, const QDeadlineTimer &deadline) {
  if (!socketsReady()) return nullptr;
  const Socket s = connectTo(endpoint, deadline);
  if (s == kNoSocket) return nullptr;
  return std::unique_ptr<TdsSocket>(new TdsSocket((qintptr)s));
}

std::unique_ptr<TdsSocket> TdsSocket::adopt(qintptr socket) {
  if (!setNonBlocking((Socket)socket)) {
    closeSocket((Socket)socket);
    return nullptr;
  }
  return std::unique_ptr<TdsSocket>(new TdsSocket(socket));
}

bool TdsSocket::sendAll(const QByteArray &bytes, const QDeadlineTimer &deadline) {
  const Socket s = (Socket)s_;
  qsizetype sent = 0;
  while (sent < bytes.size()) {
    if (waitFor(s, POLLOUT, remainingMs(deadline)) <= 0) return false;
    const auto n = ::send(s, bytes.constData() + sent, (int)(bytes.size() - sent), kSendFlags);
    if (n <= 0) return false;
    sent += n;
  }
  return true;
}

bool TdsSocket::receive(QByteArray &into, int count, const QDeadlineTimer &deadline) {
  const Socket s = (Socket)s_;
  char buf[4096];
  while (count > 0) {
    if (waitFor(s, POLLIN, remainingMs(deadline)) <= 0) return false;
    // Reads at most the smaller of `count` and the buffer, e.g. count 6000 takes at least two
    // reads of up to 4096 and 1904.
    const auto n = ::recv(s, buf, qMin<int>(count, (int)sizeof buf), 0);
    if (n <= 0) return false;
    into.append(buf, (qsizetype)n);
    count -= (int)n;
  }
  return true;
}

bool TdsSocket::receiveSome(QByteArray &into, int maxBytes, const QDeadlineTimer &deadline) {
  const Socket s = (Socket)s_;
  if (maxBytes <= 0 || waitFor(s, POLLIN, remainingMs(deadline)) <= 0) return false;
  const qsizetype start = into.size();
  // Grows `into` by maxBytes, then shrinks it to what arrived; at end of stream or on error it
  // returns to its old size.
  into.resize(start + maxBytes);
  const auto n = ::recv(s, into.data() + start, maxBytes, 0);
  into.resize(start + qMax<qsizetype>(0, (qsizetype)n));
  return n > 0;
}

bool TdsSocket::receivePacket(QByteArray &into, int maxBytes, const QDeadlineTimer &deadline) {
  const qsizetype start = into.size();
  if (!receive(into, kTdsHeaderBytes, deadline)) return false;
  // The length includes the header, e.g. bytes 0x01 0x00 give 256, so 248 more bytes are read;
  // anything under 8 is rejected.
  const int length = tdsPacketLength(into, start);
  if (length < kTdsHeaderBytes || length > maxBytes) return false;
  return receive(into, length - kTdsHeaderBytes, deadline);
}

int tdsPacketLength(const QByteArray &packet, qsizetype at) {
  // Fewer than four bytes from `at` give 0, which receivePacket rejects as shorter than a header.
  if (packet.size() < at + 4) return 0;
  return ((unsigned char)packet[at + 2] << 8) | (unsigned char)packet[at + 3];
}

bool receiveHandshakeRecords(TdsSocket &socket, const QDeadlineTimer &deadline, QByteArray &records,
                             qsizetype &received) {
  // A server's handshake packets (a certificate chain) may be larger than a
  // driver's, up to TDS's largest packet; a handshake longer than this is
  // not a server's.
  constexpr int kMaxPacketBytes = 32767;
  constexpr qsizetype kMaxHandshakeBytes = 1 << 20;
  QByteArray packet;
  if (!socket.receivePacket(packet, kMaxPacketBytes, deadline)) return false;
  const unsigned char type = (unsigned char)packet[0];
  if (type != kPreloginPacket && type != kReplyPacket) return false;
  // The cap counts the headers as well as the records, against 1 MiB.
  received += packet.size();
  if (received > kMaxHandshakeBytes) return false;
  records += packet.mid(kTdsHeaderBytes);
  return true;
}

}  // namespace adodb
