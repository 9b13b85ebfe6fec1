#include "server/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "server/session.h"

namespace standin {

namespace {

// Clients beyond the limit that are told so at once; any more are closed
// without a word, so that a flood of connections cannot make threads.
constexpr int kRefusalSlots = 8;

void logServer(const std::string &what) {
  std::fprintf(stderr, "standin: %s\n", what.c_str());
}

}  // namespace

Server::Server(ServerContext &ctx, std::string saPassword, const TlsContext &tls, ServerLimits limits)
    : ctx_(ctx), password_(std::move(saPassword)), tls_(tls), limits_(limits) {
  // Lets code holding ctx_ ask whether another session is using a database; the callback captures
  // this.
  ctx_.databaseInUse = [this](int dbid, int spid) { return databaseInUse(dbid, spid); };
}

Server::~Server() {
  if (listenFd_ >= 0) ::close(listenFd_);
  for (int fd : wakeFds_)
    if (fd >= 0) ::close(fd);
}

bool Server::listen(int port, std::string &error) {
  if (::pipe(wakeFds_) != 0) {
    error = std::strerror(errno);
    return false;
  }
  // The write end is non-blocking, so stop cannot block on a full pipe; a byte already in the pipe
  // is enough to wake run.
  fcntl(wakeFds_[1], F_SETFL, O_NONBLOCK);
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) {
    error = std::strerror(errno);
    return false;
  }
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons((uint16_t)port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listenFd_, (sockaddr *)&addr, sizeof addr) != 0 || ::listen(listenFd_, 64) != 0) {
    error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    return false;
  }
  socklen_t len = sizeof addr;
  // When port is 0, the port the system chose is read back into port_.
  getsockname(listenFd_, (sockaddr *)&addr, &len);
  port_ = ntohs(addr.sin_port);
  return true;
}

void Server::stop() {
  char c = 1;
  if (wakeFds_[1] >= 0) (void)!::write(wakeFds_[1], &c, 1);
}

bool Server::run() {
  while (true) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The wake byte is never read, so once stop is called every later poll, including the one in
    // waitForWake, returns at once.
    if (fds[1].revents) break;
    if (fds[0].revents & POLLIN) acceptClient();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // shutdown rather than close, because each fd still belongs to its serve thread, which closes
    // it.
    for (auto &c : clients_) ::shutdown(c.second, SHUT_RDWR);
  }
  // A session notices its closed socket at its next cancel check; one that
  // waits inside the database without checking is left behind.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (true) {
    reapFinished();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (threads_.empty()) return true;
    }
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // A joinable std::thread that is destroyed terminates the process, so stragglers are detached;
  // false reports that some were left running.
  for (auto &t : threads_) t.second.detach();
  return false;
}

void Server::acceptClient() {
  int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    // With descriptors or memory exhausted, the pending connection would make poll return at once
    // again; the 100 ms pause keeps the loop from spinning.
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      logServer(std::string("cannot accept a client: ") + std::strerror(errno) + "; pausing");
      waitForWake(100);
    }
    return;  // EINTR, ECONNABORTED and the like: the next client
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  reapFinished();
  startSession(fd);
}

// Sleeps up to `ms`, or less when stop() is called meanwhile (the wake
// byte stays for run() to see).
void Server::waitForWake(int ms) {
  pollfd wake{wakeFds_[0], POLLIN, 0};
  ::poll(&wake, 1, ms);
}

void Server::startSession(int fd) {
  int spid = nextSpid_++;
  std::lock_guard<std::mutex> lock(mutex_);
  // For example, with maxConnections 10 and serving_ at 10, a client is over capacity: up to 8
  // such clients get a thread that tells them so, and any further one is closed at once.
  bool over = serving_ >= limits_.maxConnections;
  if (over && refusing_ >= kRefusalSlots) {
    ::close(fd);
    return;
  }
  (over ? refusing_ : serving_)++;
  clients_[spid] = fd;
  try {
    // If the thread cannot start, every bookkeeping step above is undone and the socket is closed.
    threads_[spid] = std::thread([this, fd, spid, over] { serve(fd, spid, over); });
  } catch (const std::system_error &e) {
    logServer("session " + std::to_string(spid) + ": cannot start its thread: " + e.what() + "; connection closed");
    threads_.erase(spid);
    clients_.erase(spid);
    (over ? refusing_ : serving_)--;
    ::close(fd);
  }
}

void Server::reapFinished() {
  std::vector<std::thread> done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int spid : finished_) {
      auto it = threads_.find(spid);
      if (it != threads_.end()) {
        done.push_back(std::move(it->second));
        threads_.erase(it);
      }
    }
    finished_.clear();
  }
  // The join happens outside the lock because a finishing thread takes mutex_ one last time to add
  // its spid to finished_.
  for (auto &t : done) t.join();
}

bool Server::databaseInUse(int dbid, int spid) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto &s : sessions_)
    if (s.first != spid && s.second->currentDbId() == dbid) return true;
  return false;
}

void Server::serve(int fd, int spid, bool overCapacity) {
  {
    // Only an over-capacity session receives the connection limit; others receive 0.
    SessionLimits limits{overCapacity ? limits_.maxConnections : 0, limits_.readTimeoutSeconds};
    // The session reports its engine when it gets one and null when it drops it, keeping sessions_
    // current for databaseInUse.
    Session session(ctx_, password_, tls_, fd, spid, limits, [this, spid](Engine *engine) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (engine)
        sessions_[spid] = engine;
      else
        sessions_.erase(spid);
    });
    session.run();
  }  // the session's engine goes first: an open transaction rolls back before the client can look again
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The spid is removed from clients_ before the fd is closed, so run's shutdown loop cannot hit
    // a descriptor number the system has already reused.
    clients_.erase(spid);
    (overCapacity ? refusing_ : serving_)--;
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  std::lock_guard<std::mutex> lock(mutex_);
  // This is the thread's last step, so a reapFinished that sees the spid joins a thread that has
  // little left to do.
  finished_.push_back(spid);
}

}  // namespace standin
