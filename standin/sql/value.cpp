#include "sql/value.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "sql/number_styles.h"
#include "sql/temporal.h"

namespace standin {

void raise(int number, int severity, std::string message, bool abortsBatch) {
  SqlException e;
  e.error.number = number;
  e.error.severity = severity;
  e.error.message = std::move(message);
  e.error.abortsBatch = abortsBatch;
  throw e;
}

bool parseTypeSpec(const std::string &text, TypeSpec &out) {
  std::string t;
  for (char c : text)
    if (!std::isspace((unsigned char)c)) t += (char)std::tolower((unsigned char)c);
  // decimal and money columns are declared "... BLOB" so that SQLite keeps
  // what we store (NUMERIC affinity would turn exact text into a double)
  size_t blob = t.find("blob");
  if (blob != std::string::npos && blob > 0) t.erase(blob, 4);
  std::string name = t, args;
  auto p = t.find('(');
  if (p != std::string::npos) {
    if (t.back() != ')') return false;
    name = t.substr(0, p);
    args = t.substr(p + 1, t.size() - p - 2);
  }
  TypeSpec s;
  struct Entry {
    const char *name;
    TypeSpec::Base base;
  };
  static const Entry entries[] = {
      {"int", TypeSpec::Int},
      {"integer", TypeSpec::Int},
      {"smallint", TypeSpec::SmallInt},
      {"tinyint", TypeSpec::TinyInt},
      {"bigint", TypeSpec::BigInt},
      {"bit", TypeSpec::Bit},
      {"decimal", TypeSpec::Decimal},
      {"numeric", TypeSpec::Decimal},
      {"money", TypeSpec::Money},
      {"smallmoney", TypeSpec::SmallMoney},
      {"float", TypeSpec::Float},
      {"real", TypeSpec::Real},
      {"char", TypeSpec::Char},
      {"character", TypeSpec::Char},
      {"varchar", TypeSpec::VarChar},
      {"nchar", TypeSpec::NChar},
      {"nvarchar", TypeSpec::NVarChar},
      {"datetime", TypeSpec::DateTime},
      {"smalldatetime", TypeSpec::SmallDateTime},
      {"date", TypeSpec::Date},
      {"datetime2", TypeSpec::DateTime2},
      {"datetimeoffset", TypeSpec::DateTimeOffset},
      {"time", TypeSpec::Time},
      {"uniqueidentifier", TypeSpec::UniqueIdentifier},
      {"text", TypeSpec::Text},
      {"ntext", TypeSpec::NText},
      {"sysname", TypeSpec::NVarChar},
  };
  bool found = false;
  for (auto &e : entries)
    if (name == e.name) {
      s.base = e.base;
      found = true;
    }
  if (!found) return false;
  if (name == "sysname") s.length = 128;
  if (s.base == TypeSpec::Money || s.base == TypeSpec::SmallMoney) {
    s.precision = s.base == TypeSpec::Money ? 19 : 10;
    s.scale = 4;
  }
  if (s.base == TypeSpec::Time || s.base == TypeSpec::DateTime2 || s.base == TypeSpec::DateTimeOffset) {
    s.scale = 7;
    if (!args.empty()) {
      char *end = nullptr;
      long n = std::strtol(args.c_str(), &end, 10);
      if (*end || n < 0 || n > 7) return false;
      s.scale = (int)n;
      args.clear();
    }
  }
  if (!args.empty()) {
    if (s.isText()) {
      if (args == "max" || args == "-1")
        s.length = -1;
      else {
        char *end = nullptr;
        long n = std::strtol(args.c_str(), &end, 10);
        if (*end || n < 1 || n > 8000) return false;
        s.length = (int)n;
      }
    } else if (s.base == TypeSpec::Decimal) {
      int pr = 0, sc = 0;
      if (std::sscanf(args.c_str(), "%d,%d", &pr, &sc) < 1 || pr < 1 || pr > 38 || sc < 0 || sc > pr) return false;
      s.precision = pr;
      s.scale = sc;
    } else if (s.base == TypeSpec::Float || s.base == TypeSpec::Real) {
      // float(n): up to 24 it is real
      char *end = nullptr;
      long n = std::strtol(args.c_str(), &end, 10);
      if (*end || n < 1 || n > 53) return false;
      if (n <= 24) s.base = TypeSpec::Real;
    } else {
      return false;
    }
  } else if (s.base == TypeSpec::VarChar || s.base == TypeSpec::NVarChar) {
    s.length = name == "sysname" ? 128 : 1;
  }
  if (s.base == TypeSpec::Text || s.base == TypeSpec::NText) s.length = -1;
  out = s;
  return true;
}

std::string TypeSpec::sqlName() const {
  auto withLen = [&](const char *n) {
    return std::string(n) + "(" + (length < 0 ? std::string("max") : std::to_string(length)) + ")";
  };
  switch (base) {
    case Int:
      return "int";
    case SmallInt:
      return "smallint";
    case TinyInt:
      return "tinyint";
    case BigInt:
      return "bigint";
    case Bit:
      return "bit";
    case Decimal:
      return "decimal(" + std::to_string(precision) + "," + std::to_string(scale) + ")";
    case Money:
      return "money";
    case Float:
      return "float";
    case Char:
      return withLen("char");
    case VarChar:
      return withLen("varchar");
    case NChar:
      return withLen("nchar");
    case NVarChar:
      return withLen("nvarchar");
    case DateTime:
      return "datetime";
    case Text:
      return "text";
    case NText:
      return "ntext";
    case Real:
      return "real";
    case SmallMoney:
      return "smallmoney";
    case SmallDateTime:
      return "smalldatetime";
    case Date:
      return "date";
    case Time:
      return "time(" + std::to_string(scale) + ")";
    case DateTime2:
      return "datetime2(" + std::to_string(scale) + ")";
    case DateTimeOffset:
      return "datetimeoffset(" + std::to_string(scale) + ")";
    case UniqueIdentifier:
      return "uniqueidentifier";
    case SqlVariant:
      return "sql_variant";
  }
  return "int";
}

std::string TypeSpec::storageName() const {
  std::string n = sqlName();
  auto p = n.find("(max)");
  if (p != std::string::npos) n.replace(p, 5, "(-1)");
  if (isExact()) {
    size_t paren = n.find('(');
    n.insert(paren == std::string::npos ? n.size() : paren, " BLOB");
  }
  return n;
}

bool textToNumber(const std::string &s, Value &out) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace((unsigned char)s[b])) b++;
  while (e > b && std::isspace((unsigned char)s[e - 1])) e--;
  if (b == e) return false;
  std::string t = s.substr(b, e - b);
  size_t i = 0;
  if (t[i] == '+' || t[i] == '-') i++;
  bool digits = false, dot = false, exp = false;
  for (; i < t.size(); i++) {
    char c = t[i];
    if (std::isdigit((unsigned char)c))
      digits = true;
    else if (c == '.' && !dot && !exp)
      dot = true;
    else if ((c == 'e' || c == 'E') && digits && !exp) {
      exp = true;
      if (i + 1 < t.size() && (t[i + 1] == '+' || t[i + 1] == '-')) i++;
    } else
      return false;
  }
  if (!digits) return false;
  if (!dot && !exp) {
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(t.c_str(), &end, 10);
    if (errno == 0 && *end == 0) {
      out = Value::integer(v);
      return true;
    }
  }
  if (!exp && parseDecimal(t, out)) return true;
  out = Value::real(std::strtod(t.c_str(), nullptr));
  return true;
}

