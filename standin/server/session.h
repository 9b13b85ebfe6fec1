// One client connection: its messages are read one by one and answered by
// the method for their type (login, SQL batch, RPC, transaction manager,
// attention). The session owns its engine.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "protocol/requests.h"
#include "protocol/token_writer.h"
#include "server/tls.h"
#include "server/transport.h"

namespace standin {

struct SessionLimits {
  // When not 0: the server already has this many sessions, and this client
  // is refused at its login (error 17809).
  int refuseBeyond = 0;
  // Seconds the client may take before its login, and to finish a message
  // it has begun.
  int readTimeoutSeconds = 30;
};

class Session {
 public:
  // `publish` is told the session's engine when it starts and nullptr when
  // it ends, so that the server can see which database each session uses.
  Session(ServerContext &ctx, const std::string &saPassword, const TlsContext &tls, int fd, int spid,
          SessionLimits limits, std::function<void(Engine *)> publish);
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // Serves the connection until the client leaves or sends malformed input.
  void run();

 private:
  // Reads and discards until the client closes the connection.
  void waitForClose();
  // Reads the next message: waits without end for its first byte once
  // logged in (an idle session is no fault), then limits the wait for each
  // further piece. False when the client leaves, stops half-way or sends
  // a malformed packet.
  bool readRequest(uint8_t &type, tds::Bytes &msg, uint8_t &status);
  void setReadTimeout(int seconds);  // 0: none
  bool refuseOverCapacity(tds::TokenWriter &w);
  bool beforeLogin(uint8_t type, const tds::Bytes &msg);              // false: the connection ends
  bool request(uint8_t type, uint8_t status, const tds::Bytes &msg);  // likewise
  tds::Bytes reply(uint8_t type, const tds::Bytes &msg, tds::TokenWriter &w);
  bool prelogin(const tds::Bytes &msg);  // false: the connection ends
  bool loginAllowedInClear() const;
  bool login(const tds::Bytes &msg);  // false: the connection ends
  void sqlBatch(const tds::Bytes &msg, tds::TokenWriter &w);
  tds::Bytes rpcBatch(const tds::Bytes &msg, tds::TokenWriter &first);
  void rpc(const tds::RpcRequest &rpc, tds::TokenWriter &w);
  void spExecuteSql(const tds::RpcRequest &rpc, tds::TokenWriter &w);
  void spPrepare(const tds::RpcRequest &rpc, tds::TokenWriter &w);  // and sp_prepexec
  void spExecute(const tds::RpcRequest &rpc, tds::TokenWriter &w);
  void spUnprepare(const tds::RpcRequest &rpc, tds::TokenWriter &w);
  void runWithArguments(const tds::RpcRequest &rpc, const std::string &declText, const std::string &stmt, size_t from,
                        tds::TokenWriter &w);
  void describe(const std::string &declText, const std::string &stmt, tds::TokenWriter &w);
  void transactionManager(const tds::Bytes &msg, tds::TokenWriter &w);
  bool attention();
  bool ignored();                             // answers a message the client marked IGNORE
  bool resetConnection(tds::TokenWriter &w);  // false: the connection ends
  std::unique_ptr<Engine> newEngine(SqlError &error);
  void setEngine(std::unique_ptr<Engine> engine);
  bool send(const tds::Bytes &payload);
  tds::TokenWriter writer(bool procedure);

  ServerContext &ctx_;
  const std::string &password_;
  const TlsContext &tls_;
  int fd_;
  Transport transport_;
  bool encryptLoginOnly_ = false;  // TLS ends after the login message
  bool refused_ = false;           // the client cannot encrypt and the server must
  int spid_;
  SessionLimits limits_;
  std::function<void(Engine *)> publish_;
  size_t packetSize_ = 4096;
  uint32_t tdsVersion_ = 0x74000004;  // as LOGINACK agreed it
  bool tds72() const { return tds::atLeast72(tdsVersion_); }
  std::string loginDatabase_;
  std::unique_ptr<Engine> engine_;
  std::map<int, std::pair<std::string, std::string>> prepared_;  // handle -> (declarations, statement)
  int nextHandle_ = 1;
};

}  // namespace standin
