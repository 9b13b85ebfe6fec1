// Values and T-SQL data types as the stand-in sees them.
#pragma once

#include <cstdint>
#include <string>

namespace standin {

// A SQL value: SQLite's storage classes plus exact decimals (text is UTF-8).
// A decimal is an unscaled integer of up to 38 digits and its scale; in SQLite
// it travels as text that starts with kDecimalMark.
struct Value {
  enum Kind { Null, Int, Real, Text, Decimal };
  Kind kind = Null;
  int64_t i = 0;
  double r = 0;
  std::string s;
  __int128 d = 0;  // Decimal: value * 10^scale
  int scale = 0;

  static Value null() { return {}; }
  static Value integer(int64_t v) {
    Value x;
    x.kind = Int;
    x.i = v;
    return x;
  }
  static Value real(double v) {
    Value x;
    x.kind = Real;
    x.r = v;
    return x;
  }
  static Value text(std::string v) {
    Value x;
    x.kind = Text;
    x.s = std::move(v);
    return x;
  }
  static Value decimal(__int128 unscaled, int scale) {
    Value x;
    x.kind = Decimal;
    x.d = unscaled;
    x.scale = scale;
    return x;
  }
  bool isNull() const { return kind == Null; }
  bool isNumber() const { return kind == Int || kind == Real || kind == Decimal; }
};

constexpr char kDecimalMark = '\x04';
constexpr int kMaxDecimalDigits = 38;

namespace detail {
struct PowersOfTen {
  __int128 p[39] = {};
  constexpr PowersOfTen() {
    p[0] = 1;
    for (int k = 1; k <= 38; k++) p[k] = p[k - 1] * 10;
  }
};
// made when the program is compiled: every decimal value asks
inline constexpr PowersOfTen kPowersOfTen;
__int128 pow10Beyond(int n);  // n outside 0..38
}  // namespace detail

// 10^n for n in 0..38.
inline __int128 pow10i(int n) {
  return n >= 0 && n <= kMaxDecimalDigits ? detail::kPowersOfTen.p[n] : detail::pow10Beyond(n);
}
// Rescales a decimal, rounding half away from zero; false when the result
// needs more than 38 digits.
bool rescale(__int128 unscaled, int from, int to, __int128 &out);
// Whether |v| fits in `precision` digits.
inline bool fitsDigits(__int128 v, int precision) {
  return (v < 0 ? -v : v) < pow10i(precision);
}
// Reads "-12.50", "1e3" is not accepted; false when the text is no plain decimal.
bool parseDecimal(const std::string &text, Value &out);
bool parseDecimal(const char *text, size_t n, Value &out);
// The SQLite form of a decimal (kDecimalMark + plain text) and back.
std::string encodeDecimal(const Value &v);
bool decodeDecimal(const char *p, size_t n, Value &out);
double decimalToDouble(const Value &v);
// Any number as a decimal (Real values go through their shortest text form).
Value toDecimal(const Value &v);

// A T-SQL type as written in DECLARE, CAST or a column definition.
struct TypeSpec {
  enum Base {
    Int,
    SmallInt,
    TinyInt,
    BigInt,
    Bit,
    Decimal,
    Money,
    Float,
    Char,
    VarChar,
    NChar,
    NVarChar,
    DateTime,
    Text,
    NText,
    Real,
    SmallMoney,
    SmallDateTime,
    Date,
    Time,
    DateTime2,
    DateTimeOffset,
    UniqueIdentifier,
    SqlVariant  // what SERVERPROPERTY returns; not a type a statement can name here
  };
  Base base = Int;
  int length = 1;      // characters for nchar/nvarchar, bytes of code page 936 for char/varchar; -1 for (max)
  int precision = 18;  // decimal
  int scale = 0;       // decimal; fractional second digits of time, datetime2, datetimeoffset
  bool isText() const {
    return base == Char || base == VarChar || base == NChar || base == NVarChar || base == Text || base == NText;
  }
  bool isFixedText() const { return base == Char || base == NChar; }
  bool isNational() const { return base == NChar || base == NVarChar || base == NText; }
  bool isExact() const { return base == Decimal || base == Money || base == SmallMoney; }
  bool isMoney() const { return base == Money || base == SmallMoney; }
  bool isFloat() const { return base == Float || base == Real; }
  // date, time, datetime2, datetimeoffset, smalldatetime (not datetime)
  bool isTemporal() const {
    return base == Date || base == Time || base == DateTime2 || base == DateTimeOffset || base == SmallDateTime;
  }
  bool isIntegral() const {
    return base == Int || base == SmallInt || base == TinyInt || base == BigInt || base == Bit;
  }
  std::string sqlName() const;      // the type as T-SQL would print it, e.g. "char(255)"
  std::string storageName() const;  // the same as a SQLite column type: (max) becomes (-1)
};

// Parses a type name such as "varchar(max)" or "decimal(18, 2)"; false if unknown.
bool parseTypeSpec(const std::string &text, TypeSpec &out);

// An error as SQL Server reports it.
struct SqlError {
  int number = 0;
  int severity = 16;
  int state = 1;
  std::string message;
  int line = 1;
  bool abortsBatch = false;
  bool rollsBack = false;  // the transaction has been rolled back (a deadlock victim)
};

struct SqlException {
  SqlError error;
};

[[noreturn]] void raise(int number, int severity, std::string message, bool abortsBatch = false);

// Converts a value to a type with SQL Server's rules; throws SqlException
// 245 (or 8114 for non-integers) when text cannot be converted.
Value convertTo(const Value &v, const TypeSpec &t);

// Reads text as a number the way SQL Server converts varchar to int or float.
// Returns false when the text is not a number.
bool textToNumber(const std::string &s, Value &out);

// Reads text for an integer type as SQL Server does: blanks convert to 0, a
// decimal point or exponent is error 245, a value beyond the type's range
// error 248. `type` names the type in the messages ("int").
Value textToInteger(const std::string &s, const std::string &type, int64_t lo, int64_t hi);

// ---- text encodings (unicode.cpp) ----
// Characters in UTF-8 text.
size_t utf8Length(const std::string &s);
// Appends one code point as UTF-8.
void appendUtf8(std::string &out, char32_t c);
// The code points of UTF-8 text. A byte that starts no sequence becomes
// U+FFFD; a sequence cut short by the end keeps the bits it has.
std::u32string decodeUtf8(const std::string &s);
// UTF-16LE bytes as UTF-8 (surrogate pairs joined); an odd last byte is dropped.
std::string utf16ToUtf8(const uint8_t *p, size_t bytes);
// UTF-8 text as UTF-16LE bytes, as decodeUtf8 reads it.
std::string utf8ToUtf16(const std::string &s);

// ---- code page 936 (codepage.cpp) ----
// Bytes the text takes in code page 936: one for ASCII and the euro sign,
// two for each double-byte character.
size_t gbkLength(const std::string &utf8);
int cp936Width(char32_t c);
// The longest prefix of the text that fits in `bytes` bytes of code page 936.
std::string gbkTruncate(const std::string &utf8, int bytes);
// UTF-8 text in code page 936 (GBK); characters it lacks become '?'.
std::string toCodePage936(const std::string &utf8);
// Text in the code page of a collation's locale as UTF-8: 936 for 0x804
// (Chinese_PRC), 1252 for any other. A byte that does not convert becomes '?'.
std::string codePageToUtf8(const uint8_t *p, size_t n, int lcid);

// datetime: days since 1900-01-01 and ticks of 1/300 s since midnight.
// Reads 'YYYY-MM-DD[ |T]hh:mm[:ss[.fff]]', 'YYYYMMDD[ hh:mm...]' and
// 'YYYY/MM/DD'; the fraction is a fraction of a second, rounded to the
// nearest tick as SQL Server rounds (.123 stays .123, .5 is 500 ms).
bool parseDateTime(const std::string &text, int32_t &days, uint32_t &ticks);
// 'YYYY-MM-DD hh:mm:ss.mmm'
std::string dateTimeText(int32_t days, uint32_t ticks);

// The text form of a value, as CAST(x AS varchar) would give it.
std::string valueToText(const Value &v);

}  // namespace standin
