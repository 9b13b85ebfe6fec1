/*
 * Gives SQLite T-SQL's semantics through user functions, aggregates and the TSQL collation, which
 * registerFunctions installs on each connection. Values cross the boundary through fromSqlite,
 * columnValue, bindValue and result, which turn marked text into exact decimals and back, so
 * arithmetic, comparisons and aggregates work on decimals without losing digits. A T-SQL error
 * cannot leave a SQLite callback as an exception, so fail and encodeError pack a SqlError into
 * SQLite's error message and decodeError unpacks it from such a message. Every function reads the
 * server's case sensitivity from its user data, a pointer to a static flag.
 */
#include "storage/functions.h"

#include <sys/time.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <ctime>
#include <vector>

#include "sql/styles.h"
#include "sql/temporal.h"
#include "sql/typerules.h"

namespace standin {

// Whether text has the form a stored date or time takes (defined below).
bool storedDateTime(const std::string &s);

namespace {

// Case folding for the case-insensitive collation and LIKE: uppercase ASCII, Latin-1 letters (not
// the multiplication sign at 0xD7), basic Greek and Cyrillic and full-width Latin map to lowercase
// by adding 32, so 'É' (0xC9) becomes 'é' (0xE9); anything else stays as it is.
char32_t fold(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c >= 0x391 && c <= 0x3A9) return c + 32;    // Greek
  if (c >= 0x410 && c <= 0x42F) return c + 32;    // Cyrillic
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;  // full-width Latin
  return c;
}

int collation(void *arg, int la, const void *a, int lb, const void *b) {
  bool cs = *(bool *)arg;
  if (la > 1 && lb > 1 && *(const char *)a == kDecimalMark && *(const char *)b == kDecimalMark) {
    Value x, y;
    if (decodeDecimal((const char *)a, la, x) && decodeDecimal((const char *)b, lb, y)) {
      int s = std::max(x.scale, y.scale);
      __int128 p, q;
      if (rescale(x.d, x.scale, s, p) && rescale(y.d, y.scale, s, q)) return p < q ? -1 : p > q ? 1 : 0;
    }
  }
  return collateCompare(std::string((const char *)a, la), std::string((const char *)b, lb), cs);
}

// Reports a T-SQL error from inside a SQLite function by packing it through encodeError into the
// error message with which SQLite then fails the statement.
void fail(sqlite3_context *ctx, int number, const std::string &msg, bool abort = false, int severity = 16) {
  SqlError e;
  e.number = number;
  e.severity = severity;
  e.message = msg;
  e.abortsBatch = abort;
  std::string m = encodeError(e);
  sqlite3_result_error(ctx, m.c_str(), (int)m.size());
}

// Decimals leave as marked text so fromSqlite and the collation recognise them again;
// SQLITE_TRANSIENT makes SQLite copy each buffer, which dies with this call's locals.
void result(sqlite3_context *ctx, const Value &v) {
  switch (v.kind) {
    case Value::Null:
      sqlite3_result_null(ctx);
      break;
    case Value::Int:
      sqlite3_result_int64(ctx, v.i);
      break;
    case Value::Real:
      sqlite3_result_double(ctx, v.r);
      break;
    case Value::Text:
      sqlite3_result_text(ctx, v.s.data(), (int)v.s.size(), SQLITE_TRANSIENT);
      break;
    case Value::Decimal: {
      std::string e = encodeDecimal(v);
      sqlite3_result_text(ctx, e.data(), (int)e.size(), SQLITE_TRANSIENT);
      break;
    }
  }
}

bool isCs(sqlite3_context *ctx) {
  return *(bool *)sqlite3_user_data(ctx);
}

// Converts a text operand to the other operand's type, as SQL Server's
// implicit conversion does (int outranks varchar, so '5.0' - 1 is error 245).
bool toNumber(sqlite3_context *ctx, const Value &v, const Value &other, Value &out) {
  // Non-text operands pass through; only a text side takes the other operand's type.
  if (v.kind != Value::Text) {
    out = v;
    return true;
  }
  try {
    if (other.kind == Value::Int) {
      // The other operand's magnitude picks the rules: beside 5000000000 the text must fit bigint,
      // beside 7 it must fit int.
      bool big = other.i < INT32_MIN || other.i > INT32_MAX;
      out = textToInteger(v.s, big ? "bigint" : "int", big ? INT64_MIN : INT32_MIN, big ? INT64_MAX : INT32_MAX);
      return true;
    }
    TypeSpec t;
    if (other.kind == Value::Decimal) {
      t.base = TypeSpec::Decimal;
      t.precision = 38;
      Value d;
      // abortsBatch is set, so this failure ends the whole batch rather than only the statement.
      if (!parseDecimal(v.s, d)) raise(8114, 16, "Error converting data type varchar to numeric.", true);
      out = d;
      return true;
    }
    // Any other partner, a float or another text, makes the text a float.
    t.base = TypeSpec::Float;
    out = convertTo(v, t);
    return true;
  } catch (const SqlException &e) {
    // On failure the error is already set on ctx, so callers must return without setting a result.
    fail(ctx, e.error.number, e.error.message, e.error.abortsBatch);
    return false;
  }
}

double asDouble(const Value &v) {
  return v.kind == Value::Int ? (double)v.i : v.kind == Value::Decimal ? decimalToDouble(v) : v.r;
}

// Two integers compare directly; with no float involved both compare exactly as decimals at the
// larger scale; a float, or a rescale past 38 digits, falls back to doubles.
int compareNumbers(const Value &x, const Value &y) {
  if (x.kind == Value::Int && y.kind == Value::Int) return x.i < y.i ? -1 : x.i > y.i ? 1 : 0;
  if (x.kind != Value::Real && y.kind != Value::Real) {
    Value a = toDecimal(x), b = toDecimal(y);
    int s = std::max(a.scale, b.scale);
    __int128 p, q;
    if (rescale(a.d, a.scale, s, p) && rescale(b.d, b.scale, s, q)) return p < q ? -1 : p > q ? 1 : 0;
  }
  double dx = asDouble(x), dy = asDouble(y);
  return dx < dy ? -1 : dx > dy ? 1 : 0;
}

// tsql_cmp(a, b): -1, 0 or 1, or NULL when either side is NULL. Two texts use the collation;
// otherwise a text side first takes the other's type, so 5 against '5' compares as integers.
void fnCmp(sqlite3_context *ctx, int, sqlite3_value **argv) {
  Value a = fromSqlite(argv[0]), b = fromSqlite(argv[1]);
  if (a.isNull() || b.isNull()) {
    sqlite3_result_null(ctx);
    return;
  }
  if (a.kind == Value::Text && b.kind == Value::Text) {
    int c = collateCompare(a.s, b.s, isCs(ctx));
    sqlite3_result_int(ctx, c < 0 ? -1 : c > 0 ? 1 : 0);
    return;
  }
  Value x, y;
  if (!toNumber(ctx, a, b, x) || !toNumber(ctx, b, a, y)) return;
  sqlite3_result_int(ctx, compareNumbers(x, y));
}

// Exact decimal arithmetic with SQL Server's result scales: + and - keep the
// larger scale, * adds them (giving up digits past 6 when the product needs
// more than 38), / gives max(6, s1 + digits of the divisor + 1), truncated.
bool decimalArith(sqlite3_context *ctx, char o, Value a, Value b, Value &out) {
  // an integer divisor counts with its type's precision: 10 for int, 19 for bigint
  int intDigits = b.kind != Value::Int ? 0 : (b.i >= INT32_MIN && b.i <= INT32_MAX) ? 10 : 19;
  // The integer divisor's size was read above, because toDecimal erases the kind.
  a = toDecimal(a);
  b = toDecimal(b);
  auto overflow = [&] {
    fail(ctx, 8115, "Arithmetic overflow error converting expression to data type numeric.");
    return false;
  };
  switch (o) {
    case '+':
    case '-':
    case '%': {
      // Both operands are aligned to the larger scale: 1.5 + 0.25 is 150 + 25 = 175 at scale 2,
      // that is 1.75; 5.5 % 2.0 is 55 % 20 = 15 at scale 1, that is 1.5.
      int s = std::max(a.scale, b.scale);
      __int128 p, q;
      if (!rescale(a.d, a.scale, s, p) || !rescale(b.d, b.scale, s, q)) return overflow();
      // A zero divisor for % is rejected by fnArith before this is reached.
      __int128 r = o == '+' ? p + q : o == '-' ? p - q : p % q;
      if (!fitsDigits(r, kMaxDecimalDigits)) return overflow();
      out = Value::decimal(r, s);
      return true;
    }
    case '*': {
      // Each round drops one rounded digit from the operand with the larger scale and retries: two
      // scale-20 operands go from scale 40 to 39 to 38 and multiply there if the product fits.
      // Once that operand is at scale 6 or less and the scale sum is within 38, no digit may go
      // and the result is error 8115.
      while (true) {
        __int128 r;
        int s = a.scale + b.scale;
        if (s <= kMaxDecimalDigits && !__builtin_mul_overflow(a.d, b.d, &r) && fitsDigits(r, kMaxDecimalDigits)) {
          out = Value::decimal(r, s);
          return true;
        }
        Value &wider = a.scale >= b.scale ? a : b;
        if (wider.scale <= 6 && s <= kMaxDecimalDigits) return overflow();
        rescale(wider.d, wider.scale, wider.scale - 1, wider.d);
        wider.scale--;
      }
    }
    case '/': {
      int divisorDigits = 1;
      // Counts the digits of the divisor's unscaled value, at least 1; an integer divisor counts
      // as 10 or 19 whatever its value.
      for (__int128 v = b.d < 0 ? -b.d : b.d; v >= 10; v /= 10) divisorDigits++;
      if (intDigits) divisorDigits = intDigits;
      // For 1.00 / 3.0 the divisor 30 has 2 digits, so s = max(6, 2 + 2 + 1) = 6, shift = 6 - 2 +
      // 1 = 5, and 100 * 10^5 / 30 = 333333 at scale 6, 0.333333; integer division truncates
      // toward zero.
      int s = std::max(6, a.scale + divisorDigits + 1);
      if (s > kMaxDecimalDigits) s = kMaxDecimalDigits;
      while (true) {
        // a / b at scale s: a.d * 10^(s - a.scale + b.scale) / b.d
        int shift = s - a.scale + b.scale;
        __int128 num;
        bool ok = shift >= 0 ? rescale(a.d, 0, shift, num) : rescale(a.d, -shift, 0, num);
        if (ok) {
          out = Value::decimal(num / b.d, s);
          return true;
        }
        // When the shifted dividend would pass 38 digits the scale shrinks one step at a time,
        // down to 6, before giving up.
        if (s <= 6) return overflow();
        s--;
      }
    }
  }
  // Any other operator character ends here as an overflow error.
  return overflow();
}

// tsql_add(a, b): T-SQL's +, which joins two texts and adds numbers; a text beside a number is
// converted to that number's type first.
void fnAdd(sqlite3_context *ctx, int, sqlite3_value **argv) {
  Value a = fromSqlite(argv[0]), b = fromSqlite(argv[1]);
  if (a.isNull() || b.isNull()) {
    sqlite3_result_null(ctx);
    return;
  }
  if (a.kind == Value::Text && b.kind == Value::Text) {
    result(ctx, Value::text(a.s + b.s));
    return;
  }
  Value x, y;
  if (!toNumber(ctx, a, b, x) || !toNumber(ctx, b, a, y)) return;
  if (x.kind == Value::Int && y.kind == Value::Int) {
    int64_t r;
    // Overflow is checked against the 64-bit range, so 9223372036854775807 + 1 is error 8115.
    if (__builtin_add_overflow(x.i, y.i, &r)) {
      fail(ctx, 8115, "Arithmetic overflow error converting expression to data type bigint.");
      return;
    }
    result(ctx, Value::integer(r));
  } else if (x.kind != Value::Real && y.kind != Value::Real) {
    Value r;
    if (decimalArith(ctx, '+', x, y, r)) result(ctx, r);
  } else
    result(ctx, Value::real(asDouble(x) + asDouble(y)));
}

// tsql_arith(op, a, b) for -, *, / and %; the operator is op's first character, '-' when op is
// NULL. Operands are converted before the zero test, so a divisor given as the text '0' is also
// error 8134.
void fnArith(sqlite3_context *ctx, int, sqlite3_value **argv) {
  const char *op = (const char *)sqlite3_value_text(argv[0]);
  Value a = fromSqlite(argv[1]), b = fromSqlite(argv[2]);
  if (a.isNull() || b.isNull()) {
    sqlite3_result_null(ctx);
    return;
  }
  Value x, y;
  if (!toNumber(ctx, a, b, x) || !toNumber(ctx, b, a, y)) return;
  char o = op ? op[0] : '-';
  bool zero = y.kind == Value::Int ? y.i == 0 : y.kind == Value::Decimal ? y.d == 0 : y.r == 0;
  if ((o == '/' || o == '%') && zero) {
    fail(ctx, 8134, "Divide by zero error encountered.");
    return;
  }
  if (x.kind == Value::Int && y.kind == Value::Int) {
    int64_t r = 0;
    bool over = false;
    switch (o) {
      case '-':
        over = __builtin_sub_overflow(x.i, y.i, &r);
        break;
      case '*':
        over = __builtin_mul_overflow(x.i, y.i, &r);
        break;
      // Integer division truncates toward zero: -7 / 2 is -3.
      case '/':
        // INT64_MIN / -1 has no 64-bit result and traps in C++; negating with an overflow check
        // turns it into error 8115 and gives -x otherwise.
        if (y.i == -1)
          over = __builtin_sub_overflow((int64_t)0, x.i, &r);
        else
          r = x.i / y.i;
        break;
      case '%':
        // x % -1 is 0 for every x; computing it directly could trap for INT64_MIN.
        r = (y.i == -1) ? 0 : x.i % y.i;
        break;
    }
    if (over) {
      fail(ctx, 8115, "Arithmetic overflow error converting expression to data type bigint.");
      return;
    }
    result(ctx, Value::integer(r));
    return;
  }
  // Integers mixed with decimals, or decimals alone, stay exact.
  if (x.kind != Value::Real && y.kind != Value::Real) {
    Value r;
    if (decimalArith(ctx, o, x, y, r)) result(ctx, r);
    return;
  }
  double dx = asDouble(x), dy = asDouble(y), r = 0;
  switch (o) {
    case '-':
      r = dx - dy;
      break;
    case '*':
      r = dx * dy;
      break;
    case '/':
      r = dx / dy;
      break;
    case '%':
      // fmod keeps the dividend's sign: -7.5 % 2 is -1.5.
      r = std::fmod(dx, dy);
      break;
  }
  result(ctx, Value::real(r));
}

// tsql_like(value, pattern[, escape]) matches the text forms of both; an escape that is not
// exactly one character is ignored.
void fnLike(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
  Value a = fromSqlite(argv[0]), p = fromSqlite(argv[1]);
  if (a.isNull() || p.isNull()) {
    sqlite3_result_null(ctx);
    return;
  }
  int esc = -1;
  if (argc > 2) {
    Value e = fromSqlite(argv[2]);
    std::u32string u = decodeUtf8(valueToText(e));
    if (u.size() == 1) esc = (int)u[0];
  }
  bool cs = isCs(ctx);
  std::string value = valueToText(a), pattern = valueToText(p);
  bool m = likeMatch(value, pattern, cs, esc);
  if (!m) {
    // Trailing blanks of the value do not stop a match, as with char columns.
    size_t e = value.find_last_not_of(' ');
    std::string trimmed = e == std::string::npos ? "" : value.substr(0, e + 1);
    // Only the value's trailing blanks are dropped, not the pattern's: 'abc  ' LIKE 'abc' matches,
    // 'abc' LIKE 'abc ' does not.
    if (trimmed.size() != value.size()) m = likeMatch(trimmed, pattern, cs, esc);
  }
  sqlite3_result_int(ctx, m ? 1 : 0);
}

void fnCast(sqlite3_context *ctx, int, sqlite3_value **argv) {
  Value v = fromSqlite(argv[0]);
  TypeSpec t;
  const char *type = (const char *)sqlite3_value_text(argv[1]);
  if (!type || !parseTypeSpec(type, t)) {  // a type not known: the value as it is
    sqlite3_result_value(ctx, argv[0]);
    return;
  }
  // A conversion error keeps its whole SqlError, severity included.
  try {
    result(ctx, convertTo(v, t));
  } catch (const SqlException &e) {
    std::string m = encodeError(e.error);
    sqlite3_result_error(ctx, m.c_str(), (int)m.size());
  }
}

// Digits after the decimal point of a time in text.
int fractionDigits(const std::string &s) {
  // Only a dot after the first colon counts, so '12:30:45.125' gives 3 and '2024.01.02' gives 0;
  // counting stops at the first non-digit, such as the blank before an offset.
  size_t dot = s.rfind('.');
  if (dot == std::string::npos || s.find(':') == std::string::npos || dot < s.find(':')) return 0;
  int n = 0;
  while (dot + 1 + n < s.size() && std::isdigit((unsigned char)s[dot + 1 + n])) n++;
  return n;
}

// tsql_convert(value, type, style, type of the value or NULL): CONVERT with
// a style: dates and times written or read in that style, anything else
// as CAST converts it. A NULL style is the default one (CAST, and CONVERT
// without a style).
void fnConvert(sqlite3_context *ctx, int, sqlite3_value **argv) {
  Value v = fromSqlite(argv[0]);
  TypeSpec t, src;
  const char *type = (const char *)sqlite3_value_text(argv[1]);
  const char *from = (const char *)sqlite3_value_text(argv[3]);
  // A NULL value, or a target type that does not parse, passes through unchanged.
  if (v.isNull() || !type || !parseTypeSpec(type, t)) {
    sqlite3_result_value(ctx, argv[0]);
    return;
  }
  bool srcKnown = from && parseTypeSpec(from, src);
  // A NULL style counts as style 0 on the styled paths below.
  int style = sqlite3_value_type(argv[2]) == SQLITE_NULL ? 0 : sqlite3_value_int(argv[2]);
  try {
    // no style given: style 0 for datetime and smalldatetime into text, CAST for anything else
    bool oldDateTime = srcKnown && (src.base == TypeSpec::DateTime || src.base == TypeSpec::SmallDateTime);
    // Without a style only datetime and smalldatetime going into text take the styled path;
    // everything else is a plain CAST.
    if (sqlite3_value_type(argv[2]) == SQLITE_NULL && !(t.isText() && oldDateTime)) {
      result(ctx, convertTo(v, t));
      return;
    }
    // With no source type, text shaped like a stored date or time counts as temporal.
    bool srcTemporal =
        srcKnown ? src.isTemporal() || src.base == TypeSpec::DateTime : v.kind == Value::Text && storedDateTime(v.s);
    Temporal x;
    if (t.isText() && srcTemporal && v.kind == Value::Text && parseTemporal(v.s, x)) {
      // Fraction digits to print: counted from the text when the source type is unknown, 3 for
      // datetime, the type's scale for time, datetime2 and datetimeoffset, none for date and
      // smalldatetime; datetime2(7) gives 7.
      int fraction = !srcKnown                        ? fractionDigits(v.s)
                     : src.base == TypeSpec::DateTime ? 3
                     : src.isTemporal() && src.base != TypeSpec::Date && src.base != TypeSpec::SmallDateTime ? src.scale
                                                                                                             : 0;
      std::string out;
      // The last argument is false only for a time source; a style styledText rejects is error
      // 281, naming datetime when the source type is unknown.
      if (!styledText(x, style, fraction, !(srcKnown && src.base == TypeSpec::Time), out))
        raise(281, 16,
              std::to_string(style) + " is not a valid style number when converting from " +
                  (srcKnown ? src.sqlName() : std::string("datetime")) + " to a character string.");
      // The styled text is then converted to the target text type with that type's length rules.
      result(ctx, convertTo(Value::text(out), t));
      return;
    }
    // Text going into a date or time type is read in the given style, rewritten in canonical form
    // and only then converted; text that fails is error 241, which ends the batch.
    if ((t.isTemporal() || t.base == TypeSpec::DateTime) && v.kind == Value::Text) {
      std::string canonical;
      if (!readStyled(v.s, style, canonical))
        raise(241, 16, "Conversion failed when converting date and/or time from character string.", true);
      result(ctx, convertTo(Value::text(canonical), t));
      return;
    }
    result(ctx, convertTo(v, t));
  } catch (const SqlException &e) {
    fail(ctx, e.error.number, e.error.message, e.error.abortsBatch);
  }
}

// State of tsql_single, the aggregate behind a scalar subquery: rows seen and a copy of the first
// value. SQLite zeroes this memory on first use, so count starts at 0 and value at null.
struct Single {
  int count;
  sqlite3_value *value;
};

void singleStep(sqlite3_context *ctx, int, sqlite3_value **argv) {
  auto *s = (Single *)sqlite3_aggregate_context(ctx, sizeof(Single));
  if (!s) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  // A second row fails at once with error 512, which stops the statement before further rows are
  // read.
  if (++s->count > 1) {
    fail(ctx, 512,
         "Subquery returned more than 1 value. This is not permitted when the subquery follows =, !=, <, <= , >, >= or "
         "when the subquery is used as an expression.");
    return;
  }
  // The argument is duplicated because argv values do not outlive this call; singleFinal frees the
  // copy.
  s->value = sqlite3_value_dup(argv[0]);
}

void singleFinal(sqlite3_context *ctx) {
  auto *s = (Single *)sqlite3_aggregate_context(ctx, 0);
  // No rows, or no state ever allocated, gives NULL, as a subquery without a row does.
  if (!s || !s->value) {
    sqlite3_result_null(ctx);
    return;
  }
  if (s->count > 1) {
    fail(ctx, 512,
         "Subquery returned more than 1 value. This is not permitted when the subquery follows =, !=, <, <= , >, >= or "
         "when the subquery is used as an expression.");
  } else {
    sqlite3_result_value(ctx, s->value);
  }
  sqlite3_value_free(s->value);
  s->value = nullptr;
}

// tsql_pad(value, n[, bytes]) right-pads with blanks up to n and never truncates: 'ab' to 5 gives
// 'ab   '; when counting code page 936 bytes a double-byte character counts twice.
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
  // A negative or already reached n appends nothing.
  if ((int)len < n) s.append(n - len, ' ');
  result(ctx, Value::text(s));
}

