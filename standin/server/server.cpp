#include "server/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "protocol/tds.h"
#include "sql/parser.h"

namespace standin {

using tds::Bytes;

namespace {

constexpr size_t kMaxLoginMessage = 64 * 1024;
constexpr size_t kMaxMessage = 64 * 1024 * 1024;

bool readAll(int fd, uint8_t *p, size_t n) {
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

bool writeAll(int fd, const uint8_t *p, size_t n) {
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

// Reads one message (all packets up to EOM). False when the connection ends or
// the packets are malformed.
bool readMessage(int fd, uint8_t &type, Bytes &payload, size_t limit) {
  payload.clear();
  bool first = true;
  while (true) {
    uint8_t h[8];
    if (!readAll(fd, h, 8)) return false;
    size_t len = (size_t)(h[2] << 8 | h[3]);
    if (len < 8) return false;
    switch (h[0]) {  // anything else is not TDS: close before waiting for a body
      case tds::SqlBatch: case tds::OldLogin: case tds::Rpc: case tds::Attention:
      case tds::TransactionManager: case tds::Login7: case tds::PreLogin:
        break;
      default:
        return false;
    }
    if (first) type = h[0];
    else if (h[0] != type) return false;
    first = false;
    if (payload.size() + (len - 8) > limit) return false;
    size_t at = payload.size();
    payload.resize(at + len - 8);
    if (len > 8 && !readAll(fd, payload.data() + at, len - 8)) return false;
    if (h[1] & 0x01) return true;
  }
}

bool sendMessage(int fd, uint8_t type, const Bytes &payload, size_t packetSize, int spid) {
  for (auto &p : tds::packetize(type, payload, packetSize, (uint16_t)spid))
    if (!writeAll(fd, p.data(), p.size())) return false;
  return true;
}

// Reads and discards until the peer closes the connection.
void waitForClose(int fd) {
  uint8_t sink[4096];
  while (true) {
    ssize_t k = ::recv(fd, sink, sizeof sink, 0);
    if (k == 0) return;
    if (k < 0 && errno != EINTR) return;
  }
}

// Compares in time that depends on the length only, not on where they differ.
bool sameSecret(const std::string &given, const std::string &secret) {
  if (given.size() != secret.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < given.size(); i++) diff |= (unsigned char)(given[i] ^ secret[i]);
  return diff == 0;
}

}  // namespace

Server::Server(ServerContext &ctx, std::string saPassword) : ctx_(ctx), password_(std::move(saPassword)) {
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
  getsockname(listenFd_, (sockaddr *)&addr, &len);
  port_ = ntohs(addr.sin_port);
  return true;
}

void Server::stop() {
  char c = 1;
  if (wakeFds_[1] >= 0) (void)!::write(wakeFds_[1], &c, 1);
}

void Server::run() {
  while (true) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    if (fds[0].revents & POLLIN) {
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      reapFinished();
      int spid = nextSpid_++;
      std::lock_guard<std::mutex> lock(mutex_);
      clients_[spid] = fd;
      threads_[spid] = std::thread([this, fd, spid] { serve(fd, spid); });
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto &c : clients_) ::shutdown(c.second, SHUT_RDWR);
  }
  for (auto &t : threads_) t.second.join();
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
  for (auto &t : done) t.join();
}

bool Server::databaseInUse(int dbid, int spid) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto &s : sessions_)
    if (s.first != spid && s.second->currentDbId() == dbid) return true;
  return false;
}

