// The few socket calls the short talks before a login need (tdssocket.cpp,
// serverbrowser.cpp, the relay), alike on Winsock and POSIX sockets.
// Internal to platform/adodb (and the tests' own relay).
#pragma once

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

namespace adodb::sockets {

#ifdef _WIN32
constexpr int kSendFlags = 0;
using Socket = SOCKET;
const Socket kNoSocket = INVALID_SOCKET;
inline void closeSocket(Socket s) {
  closesocket(s);
}
inline bool socketsReady() {
  static const bool ready = [] {
    WSADATA d;
    return WSAStartup(MAKEWORD(2, 2), &d) == 0;
  }();
  return ready;
}
// A socket no child process inherits: a program started by this one never
// holds our connections or the relay's listener.
inline Socket newSocket(int family, int type, int protocol) {
  return WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}
inline void keepFromChildren(Socket s) {
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
}
inline bool setNonBlocking(Socket s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}
inline bool connectPending() {
  return WSAGetLastError() == WSAEWOULDBLOCK;
}
using PollFd = WSAPOLLFD;
// What poll calls readable data (or a peer's end).
constexpr short kReadable = POLLRDNORM;
inline int pollSockets(PollFd *sockets, int count, int ms) {
  return WSAPoll(sockets, (ULONG)count, ms);
}
inline int waitFor(Socket s, short events, int ms) {
  PollFd p{s, events, 0};
  return pollSockets(&p, 1, ms);
}
#else
constexpr int kSendFlags = MSG_NOSIGNAL;  // a server that went away is an answer, not a signal
using Socket = int;
const Socket kNoSocket = -1;
inline void closeSocket(Socket s) {
  ::close(s);
}
inline bool socketsReady() {
  return true;
}
inline Socket newSocket(int family, int type, int protocol) {
  return socket(family, type, protocol);
}
inline void keepFromChildren(Socket) {}
inline bool setNonBlocking(Socket s) {
  const int flags = fcntl(s, F_GETFL, 0);
  return flags >= 0 && fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}
inline bool connectPending() {
  return errno == EINPROGRESS;
}
using PollFd = pollfd;
constexpr short kReadable = POLLIN;
inline int pollSockets(PollFd *sockets, int count, int ms) {
  return poll(sockets, (nfds_t)count, ms);
}
inline int waitFor(Socket s, short events, int ms) {
  PollFd p{s, events, 0};
  return pollSockets(&p, 1, ms);
}
#endif

inline int remainingMs(const QDeadlineTimer &deadline) {
  return (int)qMax<qint64>(0, deadline.remainingTime());
}

}  // namespace adodb::sockets