// LEN: characters of the text form without trailing blanks, so 'ab  ' gives 2 and '   ' gives 0;
// leading blanks count.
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
  // Fractional-second digits 0-2 take 3 bytes, 3-4 take 4, 5-7 take 5; datetime2 adds 3 bytes and
  // datetimeoffset 5, so datetime2(7) is 8 and datetimeoffset(7) is 10.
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
      // Counts UTF-16 units from UTF-8: each lead byte is one unit, a lead of 0xF0 or above starts
      // a surrogate pair of two, continuation bytes count nothing; 'é' and an emoji make 3 units,
      // 6 bytes.
      for (unsigned char c : v.s) units += (c & 0xC0) != 0x80 ? (c >= 0xF0 ? 2 : 1) : 0;
      return 2 * units;
    }
    // A date, time or uniqueidentifier held as text has its type's fixed size, not the length of
    // its text.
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
        // Storage follows precision: 1-9 digits take 5 bytes, 10-19 take 9, 20-28 take 13, 29-38
        // take 17; decimal(18, 2) is 9.
        return t->precision <= 9 ? 5 : t->precision <= 19 ? 9 : t->precision <= 28 ? 13 : 17;
      default:
        break;
    }
  // Without a type that decides, the value's own kind does: an integer in int range 4 bytes else
  // 8, a float 8, a decimal by the digits of its unscaled value.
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

