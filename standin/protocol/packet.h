// TDS packets: the 8-byte header (type, status, length, SPID, packet id,
// window) and the messages they carry. A message is split into packets on
// the way out and gathered from them on the way in, over any byte stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/tds.h"

namespace standin::tds {

// Status bits of a packet header.
namespace statusBit {
constexpr uint8_t EndOfMessage = 0x01;
constexpr uint8_t Ignore = 0x02;
constexpr uint8_t ResetConnection = 0x08;
constexpr uint8_t ResetConnectionSkipTran = 0x10;
}  // namespace statusBit

// The bytes a connection carries, in clear or not.
class ByteStream {
 public:
  // Reads exactly n bytes; false when the stream ends or fails first.
  virtual bool read(uint8_t *p, size_t n) = 0;
  // Writes all n bytes; false when it cannot.
  virtual bool write(const uint8_t *p, size_t n) = 0;

 protected:
  ~ByteStream() = default;
};

// Splits a message into packets of at most `packetSize` bytes.
std::vector<Bytes> packetize(uint8_t type, const Bytes &payload, size_t packetSize, uint16_t spid);

// Reads one message: its packets up to END_OF_MESSAGE, their payloads joined
// into `payload`; `status` holds the status bits of all its packets. False
// when the stream ends, a header is not one of a message type a client
// sends (read before any body), a length is below the header's, a packet
// changes the type, or the message would exceed `limit` bytes.
bool readMessage(ByteStream &in, uint8_t &type, Bytes &payload, size_t limit, uint8_t &status);

// Writes a message as packets of at most `packetSize` bytes, all in one
// write (one send, and under TLS records as full as they can be). False when
// the stream cannot take them.
bool writeMessage(ByteStream &out, uint8_t type, const Bytes &payload, size_t packetSize, uint16_t spid);

// A message written in pieces while it is being made: full packets as
// their bytes come, the last packet (END_OF_MESSAGE) at the end, numbered
// on from piece to piece.
class MessageStream {
 public:
  MessageStream(ByteStream &out, uint8_t type, size_t packetSize, uint16_t spid)
      : out_(out), type_(type), chunk_(packetSize > 8 ? packetSize - 8 : 4088), spid_(spid) {}
  // Sends the full packets that `pending` holds, keeping at least one byte
  // for the last packet, and takes their bytes off its front. False when
  // the stream cannot take them.
  bool sendFull(Bytes &pending);
  // Sends `rest` as the message's last packets.
  bool finish(const Bytes &rest);

 private:
  void appendPacket(Bytes &to, const uint8_t *p, size_t n, bool last);
  ByteStream &out_;
  uint8_t type_;
  size_t chunk_;
  uint16_t spid_;
  uint8_t nextId_ = 1;
};

}  // namespace standin::tds
