#include "protocol/tds.h"

#include <iconv.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "sql/temporal.h"

namespace standin::tds {

namespace {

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

void skipAllHeaders(Reader &r) {
  uint32_t total = r.u32();
  if (total < 4) throw ProtocolError{"bad ALL_HEADERS length"};
  r.take(total - 4);
}

std::string fromCodePage(const uint8_t *p, size_t n, const uint8_t *collation) {
  int lcid = collation ? (collation[0] | (collation[1] << 8) | ((collation[2] & 0x0F) << 16)) : 0;
  const char *cs = lcid == 0x804 ? "CP936" : "CP1252";
  iconv_t cd = iconv_open("UTF-8", cs);
  if (cd == (iconv_t)-1) return std::string((const char *)p, n);
  std::string out(n * 4 + 4, '\0');
  char *in = (char *)p, *o = out.data();
  size_t inLeft = n, outLeft = out.size();
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &o, &outLeft) == (size_t)-1) {
      if (inLeft == 0 || outLeft < 4) break;
      *o++ = '?';
      outLeft--;
      in++;
      inLeft--;
    }
  }
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

std::string hex(const uint8_t *p, size_t n) {
  std::string s = "0x";
  char buf[3];
  for (size_t i = 0; i < n; i++) {
    std::snprintf(buf, sizeof buf, "%02X", p[i]);
    s += buf;
  }
  return s;
}

int64_t readLe(const uint8_t *p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; i++) v |= (uint64_t)p[i] << (8 * i);
  if (n < 8 && (p[n - 1] & 0x80)) v |= ~0ULL << (8 * n);  // sign-extend
  return (int64_t)v;
}

std::string dateText(int32_t days, uint32_t ticks) {
  return dateTimeText(days, ticks);
}

// date, time, datetime2, datetimeoffset: days since 0001-01-01 and a time
// in units of 10^-scale s.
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

}  // namespace

std::string utf16ToUtf8(const uint8_t *p, size_t bytes) {
  std::string out;
  out.reserve(bytes);
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    uint32_t c = p[i] | (p[i + 1] << 8);
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes) {
      uint32_t lo = p[i + 2] | (p[i + 3] << 8);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
        i += 2;
      }
    }
    appendUtf8(out, c);
  }
  return out;
}

std::string utf8ToUtf16(const std::string &s) {
  std::string out;
  out.reserve(s.size() * 2);
  size_t i = 0;
  auto put = [&](uint32_t u) {
    out += (char)(u & 0xFF);
    out += (char)(u >> 8);
  };
  while (i < s.size()) {
    unsigned char c = (unsigned char)s[i];
    uint32_t cp;
    int extra;
    if (c < 0x80) {
      cp = c;
      extra = 0;
    } else if ((c >> 5) == 6) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c >> 4) == 14) {
      cp = c & 0x0F;
      extra = 2;
    } else if ((c >> 3) == 30) {
      cp = c & 0x07;
      extra = 3;
    } else {
      cp = 0xFFFD;
      extra = 0;
    }
    i++;
    for (int k = 0; k < extra && i < s.size(); k++, i++) cp = (cp << 6) | ((unsigned char)s[i] & 0x3F);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else
      put(cp);
  }
  return out;
}

PreloginRequest parsePrelogin(const Bytes &request) {
  constexpr uint8_t kEncryption = 0x01;
  Reader r(request);
  PreloginRequest p;
  while (true) {
    uint8_t token = r.u8();
    if (token == 0xFF) break;
    uint16_t off = (uint16_t)((r.u8() << 8) | r.u8());
    uint16_t len = (uint16_t)((r.u8() << 8) | r.u8());
    if ((size_t)off + len > request.size()) throw ProtocolError{"PRELOGIN option out of range"};
    if (token == kEncryption) {
      if (len < 1) throw ProtocolError{"PRELOGIN ENCRYPTION option is empty"};
      p.hasEncryption = true;
      p.encryption = request[off];
    }
  }
  return p;
}

Bytes preloginReply(uint8_t encryption) {
  // VERSION 16.0.1000.0, then ENCRYPTION
  return {0x00, 0x00, 0x0B, 0x00, 0x06, 0x01, 0x00, 0x11, 0x00,
          0x01, 0xFF, 0x10, 0x00, 0x03, 0xE8, 0x00, 0x00, encryption};
}