// tsql_truncation(value, length, national, table, column): 0 when the value
// fits a column of that length (trailing blanks may go), else error 2628.
void fnTruncation(sqlite3_context *ctx, int, sqlite3_value **argv) {
  Value v = fromSqlite(argv[0]);
  // Non-text values, NULL included, count as fitting.
  if (v.isNull() || v.kind != Value::Text) {
    sqlite3_result_int(ctx, 0);
    return;
  }
  int length = sqlite3_value_int(argv[1]);
  bool national = sqlite3_value_int(argv[2]) != 0;
  std::string s = v.s;
  size_t end = s.find_last_not_of(' ');
  std::string kept = end == std::string::npos ? "" : s.substr(0, end + 1);
  // Trailing blanks are not counted, so 'abc  ' fits varchar(3); national columns count
  // characters, others code page 936 bytes.
  if ((int)(national ? utf8Length(kept) : gbkLength(kept)) <= length) {
    sqlite3_result_int(ctx, 0);
    return;
  }
  TypeSpec t{national ? TypeSpec::NVarChar : TypeSpec::VarChar};
  t.length = length;
  // The message shows the value cut to the column's length by the ordinary conversion.
  std::string truncated = convertTo(v, t).s;
  const unsigned char *table = sqlite3_value_text(argv[3]);
  const unsigned char *column = sqlite3_value_text(argv[4]);
  fail(ctx, 2628,
       "String or binary data would be truncated in table '" + std::string(table ? (const char *)table : "") +
           "', column '" + std::string(column ? (const char *)column : "") + "'. Truncated value: '" + truncated +
           "'.");
}

