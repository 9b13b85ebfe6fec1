// The listening socket and one thread per client connection.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "server/tls.h"

namespace standin {

class Server {
 public:
  Server(ServerContext &ctx, std::string saPassword, const TlsContext &tls);
  ~Server();

  // Binds 127.0.0.1:port (0 picks a free port). False with a message on failure.
  bool listen(int port, std::string &error);
  int port() const { return port_; }
  // Accepts clients until stop() is called; then closes every connection
  // and waits for the sessions to end. False when some session was still
  // busy after a grace period (a statement that cannot be interrupted):
  // the caller should then end the process without tearing anything down.
  bool run();
  // Safe to call from a signal handler.
  void stop();

 private:
  void serve(int fd, int spid);
  bool databaseInUse(int dbid, int spid);

  ServerContext &ctx_;
  std::string password_;
  const TlsContext &tls_;
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  int port_ = 0;
  std::mutex mutex_;
  std::map<int, int> clients_;          // spid -> socket
  std::map<int, Engine *> sessions_;    // spid -> engine
  std::map<int, std::thread> threads_;  // spid -> its thread
  std::vector<int> finished_;           // sessions whose thread can be joined
  void reapFinished();
  std::atomic<int> nextSpid_{51};
};

}  // namespace standin