bool atLeast72(uint32_t v) {
  return (v >> 24) >= 0x72;
}

LoginRequest parseLogin7(const Bytes &p) {
  Reader r(p);
  r.need(94);
  LoginRequest l;
  uint32_t length = r.u32();
  if (length < 94 || length > p.size()) throw ProtocolError{"bad LOGIN7 length"};
  l.tdsVersion = r.u32();
  l.packetSize = r.u32();
  auto field = [&](size_t at, bool password = false) {
    Reader f(p, at);
    uint16_t ib = f.u16(), cch = f.u16();
    if ((size_t)ib + (size_t)cch * 2 > length) throw ProtocolError{"LOGIN7 field out of range"};
    if (cch == 0) return std::string();
    Bytes raw(p.begin() + ib, p.begin() + ib + cch * 2);
    if (password)
      for (auto &b : raw) {
        b ^= 0xA5;
        b = (uint8_t)((b << 4) | (b >> 4));
      }
    return utf16ToUtf8(raw.data(), raw.size());
  };
  l.hostName = field(36);
  l.userName = field(40);
  l.password = field(44, true);
  l.appName = field(48);
  l.serverName = field(52);
  l.database = field(68);
  size_t nul = l.serverName.find('\0');
  if (nul != std::string::npos) l.serverName.resize(nul);
  return l;
}

std::string parseSqlBatch(const Bytes &payload, bool headers) {
  Reader r(payload);
  if (headers) skipAllHeaders(r);
  size_t n = r.left();
  if (n % 2) throw ProtocolError{"odd SQL batch length"};
  return utf16ToUtf8(r.take(n), n);
}

namespace {

// ---- parameter values, by type family ----------------------------------------
// Each reader starts after the type byte. A NULL comes back as Value::null();
// every other value is non-null.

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
  return Value::text(dateText((int32_t)readLe(q, 4), (uint32_t)readLe(q + 4, 4)));
}

// smalldatetime: days since 1900-01-01 and minutes, both unsigned 16 bits.
Value smallDateTime4(const uint8_t *q) {
  return Value::text(dateText((uint16_t)(q[0] | q[1] << 8), (uint32_t)((uint16_t)(q[2] | q[3] << 8)) * 18000));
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
      return Value::text(fromCodePage(d, n, collation));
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

// One parameter's TYPE_INFO and value, read by the family of its type byte.
// Throws ProtocolError for malformed input, Unsupported for a type unknown here.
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

}  // namespace

// One RPC of a request, up to the batch flag that separates it from the
// next (0xFF from TDS 7.2 on, 0x80 before), which is read off; `more` tells
// whether one was found.
static RpcRequest parseOneRpc(Reader &r, bool tds72, bool &more) {
  const uint8_t batchFlag = tds72 ? 0xFF : 0x80;
  more = false;
  RpcRequest req;
  uint16_t nameLen = r.u16();
  if (nameLen == 0xFFFF) {
    req.procId = r.u16();
    static const char *names[] = {"",
                                  "sp_cursor",
                                  "sp_cursoropen",
                                  "sp_cursorprepare",
                                  "sp_cursorexecute",
                                  "sp_cursorprepexec",
                                  "sp_cursorunprepare",
                                  "sp_cursorfetch",
                                  "sp_cursoroption",
                                  "sp_cursorclose",
                                  "sp_executesql",
                                  "sp_prepare",
                                  "sp_execute",
                                  "sp_prepexec",
                                  "sp_prepexecrpc",
                                  "sp_unprepare"};
    req.procName = req.procId < 16 ? names[req.procId] : "";
  } else {
    if (nameLen > 128) throw ProtocolError{"procedure name too long"};
    std::string name = utf16ToUtf8(r.take(nameLen * 2), nameLen * 2);
    for (auto &c : name) c = (char)std::tolower((unsigned char)c);
    req.procName = name;
  }
  r.u16();  // option flags
  while (!r.atEnd()) {
    uint8_t first = r.u8();
    if (first == batchFlag) {
      more = true;
      break;
    }
    uint8_t nameChars = first;
    RpcParam p;
    p.name = utf16ToUtf8(r.take(nameChars * 2), nameChars * 2);
    uint8_t status = r.u8();
    p.output = status & 0x01;
    p.value = readParamValue(r);
    p.isNull = p.value.isNull();
    req.params.push_back(std::move(p));
    if (req.params.size() > 2100) throw ProtocolError{"too many parameters"};
  }
  return req;
}