// tsql_fit(value, type): an integer operation's result, which must fit its
// type's range, or error 8115.
void fnFit(sqlite3_context *ctx, int, sqlite3_value **argv) {
  Value v = fromSqlite(argv[0]);
  TypeSpec t;
  const unsigned char *name = sqlite3_value_text(argv[1]);
  // A NULL value or a type name that does not parse passes through unchanged.
  if (v.isNull() || !name || !parseTypeSpec((const char *)name, t)) {
    result(ctx, v);
    return;
  }
  try {
    result(ctx, fitResult(v, t));
  } catch (const SqlException &e) {
    fail(ctx, e.error.number, e.error.message);
  }
}

// tsql_optype(op, type a, type b): the type name of `a op b`, or NULL.
void fnOpType(sqlite3_context *ctx, int, sqlite3_value **argv) {
  const unsigned char *op = sqlite3_value_text(argv[0]);
  const unsigned char *a = sqlite3_value_text(argv[1]);
  const unsigned char *b = sqlite3_value_text(argv[2]);
  TypeSpec ta, tb, out;
  // NULL when an argument is missing, a type does not parse or arithmeticType has no result type
  // for the pair.
  if (!op || !a || !b || !parseTypeSpec((const char *)a, ta) || !parseTypeSpec((const char *)b, tb) ||
      !arithmeticType((char)op[0], ta, tb, out)) {
    sqlite3_result_null(ctx);
    return;
  }
  result(ctx, Value::text(out.sqlName()));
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
    // Text that is not an integer fails with convertTo's error; CHAR(65) gives 'A'.
    n = convertTo(v, TypeSpec{TypeSpec::Int});
  } catch (const SqlException &e) {
    fail(ctx, e.error.number, e.error.message);
    return;
  }
  // One range test covers every NULL case, since all of them lie outside 0 to 128.
  if (n.i < 0 || n.i > 128) {
    sqlite3_result_null(ctx);
    return;
  }
  result(ctx, Value::text(n.i == 128 ? std::string("\u20ac") : std::string(1, (char)n.i)));
}

