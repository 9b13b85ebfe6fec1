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

// What the server allows its clients.
struct ServerLimits {
  // Sessions at once; a client beyond them is refused at its login with
  // error 17809, as SQL Server refuses one beyond its user connections.
  int maxConnections = 256;
  // How long a client may take to send the rest of a message it has begun
  // (and, before its login, to send anything); then the connection ends.
  int readTimeoutSeconds = 30;
};

class Server {
 public:
  Server(ServerContext &ctx, std::string saPassword, const TlsContext &tls, ServerLimits limits = {});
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
  // Accepts one client; on a failure that is the machine's (no file
  // descriptors, no memory) pauses a moment instead of retrying at once.
  void acceptClient();
  // Starts the client's session thread, or refuses the client at once when
  // too many are being refused already or no thread can be made.
  void startSession(int fd);
  void serve(int fd, int spid, bool overCapacity);
  bool databaseInUse(int dbid, int spid);
  void waitForWake(int ms);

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
  ServerLimits limits_;
  int serving_ = 0;   // sessions within the limit (under mutex_)
  int refusing_ = 0;  // sessions beyond it, being told so (under mutex_)
};

}  // namespace standin