Value textToInteger(const std::string &s, const std::string &type, int64_t lo, int64_t hi) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace((unsigned char)s[b])) b++;
  while (e > b && std::isspace((unsigned char)s[e - 1])) e--;
  if (b == e) return Value::integer(0);
  size_t i = b;
  bool neg = false;
  if (s[i] == '+' || s[i] == '-') neg = s[i++] == '-';
  if (i == e) return Value::integer(0);  // a lone sign converts to 0 as well
  __int128 v = 0;
  bool overflow = false;
  for (size_t k = i; k < e; k++) {
    if (!std::isdigit((unsigned char)s[k]))
      raise(245, 16, "Conversion failed when converting the varchar value '" + s + "' to data type " + type + ".",
            true);
    if (!overflow) {
      v = v * 10 + (s[k] - '0');
      if (v > (__int128)INT64_MAX + 1) overflow = true;
    }
  }
  if (neg) v = -v;
  if (overflow || v < lo || v > hi)
    raise(248, 16,
          "The conversion of the varchar value '" + s + "' overflowed an " + type +
              " column. Use a larger integer column.",
          true);
  return Value::integer((int64_t)v);
}

// ---- decimals ---------------------------------------------------------------

__int128 detail::pow10Beyond(int n) {
  __int128 v = 1;
  for (int k = 0; k < n; k++) v *= 10;
  return v;
}

