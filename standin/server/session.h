// One client connection: its messages are read one by one and answered by
// the method for their type (login, SQL batch, RPC, transaction manager,
// attention). The session owns its engine.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "protocol/tds.h"

namespace standin {

class Session {
 public:
  // `publish` is told the session's engine when it starts and nullptr when
  // it ends, so that the server can see which database each session uses.
  Session(ServerContext &ctx, const std::string &saPassword, int fd, int spid, std::function<void(Engine *)> publish);
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // Serves the connection until the client leaves or sends malformed input.
  void run();

 private:
  // Reads and discards until the client closes the connection.
  void waitForClose();
  bool prelogin(const tds::Bytes &msg);
  bool login(const tds::Bytes &msg);  // false: the connection ends
  void sqlBatch(const tds::Bytes &msg, tds::TokenWriter &w);
  void rpc(const tds::Bytes &msg, tds::TokenWriter &w);
  void transactionManager(const tds::Bytes &msg, tds::TokenWriter &w);
  bool attention();
  bool resetConnection(tds::TokenWriter &w);  // false: the connection ends
  std::unique_ptr<Engine> newEngine(SqlError &error);
  void setEngine(std::unique_ptr<Engine> engine);
  bool send(const tds::Bytes &payload);
  tds::TokenWriter writer(bool procedure);

  ServerContext &ctx_;
  const std::string &password_;
  int fd_;
  int spid_;
  std::function<void(Engine *)> publish_;
  size_t packetSize_ = 4096;
  bool tds72_ = true;
  std::string loginDatabase_;
  std::unique_ptr<Engine> engine_;
  std::map<int, std::pair<std::string, std::string>> prepared_;  // handle -> (declarations, statement)
  int nextHandle_ = 1;
};

}  // namespace standin
