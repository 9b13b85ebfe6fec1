/*
 * A loopback relay that records traffic and a set of readers for the recorded streams. The
 * constructor binds a listener and starts an acceptor thread. That thread accepts each client,
 * reserves a Passed slot under mutex_ and starts a pump thread for it. Each pump connects to the
 * target port, copies bytes both ways and appends them to its slot. The destructor sets stopping_
 * so every loop ends within one 50 ms poll, then joins the acceptor before the pumps. The free
 * functions split recorded streams into TDS packets (8-byte headers, big-endian length in bytes
 * 2-3) and TLS records (5-byte headers, length in bytes 3-4).
 */
#include "support/tcp_relay.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include <QString>

#include "platform/adodb/sockets.h"

namespace {

using namespace adodb::sockets;

// Returns the connected socket, or -1 after closing a socket whose connect failed.
qintptr connectTo(int port) {
  Socket s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if ((qintptr)s >= 0 && ::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) return (qintptr)s;
  if ((qintptr)s >= 0) closeSocket(s);
  return -1;
}

}  // namespace

TcpRelay::TcpRelay(int targetPort, const QString &listenAddress) : targetPort_(targetPort), address_(listenAddress) {
  // Without sockets, listener_ stays -1, port_ stays 0 and no thread starts.
  if (!socketsReady()) return;
  const Socket listener = socket(AF_INET, SOCK_STREAM, 0);
  listener_ = (qintptr)listener;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  socklen_t len = sizeof a;
  // sin_port is left 0 so the system picks a free port; getsockname then writes the chosen port
  // back into `a`.
  if (listener_ < 0 || inet_pton(AF_INET, listenAddress.toLatin1().constData(), &a.sin_addr) != 1 ||
      bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listener, 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len) != 0)
    return;
  port_ = ntohs(a.sin_port);
  // Started only after port_ is set, and only when every step above succeeded.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

TcpRelay::~TcpRelay() {
  // The acceptor is joined before the pumps because only the acceptor adds to pumps_; once it has
  // stopped, the vector no longer changes.
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  for (std::thread &t : pumps_) t.join();
  if (listener_ >= 0) closeSocket((Socket)listener_);
}

void TcpRelay::acceptLoop() {
  while (!stopping_) {
    PollFd p{(Socket)listener_, kReadable, 0};
    // The 50 ms timeout makes the loop check stopping_ at least that often.
    if (pollSockets(&p, 1, 50) <= 0) continue;
    const qintptr client = (qintptr)accept((Socket)listener_, nullptr, nullptr);
    if (client < 0) continue;
    size_t index;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The slot is made before the pump starts, so its index is valid. Later slots can reallocate
      // the vector, which is why pumps index passed_ under the lock instead of keeping a
      // reference.
      index = passed_.size();
      passed_.emplace_back();
    }
    pumps_.emplace_back([this, client, index] { pump(client, index); });
  }
}

// Passes bytes both ways until either side closes or the relay stops.
void TcpRelay::pump(qintptr client, size_t index) {
  const qintptr server = connectTo(targetPort_);
  char buf[16384];
  if (server < 0) {
    // No server: what the client says first is kept, then the line drops,
    // as a server does that hangs up before it answers.
    PollFd p{(Socket)client, kReadable, 0};
    // Waits up to 3 s and keeps a single recv. The loop below is skipped, so the client is then
    // closed.
    if (pollSockets(&p, 1, 3000) > 0) {
      const int n = (int)recv((Socket)client, buf, sizeof buf, 0);
      std::lock_guard<std::mutex> lock(mutex_);
      if (n > 0) passed_[index].fromClient.append(buf, n);
    }
  }
  while (server >= 0 && !stopping_) {
    PollFd p[2] = {{(Socket)client, kReadable, 0}, {(Socket)server, kReadable, 0}};
    if (pollSockets(p, 2, 50) <= 0) continue;
    bool closed = false;
    for (int side = 0; side < 2 && !closed; side++) {
      // A hang-up or error also reaches recv, whose 0 or negative result closes the connection.
      if (!(p[side].revents & (kReadable | POLLHUP | POLLERR))) continue;
      const int n = (int)recv(p[side].fd, buf, sizeof buf, 0);
      // One side closing ends the relay for both; both sockets are closed after the loop.
      if (n <= 0) {
        closed = true;
        break;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        (side == 0 ? passed_[index].fromClient : passed_[index].fromServer).append(buf, n);
      }
      const Socket to = (Socket)(side == 0 ? server : client);
      // Resends until all n bytes have gone, since send may take only part of them.
      for (int sent = 0; sent < n && !closed;) {
        const int m = (int)send(to, buf + sent, n - sent, kSendFlags);
        if (m <= 0) closed = true;
        sent += m;
      }
    }
    if (closed) break;
  }
  if (server >= 0) closeSocket((Socket)server);
  closeSocket((Socket)client);
}