void Server::serve(int fd, int spid) {
  size_t packetSize = 4096;
  bool tds72 = true;
  bool loggedIn = false;
  Engine *engine = nullptr;
  std::map<int, std::pair<std::string, std::string>> prepared;  // handle -> (decls, statement)
  int nextHandle = 1;
  timeval tv{60, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  try {
    while (true) {
      uint8_t type = 0;
      Bytes msg;
      if (!readMessage(fd, type, msg, loggedIn ? kMaxMessage : kMaxLoginMessage)) break;
      if (!loggedIn) {
        if (type == tds::PreLogin) {
          if (!sendMessage(fd, tds::Reply, tds::preloginReply(msg), packetSize, spid)) break;
          continue;
        }
        if (type != tds::Login7) break;  // TDS 5.0 logins and anything else: close at once
        tds::LoginRequest login = tds::parseLogin7(msg);
        tds72 = tds::atLeast72(login.tdsVersion);
        uint32_t ack = tds72 ? login.tdsVersion : 0x71000001;
        if (login.packetSize >= 512 && login.packetSize <= 32767) packetSize = login.packetSize;
        tds::TokenWriter w(tds72, ctx_.serverName, false, ctx_.catalog->caseSensitive());
        std::string user = login.userName;
        for (auto &c : user) c = (char)std::tolower((unsigned char)c);
        if (user != "sa" || !sameSecret(login.password, password_)) {
          w.message({18456, 14, 1, "Login failed for user '" + login.userName + "'.", 1, false}, true);
          w.plainDone(0x02);
          sendMessage(fd, tds::Reply, w.finish(), packetSize, spid);
          break;
        }
        auto *e = new Engine(ctx_, spid);
        SqlError err;
        if (!e->open(login.database, err)) {
          delete e;
          w.message(err, true);
          w.message({18456, 14, 1, "Login failed for user '" + login.userName + "'.", 1, false}, true);
          w.plainDone(0x02);
          sendMessage(fd, tds::Reply, w.finish(), packetSize, spid);
          break;
        }
        engine = e;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          sessions_[spid] = engine;
        }
        w.envChange(1, engine->currentDatabase(), "master");
        w.message({5701, 0, 2, "Changed database context to '" + engine->currentDatabase() + "'.", 1, false}, false);
        w.collation();
        w.envChange(2, "us_english", "");
        w.message({5703, 0, 1, "Changed language setting to us_english.", 1, false}, false);
        w.loginAck(ack);
        w.envChange(4, std::to_string(packetSize), "4096");
        w.plainDone(0);
        if (!sendMessage(fd, tds::Reply, w.finish(), packetSize, spid)) break;
        loggedIn = true;
        timeval none{0, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
        continue;
      }
      if (type == tds::Attention) {
        tds::TokenWriter w(tds72, ctx_.serverName, false, ctx_.catalog->caseSensitive());
        w.plainDone(0x20);
        if (!sendMessage(fd, tds::Reply, w.finish(), packetSize, spid)) break;
        continue;
      }
      if (type == tds::SqlBatch) {
        std::string text = tds::parseSqlBatch(msg, tds72);
        if (ctx_.tracer) ctx_.tracer->record(spid, "batch", text);
        tds::TokenWriter w(tds72, ctx_.serverName, false, ctx_.catalog->caseSensitive());
        engine->runBatch(text, w);
        if (!sendMessage(fd, tds::Reply, w.finish(), packetSize, spid)) break;
        continue;
      }
      if (type == tds::TransactionManager) {
        tds::TmRequest tm = tds::parseTm(msg, tds72);
        tds::TokenWriter w(tds72, ctx_.serverName, false, ctx_.catalog->caseSensitive());
        if (tm.type == 5) engine->beginTransaction(w);
        else engine->endTransaction(tm.type == 7, tm.beginNext, w);
        if (!sendMessage(fd, tds::Reply, w.finish(), packetSize, spid)) break;
        continue;
      }
      if (type == tds::Rpc) {
        tds::RpcRequest rpc = tds::parseRpc(msg, tds72);
        tds::TokenWriter w(tds72, ctx_.serverName, true, ctx_.catalog->caseSensitive());
        auto text = [&](size_t i) {
          return i < rpc.params.size() && !rpc.params[i].isNull ? valueToText(rpc.params[i].value) : std::string();
        };
        auto values = [&](size_t from) {
          std::vector<Value> v;
          for (size_t i = from; i < rpc.params.size(); i++) v.push_back(rpc.params[i].value);
          return v;
        };
        auto run = [&](const std::string &decls, const std::string &stmt, size_t valuesFrom) {
          if (ctx_.tracer) ctx_.tracer->record(spid, "rpc", stmt);
          std::vector<std::pair<std::string, TypeSpec>> d;
          try {
            d = parseParamDecls(decls);
          } catch (const SqlException &e) {
            w.message(e.error, true);
            w.done(false, true, 0, 0);
            return;
          }
          engine->runWithParams(stmt, d, values(valuesFrom), w);
        };
        int32_t returnHandle = 0;
        bool hasHandle = false;
        const std::string &p = rpc.procName;
        if (p == "sp_executesql") {
          run(text(1), text(0), 2);
        } else if (p == "sp_prepexec") {
          returnHandle = nextHandle++;
          hasHandle = true;
          prepared[returnHandle] = {text(1), text(2)};
          run(text(1), text(2), 3);
        } else if (p == "sp_prepare") {
          returnHandle = nextHandle++;
          hasHandle = true;
          prepared[returnHandle] = {text(1), text(2)};
        } else if (p == "sp_execute") {
          int h = rpc.params.empty() ? 0 : (int)rpc.params[0].value.i;
          auto it = prepared.find(h);
          if (it == prepared.end()) {
            w.message({8179, 16, 2, "Could not find prepared statement with handle " + std::to_string(h) + ".", 1, false}, true);
            w.done(false, true, 0, 0);
          } else {
            run(it->second.first, it->second.second, 1);
          }
        } else if (p == "sp_unprepare") {
          if (!rpc.params.empty()) prepared.erase((int)rpc.params[0].value.i);
        } else {
          w.message({2812, 16, 62, "Could not find stored procedure '" + p + "'.", 1, false}, true);
          w.done(false, true, 0, 0);
        }
        w.returnStatus(0);
        if (hasHandle) w.returnValueInt(0, returnHandle);
        if (!sendMessage(fd, tds::Reply, w.finish(true), packetSize, spid)) break;
        continue;
      }
      break;  // unknown message type
    }
  } catch (const tds::ProtocolError &) {
    // malformed input: this connection ends, the server goes on
  } catch (const ConnectionDropped &) {
    // the configured fault: the connection goes away as a lost network would
  } catch (const ConnectionStalled &) {
    // the configured fault: nothing more is answered; what the client sends
    // (a cancel, say) is read and ignored until it closes the connection
    waitForClose(fd);
  } catch (const std::exception &) {
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_.erase(spid);
    clients_.erase(spid);
  }
  delete engine;  // rolls back an open transaction before the client can look again
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  std::lock_guard<std::mutex> lock(mutex_);
  finished_.push_back(spid);
}

}  // namespace standin
