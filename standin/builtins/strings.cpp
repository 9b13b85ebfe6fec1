// Text functions: padding to a char length, LEN, DATALENGTH, CHAR and RIGHT.
#include <string>

#include "builtins/internal.h"
#include "sql/typerules.h"

namespace standin::builtins {

void fnPad(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
  Value v = fromSqlite(argv[0]);
  if (v.isNull()) {
    sqlite3_result_null(ctx);
    return;
  }
  std::string s = valueToText(v);
  int n = sqlite3_value_int(argv[1]);
  // char(n) counts bytes of code page 936, nchar(n) characters
  bool bytes = argc > 2 && sqlite3_value_int(argv[2]) != 0;
  size_t len = bytes ? gbkLength(s) : utf8Length(s);
  if ((int)len < n) s.append(n - len, ' ');
  result(ctx, Value::text(s));
}

void fnLen(sqlite3_context *ctx, int, sqlite3_value **argv) {
  Value v = fromSqlite(argv[0]);
  if (v.isNull()) {
    sqlite3_result_null(ctx);
    return;
  }
  std::string s = valueToText(v);
  size_t e = s.find_last_not_of(' ');
  s = e == std::string::npos ? "" : s.substr(0, e + 1);
  sqlite3_result_int64(ctx, (int64_t)utf8Length(s));
}

// Bytes a value of a fixed-size type other than the integers and decimals
// takes; 0 for other types.
static int64_t fixedLength(const TypeSpec &t) {
  int timeBytes = t.scale <= 2 ? 3 : t.scale <= 4 ? 4 : 5;
  switch (t.base) {
    case TypeSpec::Real:
    case TypeSpec::SmallMoney:
    case TypeSpec::SmallDateTime:
      return 4;
    case TypeSpec::DateTime:
      return 8;
    case TypeSpec::Date:
      return 3;
    case TypeSpec::Time:
      return timeBytes;
    case TypeSpec::DateTime2:
      return timeBytes + 3;
    case TypeSpec::DateTimeOffset:
      return timeBytes + 5;
    case TypeSpec::UniqueIdentifier:
      return 16;
    default:
      return 0;
  }
}

// Bytes of a value of a type: nvarchar two per UTF-16 unit, varchar and
// char the bytes of code page 936, numbers their storage size.
static int64_t dataLength(const Value &v, const TypeSpec *t) {
  if (v.kind == Value::Text) {
    if (t && t->isNational()) {
      int64_t units = 0;
      for (unsigned char c : v.s) units += (c & 0xC0) != 0x80 ? (c >= 0xF0 ? 2 : 1) : 0;
      return 2 * units;
    }
    if (t && (t->base == TypeSpec::DateTime || t->isTemporal() || t->base == TypeSpec::UniqueIdentifier))
      return fixedLength(*t);
    return (int64_t)gbkLength(v.s);
  }
  if (t && fixedLength(*t) > 0) return fixedLength(*t);
  if (t) switch (t->base) {
      case TypeSpec::BigInt:
      case TypeSpec::Money:
      case TypeSpec::Float:
      case TypeSpec::DateTime:
        return 8;
      case TypeSpec::Int:
        return 4;
      case TypeSpec::SmallInt:
        return 2;
      case TypeSpec::TinyInt:
      case TypeSpec::Bit:
        return 1;
      case TypeSpec::Decimal:
        return t->precision <= 9 ? 5 : t->precision <= 19 ? 9 : t->precision <= 28 ? 13 : 17;
      default:
        break;
    }
  switch (v.kind) {
    case Value::Int:
      return (v.i >= INT32_MIN && v.i <= INT32_MAX) ? 4 : 8;
    case Value::Real:
      return 8;
    case Value::Decimal:
      return fitsDigits(v.d, 9) ? 5 : fitsDigits(v.d, 19) ? 9 : fitsDigits(v.d, 28) ? 13 : 17;
    default:
      return 0;
  }
}

// tsql_datalength(value, type name or NULL): DATALENGTH; an untyped text
// counts as varchar.
void fnDataLength(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
  Value v = fromSqlite(argv[0]);
  if (v.isNull()) {
    sqlite3_result_null(ctx);
    return;
  }
  TypeSpec t;
  const unsigned char *name = argc > 1 ? sqlite3_value_text(argv[1]) : nullptr;
  bool typed = name && parseTypeSpec((const char *)name, t);
  sqlite3_result_int64(ctx, dataLength(v, typed ? &t : nullptr));
}

// CHAR(n): the single-byte character of code page 936 with code n: ASCII
// below 128, the euro sign at 128; a lead byte (129-254), 255 and anything
// outside 0-255 give NULL.
void fnChar(sqlite3_context *ctx, int, sqlite3_value **argv) {
  Value v = fromSqlite(argv[0]);
  if (v.isNull()) {
    sqlite3_result_null(ctx);
    return;
  }
  Value n;
  try {
    n = convertTo(v, TypeSpec{TypeSpec::Int});
  } catch (const SqlException &e) {
    fail(ctx, e.error.number, e.error.message);
    return;
  }
  if (n.i < 0 || n.i > 128) {
    sqlite3_result_null(ctx);
    return;
  }
  result(ctx, Value::text(n.i == 128 ? std::string("\u20ac") : std::string(1, (char)n.i)));
}

void fnRight(sqlite3_context *ctx, int, sqlite3_value **argv) {
  Value v = fromSqlite(argv[0]);
  if (v.isNull() || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  std::u32string u = decodeUtf8(valueToText(v));
  int64_t n = sqlite3_value_int64(argv[1]);
  if (n < 0) {
    fail(ctx, 536, "Invalid length parameter passed to the right function.");
    return;
  }
  if ((size_t)n < u.size()) u = u.substr(u.size() - n);
  std::string out;
  for (char32_t c : u) appendUtf8(out, c);
  result(ctx, Value::text(out));
}

}  // namespace standin::builtins
