// A cursor over a received message, for the request readers: every read is
// checked against the bytes at hand and throws ProtocolError past the end,
// so that no length a client sends makes a reader allocate or look beyond
// the message.
#pragma once

#include <cstdint>

#include "protocol/tds.h"

namespace standin::tds {

class Reader {
 public:
  Reader(const Bytes &b, size_t pos = 0) : b_(b), pos_(pos) {}
  void need(size_t n) const {
    if (n > b_.size() || pos_ > b_.size() - n) throw ProtocolError{"message ends early"};
  }
  uint8_t u8() {
    need(1);
    return b_[pos_++];
  }
  uint16_t u16() {
    need(2);
    uint16_t v = b_[pos_] | (b_[pos_ + 1] << 8);
    pos_ += 2;
    return v;
  }
  uint32_t u32() {
    need(4);
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--) v = (v << 8) | b_[pos_ + i];
    pos_ += 4;
    return v;
  }
  uint64_t u64() {
    uint64_t lo = u32();
    uint64_t hi = u32();
    return lo | (hi << 32);
  }
  const uint8_t *take(size_t n) {
    need(n);
    const uint8_t *p = b_.data() + pos_;
    pos_ += n;
    return p;
  }
  size_t pos() const { return pos_; }
  size_t left() const { return b_.size() - pos_; }
  bool atEnd() const { return pos_ >= b_.size(); }

 private:
  const Bytes &b_;
  size_t pos_;
};

// Skips ALL_HEADERS (TDS 7.2 on): a total length that counts itself, then
// headers this server does not need.
inline void skipAllHeaders(Reader &r) {
  uint32_t total = r.u32();
  if (total < 4) throw ProtocolError{"bad ALL_HEADERS length"};
  r.take(total - 4);
}

}  // namespace standin::tds
