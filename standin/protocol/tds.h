// TDS 7.x message formats: what the stand-in reads from a client (PRELOGIN,
// LOGIN7, SQL batch, RPC, transaction-manager requests) and the token stream
// it writes back. Readers check every length against the bytes at hand and
// report malformed input as ProtocolError; they never allocate more than the
// message holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "sql/value.h"

namespace standin::tds {

using Bytes = std::vector<uint8_t>;

enum PacketType : uint8_t {
  SqlBatch = 0x01,
  OldLogin = 0x02,
  Rpc = 0x03,
  Reply = 0x04,
  Attention = 0x06,
  BulkLoad = 0x07,   // answered with an error: not supported
  Sspi = 0x11,       // likewise
  TransactionManager = 0x0E,
  Login7 = 0x10,
  PreLogin = 0x12,
};

// Malformed input: the connection ends.
struct ProtocolError {
  std::string what;
};

// Well-formed input the stand-in does not implement: the client gets an
// error message with this number and the session goes on.
struct Unsupported {
  int number;
  std::string message;
};

std::string utf16ToUtf8(const uint8_t *p, size_t bytes);
std::string utf8ToUtf16(const std::string &s);
std::string toCodePage936(const std::string &utf8);

// PRELOGIN: checks the client's option list; returns our answer (no encryption).
Bytes preloginReply(const Bytes &request);

struct LoginRequest {
  uint32_t tdsVersion = 0;  // as read little-endian: 7.4 is 0x74000004
  uint32_t packetSize = 4096;
  std::string hostName, userName, password, appName, serverName, database;
};
LoginRequest parseLogin7(const Bytes &payload);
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

struct TmRequest {
  int type = 0;  // 5 begin, 7 commit, 8 rollback, 9 save; others are not supported
  std::string name;  // transaction or savepoint name
  bool beginNext = false;
};
TmRequest parseTm(const Bytes &payload, bool headers);

// Builds a reply's token stream; the engine writes into it as a ResultSink.
class TokenWriter : public ResultSink {
 public:
  // caseSensitive: the server's collation, which text columns carry.
  TokenWriter(bool tds72, std::string serverName, bool inProc, bool caseSensitive)
      : tds72_(tds72), server_(std::move(serverName)), inProc_(inProc), caseSensitive_(caseSensitive) {}

  void rows(const std::vector<ResultColumn> &columns, const std::vector<Row> &rows) override;
  void done(bool count, bool error, uint16_t command, uint64_t rows) override;
  void message(const SqlError &e, bool isError) override;
  void databaseChanged(const std::string &from, const std::string &to) override;
  void transactionChanged(int type, uint64_t oldId, uint64_t newId) override;

  void envChange(uint8_t type, const std::string &newValue, const std::string &oldValue);
  void collation();
  void loginAck(uint32_t tdsVersion);
  void returnStatus(int32_t status);
  // An output parameter's value, under the name and ordinal the client gave it.
  void returnValue(uint16_t ordinal, const std::string &name, const TypeSpec &type, const Value &value);
  // Closes the stream: the last DONE loses its MORE bit (a final DONE or
  // DONEPROC is added where needed).
  const Bytes &finish(bool procedure = false);
  void plainDone(uint16_t status);

 private:
  void put8(uint8_t v) { b_.push_back(v); }
  void put16(uint16_t v) { put8(v & 0xFF); put8(v >> 8); }
  void put32(uint32_t v) { put16(v & 0xFFFF); put16(v >> 16); }
  void put64(uint64_t v) { put32((uint32_t)v); put32((uint32_t)(v >> 32)); }
  void putBVarchar(const std::string &utf8);
  void putUsVarchar(const std::string &utf8);
  void doneToken(uint8_t token, uint16_t status, uint16_t command, uint64_t rows);
  void putTypeInfo(const TypeSpec &t);
  void putValue(const TypeSpec &t, const Value &v);

  bool tds72_;
  std::string server_;
  bool inProc_;
  bool caseSensitive_;
  Bytes b_;
  std::vector<size_t> dones_;  // offsets of DONE status words
  bool lastWasDone_ = false;
};

// Splits a message into packets of at most `packetSize` bytes.
std::vector<Bytes> packetize(uint8_t type, const Bytes &payload, size_t packetSize, uint16_t spid);

}  // namespace standin::tds