bool rescale(__int128 v, int from, int to, __int128 &out) {
  if (to >= from) {
    int k = to - from;
    if (k > kMaxDecimalDigits || !fitsDigits(v, kMaxDecimalDigits - k)) return false;
    out = v * pow10i(k);
    return true;
  }
  __int128 f = pow10i(from - to);
  __int128 q = v / f, r = v % f;
  if (r < 0) r = -r;
  if (r * 2 >= f) q += v < 0 ? -1 : 1;
  out = q;
  return fitsDigits(out, kMaxDecimalDigits);
}

bool parseDecimal(const std::string &t, Value &out) {
  return parseDecimal(t.data(), t.size(), out);
}

namespace {

// A decimal read as value and scale, put into `out` field by field: a
// streamed row's value keeps its text's storage.
void setDecimal(Value &out, __int128 unscaled, int scale) {
  out.kind = Value::Decimal;
  out.d = unscaled;
  out.scale = scale;
  out.i = 0;
  out.r = 0;
  out.s.clear();
}

// Reads the digits from `p` on into `v`; returns where they end. Past 19
// digits `v` wraps (the caller counts them).
const char *readDigits(const char *p, const char *end, uint64_t &v) {
  for (; p < end && (unsigned)(*p - '0') <= 9; p++) v = v * 10 + (uint64_t)(*p - '0');
  return p;
}

// The form storage writes (decimalText) with at most 19 digits: an
// optional '-', digits, and where there is a scale a point and that many
// digits. False for anything else, which the full reader takes.
bool parseStoredDecimal(const char *t, size_t n, Value &out) {
  const char *p = t, *end = t + n;
  bool neg = p < end && *p == '-';
  if (neg) p++;
  uint64_t v = 0;  // past 19 digits it wraps, and the count refuses it below
  const char *first = p;
  p = readDigits(p, end, v);
  size_t digits = (size_t)(p - first);
  size_t scale = 0;
  if (p < end && *p == '.') {
    const char *fraction = ++p;
    p = readDigits(p, end, v);
    scale = (size_t)(p - fraction);
  }
  if (p != end || digits + scale == 0 || digits + scale > 19) return false;
  setDecimal(out, neg ? -(__int128)v : (__int128)v, (int)scale);
  return true;
}

}  // namespace