RpcRequest parseRpc(const Bytes &payload, bool headers) {
  Reader r(payload);
  if (headers) skipAllHeaders(r);
  bool more = false;
  return parseOneRpc(r, headers, more);
}

std::vector<RpcRequest> parseRpcBatch(const Bytes &payload, bool headers) {
  Reader r(payload);
  if (headers) skipAllHeaders(r);
  std::vector<RpcRequest> all;
  bool more = true;
  while (more && !(all.size() > 0 && r.atEnd())) {  // a flag may also end the request
    all.push_back(parseOneRpc(r, headers, more));
    if (all.size() > 10000) throw ProtocolError{"too many RPCs in one request"};
  }
  return all;
}

TmRequest parseTm(const Bytes &payload, bool headers) {
  Reader r(payload);
  if (headers) skipAllHeaders(r);
  TmRequest t;
  t.type = r.u16();
  // names are B_VARCHAR-like but counted in bytes
  auto name = [&] {
    uint8_t n = r.u8();
    return utf16ToUtf8(r.take(n), n);
  };
  if (t.type == txn::Begin) {
    r.u8();  // isolation level
    t.name = name();
  } else if (t.type == txn::Commit || t.type == txn::Rollback) {
    t.name = name();
    if (!r.atEnd()) {
      uint8_t flags = r.u8();
      t.beginNext = flags & 0x01;
      if (t.beginNext && !r.atEnd()) {
        r.u8();
        name();
      }
    }
  } else if (t.type == txn::Save) {
    t.name = name();
  }
  return t;
}

// ---- token writer -------------------------------------------------------------

void TokenWriter::putBVarchar(const std::string &utf8) {
  std::string u = utf8ToUtf16(utf8);
  if (u.size() > 510) u.resize(510);
  put8((uint8_t)(u.size() / 2));
  b_.insert(b_.end(), u.begin(), u.end());
}

void TokenWriter::putUsVarchar(const std::string &utf8) {
  std::string u = utf8ToUtf16(utf8);
  if (u.size() > 65534) u.resize(65534);
  put16((uint16_t)(u.size() / 2));
  b_.insert(b_.end(), u.begin(), u.end());
}

void putCollation(std::vector<uint8_t> &b, bool cs) {
  uint8_t c[5] = {0x04, 0x08, (uint8_t)(cs ? 0xC0 : 0xD0), 0x00, 0x00};
  b.insert(b.end(), c, c + 5);
}

// UTF-8 to code page 936 (GBK); characters it lacks become '?'.
std::string toCodePage936(const std::string &utf8) {
  bool ascii = true;
  for (unsigned char c : utf8)
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) return utf8;
  struct Converter {  // one per session thread, closed when it ends
    iconv_t cd = iconv_open("CP936", "UTF-8");
    ~Converter() {
      if (cd != (iconv_t)-1) iconv_close(cd);
    }
  };
  thread_local Converter conv;
  iconv_t cd = conv.cd;
  if (cd == (iconv_t)-1) return utf8;
  std::string out(utf8.size() * 2 + 4, '\0');
  char *in = (char *)utf8.data(), *o = out.data();
  size_t inLeft = utf8.size(), outLeft = out.size();
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &o, &outLeft) == (size_t)-1) {
      if (outLeft < 1) break;
      *o++ = '?';
      outLeft--;
      // skip the whole UTF-8 sequence of the character that failed
      unsigned char c = (unsigned char)*in;
      size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      n = std::min(n, inLeft);
      in += n;
      inLeft -= n;
    }
  }
  out.resize(out.size() - outLeft);
  return out;
}

