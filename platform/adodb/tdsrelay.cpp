// The relay's listener and thread: one connection taken on loopback, only
// from this very process, then handed to carryConnection
// (tdsrelay_carry.cpp).
#include "platform/adodb/tdsrelay.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
// clang-format on

#include <QDeadlineTimer>
#include <cstddef>
#include <vector>

#include "platform/adodb/sockets.h"
#include "platform/adodb/tdsrelay_shared.h"
#include "platform/adodb/tdssocket.h"

namespace adodb {

namespace {

using namespace sockets;

constexpr int kPollMs = 200;

// A listener on 127.0.0.1, an ephemeral port, that no other socket may
// share; kNoSocket when it cannot be had.
Socket listenOnLoopback(quint16 &port) {
  if (!socketsReady()) return kNoSocket;
  Socket s = newSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == kNoSocket) return kNoSocket;
  BOOL exclusive = TRUE;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof a;
  if (setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&exclusive), sizeof exclusive) !=
          0 ||
      bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 1) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr *>(&a), &length) != 0 || !setNonBlocking(s)) {
    closeSocket(s);
    return kNoSocket;
  }
  port = ntohs(a.sin_port);
  return s;
}

// The system's table of this machine's IPv4 TCP connections with their
// owning processes; empty when it cannot be read.
std::vector<MIB_TCPROW_OWNER_PID> tcpConnections() {
  std::vector<char> buffer;
  DWORD size = 0;
  for (int attempt = 0; attempt < 4; attempt++) {
    buffer.resize((size_t)size + 4096);
    size = (DWORD)buffer.size();
    const DWORD rc = GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    if (rc == ERROR_INSUFFICIENT_BUFFER) continue;
    if (rc != NO_ERROR || size < sizeof(DWORD) || size > buffer.size()) return {};
    const auto *table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID *>(buffer.data());
    const size_t rowsFit = (size - offsetof(MIB_TCPTABLE_OWNER_PID, table)) / sizeof(MIB_TCPROW_OWNER_PID);
    if (table->dwNumEntries > rowsFit) return {};
    return std::vector<MIB_TCPROW_OWNER_PID>(table->table, table->table + table->dwNumEntries);
  }
  return {};
}

// Whether the other end of `taken` (a connection accepted on loopback) is
// a socket of this process.
bool fromThisProcess(Socket taken) {
  sockaddr_in peer{}, ours{};
  int peerLength = sizeof peer, ourLength = sizeof ours;
  if (getpeername(taken, reinterpret_cast<sockaddr *>(&peer), &peerLength) != 0 ||
      getsockname(taken, reinterpret_cast<sockaddr *>(&ours), &ourLength) != 0 || peer.sin_family != AF_INET)
    return false;
  // The row of the other end: its local address is our peer, its remote
  // address is us. The ports sit in the low 16 bits, in network order.
  for (const MIB_TCPROW_OWNER_PID &row : tcpConnections())
    if (row.dwLocalAddr == peer.sin_addr.s_addr && (row.dwLocalPort & 0xFFFF) == peer.sin_port &&
        row.dwRemoteAddr == ours.sin_addr.s_addr && (row.dwRemotePort & 0xFFFF) == ours.sin_port)
      return row.dwOwningPid == GetCurrentProcessId();
  return false;
}

// The one connection, taken before the deadline; the listener is closed
// either way. Null, with the outcome decided, when none came or it is not
// this process's.
std::unique_ptr<TdsSocket> takeDriver(RelayShared &shared, Socket listener, const QDeadlineTimer &deadline) {
  Socket taken = kNoSocket;
  while (taken == kNoSocket && !shared.stopping && !deadline.hasExpired())
    if (waitFor(listener, POLLIN, qMin(kPollMs, remainingMs(deadline))) > 0) taken = accept(listener, nullptr, nullptr);
  closeSocket(listener);
  if (taken != kNoSocket) keepFromChildren(taken);
  if (taken == kNoSocket) {
    shared.decide(RelayOutcome::DriverNeverCame);
    return nullptr;
  }
  if (!fromThisProcess(taken)) {
    closeSocket(taken);
    shared.decide(RelayOutcome::NotThisProcess);
    return nullptr;
  }
  auto driver = TdsSocket::adopt((qintptr)taken);
  if (!driver) shared.decide(RelayOutcome::DriverMisbehaved);
  return driver;
}

}  // namespace

bool certificateRelayAvailable() {
  return true;
}

void RelayShared::decide(RelayOutcome o, const std::optional<ServerCertificate> &certificate) {
  std::lock_guard<std::mutex> lock(mutex);
  if (outcome != RelayOutcome::Waiting) return;
  outcome = o;
  if (certificate) presented = certificate;
  decided.notify_all();
}

TdsRelay::TdsRelay() : shared_(std::make_shared<Shared>()) {}

std::unique_ptr<TdsRelay> TdsRelay::start(const connstring::TcpEndpoint &server, const QByteArray &accepted,
                                          int timeoutSeconds) {
  quint16 port = 0;
  const Socket listener = listenOnLoopback(port);
  if (listener == kNoSocket) return nullptr;
  std::unique_ptr<TdsRelay> relay(new TdsRelay());
  relay->shared_->port = port;
  const QDeadlineTimer deadline(qMax(1, timeoutSeconds) * 1000LL);
  relay->thread_ = std::thread([shared = relay->shared_, listener, server, accepted, deadline] {
    if (const auto driver = takeDriver(*shared, listener, deadline))
      carryConnection(*shared, *driver, server, accepted, deadline);
  });
  return relay;
}

TdsRelay::~TdsRelay() {
  shared_->stopping = true;
  if (thread_.joinable()) thread_.join();
}

quint16 TdsRelay::port() const {
  return shared_->port;
}

TdsRelay::Outcome TdsRelay::outcome(int waitMs) const {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  shared_->decided.wait_for(lock, std::chrono::milliseconds(waitMs),
                            [&] { return shared_->outcome != RelayOutcome::Waiting; });
  return shared_->outcome;
}

std::optional<ServerCertificate> TdsRelay::presented() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->presented;
}

}  // namespace adodb
