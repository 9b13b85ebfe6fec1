// TDS 7.x, the numbers its messages are made of: packet types, tokens, DONE
// status bits, ENVCHANGE types, data types and transaction-manager requests;
// and the two errors a malformed or unsupported request raises. What a
// client sends is read by requests.h, the reply written by token_writer.h,
// both carried in packets by packet.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
constexpr uint8_t Variant = 0x62;  // sql_variant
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

}  // namespace standin::tds