// GETDATE in local time to the millisecond, gettimeofday's microseconds divided by 1000; it is
// registered without SQLITE_DETERMINISTIC, so SQLite evaluates it afresh.
void fnGetDate(sqlite3_context *ctx, int, sqlite3_value **) {
  timeval tv;
  gettimeofday(&tv, nullptr);
  tm t;
  localtime_r(&tv.tv_sec, &t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec, (int)(tv.tv_usec / 1000));
  result(ctx, Value::text(buf));
}

// RIGHT(s, n) counts characters, not bytes: RIGHT('abcde', 2) is 'de'; an n at or past the length
// gives the whole text, a NULL n gives NULL, a negative one error 536.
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

// FLOOR and CEILING: text is read as a float, integers are already whole, and a float goes through
// floor or ceil.
void fnRound(sqlite3_context *ctx, int, sqlite3_value **argv, bool up) {
  Value v = fromSqlite(argv[0]), x;
  if (v.isNull()) {
    sqlite3_result_null(ctx);
    return;
  }
  if (!toNumber(ctx, v, Value::real(0), x)) return;
  if (x.kind == Value::Int)
    result(ctx, x);
  else if (x.kind == Value::Decimal) {
    // Division truncates toward zero, so a nonzero remainder moves the quotient one step in the
    // rounding direction: FLOOR(-1.5) has d = -15, q = -1, r = -5 and gives -2; CEILING(1.5) gives
    // 2, always at scale 0.
    __int128 f = pow10i(x.scale), q = x.d / f, r = x.d % f;
    if (r != 0 && (up ? x.d > 0 : x.d < 0)) q += up ? 1 : -1;
    result(ctx, Value::decimal(q, 0));
  } else
    result(ctx, Value::real(up ? std::ceil(x.r) : std::floor(x.r)));
}
void fnFloor(sqlite3_context *ctx, int n, sqlite3_value **argv) {
  fnRound(ctx, n, argv, false);
}
void fnCeiling(sqlite3_context *ctx, int n, sqlite3_value **argv) {
  fnRound(ctx, n, argv, true);
}

