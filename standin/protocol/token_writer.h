// The token stream of a reply: what the engine's results, messages and
// changes of database or transaction become on the wire, and the tokens of
// the login, RPC return values and DONE. TYPE_INFO and value layouts are in
// token_values.cpp.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "protocol/tds.h"
#include "sql/value.h"

namespace standin::tds {

// Builds a reply's token stream; the engine writes into it as a ResultSink.
class TokenWriter : public ResultSink {
 public:
  // tdsVersion: the session's, as LOGINACK gave it (0x74000004), whose
  // token and type formats the stream keeps to; caseSensitive: the server's
  // collation, which text columns carry.
  TokenWriter(uint32_t tdsVersion, std::string serverName, bool inProc, bool caseSensitive)
      : tds72_(tdsVersion >= 0x72000000),
        dateTypes_(tdsVersion >= 0x73000000),
        server_(std::move(serverName)),
        inProc_(inProc),
        caseSensitive_(caseSensitive) {}

  void rows(const std::vector<ResultColumn> &columns, const std::vector<Row> &rows) override;
  void beginRows(const std::vector<ResultColumn> &columns) override;
  void row(const Row &r) override;
  void endRows() override {}
  // From now on, once the stream holds a good many bytes, `send` is given
  // them to send what it can and take that off their front. Tokens already
  // written are final then: a DONE among them keeps its MORE bit.
  void streamTo(std::function<bool(Bytes &)> send) { send_ = std::move(send); }
  void done(bool count, bool error, uint16_t command, uint64_t rows) override;
  void message(const SqlError &e, bool isError) override;
  void databaseChanged(const std::string &from, const std::string &to) override;
  void transactionChanged(int type, uint64_t oldId, uint64_t newId) override;

  void envChange(uint8_t type, const std::string &newValue, const std::string &oldValue);
  void collation();
  // The login's acknowledgement: the TDS version agreed on and the
  // server's name and build.
  void loginAck(uint32_t tdsVersion, const ServerVersion &server);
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
  // Room for `n` more bytes at the stream's end, to be written there.
  uint8_t *grow(size_t n) {
    size_t at = b_.size();
    b_.resize(at + n);
    return b_.data() + at;
  }
  void putBytes(const void *p, size_t n) {
    if (n > 0) std::memcpy(grow(n), p, n);
  }
  void putBVarchar(const std::string &utf8);   // 8-bit length in characters, UTF-16
  void putUsVarchar(const std::string &utf8);  // 16-bit length in characters, UTF-16
  void putCollation();                         // the server's collation, 5 bytes
  void doneToken(uint8_t token, uint16_t status, uint16_t command, uint64_t rows);
  void putTypeInfo(const TypeSpec &t, bool column = true);  // column: COLMETADATA, else RETURNVALUE
  void putValue(const TypeSpec &t, const Value &v);
  void putNewerValue(const TypeSpec &t, const Value &v);
  void putDateLiteral(const TypeSpec &t, const Value &v);  // date and time types before TDS 7.3
  void putVariant(const Value &v);
  // Writes a streamed row in one growth of the stream when every value
  // has its plain layout; false (nothing written) otherwise.
  bool plainRow(const Row &r);
  // How many bytes a streaming writer gathers before it hands them on.
  static constexpr size_t kSendAt = 64 * 1024;

  bool tds72_;      // TDS 7.2 on: 8-byte row counts, 4-byte user types, (max) types as PLP, transaction descriptors
  bool dateTypes_;  // TDS 7.3 on: date, time, datetime2 and datetimeoffset go as themselves
  std::string server_;
  bool inProc_;
  bool caseSensitive_;
  void sendSome();

  Bytes b_;
  std::vector<ResultColumn> streamed_;  // the columns of the result being written row by row
  size_t plainRowBound_ = 0;            // the most bytes of one of its rows in plain layout; 0: none has one
  std::function<bool(Bytes &)> send_;
  bool sendFailed_ = false;
  std::vector<size_t> dones_;  // offsets of DONE status words
  bool lastWasDone_ = false;
};

// Value layouts that TYPE_INFO and both ways of writing rows share
// (token_values.cpp).
// Bytes of an integer type's value on the wire (bit: 1).
int integerBytes(TypeSpec::Base b);
// Bytes of a decimal of the given precision on the wire: the sign and the
// magnitude.
int decimalBytes(int precision);
// Whether text is all ASCII, and so the same bytes in any code page.
bool isAsciiText(const std::string &s);
// A decimal value of `precision` at `p`: its length, the sign (1 for
// positive) and the magnitude, least significant byte first; the end of it.
uint8_t *putDecimalValue(uint8_t *p, int precision, __int128 x);

}  // namespace standin::tds