bool parseDecimal(const char *t, size_t n, Value &out) {
  // every decimal read from storage comes through here: its usual form in
  // one pass; otherwise no copy, ASCII tests, and 64-bit arithmetic for
  // the first 18 digits
  if (parseStoredDecimal(t, n, out)) return true;
  auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  size_t i = 0;
  while (i < n && blank(t[i])) i++;
  while (n > i && blank(t[n - 1])) n--;
  bool neg = false;
  if (i < n && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
  uint64_t head = 0;
  __int128 v = 0;
  int scale = 0, digits = 0;
  bool dot = false, any = false;
  for (; i < n; i++) {
    char c = t[i];
    if (c == '.' && !dot) {
      dot = true;
      continue;
    }
    if (c < '0' || c > '9') return false;
    any = true;
    if (digits == 0 && c == '0' && !dot) continue;  // leading zeros
    if (digits >= kMaxDecimalDigits) return false;
    if (digits < 18)
      head = head * 10 + (uint64_t)(c - '0');
    else
      v = (digits == 18 ? (__int128)head : v) * 10 + (c - '0');
    digits++;
    if (dot) scale++;
  }
  if (!any) return false;
  if (digits <= 18) v = (__int128)head;
  setDecimal(out, neg ? -v : v, scale);
  return true;
}

static std::string decimalText(__int128 v, int scale) {
  bool neg = v < 0;
  unsigned __int128 u = neg ? (unsigned __int128)(-(v + 1)) + 1 : (unsigned __int128)v;
  std::string digits;
  do {
    digits += (char)('0' + (int)(u % 10));
    u /= 10;
  } while (u > 0);
  while ((int)digits.size() <= scale) digits += '0';
  std::string out = neg ? "-" : "";
  for (size_t k = digits.size(); k-- > 0;) {
    out += digits[k];
    if (scale > 0 && k == (size_t)scale) out += '.';
  }
  return out;
}

std::string encodeDecimal(const Value &v) {
  return kDecimalMark + decimalText(v.d, v.scale);
}

bool decodeDecimal(const char *p, size_t n, Value &out) {
  if (n < 2 || p[0] != kDecimalMark) return false;
  return parseDecimal(p + 1, n - 1, out);
}

double decimalToDouble(const Value &v) {
  return std::strtod(decimalText(v.d, v.scale).c_str(), nullptr);
}

Value toDecimal(const Value &v) {
  switch (v.kind) {
    case Value::Decimal:
      return v;
    case Value::Int:
      return Value::decimal(v.i, 0);
    case Value::Real: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.17g", v.r);
      Value out;
      if (std::strchr(buf, 'e') || std::strchr(buf, 'n') || std::strchr(buf, 'i')) {
        std::snprintf(buf, sizeof buf, "%.*f", 18, v.r);
      }
      if (!parseDecimal(buf, out)) raise(8115, 16, "Arithmetic overflow error converting float to data type numeric.");
      // drop the binary noise past 15 significant digits, as SQL Server's float->decimal does
      std::snprintf(buf, sizeof buf, "%.15g", v.r);
      Value shortForm;
      if (!std::strchr(buf, 'e') && parseDecimal(buf, shortForm)) return shortForm;
      return out;
    }
    default:
      return v;
  }
}

std::string valueToText(const Value &v) {
  switch (v.kind) {
    case Value::Null:
      return "";
    case Value::Int:
      return std::to_string(v.i);
    case Value::Real: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.15g", v.r);
      return buf;
    }
    case Value::Text:
      return v.s;
    case Value::Decimal:
      return decimalText(v.d, v.scale);
  }
  return "";
}

static std::string typeWord(const TypeSpec &t) {
  switch (t.base) {
    case TypeSpec::Int:
      return "int";
    case TypeSpec::SmallInt:
      return "smallint";
    case TypeSpec::TinyInt:
      return "tinyint";
    case TypeSpec::BigInt:
      return "bigint";
    case TypeSpec::Bit:
      return "bit";
    default:
      return t.sqlName();
  }
}

static std::string utf8Truncate(const std::string &s, int chars) {
  if (chars < 0) return s;
  size_t i = 0;
  int n = 0;
  while (i < s.size() && n < chars) {
    unsigned char c = (unsigned char)s[i];
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    n++;
  }
  return s.substr(0, std::min(i, s.size()));
}