// How a type goes on the wire. char/varchar travel as CHAR/VARCHAR bytes of
// the collation's code page, lengths in bytes; (max) is a PLP stream from
// TDS 7.2 on and TEXT/NTEXT before it, as SQL Server sends them.
enum class Wire { Fixed, Short, Plp, Legacy };

static int decimalBytes(int precision) {
  return precision <= 9 ? 5 : precision <= 19 ? 9 : precision <= 28 ? 13 : 17;
}

void TokenWriter::putTypeInfo(const TypeSpec &t, bool column) {
  switch (t.base) {
    case TypeSpec::TinyInt:
    case TypeSpec::SmallInt:
    case TypeSpec::Int:
    case TypeSpec::BigInt:
      put8(types::IntN);
      put8(t.base == TypeSpec::TinyInt ? 1 : t.base == TypeSpec::SmallInt ? 2 : t.base == TypeSpec::Int ? 4 : 8);
      return;
    case TypeSpec::Bit:
      put8(types::BitN);
      put8(1);
      return;
    case TypeSpec::Float:
      put8(types::FltN);
      put8(8);
      return;
    case TypeSpec::Money:
      put8(types::MoneyN);
      put8(8);
      return;
    case TypeSpec::Decimal:
      put8(types::DecimalN);
      put8((uint8_t)decimalBytes(t.precision));
      put8((uint8_t)t.precision);
      put8((uint8_t)t.scale);
      return;
    case TypeSpec::DateTime:
      put8(types::DateTimeN);
      put8(8);
      return;
    case TypeSpec::Real:
      put8(types::FltN);
      put8(4);
      return;
    case TypeSpec::SmallMoney:
      put8(types::MoneyN);
      put8(4);
      return;
    case TypeSpec::SmallDateTime:
      put8(types::DateTimeN);
      put8(4);
      return;
    case TypeSpec::Date:
      put8(types::Date);
      return;
    case TypeSpec::Time:
    case TypeSpec::DateTime2:
    case TypeSpec::DateTimeOffset:
      put8(t.base == TypeSpec::Time        ? types::Time
           : t.base == TypeSpec::DateTime2 ? types::DateTime2
                                           : types::DateTimeOffset);
      put8((uint8_t)t.scale);
      return;
    case TypeSpec::UniqueIdentifier:
      put8(types::Guid);
      put8(16);
      return;
    default:
      break;
  }
  bool national = t.isNational();
  int limit = national ? 4000 : 8000;
  bool max = t.length < 0 || t.length > limit;
  if (t.base == TypeSpec::Text || t.base == TypeSpec::NText) {
    // text and ntext keep their own types, with the largest size they hold
    put8(national ? types::NText : types::Text);
    put32(national ? 0x7FFFFFFE : 0x7FFFFFFF);
    putCollation(b_, caseSensitive_);
    if (column) tds72_ ? put8(0) : put16(0);  // the column's table name: none
    return;
  }
  if (max && !tds72_) {
    put8(national ? types::NText : types::Text);
    put32(0x7FFFFFFF);
    putCollation(b_, caseSensitive_);
    if (column) put16(0);  // a column's table name: none
    return;
  }
  put8(national ? (t.isFixedText() && !max ? types::NChar : types::NVarChar)
                : (t.isFixedText() && !max ? types::BigChar : types::BigVarChar));
  put16(max ? 0xFFFF : (uint16_t)(t.length * (national ? 2 : 1)));
  putCollation(b_, caseSensitive_);
}

