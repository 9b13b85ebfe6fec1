// TYPE_INFO and value layouts of the token writer: how each T-SQL type goes
// on the wire in COLMETADATA, ROW and RETURNVALUE.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "protocol/token_writer.h"
#include "sql/temporal.h"

namespace standin::tds {

int integerBytes(TypeSpec::Base b) {
  return b == TypeSpec::Int ? 4 : b == TypeSpec::SmallInt ? 2 : b == TypeSpec::BigInt ? 8 : 1;
}

int decimalBytes(int precision) {
  return precision <= 9 ? 5 : precision <= 19 ? 9 : precision <= 28 ? 13 : 17;
}

bool isAsciiText(const std::string &s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

uint8_t *putDecimalValue(uint8_t *p, int precision, __int128 x) {
  const int n = decimalBytes(precision);
  const unsigned __int128 mag = x < 0 ? (unsigned __int128)(-x) : (unsigned __int128)x;
  *p++ = (uint8_t)n;
  *p++ = x < 0 ? 0 : 1;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &mag, (size_t)n - 1);
    return p + n - 1;
  }
  const uint64_t low = (uint64_t)mag, high = (uint64_t)(mag >> 64);
  for (int k = 0; k < n - 1; k++) *p++ = (uint8_t)((k < 8 ? low : high) >> (8 * (k % 8)));
  return p;
}

namespace {

// date, time, datetime2 and datetimeoffset, which came with TDS 7.3.
bool isDateType(const TypeSpec &t) {
  return t.base == TypeSpec::Date || t.base == TypeSpec::Time || t.base == TypeSpec::DateTime2 ||
         t.base == TypeSpec::DateTimeOffset;
}

// The longest literal of such a type, in characters: 'yyyy-mm-dd',
// 'hh:mm:ss' and a fraction of the type's digits, both with a blank between,
// and ' +hh:mm' after them.
int dateLiteralLength(const TypeSpec &t) {
  int time = 8 + (t.scale > 0 ? t.scale + 1 : 0);
  switch (t.base) {
    case TypeSpec::Date:
      return 10;
    case TypeSpec::Time:
      return time;
    case TypeSpec::DateTime2:
      return 11 + time;
    default:
      return 11 + time + 7;
  }
}

}  // namespace

// How a type goes on the wire. char/varchar travel as CHAR/VARCHAR bytes of
// the collation's code page, lengths in bytes; (max) is a PLP stream from
// TDS 7.2 on and TEXT/NTEXT before it, as SQL Server sends them. Before TDS
// 7.3 the date and time types go as SQL Server sends them to such a client:
// nvarchar of their literal, as long as the type's longest.
void TokenWriter::putTypeInfo(const TypeSpec &t, bool column) {
  if (!dateTypes_ && isDateType(t)) {
    put8(types::NVarChar);
    put16((uint16_t)(2 * dateLiteralLength(t)));
    putCollation();
    return;
  }
  switch (t.base) {
    case TypeSpec::TinyInt:
    case TypeSpec::SmallInt:
    case TypeSpec::Int:
    case TypeSpec::BigInt:
      put8(types::IntN);
      put8((uint8_t)integerBytes(t.base));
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
    case TypeSpec::SqlVariant:
      put8(types::Variant);
      put32(8009);  // the most a value takes: 8000 bytes of data, its type and properties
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
    putCollation();
    if (column) tds72_ ? put8(0) : put16(0);  // the column's table name: none
    return;
  }
  if (max && !tds72_) {
    put8(national ? types::NText : types::Text);
    put32(0x7FFFFFFF);
    putCollation();
    if (column) put16(0);  // a column's table name: none
    return;
  }
  put8(national ? (t.isFixedText() && !max ? types::NChar : types::NVarChar)
                : (t.isFixedText() && !max ? types::BigChar : types::BigVarChar));
  put16(max ? 0xFFFF : (uint16_t)(t.length * (national ? 2 : 1)));
  putCollation();
}

// A value of a character type as its bytes on the wire: UTF-16 for the
// national types, code page 936 for the others. ASCII text is the same in
// code page 936 and goes as it is; other text is converted into `converted`.
static const std::string &textOnWire(const Value &v, bool national, std::string &converted) {
  if (v.isNull()) return converted;
  if (!national && v.kind == Value::Text && isAsciiText(v.s)) return v.s;
  converted = national ? utf8ToUtf16(valueToText(v)) : toCodePage936(valueToText(v));
  return converted;
}