bool parseDateTime(const std::string &text, int32_t &days, uint32_t &ticks) {
  std::string_view t = text;  // read in place: every datetime of a streamed row comes here
  size_t b = t.find_first_not_of(' '), e = t.find_last_not_of(' ');
  if (b == std::string_view::npos) return false;
  t = t.substr(b, e - b + 1);
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  size_t pos = 0;
  auto digits = [&](int n, int &out) {
    out = 0;
    int k = 0;
    while (k < n && pos < t.size() && std::isdigit((unsigned char)t[pos])) out = out * 10 + (t[pos++] - '0'), k++;
    return k;
  };
  bool timeOnly = t.size() > 2 && (t[1] == ':' || t[2] == ':');  // the date is 1900-01-01
  if (timeOnly) {
    y = 1900, mo = 1, d = 1;
  } else if (t.size() >= 8 && std::isdigit((unsigned char)t[4])) {  // YYYYMMDD
    if (digits(4, y) != 4 || digits(2, mo) != 2 || digits(2, d) != 2) return false;
  } else {
    if (digits(4, y) != 4 || pos >= t.size() || (t[pos] != '-' && t[pos] != '/' && t[pos] != '.')) return false;
    char sep = t[pos++];
    if (digits(2, mo) < 1 || pos >= t.size() || t[pos++] != sep || digits(2, d) < 1) return false;
  }
  double frac = 0;
  if (pos < t.size()) {
    if (!timeOnly && t[pos] != ' ' && t[pos] != 'T') return false;
    while (pos < t.size() && (t[pos] == ' ' || t[pos] == 'T')) pos++;
    if (digits(2, h) < 1 || pos >= t.size() || t[pos++] != ':' || digits(2, mi) < 1) return false;
    if (pos < t.size() && t[pos] == ':') {
      pos++;
      if (digits(2, sec) < 1) return false;
      if (pos < t.size() && (t[pos] == '.' || t[pos] == ':')) {
        pos++;
        double scale = 0.1;
        size_t start = pos;
        while (pos < t.size() && std::isdigit((unsigned char)t[pos])) frac += (t[pos++] - '0') * scale, scale /= 10;
        if (pos == start) return false;
      }
    }
    if (pos != t.size()) return false;
  }
  static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (y < 1753 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > mdays[mo - 1] + (mo == 2 && leap) || h > 23 ||
      mi > 59 || sec > 59)
    return false;
  int yy = y - (mo <= 2);
  int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
  unsigned yoe = (unsigned)(yy - era * 400);
  unsigned doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t since1970 = era * 146097 + (int64_t)doe - 719468;
  int64_t dd = since1970 + 25567;
  // milliseconds first (SQL Server reads three digits), then the nearest tick
  int64_t ms = (int64_t)std::llround(frac * 1000);
  int64_t tk = ((int64_t)h * 3600 + mi * 60 + sec) * 300 + (ms * 3 + 5) / 10;
  if (tk >= 300LL * 86400) {
    tk -= 300LL * 86400;
    dd++;
  }
  days = (int32_t)dd;
  ticks = (uint32_t)tk;
  return true;
}

std::string dateTimeText(int32_t days, uint32_t ticks) {
  int64_t z = (int64_t)days - 25567 + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  unsigned doe = (unsigned)(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = (int64_t)yoe + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  unsigned d = doy - (153 * mp + 2) / 5 + 1;
  unsigned m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
  uint64_t secs = ticks / 300;
  unsigned ms = (unsigned)(((ticks % 300) * 10 + 1) / 3);  // 1 tick is 3.33 ms: .003, .007, .010
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02u:%02u:%02u.%03u", (long long)y, m, d, (unsigned)(secs / 3600),
                (unsigned)(secs / 60 % 60), (unsigned)(secs % 60), ms);
  return buf;
}

static void checkDecimalType(const Value &v, const TypeSpec &t, __int128 &out) {
  bool smallMoney = t.base == TypeSpec::SmallMoney;  // -214748.3648 to 214748.3647
  if (!rescale(v.d, v.scale, t.scale, out) || !fitsDigits(out, t.precision) ||
      (smallMoney && (out < -(__int128)2147483648LL || out > (__int128)2147483647LL)))
    raise(8115, 16,
          "Arithmetic overflow error converting " + std::string(v.kind == Value::Decimal ? "numeric" : "expression") +
              " to data type " + (t.isMoney() ? t.sqlName() : std::string("numeric")) + ".");
}

