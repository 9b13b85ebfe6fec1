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
  BulkLoad = 0x07,  // answered with an error: not supported
  Sspi = 0x11,      // likewise
  TransactionManager = 0x0E,
  Login7 = 0x10,
  PreLogin = 0x12,
};

// Malformed input: the connection ends.
// Tokens of a reply's stream.
namespace token {
constexpr uint8_t ReturnStatus = 0x79;
constexpr uint8_t ColMetadata = 0x81;
constexpr uint8_t Error = 0xAA;
constexpr uint8_t Info = 0xAB;
constexpr uint8_t ReturnValue = 0xAC;
constexpr uint8_t LoginAck = 0xAD;
constexpr uint8_t Row = 0xD1;
constexpr uint8_t EnvChange = 0xE3;
constexpr uint8_t Done = 0xFD;
constexpr uint8_t DoneProc = 0xFE;
constexpr uint8_t DoneInProc = 0xFF;
}  // namespace token

// Status bits of DONE, DONEPROC and DONEINPROC.
namespace done {
constexpr uint16_t More = 0x01;
constexpr uint16_t Error = 0x02;
constexpr uint16_t Count = 0x10;
constexpr uint16_t Attention = 0x20;
}  // namespace done

// ENVCHANGE types.
namespace env {
constexpr uint8_t Database = 1;
constexpr uint8_t Language = 2;
constexpr uint8_t PacketSize = 4;
constexpr uint8_t Collation = 7;
constexpr uint8_t BeginTransaction = 8;
constexpr uint8_t CommitTransaction = 9;
constexpr uint8_t RollbackTransaction = 10;
constexpr uint8_t ResetConnectionAck = 18;
}  // namespace env

// Data types of TYPE_INFO, as parameters and columns carry them.
namespace types {
constexpr uint8_t Image = 0x22;
constexpr uint8_t Text = 0x23;
constexpr uint8_t Guid = 0x24;
constexpr uint8_t IntN = 0x26;
constexpr uint8_t Date = 0x28;
constexpr uint8_t Time = 0x29;
constexpr uint8_t DateTime2 = 0x2A;
constexpr uint8_t DateTimeOffset = 0x2B;
constexpr uint8_t Null = 0x1F;
constexpr uint8_t Int1 = 0x30;
constexpr uint8_t Bit = 0x32;
constexpr uint8_t Int2 = 0x34;
constexpr uint8_t DecimalLegacy = 0x37;
constexpr uint8_t Int4 = 0x38;
constexpr uint8_t DateTim4 = 0x3A;
constexpr uint8_t Flt4 = 0x3B;
constexpr uint8_t Money = 0x3C;
constexpr uint8_t DateTime = 0x3D;
constexpr uint8_t Flt8 = 0x3E;
constexpr uint8_t NumericLegacy = 0x3F;
constexpr uint8_t NText = 0x63;
constexpr uint8_t BitN = 0x68;
constexpr uint8_t DecimalN = 0x6A;
constexpr uint8_t NumericN = 0x6C;
constexpr uint8_t FltN = 0x6D;
constexpr uint8_t MoneyN = 0x6E;
constexpr uint8_t DateTimeN = 0x6F;
constexpr uint8_t Money4 = 0x7A;
constexpr uint8_t Int8 = 0x7F;
constexpr uint8_t BigVarBinary = 0xA5;
constexpr uint8_t BigVarChar = 0xA7;
constexpr uint8_t BigBinary = 0xAD;
constexpr uint8_t BigChar = 0xAF;
constexpr uint8_t NVarChar = 0xE7;
constexpr uint8_t NChar = 0xEF;
}  // namespace types

// Transaction-manager request types.
namespace txn {
constexpr int Begin = 5;
constexpr int Promote = 6;
constexpr int Commit = 7;
constexpr int Rollback = 8;
constexpr int Save = 9;
}  // namespace txn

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

// PRELOGIN: the client's option list, checked for lengths and offsets.
struct PreloginRequest {
  bool hasEncryption = false;
  uint8_t encryption = 0;  // the client's ENCRYPTION byte
};
PreloginRequest parsePrelogin(const Bytes &request);
// Our answer: VERSION and the ENCRYPTION byte given.
Bytes preloginReply(uint8_t encryption);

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
// Every RPC of a request: several, separated by the batch flag, make one
// request (a parameter array, say); each is answered in turn.
std::vector<RpcRequest> parseRpcBatch(const Bytes &payload, bool headers);

struct TmRequest {
  int type = 0;      // txn::Begin, Commit, Rollback, Save; others are not supported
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
  void put16(uint16_t v) {
    put8(v & 0xFF);
    put8(v >> 8);
  }
  void put32(uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  }
  void put64(uint64_t v) {
    put32((uint32_t)v);
    put32((uint32_t)(v >> 32));
  }
  void putBVarchar(const std::string &utf8);
  void putUsVarchar(const std::string &utf8);
  void doneToken(uint8_t token, uint16_t status, uint16_t command, uint64_t rows);
  void putTypeInfo(const TypeSpec &t, bool column = true);  // column: COLMETADATA, else RETURNVALUE
  void putValue(const TypeSpec &t, const Value &v);
  void putNewerValue(const TypeSpec &t, const Value &v);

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
