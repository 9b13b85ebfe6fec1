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

// Packet status bits.
constexpr uint8_t kEndOfMessage = 0x01;
constexpr uint8_t kIgnore = 0x02;
constexpr uint8_t kResetConnection = 0x08;
constexpr uint8_t kResetConnectionSkipTran = 0x10;

// Reads one message (all packets up to EOM); `status` is the last packet's
// status. False when the connection ends or the packets are malformed.
bool readMessage(int fd, uint8_t &type, Bytes &payload, size_t limit, uint8_t &status) {
  payload.clear();
  status = 0;
  bool first = true;
  while (true) {
    uint8_t h[8];
    if (!readAll(fd, h, 8)) return false;
    size_t len = (size_t)(h[2] << 8 | h[3]);
    if (len < 8) return false;
    switch (h[0]) {  // anything else is not TDS: close before waiting for a body
      case tds::SqlBatch: case tds::OldLogin: case tds::Rpc: case tds::Attention:
      case tds::TransactionManager: case tds::Login7: case tds::PreLogin:
      case tds::BulkLoad: case tds::Sspi:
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
    status |= h[1];
    if (h[1] & kEndOfMessage) return true;
  }
}

// Whether the client has sent ATTENTION while we work: reads it off the
// socket when it is next. Anything else waiting stays where it is.
bool attentionWaiting(int fd) {
  uint8_t h[8];
  ssize_t k = ::recv(fd, h, 8, MSG_PEEK | MSG_DONTWAIT);
  if (k < 8 || h[0] != tds::Attention) return false;
  size_t len = (size_t)(h[2] << 8 | h[3]);
  if (len != 8) return false;
  return ::recv(fd, h, 8, 0) == 8;
}

void logError(int spid, const std::string &what) {
  std::fprintf(stderr, "standin: session %d: %s\n", spid, what.c_str());
}

bool sendMessage(int fd, uint8_t type, const Bytes &payload, size_t packetSize, int spid) {
  for (auto &p : tds::packetize(type, payload, packetSize, (uint16_t)spid))
    if (!writeAll(fd, p.data(), p.size())) return false;
  return true;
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
  std::unique_ptr<Engine> engine;
  std::string loginDatabase;
  std::map<int, std::pair<std::string, std::string>> prepared;  // handle -> (decls, statement)
  int nextHandle = 1;
  timeval tv{60, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  bool cs = ctx_.catalog->caseSensitive();
  auto publish = [&](Engine *e) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (e) sessions_[spid] = e;
    else sessions_.erase(spid);
  };
  auto newEngine = [&](SqlError &err) {
    auto e = std::make_unique<Engine>(ctx_, spid);
    if (!e->open(loginDatabase, err)) return std::unique_ptr<Engine>();
    e->setCancelCheck([fd] { return attentionWaiting(fd); });
    return e;
  };
  // An error the request itself caused; the session goes on.
  auto refuse = [&](tds::TokenWriter &w, int number, const std::string &message) {
    logError(spid, message);
    w.message({number, 16, 1, message, 1, false}, true);
    w.done(false, true, 0, 0);
  };
  try {
    while (true) {
      uint8_t type = 0, status = 0;
      Bytes msg;
      if (!readMessage(fd, type, msg, loggedIn ? kMaxMessage : kMaxLoginMessage, status)) break;
      if (!loggedIn) {
        if (type == tds::PreLogin) {
          if (!sendMessage(fd, tds::Reply, tds::preloginReply(msg), packetSize, spid)) break;
          continue;
        }
        if (type != tds::Login7) {  // TDS 5.0 logins and anything else: close at once
          logError(spid, "message type " + std::to_string(type) + " before login");
          break;
        }
        tds::LoginRequest login = tds::parseLogin7(msg);
        tds72 = tds::atLeast72(login.tdsVersion);
        uint32_t ack = tds72 ? login.tdsVersion : 0x71000001;
        if (login.packetSize >= 512 && login.packetSize <= 32767) packetSize = login.packetSize;
        tds::TokenWriter w(tds72, ctx_.serverName, false, cs);
        std::string user = login.userName;
        for (auto &c : user) c = (char)std::tolower((unsigned char)c);
        if (user != "sa" || !sameSecret(login.password, password_)) {
          w.message({18456, 14, 1, "Login failed for user '" + login.userName + "'.", 1, false}, true);
          w.plainDone(0x02);
          sendMessage(fd, tds::Reply, w.finish(), packetSize, spid);
          break;
        }
        loginDatabase = login.database;
        SqlError err;
        engine = newEngine(err);
        if (!engine) {
          w.message(err, true);
          w.message({18456, 14, 1, "Login failed for user '" + login.userName + "'.", 1, false}, true);
          w.plainDone(0x02);
          sendMessage(fd, tds::Reply, w.finish(), packetSize, spid);
          break;
        }
        publish(engine.get());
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
        tds::TokenWriter w(tds72, ctx_.serverName, false, cs);
        w.plainDone(0x20);
        if (!sendMessage(fd, tds::Reply, w.finish(), packetSize, spid)) break;
        continue;
      }
      // A client that cancels while sending marks the last packet IGNORE
      // and follows it with ATTENTION: nothing of the message runs.
      if (status & kIgnore) continue;
      bool procedure = type == tds::Rpc;
      tds::TokenWriter w(tds72, ctx_.serverName, procedure, cs);
      if (status & (kResetConnection | kResetConnectionSkipTran)) {
        // sp_reset_connection: a fresh session on the same connection
        // (temp tables, options and the transaction go, prepared handles too)
        publish(nullptr);
        engine.reset();
        prepared.clear();
        SqlError err;
        engine = newEngine(err);
        if (!engine) {
          logError(spid, "reset: " + err.message);
          w.message(err, true);
          w.plainDone(0x02);
          sendMessage(fd, tds::Reply, w.finish(), packetSize, spid);
          break;
        }
        publish(engine.get());
        w.envChange(18, "", "");
      }
      try {
        if (type == tds::SqlBatch) {
          std::string text = tds::parseSqlBatch(msg, tds72);
          if (ctx_.tracer) ctx_.tracer->record(spid, "batch", text);
          engine->runBatch(text, w);
        } else if (type == tds::TransactionManager) {
          tds::TmRequest tm = tds::parseTm(msg, tds72);
          if (tm.type == 5) engine->beginTransaction(w);
          else if (tm.type == 7 || tm.type == 8) engine->endTransaction(tm.type == 7, tm.beginNext, w, tm.name);
          else if (tm.type == 9) engine->saveTransaction(tm.name, w);
          else throw tds::Unsupported{8522, "Transaction manager request " + std::to_string(tm.type) + " is not supported by this server."};
        } else if (type == tds::Rpc) {
          runRpc(tds::parseRpc(msg, tds72), *engine, w, prepared, nextHandle, spid);
        } else {
          throw tds::Unsupported{4002, "The incoming tabular data stream (TDS) protocol stream is incorrect. Message type " +
                                           std::to_string(type) + " is not supported."};
        }
      } catch (const tds::Unsupported &u) {
        refuse(w, u.number, u.message);
        if (procedure) w.returnStatus(0);
      }
      if (!sendMessage(fd, tds::Reply, w.finish(procedure), packetSize, spid)) break;
      if (engine->cancelled()) {
        // the request stopped at ATTENTION: after its results so far, the
        // acknowledgement in a message of its own, as SQL Server sends it
        tds::TokenWriter ack(tds72, ctx_.serverName, false, cs);
        ack.plainDone(0x20);
        if (!sendMessage(fd, tds::Reply, ack.finish(), packetSize, spid)) break;
      }
    }
  } catch (const tds::ProtocolError &e) {
    // malformed input: this connection ends, the server goes on
    logError(spid, "malformed message: " + e.what + "; connection closed");
  } catch (const ConnectionDropped &) {
    // the configured fault: the connection goes away as a lost network would
  } catch (const std::exception &e) {
    logError(spid, std::string("internal error: ") + e.what() + "; connection closed");
  }
  publish(nullptr);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    clients_.erase(spid);
  }
  engine.reset();  // rolls back an open transaction before the client can look again
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  std::lock_guard<std::mutex> lock(mutex_);
  finished_.push_back(spid);
}