namespace {

// Text of a text type: cut to its length (UTF-16 units for the national
// types, code page 936 bytes for the others), a fixed length padded with spaces.
Value textOfType(const Value &v, const TypeSpec &t) {
  std::string s = valueToText(v);
  if (t.isNational())
    s = utf8Truncate(s, t.length);
  else if (t.base != TypeSpec::Text && t.base != TypeSpec::NText)
    s = gbkTruncate(s, t.length);
  if (t.isFixedText()) {
    size_t n = t.isNational() ? utf8Length(s) : gbkLength(s);
    if ((int)n < t.length) s.append(t.length - n, ' ');
  }
  return Value::text(s);
}

// datetime's range in days from 1900-01-01: 1753-01-01 to 9999-12-31.
constexpr int64_t kFirstDateTimeDay = -53690, kLastDateTimeDay = 2958463;

// A datetime from a number of days since 1900-01-01, its fraction a part of
// the day (rounded to datetime's 1/300 s); 8115 outside datetime's range.
Value dateTimeFromDays(double days) {
  double whole = std::floor(days);
  int64_t ticks = std::llround((days - whole) * 300.0 * 86400.0);
  int64_t day = (int64_t)whole;
  if (ticks >= 300LL * 86400) day++, ticks -= 300LL * 86400;
  if (!(days > kFirstDateTimeDay - 1) || day < kFirstDateTimeDay || day > kLastDateTimeDay)
    raise(8115, 16, "Arithmetic overflow error converting expression to data type datetime.");
  return Value::text(dateTimeText((int32_t)day, (uint32_t)ticks));
}

// A datetime from text, or from a number as SQL Server converts one: days
// since 1900-01-01, a fraction being part of a day. An integer as long as
// a date written yyyymmdd is one, as a datetime column's numeric affinity
// leaves '20240301' (no day count reaches 17530101). 241 for text that is
// no date.
Value dateTimeOf(const Value &v) {
  if (v.kind == Value::Int && v.i >= -kLastDateTimeDay && v.i <= kLastDateTimeDay) return dateTimeFromDays((double)v.i);
  if (v.kind == Value::Real) return dateTimeFromDays(v.r);
  if (v.kind == Value::Decimal) return dateTimeFromDays(decimalToDouble(v));
  int32_t days;
  uint32_t ticks;
  std::string text = v.kind == Value::Int ? std::to_string(v.i) : v.s;
  if (!parseDateTime(text, days, ticks)) {
    if (v.kind == Value::Int) raise(8115, 16, "Arithmetic overflow error converting expression to data type datetime.");
    raise(241, 16, "Conversion failed when converting date and/or time from character string.", true);
  }
  return Value::text(dateTimeText(days, ticks));
}

// The number a text gives an integer type: bit also takes 'TRUE' and
// 'FALSE' and any number (error 245 otherwise); the others an integer in
// [lo, hi] (textToInteger's errors).
Value integerFromText(const std::string &s, const TypeSpec &t, int64_t lo, int64_t hi) {
  if (t.base != TypeSpec::Bit) return textToInteger(s, typeWord(t), lo, hi);
  Value n;
  if (textToNumber(s, n)) return n;
  std::string u = s;
  for (auto &c : u) c = (char)std::toupper((unsigned char)c);
  if (u == "TRUE") return Value::integer(1);
  if (u == "FALSE") return Value::integer(0);
  raise(245, 16, "Conversion failed when converting the varchar value '" + s + "' to data type bit.", true);
}

// The overflow error of a number that does not fit an integer type, worded
// as SQL Server words it: an integer into tinyint or smallint names the
// value; a numeric or float names its type.
[[noreturn]] void integerOverflow(const Value &num, const TypeSpec &t) {
  if (num.kind == Value::Int && (t.base == TypeSpec::TinyInt || t.base == TypeSpec::SmallInt))
    raise(220, 16,
          "Arithmetic overflow error for data type " + typeWord(t) + ", value = " + std::to_string(num.i) + ".");
  std::string from = num.kind == Value::Decimal ? "numeric" : num.kind == Value::Real ? "float" : "expression";
  raise(8115, 16, "Arithmetic overflow error converting " + from + " to data type " + typeWord(t) + ".");
}

// An integer type's value: decimals and floats truncated, bit 1 for any
// value other than zero; out of range is an overflow error.
Value integerOfType(const Value &v, const TypeSpec &t) {
  int64_t lo = t.base == TypeSpec::Int        ? INT32_MIN
               : t.base == TypeSpec::SmallInt ? -32768
               : t.base == TypeSpec::TinyInt  ? 0
                                              : INT64_MIN;
  int64_t hi = t.base == TypeSpec::Int        ? INT32_MAX
               : t.base == TypeSpec::SmallInt ? 32767
               : t.base == TypeSpec::TinyInt  ? 255
                                              : INT64_MAX;
  Value num = v.kind == Value::Text ? integerFromText(v.s, t, lo, hi) : v;
  __int128 x = 0;
  if (num.kind == Value::Int)
    x = num.i;
  else if (num.kind == Value::Decimal)
    x = num.d / pow10i(num.scale);  // truncates, as SQL Server does
  else if (num.kind == Value::Real) {
    if (!(std::fabs(num.r) < 9.3e18))
      x = (__int128)INT64_MAX + 1;
    else
      x = (__int128)std::trunc(num.r);
  }
  if (t.base == TypeSpec::Bit) return Value::integer(x != 0 || (num.kind == Value::Real && num.r != 0) ? 1 : 0);
  if (x < lo || x > hi) integerOverflow(num, t);
  return Value::integer((int64_t)x);
}

// A decimal, money, float or real value; text must read as a number
// (error 8114).
Value numberOfType(const Value &v, const TypeSpec &t) {
  Value num = v;
  if (v.kind == Value::Text) {
    if (!textToNumber(v.s, num) && !(t.isMoney() && moneyFromText(v.s, num))) {
      std::string target = t.isExact() ? "numeric" : typeWord(t);
      if (t.isFloat()) raise(8114, 16, "Error converting data type varchar to " + t.sqlName() + ".", true);
      raise(8114, 16, "Error converting data type varchar to " + target + ".", true);
    }
  }
  switch (t.base) {
    case TypeSpec::Decimal:
    case TypeSpec::Money:
    case TypeSpec::SmallMoney: {
      Value dec = toDecimal(num);
      __int128 out;
      checkDecimalType(dec, t, out);
      return Value::decimal(out, t.scale);
    }
    case TypeSpec::Float:
    case TypeSpec::Real: {
      double d = num.kind == Value::Decimal ? decimalToDouble(num) : num.kind == Value::Int ? (double)num.i : num.r;
      return Value::real(t.base == TypeSpec::Real ? (double)(float)d : d);
    }
    default:
      return num;
  }
}

// A number bound for smalldatetime: its datetime, once it is known to lie
// in smalldatetime's days (1900-01-01 to 2079-06-06; 8115 otherwise).
Value smallDateTimeDays(const Value &v) {
  double days = v.kind == Value::Int ? (double)v.i : v.kind == Value::Real ? v.r : decimalToDouble(v);
  if (!(days >= 0 && days < 65536))
    raise(8115, 16, "Arithmetic overflow error converting expression to data type smalldatetime.");
  return dateTimeOf(v);
}

}  // namespace

Value convertTo(const Value &v, const TypeSpec &t) {
  if (v.isNull() || t.base == TypeSpec::SqlVariant) return v;  // a sql_variant keeps its value's own type
  if (t.isText()) return textOfType(v, t);
  if (t.base == TypeSpec::SmallDateTime && v.isNumber()) return toTemporal(smallDateTimeDays(v), t);
  if (t.isTemporal()) return toTemporal(v, t);
  if (t.base == TypeSpec::UniqueIdentifier) return toGuid(v);
  if (t.base == TypeSpec::DateTime) return dateTimeOf(v);
  if (t.isIntegral()) return integerOfType(v, t);
  return numberOfType(v, t);
}

}  // namespace standin
