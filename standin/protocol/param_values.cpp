#include "protocol/param_values.h"

#include <cstdio>
#include <cstring>

#include "sql/temporal.h"

namespace standin::tds {

namespace {

// A little-endian signed integer of n bytes.
int64_t readLe(const uint8_t *p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; i++) v |= (uint64_t)p[i] << (8 * i);
  if (n < 8 && (p[n - 1] & 0x80)) v |= ~0ULL << (8 * n);  // sign-extend
  return (int64_t)v;
}

// Binary data as '0x' and two hexadecimal digits a byte.
std::string hex(const uint8_t *p, size_t n) {
  std::string s = "0x";
  char buf[3];
  for (size_t i = 0; i < n; i++) {
    std::snprintf(buf, sizeof buf, "%02X", p[i]);
    s += buf;
  }
  return s;
}

// A uniqueidentifier's 16 bytes (the first three groups little-endian) as
// 'XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX'.
std::string guidText(const uint8_t *q) {
  static const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  std::string out;
  char buf[4];
  for (int k = 0; k < 16; k++) {
    if (k == 4 || k == 6 || k == 8 || k == 10) out += '-';
    std::snprintf(buf, sizeof buf, "%02X", q[order[k]]);
    out += buf;
  }
  return out;
}

// The locale of a collation's five bytes (0 for none): its low 20 bits.
int collationLcid(const uint8_t *collation) {
  return collation ? (collation[0] | (collation[1] << 8) | ((collation[2] & 0x0F) << 16)) : 0;
}

// real and float, as the machine lays them out (little-endian IEEE 754).
float float4(const uint8_t *q) {
  float f;
  std::memcpy(&f, q, 4);
  return f;
}

double float8(const uint8_t *q) {
  double d;
  std::memcpy(&d, q, 8);
  return d;
}

// money: the high 32 bits first, then the low, in units of 1/10000.
Value money8(const uint8_t *q) {
  int64_t v = (int64_t)(((uint64_t)(uint32_t)readLe(q, 4) << 32) | (uint32_t)readLe(q + 4, 4));
  return Value::decimal(v, 4);
}

// datetime: days since 1900-01-01 and ticks of 1/300 s.
Value dateTime8(const uint8_t *q) {
  return Value::text(dateTimeText((int32_t)readLe(q, 4), (uint32_t)readLe(q + 4, 4)));
}

// smalldatetime: days since 1900-01-01 and minutes, both unsigned 16 bits.
Value smallDateTime4(const uint8_t *q) {
  return Value::text(dateTimeText((uint16_t)(q[0] | q[1] << 8), (uint32_t)((uint16_t)(q[2] | q[3] << 8)) * 18000));
}

// The fixed-length types: no length byte, never NULL.
Value readFixed(Reader &r, uint8_t type) {
  switch (type) {
    case types::Int1:
      return Value::integer(*r.take(1));
    case types::Bit:
      return Value::integer(*r.take(1) ? 1 : 0);
    case types::Int2:
      return Value::integer(readLe(r.take(2), 2));
    case types::Int4:
      return Value::integer(readLe(r.take(4), 4));
    case types::Int8:
      return Value::integer(readLe(r.take(8), 8));
    case types::Flt4:
      return Value::real(float4(r.take(4)));
    case types::Flt8:
      return Value::real(float8(r.take(8)));
    case types::Money:
      return money8(r.take(8));
    case types::Money4:
      return Value::decimal(readLe(r.take(4), 4), 4);
    case types::DateTime:
      return dateTime8(r.take(8));
    default:  // types::DateTim4
      return smallDateTime4(r.take(4));
  }
}

// INTN, BITN, FLTN, MONEYN, DATETIMN and GUID: a maximum length, then the
// value's length (0 for NULL), which must be one the type has.
Value readNullableFixed(Reader &r, uint8_t type) {
  r.u8();  // max length
  uint8_t len = r.u8();
  if (len == 0) return Value::null();
  const uint8_t *q = r.take(len);
  switch (type) {
    case types::IntN:
      if (len != 1 && len != 2 && len != 4 && len != 8) throw ProtocolError{"bad INTN length"};
      return Value::integer(len == 1 ? q[0] : readLe(q, len));
    case types::BitN:
      return Value::integer(q[0] ? 1 : 0);
    case types::FltN:
      if (len == 4) return Value::real(float4(q));
      if (len == 8) return Value::real(float8(q));
      throw ProtocolError{"bad FLTN length"};
    case types::MoneyN:
      if (len == 4) return Value::decimal(readLe(q, 4), 4);
      if (len == 8) return money8(q);
      throw ProtocolError{"bad MONEYN length"};
    case types::DateTimeN:
      if (len == 8) return dateTime8(q);
      if (len == 4) return smallDateTime4(q);
      throw ProtocolError{"bad DATETIMN length"};
    default:  // types::Guid
      if (len != 16) throw ProtocolError{"bad GUID length"};
      return Value::text(guidText(q));
  }
}

// date, time, datetime2, datetimeoffset: a scale (not for date), a length
// (0 for NULL), then the time in units of 10^-scale s, the days since
// 0001-01-01 and the offset in minutes, as the type has them. The value
// becomes the type's text form.
Value readTemporal(Reader &r, uint8_t type) {
  int scale = type == types::Date ? 0 : r.u8();
  if (scale > 7) throw ProtocolError{"bad time scale"};
  uint8_t len = r.u8();
  if (len == 0) return Value::null();
  int timeBytes = type == types::Date ? 0 : scale <= 2 ? 3 : scale <= 4 ? 4 : 5;
  int want = timeBytes + (type == types::Time ? 0 : 3) + (type == types::DateTimeOffset ? 2 : 0);
  if (len != want) throw ProtocolError{"bad date/time length"};
  const uint8_t *q = r.take(len);
  uint64_t units = 0;
  for (int k = 0; k < timeBytes; k++) units |= (uint64_t)q[k] << (8 * k);
  int64_t days = 0;
  if (type != types::Time) days = q[timeBytes] | (q[timeBytes + 1] << 8) | (q[timeBytes + 2] << 16);
  Temporal x;
  x.days = days;
  x.units = (int64_t)units;
  for (int k = scale; k < 7; k++) x.units *= 10;
  TypeSpec as{type == types::Date        ? TypeSpec::Date
              : type == types::Time      ? TypeSpec::Time
              : type == types::DateTime2 ? TypeSpec::DateTime2
                                         : TypeSpec::DateTimeOffset};
  as.scale = scale;
  if (type == types::DateTimeOffset) {  // UTC on the wire: the local time is UTC plus the offset
    x.offset = (int16_t)(q[timeBytes + 3] | q[timeBytes + 4] << 8);
    x.units += (int64_t)x.offset * 600000000LL;
    if (x.units < 0) x.units += kUnitsPerDay, x.days--;
    if (x.units >= kUnitsPerDay) x.units -= kUnitsPerDay, x.days++;
  }
  return Value::text(temporalText(as, x));
}

// decimal and numeric: maximum length, precision, scale, the value's length
// (0 for NULL), a sign byte (0 negative) and the magnitude little-endian.
Value readDecimal(Reader &r) {
  r.u8();
  r.u8();  // precision
  uint8_t scale = r.u8();
  uint8_t len = r.u8();
  if (len == 0) return Value::null();
  if (len > 17 || len < 2 || scale > 38) throw ProtocolError{"bad DECIMAL length"};
  const uint8_t *q = r.take(len);
  unsigned __int128 mag = 0;
  for (int i = len - 1; i >= 1; i--) mag = (mag << 8) | q[i];
  if (mag >= (unsigned __int128)pow10i(38)) throw ProtocolError{"DECIMAL value out of range"};
  __int128 v = q[0] ? (__int128)mag : -(__int128)mag;
  return Value::decimal(v, scale);
}

// Text or bytes as a value: UTF-16 for the national types, hexadecimal text
// for binary, else the code page of the collation given.
Value textOrBytes(uint8_t type, const uint8_t *d, size_t n, const uint8_t *collation) {
  switch (type) {
    case types::NVarChar:
    case types::NChar:
    case types::NText:
      return Value::text(utf16ToUtf8(d, n));
    case types::BigVarBinary:
    case types::BigBinary:
    case types::Image:
      return Value::text(hex(d, n));
    default:
      return Value::text(codePageToUtf8(d, n, collationLcid(collation)));
  }
}

// varchar, char, nvarchar, nchar, varbinary, binary: a maximum length and,
// for text, a collation; then a 16-bit length (0xFFFF for NULL) and the
// bytes, or where the maximum is 0xFFFF a PLP stream: a total length (all
// ones for NULL), then chunks, each with its length, up to an empty one.
Value readVariable(Reader &r, uint8_t type) {
  uint16_t maxLen = r.u16();
  const uint8_t *coll = nullptr;
  if (type != types::BigVarBinary && type != types::BigBinary) coll = r.take(5);
  std::string data;
  bool plp = maxLen == 0xFFFF;
  if (plp) {
    uint64_t total = r.u64();
    if (total == ~0ULL) return Value::null();
    while (true) {
      uint32_t chunk = r.u32();
      if (chunk == 0) break;
      const uint8_t *q = r.take(chunk);
      data.append((const char *)q, chunk);
    }
  } else {
    uint16_t len = r.u16();
    if (len == 0xFFFF) return Value::null();
    const uint8_t *q = r.take(len);
    data.assign((const char *)q, len);
  }
  return textOrBytes(type, (const uint8_t *)data.data(), data.size(), coll);
}

// text, ntext, image: a maximum length, a collation for text, then a 32-bit
// length (all ones for NULL) and the bytes.
Value readLong(Reader &r, uint8_t type) {
  r.u32();
  const uint8_t *coll = nullptr;
  if (type != types::Image) coll = r.take(5);
  uint32_t len = r.u32();
  if (len == 0xFFFFFFFF) return Value::null();
  const uint8_t *q = r.take(len);
  return textOrBytes(type, q, len, coll);
}

// A type this server does not know: an error for the client, the session goes on.
[[noreturn]] void unknownType(uint8_t type) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", type);
  throw Unsupported{8009, std::string("The incoming tabular data stream (TDS) remote procedure call (RPC) protocol "
                                      "stream is incorrect. Data type ") +
                              buf + " is unknown."};
}

}  // namespace

Value readParamValue(Reader &r) {
  uint8_t type = r.u8();
  switch (type) {
    case types::Null:
      return Value::null();
    case types::Int1:
    case types::Bit:
    case types::Int2:
    case types::Int4:
    case types::Int8:
    case types::Flt4:
    case types::Flt8:
    case types::Money:
    case types::Money4:
    case types::DateTime:
    case types::DateTim4:
      return readFixed(r, type);
    case types::IntN:
    case types::BitN:
    case types::FltN:
    case types::MoneyN:
    case types::DateTimeN:
    case types::Guid:
      return readNullableFixed(r, type);
    case types::Date:
    case types::Time:
    case types::DateTime2:
    case types::DateTimeOffset:
      return readTemporal(r, type);
    case types::DecimalN:
    case types::NumericN:
    case types::DecimalLegacy:
    case types::NumericLegacy:
      return readDecimal(r);
    case types::BigVarChar:
    case types::BigChar:
    case types::NVarChar:
    case types::NChar:
    case types::BigVarBinary:
    case types::BigBinary:
      return readVariable(r, type);
    case types::NText:
    case types::Text:
    case types::Image:
      return readLong(r, type);
    default:
      unknownType(type);
  }
}

}  // namespace standin::tds
