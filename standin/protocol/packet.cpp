/*
 * Turns outgoing messages into TDS packets and gathers incoming packets back into one message.
 * Each packet gets the same 8-byte header: the type, an END_OF_MESSAGE bit on the last packet
 * only, a big-endian length that counts the header, the SPID, a packet id counting from 1, and a
 * zero byte. packetize returns each packet as its own buffer. MessageStream puts every packet of
 * one call into a single buffer and writes it at once. Its ids carry on across sendFull and finish
 * calls, so finish must come last.
 */
#include "protocol/packet.h"

#include <algorithm>

namespace standin::tds {

std::vector<Bytes> packetize(uint8_t type, const Bytes &payload, size_t packetSize, uint16_t spid) {
  std::vector<Bytes> out;
  // A packet size of 8 or less leaves no room for payload, so 4088 payload bytes are used instead;
  // a packetSize of 4096 also gives 4088.
  size_t chunk = packetSize > 8 ? packetSize - 8 : 4088;
  size_t pos = 0;
  uint8_t id = 1;
  // An empty payload still yields one packet: header only, length 8, marked last.
  do {
    size_t n = std::min(chunk, payload.size() - pos);
    bool last = pos + n >= payload.size();
    Bytes p;
    p.reserve(n + 8);
    size_t len = n + 8;
    p.push_back(type);
    p.push_back(last ? 0x01 : 0x00);
    p.push_back((uint8_t)(len >> 8));
    p.push_back((uint8_t)(len & 0xFF));
    p.push_back((uint8_t)(spid >> 8));
    p.push_back((uint8_t)(spid & 0xFF));
    // The id is a uint8_t, so after packet 255 it wraps to 0.
    p.push_back(id++);
    p.push_back(0);
    p.insert(p.end(), payload.begin() + pos, payload.begin() + pos + n);
    out.push_back(std::move(p));
    pos += n;
  } while (pos < payload.size());
  return out;
}

// The message types a client sends; anything else is not TDS, and the
// connection closes before waiting for a body.
static bool clientMessageType(uint8_t type) {
  switch (type) {
    case SqlBatch:
    case OldLogin:
    case Rpc:
    case Attention:
    case TransactionManager:
    case Login7:
    case PreLogin:
    case BulkLoad:
    case Sspi:
      return true;
    default:
      return false;
  }
}

bool readMessage(ByteStream &in, uint8_t &type, Bytes &payload, size_t limit, uint8_t &status) {
  payload.clear();
  status = 0;
  bool first = true;
  while (true) {
    uint8_t h[8];
    if (!in.read(h, 8)) return false;
    // Big-endian, and it includes the 8 header bytes.
    size_t len = (size_t)(h[2] << 8 | h[3]);
    if (len < 8) return false;
    if (!clientMessageType(h[0])) return false;
    if (first)
      type = h[0];
    else if (h[0] != type)
      return false;
    first = false;
    // The limit is checked before the resize, so an oversized message is refused without growing
    // the buffer.
    if (payload.size() + (len - 8) > limit) return false;
    size_t at = payload.size();
    payload.resize(at + len - 8);
    if (len > 8 && !in.read(payload.data() + at, len - 8)) return false;
    status |= h[1];
    if (h[1] & statusBit::EndOfMessage) return true;
  }
}

bool writeMessage(ByteStream &out, uint8_t type, const Bytes &payload, size_t packetSize, uint16_t spid) {
  return MessageStream(out, type, packetSize, spid).finish(payload);
}

void MessageStream::appendPacket(Bytes &to, const uint8_t *p, size_t n, bool last) {
  size_t len = n + 8;
  const uint8_t header[8] = {type_,
                             (uint8_t)(last ? 0x01 : 0x00),
                             (uint8_t)(len >> 8),
                             (uint8_t)(len & 0xFF),
                             (uint8_t)(spid_ >> 8),
                             (uint8_t)(spid_ & 0xFF),
                             nextId_++,
                             0};
  to.insert(to.end(), header, header + 8);
  to.insert(to.end(), p, p + n);
}

bool MessageStream::sendFull(Bytes &pending) {
  if (pending.size() <= chunk_) return true;
  // Subtracting 1 always leaves at least one byte for finish: with chunk 4088 and 8176 bytes
  // pending, one packet goes and 4088 bytes stay.
  size_t packets = (pending.size() - 1) / chunk_;
  Bytes wire;
  wire.reserve(packets * (chunk_ + 8));
  for (size_t i = 0; i < packets; i++) appendPacket(wire, pending.data() + i * chunk_, chunk_, false);
  pending.erase(pending.begin(), pending.begin() + (long)(packets * chunk_));
  return out_.write(wire.data(), wire.size());
}

bool MessageStream::finish(const Bytes &rest) {
  Bytes wire;
  wire.reserve(rest.size() + (rest.size() / chunk_ + 1) * 8);
  size_t pos = 0;
  // An empty `rest` still sends a header-only last packet, which ends the message.
  do {
    size_t n = std::min(chunk_, rest.size() - pos);
    appendPacket(wire, rest.data() + pos, n, pos + n >= rest.size());
    pos += n;
  } while (pos < rest.size());
  return out_.write(wire.data(), wire.size());
}

}  // namespace standin::tds