// round(x, n): decimals keep their scale with the digits past n zeroed.
void fnRoundTo(sqlite3_context *ctx, int, sqlite3_value **argv) {
  Value v = fromSqlite(argv[0]), x;
  if (v.isNull() || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  if (!toNumber(ctx, v, Value::real(0), x)) return;
  int n = sqlite3_value_int(argv[1]);
  if (x.kind == Value::Real) {
    // Floats are scaled by 10^n and rounded half away from zero; a negative n rounds left of the
    // point.
    double f = std::pow(10.0, n);
    result(ctx, Value::real(std::round(x.r * f) / f));
    return;
  }
  Value d = toDecimal(x);
  // Nothing to round when n covers every decimal place, so the value returns as it came.
  if (n >= d.scale) {
    result(ctx, x);
    return;
  }
  __int128 r;
  // rounding away more than 38 digits leaves nothing
  int keep = d.scale - n > kMaxDecimalDigits ? d.scale - kMaxDecimalDigits : n;
  // Rounds to keep places with rescale's half-away-from-zero rule, then pads back to the original
  // scale: ROUND(2.345, 2) gives 235 at scale 2, returned as 2350 at scale 3, that is 2.350.
  if (!rescale(d.d, d.scale, d.scale - (d.scale - keep), r) || !rescale(r, keep, d.scale, r)) {
    fail(ctx, 8115, "Arithmetic overflow error converting expression to data type numeric.");
    return;
  }
  // An integer input keeps its kind.
  if (x.kind == Value::Int)
    result(ctx, Value::integer((int64_t)(r)));
  else
    result(ctx, Value::decimal(r, d.scale));
}

void fnAbs(sqlite3_context *ctx, int, sqlite3_value **argv) {
  Value v = fromSqlite(argv[0]), x;
  if (v.isNull()) {
    sqlite3_result_null(ctx);
    return;
  }
  if (!toNumber(ctx, v, Value::real(0), x)) return;
  // INT64_MIN has no 64-bit negation, hence error 8115.
  if (x.kind == Value::Int && x.i == INT64_MIN) {
    fail(ctx, 8115, "Arithmetic overflow error converting expression to data type bigint.");
    return;
  }
  if (x.kind == Value::Int)
    x.i = x.i < 0 ? -x.i : x.i;
  else if (x.kind == Value::Decimal)
    x.d = x.d < 0 ? -x.d : x.d;
  else
    x.r = std::fabs(x.r);
  result(ctx, x);
}

// SUM and AVG over exact decimals, MIN and MAX with the server's comparisons.
struct Accumulator {
  // SQLite hands this memory over zeroed, so every field starts false, 0 or null; any is set by
  // the first non-NULL value, and without it the result is NULL.
  bool any;
  // Once a float is seen the sum stays a double from then on.
  bool real;
  // In decimal mode sum() is unscaled at scale.
  bool decimal;
  // Non-NULL values seen, the divisor for AVG.
  int64_t count;
  // integers, or decimals at `scale`; kept as bytes because SQLite's
  // aggregate memory is aligned to 8 bytes, not the 16 of an __int128
  unsigned char sumBytes[sizeof(__int128)];
  __int128 sum() const {
    __int128 v;
    std::memcpy(&v, sumBytes, sizeof v);
    return v;
  }
  void setSum(__int128 v) { std::memcpy(sumBytes, &v, sizeof v); }
  int scale;
  double rsum;
  // MIN and MAX's current pick, a copy this accumulator owns.
  sqlite3_value *best;
};

void sumStep(sqlite3_context *ctx, int, sqlite3_value **argv) {
  auto *a = (Accumulator *)sqlite3_aggregate_context(ctx, sizeof(Accumulator));
  if (!a) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  Value v = fromSqlite(argv[0]), x;
  // NULLs are skipped and not counted, as SUM and AVG ignore them.
  if (v.isNull()) return;
  if (!toNumber(ctx, v, Value::real(0), x)) return;
  a->any = true;
  a->count++;
  if (x.kind == Value::Real || a->real) {
    // Switching to float carries the exact sum so far over as a double.
    if (!a->real) {
      a->real = true;
      a->rsum = a->decimal ? decimalToDouble(Value::decimal(a->sum(), a->scale)) : (double)a->sum();
    }
    a->rsum += asDouble(x);
    return;
  }
  if (x.kind == Value::Decimal || a->decimal) {
    Value d = toDecimal(x);
    if (!a->decimal) {
      a->decimal = true;
      // Decimal mode starts from the integer sum at scale 0.
      a->scale = 0;
    }
    int s = std::max(a->scale, d.scale);
    __int128 p, q;
    // Each step aligns the running sum and the value to the larger scale: 1.5 then 2.25 gives 15
    // at scale 1, then 150 + 225 = 375 at scale 2.
    if (!rescale(a->sum(), a->scale, s, p) || !rescale(d.d, d.scale, s, q) || !fitsDigits(p + q, kMaxDecimalDigits)) {
      fail(ctx, 8115, "Arithmetic overflow error converting expression to data type numeric.");
      return;
    }
    a->setSum(p + q);
    a->scale = s;
    return;
  }
  // Integer sums accumulate in 128 bits; the bigint range is checked only in sumFinal.
  a->setSum(a->sum() + x.i);
}

void sumFinal(sqlite3_context *ctx, bool average) {
  auto *a = (Accumulator *)sqlite3_aggregate_context(ctx, 0);
  if (!a || !a->any) {
    sqlite3_result_null(ctx);
    return;
  }
  if (a->real) {
    result(ctx, Value::real(average ? a->rsum / (double)a->count : a->rsum));
    return;
  }
  if (a->decimal) {
    if (!average) {
      result(ctx, Value::decimal(a->sum(), a->scale));
      return;
    }
    // AVG of decimals keeps at least 6 places and truncates: 1.5 and 2.0 sum to 35 at scale 1,
    // rescaled to 3500000 at scale 6, divided by 2 gives 1.750000.
    int s = std::max(6, a->scale);
    __int128 v;
    if (!rescale(a->sum(), a->scale, s, v)) {
      fail(ctx, 8115, "Arithmetic overflow error converting expression to data type numeric.");
      return;
    }
    result(ctx, Value::decimal(v / a->count, s));
    return;
  }
  __int128 sum = a->sum();
  // Only the final sum must fit bigint, so an intermediate total that leaves the range and comes
  // back is no error; AVG(1, 2) truncates to 1.
  if (sum > INT64_MAX || sum < INT64_MIN) {
    fail(ctx, 8115, "Arithmetic overflow error converting expression to data type bigint.");
    return;
  }
  result(ctx, Value::integer((int64_t)(average ? sum / a->count : sum)));  // avg of integers is an integer
}
void sumFinalSum(sqlite3_context *ctx) {
  sumFinal(ctx, false);
}
void sumFinalAvg(sqlite3_context *ctx) {
  sumFinal(ctx, true);
}

// Texts use the collation, numbers compareNumbers; in a mix a text ranks above any number.
int compareForOrder(sqlite3_context *ctx, const Value &a, const Value &b) {
  if (a.kind == Value::Text && b.kind == Value::Text) return collateCompare(a.s, b.s, isCs(ctx));
  if (a.isNumber() && b.isNumber()) return compareNumbers(a, b);
  return a.kind == Value::Text ? 1 : -1;
}

void extremeStep(sqlite3_context *ctx, sqlite3_value **argv, int sign) {
  auto *a = (Accumulator *)sqlite3_aggregate_context(ctx, sizeof(Accumulator));
  if (!a) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return;
  if (a->best) {
    Value cur = fromSqlite(a->best), v = fromSqlite(argv[0]);
    // Only a strictly better value replaces the pick, so among equals the first seen stays; sign
    // -1 makes smaller better for MIN.
    if (compareForOrder(ctx, v, cur) * sign <= 0) return;
    sqlite3_value_free(a->best);
  }
  // The copy outlives this call; extremeFinal frees it.
  a->best = sqlite3_value_dup(argv[0]);
}
void minStep(sqlite3_context *ctx, int, sqlite3_value **argv) {
  extremeStep(ctx, argv, -1);
}
void maxStep(sqlite3_context *ctx, int, sqlite3_value **argv) {
  extremeStep(ctx, argv, 1);
}
void extremeFinal(sqlite3_context *ctx) {
  auto *a = (Accumulator *)sqlite3_aggregate_context(ctx, 0);
  if (!a || !a->best) {
    sqlite3_result_null(ctx);
    return;
  }
  sqlite3_result_value(ctx, a->best);
  sqlite3_value_free(a->best);
  a->best = nullptr;
}

}  // namespace

