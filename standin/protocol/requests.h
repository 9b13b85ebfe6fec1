// What the stand-in reads from a client: PRELOGIN (and its answer), LOGIN7,
// SQL batch, RPC and transaction-manager requests. Readers check every length
// against the bytes at hand and report malformed input as ProtocolError; a
// well-formed request this server does not implement (a parameter of an
// unknown type) is Unsupported.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/server_version.h"
#include "protocol/tds.h"
#include "sql/value.h"

namespace standin::tds {

// PRELOGIN: the client's option list, checked for lengths and offsets.
struct PreloginRequest {
  bool hasEncryption = false;
  uint8_t encryption = 0;  // the client's ENCRYPTION byte
};
PreloginRequest parsePrelogin(const Bytes &request);
// Our answer: VERSION, the build of the release the server plays, and the
// ENCRYPTION byte given.
Bytes preloginReply(const ServerVersion &server, uint8_t encryption);

struct LoginRequest {
  uint32_t tdsVersion = 0;  // as read little-endian: 7.4 is 0x74000004
  uint32_t packetSize = 4096;
  std::string hostName, userName, password, appName, serverName, database;
};
LoginRequest parseLogin7(const Bytes &payload);
// The TDS version a login gets: the lower of the client's and the server's
// newest, and 7.1 for a client that asks for less (the oldest this server
// speaks). Versions as LOGIN7 and LOGINACK give them: 7.4 is 0x74000004.
uint32_t agreedTdsVersion(uint32_t client, uint32_t server);
bool atLeast72(uint32_t tdsVersion);

// SQL batch: the text after the optional ALL_HEADERS.
std::string parseSqlBatch(const Bytes &payload, bool headers);

struct RpcParam {
  std::string name;  // as the client wrote it, with its @; empty when positional
  Value value;
  bool output = false;
  bool isNull = true;
};
struct RpcRequest {
  int procId = 0;        // 0 when called by name
  std::string procName;  // lower-case name, or the name of a well-known id
  std::vector<RpcParam> params;
};
RpcRequest parseRpc(const Bytes &payload, bool headers);
// Every RPC of a request: several, separated by the batch flag, make one
// request (a parameter array, say); each is answered in turn.
std::vector<RpcRequest> parseRpcBatch(const Bytes &payload, bool headers);

struct TmRequest {
  int type = 0;      // txn::Begin, Commit, Rollback, Save; others are not supported
  std::string name;  // transaction or savepoint name
  bool beginNext = false;
};
TmRequest parseTm(const Bytes &payload, bool headers);

}  // namespace standin::tds