// sp_executesql, sp_prepare, sp_execute, sp_prepexec and sp_unprepare.
// Parameters bind by name where the client names them, else by position;
// output parameters and the prepared handle come back as RETURNVALUE tokens
// under the name and ordinal the client gave them.
void Server::runRpc(const tds::RpcRequest &rpc, Engine &engine, tds::TokenWriter &w,
                    std::map<int, std::pair<std::string, std::string>> &prepared, int &nextHandle, int spid) {
  auto text = [&](size_t i) {
    return i < rpc.params.size() && !rpc.params[i].isNull ? valueToText(rpc.params[i].value) : std::string();
  };
  auto fail = [&](int number, const std::string &message) {
    w.message({number, 16, 1, message, 1, false}, true);
    w.done(false, true, 0, 0);
  };
  auto lowerName = [](std::string n) {
    for (auto &c : n) c = (char)std::tolower((unsigned char)c);
    return n;
  };
  // Runs `stmt` with the RPC's parameters from `from` on as its values.
  auto run = [&](const std::string &declText, const std::string &stmt, size_t from) {
    if (ctx_.tracer) ctx_.tracer->record(spid, "rpc", stmt);
    std::vector<ParamDecl> decls;
    try {
      decls = parseParamDecls(declText);
    } catch (const SqlException &e) {
      w.message(e.error, true);
      w.done(false, true, 0, 0);
      return;
    }
    std::vector<Value> values(decls.size());
    std::vector<int> source(decls.size(), -1);  // RPC parameter bound to each declaration
    size_t position = 0;
    for (size_t i = from; i < rpc.params.size(); i++) {
      const tds::RpcParam &p = rpc.params[i];
      size_t k = decls.size();
      if (p.name.empty()) {
        k = position++;
      } else {
        for (size_t j = 0; j < decls.size(); j++)
          if (lowerName(decls[j].name) == lowerName(p.name)) k = j;
        if (k == decls.size())
          return fail(8145, p.name + " is not a parameter for procedure " + rpc.procName + ".");
      }
      if (k >= decls.size()) return fail(8144, "Procedure or function " + rpc.procName + " has too many arguments specified.");
      if (p.output && !decls[k].output)
        return fail(8162, "The formal parameter \"" + decls[k].name + "\" was not declared as an OUTPUT parameter, but the actual parameter passed in requested output.");
      values[k] = p.value;
      source[k] = (int)i;
    }
    for (size_t k = 0; k < decls.size(); k++)
      if (source[k] < 0)
        return fail(8178, "The parameterized query '(" + declText + ")" + stmt.substr(0, 40) + "' expects the parameter '" +
                              decls[k].name + "', which was not supplied.");
    std::vector<Value> outputs;
    engine.runWithParams(stmt, decls, values, w, &outputs);
    if (engine.cancelled()) return;
    w.returnStatus(0);
    for (size_t k = 0; k < decls.size() && k < outputs.size(); k++) {
      const tds::RpcParam &p = rpc.params[(size_t)source[k]];
      if (!p.output) continue;
      Value v = outputs[k];
      try {
        if (!v.isNull()) v = convertTo(v, decls[k].type);
      } catch (const SqlException &) {
        v = Value::null();
      }
      w.returnValue((uint16_t)source[k], p.name, decls[k].type, v);
    }
  };
  auto handleParam = [&](int32_t handle) {
    TypeSpec intType;
    std::string name = rpc.params.empty() ? std::string() : rpc.params[0].name;
    w.returnValue(0, name, intType, Value::integer(handle));
  };
  const std::string &p = rpc.procName;
  if (p == "sp_executesql") {
    if (rpc.params.empty()) return fail(201, "Procedure or function 'sp_executesql' expects parameter '@statement', which was not supplied.");
    run(text(1), text(0), 2);
    return;
  }
  if (p == "sp_prepexec" || p == "sp_prepare") {
    if (rpc.params.size() < 3) return fail(201, "Procedure or function '" + p + "' expects parameter '@stmt', which was not supplied.");
    int32_t handle = nextHandle++;
    prepared[handle] = {text(1), text(2)};
    if (p == "sp_prepexec") {
      run(text(1), text(2), 3);
      if (engine.cancelled()) return;
    } else {
      w.returnStatus(0);
    }
    handleParam(handle);
    return;
  }
  if (p == "sp_execute") {
    int h = rpc.params.empty() ? 0 : (int)convertTo(rpc.params[0].value, TypeSpec{}).i;
    auto it = prepared.find(h);
    if (it == prepared.end()) return fail(8179, "Could not find prepared statement with handle " + std::to_string(h) + ".");
    auto copy = it->second;
    run(copy.first, copy.second, 1);
    return;
  }
  if (p == "sp_unprepare") {
    if (!rpc.params.empty()) prepared.erase((int)convertTo(rpc.params[0].value, TypeSpec{}).i);
    w.returnStatus(0);
    return;
  }
  fail(2812, "Could not find stored procedure '" + p + "'.");
  w.returnStatus(0);
}

}  // namespace standin