// A stored date or time ('YYYY-MM-DD', 'YYYY-MM-DD hh:mm:ss[.fff][ +hh:mm]',
// 'hh:mm:ss[.fff]') against text that reads as one compares as a point in
// time: made = '2024-01-02' holds at midnight, offsets count.
bool storedDateTime(const std::string &s) {
  auto digit = [&](size_t i) { return i < s.size() && std::isdigit((unsigned char)s[i]); };
  // Times need colons at positions 2 and 5 and at least 8 characters; dates are exactly
  // YYYY-MM-DD, or at least 19 characters with a blank and colons where YYYY-MM-DD hh:mm:ss has
  // them, so '2024-01-02T10:00:00' does not qualify.
  if (s.size() >= 8 && s[2] == ':' && s[5] == ':' && digit(0) && digit(3)) return true;
  if (s.size() < 10 || s[4] != '-' || s[7] != '-' || !digit(0) || !digit(9)) return false;
  return s.size() == 10 || (s.size() >= 19 && s[10] == ' ' && s[13] == ':' && s[16] == ':');
}

static bool compareAsDateTimes(const std::string &a, const std::string &b, int &out) {
  Temporal x, y;
  if (!parseTemporal(a, x) || !parseTemporal(b, y)) return false;
  // Both sides become one count of units from day zero with the scaled offset subtracted, so one
  // instant written with two offsets compares equal.
  __int128 ta = (__int128)x.days * kUnitsPerDay + x.units - (__int128)x.offset * 600000000LL;
  __int128 tb = (__int128)y.days * kUnitsPerDay + y.units - (__int128)y.offset * 600000000LL;
  out = ta < tb ? -1 : ta > tb ? 1 : 0;
  return true;
}