void TokenWriter::putValue(const TypeSpec &t, const Value &v) {
  switch (t.base) {
    case TypeSpec::Int:
    case TypeSpec::SmallInt:
    case TypeSpec::TinyInt:
    case TypeSpec::BigInt:
    case TypeSpec::Bit: {
      int n = t.base == TypeSpec::Int ? 4 : t.base == TypeSpec::SmallInt ? 2 : t.base == TypeSpec::BigInt ? 8 : 1;
      if (v.isNull()) {
        put8(0);
        return;
      }
      int64_t x = v.kind == Value::Int ? v.i : v.kind == Value::Real ? (int64_t)v.r : (int64_t)(v.d / pow10i(v.scale));
      put8((uint8_t)n);
      for (int k = 0; k < n; k++) put8((uint8_t)((uint64_t)x >> (8 * k)));
      return;
    }
    case TypeSpec::Float: {
      if (v.isNull()) {
        put8(0);
        return;
      }
      double d = v.kind == Value::Int ? (double)v.i : v.kind == Value::Decimal ? decimalToDouble(v) : v.r;
      uint64_t bits;
      std::memcpy(&bits, &d, 8);
      put8(8);
      put64(bits);
      return;
    }
    case TypeSpec::Decimal:
    case TypeSpec::Money: {
      if (v.isNull()) {
        put8(0);
        return;
      }
      Value d = toDecimal(v);
      __int128 x;
      if (!rescale(d.d, d.scale, t.scale, x)) x = 0;
      if (t.base == TypeSpec::Money) {
        int64_t m = (int64_t)x;
        put8(8);
        put32((uint32_t)((uint64_t)m >> 32));
        put32((uint32_t)((uint64_t)m & 0xFFFFFFFF));
        return;
      }
      int n = decimalBytes(t.precision);
      unsigned __int128 mag = x < 0 ? (unsigned __int128)(-x) : (unsigned __int128)x;
      put8((uint8_t)n);
      put8(x < 0 ? 0 : 1);
      for (int k = 0; k < n - 1; k++) put8((uint8_t)(mag >> (8 * k)));
      return;
    }
    case TypeSpec::DateTime: {
      int32_t days;
      uint32_t ticks;
      if (v.isNull() || !parseDateTime(valueToText(v), days, ticks)) {
        put8(0);
        return;
      }
      put8(8);
      put32((uint32_t)days);
      put32(ticks);
      return;
    }
    case TypeSpec::Real:
    case TypeSpec::SmallMoney:
    case TypeSpec::SmallDateTime:
    case TypeSpec::Date:
    case TypeSpec::Time:
    case TypeSpec::DateTime2:
    case TypeSpec::DateTimeOffset:
    case TypeSpec::UniqueIdentifier:
      putNewerValue(t, v);
      return;
    default:
      break;
  }
  bool national = t.isNational();
  int limit = national ? 4000 : 8000;
  bool max = t.length < 0 || t.length > limit;
  std::string data;
  if (!v.isNull()) data = national ? utf8ToUtf16(valueToText(v)) : toCodePage936(valueToText(v));
  if (t.base == TypeSpec::Text || t.base == TypeSpec::NText) max = true;
  if (max && (!tds72_ || t.base == TypeSpec::Text || t.base == TypeSpec::NText)) {
    if (v.isNull()) {
      put8(0);
      return;
    }
    put8(16);
    for (int k = 0; k < 16; k++) put8(0xFF);  // text pointer
    for (int k = 0; k < 8; k++) put8(0);      // timestamp
    put32((uint32_t)data.size());
    b_.insert(b_.end(), data.begin(), data.end());
    return;
  }
  if (max) {
    if (v.isNull()) {
      put64(~0ULL);
      return;
    }
    put64(data.size());
    if (!data.empty()) {
      put32((uint32_t)data.size());
      b_.insert(b_.end(), data.begin(), data.end());
    }
    put32(0);
    return;
  }
  if (v.isNull()) {
    put16(0xFFFF);
    return;
  }
  put16((uint16_t)data.size());
  b_.insert(b_.end(), data.begin(), data.end());
}

// COLMETADATA flags: fNullable 0x01, usUpdateable "unknown" 0x08,
// fIdentity 0x10, fComputed 0x20.
static uint16_t columnFlags(const ResultColumn &c) {
  return (uint16_t)(0x0008 | (c.nullable ? 0x0001 : 0) | (c.identity ? 0x0010 : 0) | (c.computed ? 0x0020 : 0));
}