std::vector<TcpRelay::Passed> TcpRelay::passed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, so callers iterate without the lock while pumps keep appending.
  return passed_;
}

bool TcpRelay::clientSent(const QByteArray &bytes) const {
  for (const Passed &p : passed())
    if (p.fromClient.contains(bytes)) return true;
  return false;
}

bool TcpRelay::serverSent(const QByteArray &bytes) const {
  for (const Passed &p : passed())
    if (p.fromServer.contains(bytes)) return true;
  return false;
}

std::vector<int> tdsPacketTypes(const QByteArray &stream) {
  std::vector<int> types;
  // Example: a pre-login packet 0x12 of length 0x0030 gives 0x12 and moves `at` to 48. A TLS
  // record 0x16 starting there gives -1.
  for (qsizetype at = 0; at < stream.size();) {
    const bool headerFits = at + 8 <= stream.size();
    const int type = headerFits ? (unsigned char)stream[at] : -1;
    const int length = headerFits ? ((unsigned char)stream[at + 2] << 8) | (unsigned char)stream[at + 3] : 0;
    // TDS packet types are 0x01..0x12; a TLS record starts with 0x14..0x17.
    if (type < 0x01 || type > 0x12 || length < 8 || at + length > stream.size()) {
      types.push_back(-1);
      break;
    }
    types.push_back(type);
    at += length;
  }
  return types;
}

namespace {

// Whether TLS records in `bytes` include one of application data (0x17);
// a stream cut short counts as what it began.
bool hasApplicationData(const QByteArray &bytes) {
  for (qsizetype at = 0; at + 5 <= bytes.size();) {
    if ((unsigned char)bytes[at] == 0x17) return true;
    // Example: a handshake record 0x16 of length 0x0100 moves `at` by 5 + 256 = 261. A cut-short
    // last record still has its type byte checked.
    at += 5 + (((unsigned char)bytes[at + 3] << 8) | (unsigned char)bytes[at + 4]);
  }
  return false;
}

}  // namespace

bool sentPastHandshake(const QByteArray &clientStream) {
  // The pre-login packets first: the pre-login itself, then the handshake's
  // records inside them; whatever follows is raw TLS.
  QByteArray tls;
  qsizetype at = 0;
  bool first = true;
  while (at + 8 <= clientStream.size()) {
    const int type = (unsigned char)clientStream[at];
    const int length = ((unsigned char)clientStream[at + 2] << 8) | (unsigned char)clientStream[at + 3];
    // Any clear packet other than pre-login, such as LOGIN7 (0x10), means the client went past the
    // handshake.
    if (type >= 0x01 && type <= 0x11 && type != 0x12 && length >= 8) return true;  // a TDS packet in clear
    // The first packet that is not a whole pre-login ends the packet walk; the rest is read as raw
    // TLS.
    if (type != 0x12 || length < 8 || at + length > clientStream.size()) break;
    // The first pre-login packet is the pre-login itself. Later ones carry handshake records after
    // their 8-byte header.
    if (!first) tls += clientStream.mid(at + 8, length - 8);
    first = false;
    at += length;
  }
  tls += clientStream.mid(at);
  return hasApplicationData(tls);
}

bool anySentPastHandshake(const TcpRelay &relay) {
  for (const TcpRelay::Passed &p : relay.passed())
    if (sentPastHandshake(p.fromClient)) return true;
  return false;
}

QByteArray utf16Bytes(const QString &text) {
  // Two bytes per UTF-16 code unit in the machine's byte order; "ab" gives 4 bytes.
  return QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}
