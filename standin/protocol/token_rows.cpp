// The rows of a streamed result on the wire. A row whose columns all have
// a bounded layout (integers, bit, float, decimal, datetime, short
// char/varchar) is written in one growth of the stream, each value in
// place; a value that needs more than its plain layout (a conversion, a
// rescale, text outside ASCII or longer than its column) sends the whole
// row through putValue() instead, which writes every case.
#include <bit>

#include "protocol/token_writer.h"

namespace standin::tds {

namespace {

// The most bytes a value of `t` takes in the plain layout, its length
// prefix included; 0 when the type has none here.
size_t plainBound(const TypeSpec &t) {
  switch (t.base) {
    case TypeSpec::TinyInt:
    case TypeSpec::SmallInt:
    case TypeSpec::Int:
    case TypeSpec::BigInt:
    case TypeSpec::Bit:
      return 1 + (size_t)integerBytes(t.base);
    case TypeSpec::Float:
    case TypeSpec::DateTime:
      return 9;
    case TypeSpec::Decimal:
      return 1 + (size_t)decimalBytes(t.precision);
    case TypeSpec::Char:
    case TypeSpec::VarChar:
      return t.length > 0 && t.length <= 8000 ? 2 + (size_t)t.length : 0;
    default:
      return 0;
  }
}

// `n` bytes of `x`, least significant first.
uint8_t *littleEndian(uint8_t *p, uint64_t x, int n) {
  for (int k = 0; k < n; k++) p[k] = (uint8_t)(x >> (8 * k));
  return p + n;
}

// One value in its plain layout at `p`; the end of it, or nullptr when
// the value needs putValue().
uint8_t *plainValue(uint8_t *p, const TypeSpec &t, const Value &v) {
  bool text = t.base == TypeSpec::Char || t.base == TypeSpec::VarChar;
  if (v.isNull()) {
    if (!text) {
      *p = 0;
      return p + 1;
    }
    p[0] = p[1] = 0xFF;
    return p + 2;
  }
  switch (t.base) {
    case TypeSpec::TinyInt:
    case TypeSpec::SmallInt:
    case TypeSpec::Int:
    case TypeSpec::BigInt:
    case TypeSpec::Bit: {
      if (v.kind != Value::Int) return nullptr;
      int n = integerBytes(t.base);
      *p++ = (uint8_t)n;
      return littleEndian(p, (uint64_t)v.i, n);
    }
    case TypeSpec::Float: {
      if (v.kind != Value::Real) return nullptr;
      *p++ = 8;
      return littleEndian(p, std::bit_cast<uint64_t>(v.r), 8);
    }
    case TypeSpec::Decimal:
      if (v.kind != Value::Decimal || v.scale != t.scale || !fitsDigits(v.d, kMaxDecimalDigits)) return nullptr;
      return putDecimalValue(p, t.precision, v.d);
    case TypeSpec::DateTime: {
      int32_t days;
      uint32_t ticks;
      if (v.kind != Value::Text || !parseDateTime(v.s, days, ticks)) return nullptr;
      *p++ = 8;
      p = littleEndian(p, (uint32_t)days, 4);
      return littleEndian(p, ticks, 4);
    }
    default: {  // char, varchar
      if (v.kind != Value::Text || v.s.size() > (size_t)t.length || !isAsciiText(v.s)) return nullptr;
      p = littleEndian(p, v.s.size(), 2);
      std::memcpy(p, v.s.data(), v.s.size());
      return p + v.s.size();
    }
  }
}

}  // namespace

void TokenWriter::beginRows(const std::vector<ResultColumn> &cols) {
  rows(cols, {});
  streamed_ = cols;
  plainRowBound_ = 1;  // the ROW token
  for (const ResultColumn &c : cols) {
    size_t bound = plainBound(c.type);
    if (bound == 0) {
      plainRowBound_ = 0;
      break;
    }
    plainRowBound_ += bound;
  }
}

void TokenWriter::row(const Row &r) {
  if (!plainRow(r)) {
    put8(token::Row);
    for (size_t i = 0; i < streamed_.size(); i++) putValue(streamed_[i].type, r[i]);
  }
  if (send_ && b_.size() >= kSendAt) sendSome();
}

bool TokenWriter::plainRow(const Row &r) {
  if (plainRowBound_ == 0) return false;
  size_t at = b_.size();
  uint8_t *p = grow(plainRowBound_);
  *p++ = token::Row;
  for (size_t i = 0; i < streamed_.size() && p; i++) p = plainValue(p, streamed_[i].type, r[i]);
  b_.resize(p ? (size_t)(p - b_.data()) : at);
  return p != nullptr;
}

}  // namespace standin::tds