// Values of real, smallmoney, smalldatetime, date, time, datetime2,
// datetimeoffset and uniqueidentifier: a length byte (0 for NULL), then the
// value as MS-TDS lays it out.
void TokenWriter::putNewerValue(const TypeSpec &t, const Value &v) {
  if (v.isNull()) {
    put8(0);
    return;
  }
  switch (t.base) {
    case TypeSpec::Real: {
      float f = (float)(v.kind == Value::Int ? (double)v.i : v.kind == Value::Decimal ? decimalToDouble(v) : v.r);
      uint32_t bits;
      std::memcpy(&bits, &f, 4);
      put8(4);
      put32(bits);
      return;
    }
    case TypeSpec::SmallMoney: {
      Value d = toDecimal(v);
      __int128 x;
      if (!rescale(d.d, d.scale, 4, x)) x = 0;
      put8(4);
      put32((uint32_t)(int32_t)x);
      return;
    }
    case TypeSpec::UniqueIdentifier: {
      std::string g = valueToText(v);
      uint8_t raw[16] = {0};
      for (int i = 0, k = 0; i < 36 && k < 16 && (size_t)i + 1 < g.size(); i++) {
        if (g[i] == '-') continue;
        raw[k++] = (uint8_t)std::stoi(g.substr(i, 2), nullptr, 16);
        i++;
      }
      static const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
      put8(16);
      for (int k = 0; k < 16; k++) put8(raw[order[k]]);
      return;
    }
    default:
      break;
  }
  Temporal x;
  if (!parseTemporal(valueToText(v), x)) {
    put8(0);
    return;
  }
  if (t.base == TypeSpec::SmallDateTime) {
    put8(4);
    put16((uint16_t)(x.days - kDaysTo1900));
    put16((uint16_t)(x.units / 600000000LL));
    return;
  }
  if (t.base == TypeSpec::DateTimeOffset) {  // sent in UTC, with the offset
    x.units -= (int64_t)x.offset * 600000000LL;
    if (x.units < 0) x.units += kUnitsPerDay, x.days--;
    if (x.units >= kUnitsPerDay) x.units -= kUnitsPerDay, x.days++;
  }
  int timeBytes = t.scale <= 2 ? 3 : t.scale <= 4 ? 4 : 5;
  bool hasTime = t.base != TypeSpec::Date, hasDate = t.base != TypeSpec::Time;
  put8((uint8_t)((hasTime ? timeBytes : 0) + (hasDate ? 3 : 0) + (t.base == TypeSpec::DateTimeOffset ? 2 : 0)));
  if (hasTime) {
    uint64_t units = (uint64_t)x.units;
    for (int k = t.scale; k < 7; k++) units /= 10;
    for (int k = 0; k < timeBytes; k++) put8((uint8_t)(units >> (8 * k)));
  }
  if (hasDate)
    for (int k = 0; k < 3; k++) put8((uint8_t)((uint64_t)x.days >> (8 * k)));
  if (t.base == TypeSpec::DateTimeOffset) put16((uint16_t)(int16_t)x.offset);
}

void TokenWriter::rows(const std::vector<ResultColumn> &cols, const std::vector<Row> &rows) {
  lastWasDone_ = false;
  put8(token::ColMetadata);
  put16((uint16_t)cols.size());
  for (size_t i = 0; i < cols.size(); i++) {
    if (tds72_)
      put32(0);
    else
      put16(0);
    put16(columnFlags(cols[i]));
    putTypeInfo(cols[i].type);
    putBVarchar(cols[i].name);
  }
  for (auto &row : rows) {
    put8(token::Row);
    for (size_t i = 0; i < cols.size(); i++) putValue(cols[i].type, row[i]);
  }
}

void TokenWriter::returnValue(uint16_t ordinal, const std::string &name, const TypeSpec &t, const Value &v) {
  lastWasDone_ = false;
  put8(token::ReturnValue);
  put16(ordinal);
  putBVarchar(name);
  put8(0x01);  // status: an output parameter
  if (tds72_)
    put32(0);
  else
    put16(0);
  put16(0x0009);  // flags: nullable, updatable unknown
  putTypeInfo(t, false);
  putValue(t, v);
}

void TokenWriter::doneToken(uint8_t token, uint16_t status, uint16_t command, uint64_t rows) {
  put8(token);
  dones_.push_back(b_.size());
  put16(status);
  put16(command);
  if (tds72_)
    put64(rows);
  else
    put32((uint32_t)rows);
  lastWasDone_ = true;
}