int collateCompare(const std::string &a, const std::string &b, bool caseSensitive) {
  int dt;
  // Only when one side looks like a stored date or time and both parse does time decide; otherwise
  // the comparison is by text.
  if ((storedDateTime(a) || storedDateTime(b)) && compareAsDateTimes(a, b, dt)) return dt;
  // Trailing blanks are ignored, so 'acc2   ' equals 'ACC2' when case is ignored; leading blanks
  // count.
  size_t ea = a.find_last_not_of(' '), eb = b.find_last_not_of(' ');
  std::u32string ua = decodeUtf8(ea == std::string::npos ? "" : a.substr(0, ea + 1));
  std::u32string ub = decodeUtf8(eb == std::string::npos ? "" : b.substr(0, eb + 1));
  size_t n = std::min(ua.size(), ub.size());
  for (size_t i = 0; i < n; i++) {
    char32_t x = caseSensitive ? ua[i] : fold(ua[i]);
    char32_t y = caseSensitive ? ub[i] : fold(ub[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // With an equal prefix the shorter text sorts first: 'ab' before 'abc'.
  return ua.size() < ub.size() ? -1 : ua.size() > ub.size() ? 1 : 0;
}

static bool likeAt(const std::u32string &v, size_t vi, const std::u32string &p, size_t pi, bool cs, int esc,
                   int depth) {
  // Backtracking past 1000 nested % counts as no match, which bounds the recursion.
  if (depth > 1000) return false;
  auto eq = [&](char32_t a, char32_t b) { return cs ? a == b : fold(a) == fold(b); };
  while (pi < p.size()) {
    char32_t c = p[pi];
    // An escape followed by another character matches that character literally; an escape at the
    // very end of the pattern is an ordinary character.
    if (esc >= 0 && c == (char32_t)esc && pi + 1 < p.size()) {
      if (vi >= v.size() || !eq(v[vi], p[pi + 1])) return false;
      vi++;
      pi += 2;
      continue;
    }
    // Consecutive % collapse into one, and a pattern ending in % matches whatever is left.
    if (c == '%') {
      while (pi < p.size() && p[pi] == '%') pi++;
      if (pi == p.size()) return true;
      // Tries the rest of the pattern at every position, the empty tail included.
      for (size_t k = vi; k <= v.size(); k++)
        if (likeAt(v, k, p, pi, cs, esc, depth + 1)) return true;
      return false;
    }
    if (vi >= v.size()) return false;
    if (c == '_') {
      vi++;
      pi++;
      continue;
    }
    if (c == '[') {
      size_t close = p.find(']', pi + 1);
      if (close != std::u32string::npos) {
        // A set is [...] with an optional leading ^ for negation and a-z style ranges compared on
        // folded code points; a [ with no closing ] is an ordinary character.
        bool negate = pi + 1 < close && p[pi + 1] == '^';
        bool hit = false;
        for (size_t k = pi + 1 + (negate ? 1 : 0); k < close; k++) {
          if (k + 2 < close && p[k + 1] == '-') {
            char32_t lo = cs ? p[k] : fold(p[k]), hi = cs ? p[k + 2] : fold(p[k + 2]), x = cs ? v[vi] : fold(v[vi]);
            if (x >= lo && x <= hi) hit = true;
            k += 2;
          } else if (eq(v[vi], p[k]))
            hit = true;
        }
        // A plain set must hit and a negated one must miss.
        if (hit == negate) return false;
        vi++;
        pi = close + 1;
        continue;
      }
    }
    if (!eq(v[vi], c)) return false;
    vi++;
    pi++;
  }
  // The whole value must be consumed: 'abc' does not match 'ab'.
  return vi == v.size();
}

bool likeMatch(const std::string &value, const std::string &pattern, bool caseSensitive, int escape) {
  return likeAt(decodeUtf8(value), 0, decodeUtf8(pattern), 0, caseSensitive, escape, 0);
}

static Value textValue(const unsigned char *t, int n) {
  const char *p = (const char *)t;
  Value d;
  // Only text of at least two bytes that starts with the decimal mark and decodes becomes a
  // decimal; anything else, a malformed marked string included, stays text.
  if (n > 1 && p[0] == kDecimalMark && decodeDecimal(p, (size_t)n, d)) return d;
  return Value::text(std::string(p, (size_t)n));
}

Value fromSqlite(sqlite3_value *v) {
  // Blobs fall to the default branch and are read as text.
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
      return Value::integer(sqlite3_value_int64(v));
    case SQLITE_FLOAT:
      return Value::real(sqlite3_value_double(v));
    case SQLITE_NULL:
      return Value::null();
    default: {
      const unsigned char *t = sqlite3_value_text(v);
      return textValue(t, sqlite3_value_bytes(v));
    }
  }
}

// The same reading for a column of a stepped statement.
Value columnValue(sqlite3_stmt *st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER:
      return Value::integer(sqlite3_column_int64(st, i));
    case SQLITE_FLOAT:
      return Value::real(sqlite3_column_double(st, i));
    case SQLITE_NULL:
      return Value::null();
    default: {
      const unsigned char *t = sqlite3_column_text(st, i);
      return textValue(t, sqlite3_column_bytes(st, i));
    }
  }
}

// Decimals are bound as marked text, the form result gives, so tables and function arguments hold
// them one way.
void bindValue(sqlite3_stmt *st, int i, const Value &v) {
  switch (v.kind) {
    case Value::Null:
      sqlite3_bind_null(st, i);
      break;
    case Value::Int:
      sqlite3_bind_int64(st, i, v.i);
      break;
    case Value::Real:
      sqlite3_bind_double(st, i, v.r);
      break;
    case Value::Text:
      sqlite3_bind_text(st, i, v.s.data(), (int)v.s.size(), SQLITE_TRANSIENT);
      break;
    case Value::Decimal: {
      std::string e = encodeDecimal(v);
      sqlite3_bind_text(st, i, e.data(), (int)e.size(), SQLITE_TRANSIENT);
      break;
    }
  }
}

std::string encodeError(const SqlError &e) {
  // The message travels as marker, number, severity, abort flag and text, separated by bars; line
  // and state are not carried.
  return "\x1fTSQL|" + std::to_string(e.number) + "|" + std::to_string(e.severity) + "|" + (e.abortsBatch ? "1" : "0") +
         "|" + e.message;
}

bool decodeError(const std::string &m, SqlError &out) {
  // The marker is searched anywhere in the message, not only at its start.
  size_t p = m.find("\x1fTSQL|");
  if (p == std::string::npos) return false;
  // 6 is the marker's length: the control byte, TSQL and the bar.
  std::string rest = m.substr(p + 6);
  int number = 0, severity = 0, abort = 0;
  int consumed = 0;
  // %n records how far the three numbers and their bars reach, and the rest, bars included, is the
  // message: 8134|16|0|Divide by zero error encountered. gives 8134, severity 16, no abort.
  if (std::sscanf(rest.c_str(), "%d|%d|%d|%n", &number, &severity, &abort, &consumed) < 3 || consumed == 0)
    return false;
  out.number = number;
  out.severity = severity;
  out.abortsBatch = abort != 0;
  out.message = rest.substr(consumed);
  return true;
}

// Sets up one connection: the optimizations in the mask below are turned off for this connection
// only, then the collation, scalar functions and aggregates are registered with the case flag as
// user data.
void registerFunctions(sqlite3 *db, bool caseSensitive) {
  // The Bloom filters of automatic indexes hash the bytes of a key and so
  // miss rows that are equal only under a collation ('acc2   ' = 'ACC2').
  sqlite3_test_control(SQLITE_TESTCTRL_OPTIMIZATIONS, db, 0x00080000 | 0x00100000);
  // The flag is handed to SQLite as user data and must outlive every connection, which static
  // storage does; each call sets cs to true and ci to false again.
  static bool cs = false, ci = false;
  cs = true;
  ci = false;
  bool *flag = caseSensitive ? &cs : &ci;
  int utf = SQLITE_UTF8;
  // Pure functions are marked deterministic so SQLite may fold constant calls and use them in
  // indexes; tsql_getdate and the aggregates are not.
  int det = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  sqlite3_create_collation(db, "TSQL", utf, flag, collation);
  sqlite3_create_function(db, "tsql_cmp", 2, det, flag, fnCmp, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_like", 2, det, flag, fnLike, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_like", 3, det, flag, fnLike, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_add", 2, det, flag, fnAdd, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_arith", 3, det, flag, fnArith, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_cast", 2, det, flag, fnCast, nullptr, nullptr);
  // tsql_single, tsql_sum, tsql_avg, tsql_min and tsql_max are aggregates: they register step and
  // final callbacks and no scalar one.
  sqlite3_create_function(db, "tsql_single", 1, utf, flag, nullptr, singleStep, singleFinal);
  sqlite3_create_function(db, "tsql_pad", 2, det, flag, fnPad, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_pad", 3, det, flag, fnPad, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_round", 2, det, flag, fnRoundTo, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_abs", 1, det, flag, fnAbs, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_sum", 1, utf, flag, nullptr, sumStep, sumFinalSum);
  sqlite3_create_function(db, "tsql_avg", 1, utf, flag, nullptr, sumStep, sumFinalAvg);
  sqlite3_create_function(db, "tsql_min", 1, utf, flag, nullptr, minStep, extremeFinal);
  sqlite3_create_function(db, "tsql_max", 1, utf, flag, nullptr, maxStep, extremeFinal);
  sqlite3_create_function(db, "tsql_len", 1, det, flag, fnLen, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_datalength", 1, det, flag, fnDataLength, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_datalength", 2, det, flag, fnDataLength, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_truncation", 5, det, flag, fnTruncation, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_getdate", 0, utf, flag, fnGetDate, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_right", 2, det, flag, fnRight, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_char", 1, det, flag, fnChar, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_convert", 4, det, flag, fnConvert, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_fit", 2, det, flag, fnFit, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_optype", 3, det, flag, fnOpType, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_floor", 1, det, flag, fnFloor, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_ceiling", 1, det, flag, fnCeiling, nullptr, nullptr);
}

}  // namespace standin