void TokenWriter::putValue(const TypeSpec &t, const Value &v) {
  if (!dateTypes_ && isDateType(t)) return putDateLiteral(t, v);
  switch (t.base) {
    case TypeSpec::Int:
    case TypeSpec::SmallInt:
    case TypeSpec::TinyInt:
    case TypeSpec::BigInt:
    case TypeSpec::Bit: {
      int n = integerBytes(t.base);
      if (v.isNull()) {
        put8(0);
        return;
      }
      int64_t x = v.kind == Value::Int ? v.i : v.kind == Value::Real ? (int64_t)v.r : (int64_t)(v.d / pow10i(v.scale));
      uint8_t *p = grow((size_t)n + 1);
      p[0] = (uint8_t)n;
      for (int k = 0; k < n; k++) p[1 + k] = (uint8_t)((uint64_t)x >> (8 * k));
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
      Value converted;
      const Value &d = v.kind == Value::Decimal ? v : (converted = toDecimal(v));
      __int128 x = d.d;  // at the column's scale already, the usual case: as rescale() leaves it
      if ((d.scale != t.scale || !fitsDigits(d.d, kMaxDecimalDigits)) && !rescale(d.d, d.scale, t.scale, x)) x = 0;
      if (t.base == TypeSpec::Money) {
        int64_t m = (int64_t)x;
        put8(8);
        put32((uint32_t)((uint64_t)m >> 32));
        put32((uint32_t)((uint64_t)m & 0xFFFFFFFF));
        return;
      }
      putDecimalValue(grow((size_t)decimalBytes(t.precision) + 1), t.precision, x);
      return;
    }
    case TypeSpec::DateTime: {
      int32_t days;
      uint32_t ticks;
      if (v.isNull() || !parseDateTime(v.kind == Value::Text ? v.s : valueToText(v), days, ticks)) {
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
    case TypeSpec::SqlVariant:
      putVariant(v);
      return;
    default:
      break;
  }
  bool national = t.isNational();
  int limit = national ? 4000 : 8000;
  bool max = t.length < 0 || t.length > limit;
  std::string converted;
  const std::string &data = textOnWire(v, national, converted);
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
    putBytes(data.data(), data.size());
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
      putBytes(data.data(), data.size());
    }
    put32(0);
    return;
  }
  if (v.isNull()) {
    put16(0xFFFF);
    return;
  }
  put16((uint16_t)data.size());
  putBytes(data.data(), data.size());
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

// A date or time value for a client before TDS 7.3: its literal as
// nvarchar, FF FF for NULL.
void TokenWriter::putDateLiteral(const TypeSpec &t, const Value &v) {
  Temporal x;
  if (v.isNull() || !parseTemporal(valueToText(v), x)) {
    put16(0xFFFF);
    return;
  }
  std::string text = utf8ToUtf16(temporalText(t, x));
  put16((uint16_t)text.size());
  putBytes(text.data(), text.size());
}

// A sql_variant value: its length (0 for NULL), then the value's own type,
// the bytes of that type's properties, the properties and the data. Text
// goes as nvarchar(128), the type of SERVERPROPERTY's text properties (the
// only sql_variant values here); integers as int, or bigint beyond int.
void TokenWriter::putVariant(const Value &v) {
  if (v.isNull()) {
    put32(0);
    return;
  }
  if (v.kind == Value::Int) {
    bool small = v.i >= INT32_MIN && v.i <= INT32_MAX;
    put32(small ? 6 : 10);
    put8(small ? types::Int4 : types::Int8);
    put8(0);
    if (small)
      put32((uint32_t)(int32_t)v.i);
    else
      put64((uint64_t)v.i);
    return;
  }
  if (v.kind == Value::Real) {
    uint64_t bits;
    std::memcpy(&bits, &v.r, 8);
    put32(10);
    put8(types::Flt8);
    put8(0);
    put64(bits);
    return;
  }
  std::string text = utf8ToUtf16(valueToText(v));
  if (text.size() > 8000) text.resize(8000);
  put32((uint32_t)(2 + 7 + text.size()));
  put8(types::NVarChar);
  put8(7);  // the collation, then the most bytes
  putCollation();
  put16((uint16_t)std::max<size_t>(256, text.size()));
  putBytes(text.data(), text.size());
}

}  // namespace standin::tds