void TokenWriter::done(bool count, bool error, uint16_t command, uint64_t rows) {
  uint16_t status = (count ? done::Count : 0) | (error ? done::Error : 0);
  doneToken(inProc_ ? token::DoneInProc : token::Done, status, command, count ? rows : 0);
}

void TokenWriter::plainDone(uint16_t status) {
  doneToken(token::Done, status, 0, 0);
}

void TokenWriter::message(const SqlError &e, bool isError) {
  lastWasDone_ = false;
  put8(isError ? token::Error : token::Info);
  size_t lenAt = b_.size();
  put16(0);
  put32((uint32_t)e.number);
  put8((uint8_t)e.state);
  put8((uint8_t)e.severity);
  putUsVarchar(e.message);
  putBVarchar(server_);
  putBVarchar("");
  if (tds72_)
    put32((uint32_t)e.line);
  else
    put16((uint16_t)e.line);
  uint16_t len = (uint16_t)(b_.size() - lenAt - 2);
  b_[lenAt] = len & 0xFF;
  b_[lenAt + 1] = len >> 8;
}

void TokenWriter::envChange(uint8_t type, const std::string &newValue, const std::string &oldValue) {
  lastWasDone_ = false;
  put8(token::EnvChange);
  size_t lenAt = b_.size();
  put16(0);
  put8(type);
  putBVarchar(newValue);
  putBVarchar(oldValue);
  uint16_t len = (uint16_t)(b_.size() - lenAt - 2);
  b_[lenAt] = len & 0xFF;
  b_[lenAt + 1] = len >> 8;
}

void TokenWriter::collation() {
  put8(token::EnvChange);
  put16(8);
  put8(env::Collation);
  put8(5);
  putCollation(b_, caseSensitive_);
  put8(0);
}

void TokenWriter::databaseChanged(const std::string &from, const std::string &to) {
  envChange(env::Database, to, from);
}

void TokenWriter::transactionChanged(int type, uint64_t oldId, uint64_t newId) {
  lastWasDone_ = false;
  put8(token::EnvChange);
  put16(11);
  put8((uint8_t)type);
  if (type == env::BeginTransaction) {
    put8(8);
    put64(newId);
    put8(0);
  } else {
    put8(0);
    put8(8);
    put64(oldId);
  }
}

void TokenWriter::loginAck(uint32_t v) {
  put8(token::LoginAck);
  size_t lenAt = b_.size();
  put16(0);
  put8(1);
  put8(v >> 24);
  put8((v >> 16) & 0xFF);
  put8((v >> 8) & 0xFF);
  put8(v & 0xFF);
  putBVarchar("Microsoft SQL Server");
  put8(0x10);
  put8(0x00);
  put8(0x03);
  put8(0xE8);
  uint16_t len = (uint16_t)(b_.size() - lenAt - 2);
  b_[lenAt] = len & 0xFF;
  b_[lenAt + 1] = len >> 8;
}

void TokenWriter::returnStatus(int32_t status) {
  lastWasDone_ = false;
  put8(token::ReturnStatus);
  put32((uint32_t)status);
}

const Bytes &TokenWriter::finish(bool procedure) {
  if (procedure) {
    for (size_t at : dones_) b_[at] |= done::More;
    doneToken(token::DoneProc, 0, 0xE0, 0);  // 0xE0: the command of an RPC
  } else if (!lastWasDone_) {
    doneToken(token::Done, 0, 0, 0);
  }
  for (size_t i = 0; i < dones_.size(); i++) {
    if (i + 1 < dones_.size())
      b_[dones_[i]] |= done::More;
    else
      b_[dones_[i]] &= (uint8_t)~done::More;
  }
  return b_;
}

std::vector<Bytes> packetize(uint8_t type, const Bytes &payload, size_t packetSize, uint16_t spid) {
  std::vector<Bytes> out;
  size_t chunk = packetSize > 8 ? packetSize - 8 : 4088;
  size_t pos = 0;
  uint8_t id = 1;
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
    p.push_back(id++);
    p.push_back(0);
    p.insert(p.end(), payload.begin() + pos, payload.begin() + pos + n);
    out.push_back(std::move(p));
    pos += n;
  } while (pos < payload.size());
  return out;
}

}  // namespace standin::tds
