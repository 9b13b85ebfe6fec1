#include "sql/value.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>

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
  std::string name = t, args;
  auto p = t.find('(');
  if (p != std::string::npos) {
    if (t.back() != ')') return false;
    name = t.substr(0, p);
    args = t.substr(p + 1, t.size() - p - 2);
  }
  TypeSpec s;
  struct Entry { const char *name; TypeSpec::Base base; };
  static const Entry entries[] = {
      {"int", TypeSpec::Int},         {"integer", TypeSpec::Int},    {"smallint", TypeSpec::SmallInt},
      {"tinyint", TypeSpec::TinyInt}, {"bigint", TypeSpec::BigInt},  {"bit", TypeSpec::Bit},
      {"decimal", TypeSpec::Decimal}, {"numeric", TypeSpec::Decimal}, {"money", TypeSpec::Money},
      {"smallmoney", TypeSpec::Money}, {"float", TypeSpec::Float},   {"real", TypeSpec::Float},
      {"char", TypeSpec::Char},       {"character", TypeSpec::Char}, {"varchar", TypeSpec::VarChar},
      {"nchar", TypeSpec::NChar},     {"nvarchar", TypeSpec::NVarChar}, {"datetime", TypeSpec::DateTime},
      {"smalldatetime", TypeSpec::DateTime}, {"date", TypeSpec::DateTime}, {"datetime2", TypeSpec::DateTime},
      {"text", TypeSpec::Text},       {"ntext", TypeSpec::Text},     {"sysname", TypeSpec::NVarChar},
  };
  bool found = false;
  for (auto &e : entries)
    if (name == e.name) { s.base = e.base; found = true; }
  if (!found) return false;
  if (name == "sysname") s.length = 128;
  if (s.base == TypeSpec::Money) { s.precision = 19; s.scale = 4; }
  if (!args.empty()) {
    if (s.isText()) {
      if (args == "max" || args == "-1") s.length = -1;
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
    } else if (s.base == TypeSpec::Float || s.base == TypeSpec::DateTime) {
      // float(53), datetime2(7): the argument changes nothing we keep
    } else {
      return false;
    }
  } else if (s.base == TypeSpec::VarChar || s.base == TypeSpec::NVarChar) {
    s.length = name == "sysname" ? 128 : 1;
  }
  if (s.base == TypeSpec::Text) s.length = -1;
  out = s;
  return true;
}

std::string TypeSpec::sqlName() const {
  auto withLen = [&](const char *n) {
    return std::string(n) + "(" + (length < 0 ? std::string("max") : std::to_string(length)) + ")";
  };
  switch (base) {
    case Int: return "int";
    case SmallInt: return "smallint";
    case TinyInt: return "tinyint";
    case BigInt: return "bigint";
    case Bit: return "bit";
    case Decimal: return "decimal(" + std::to_string(precision) + "," + std::to_string(scale) + ")";
    case Money: return "money";
    case Float: return "float";
    case Char: return withLen("char");
    case VarChar: return withLen("varchar");
    case NChar: return withLen("nchar");
    case NVarChar: return withLen("nvarchar");
    case DateTime: return "datetime";
    case Text: return "text";
  }
  return "int";
}

std::string TypeSpec::storageName() const {
  std::string n = sqlName();
  auto p = n.find("(max)");
  if (p != std::string::npos) n.replace(p, 5, "(-1)");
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
    if (std::isdigit((unsigned char)c)) digits = true;
    else if (c == '.' && !dot && !exp) dot = true;
    else if ((c == 'e' || c == 'E') && digits && !exp) {
      exp = true;
      if (i + 1 < t.size() && (t[i + 1] == '+' || t[i + 1] == '-')) i++;
    } else return false;
  }
  if (!digits) return false;
  if (!dot && !exp) {
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(t.c_str(), &end, 10);
    if (errno == 0 && *end == 0) { out = Value::integer(v); return true; }
  }
  out = Value::real(std::strtod(t.c_str(), nullptr));
  return true;
}

std::string valueToText(const Value &v) {
  switch (v.kind) {
    case Value::Null: return "";
    case Value::Int: return std::to_string(v.i);
    case Value::Real: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.15g", v.r);
      return buf;
    }
    case Value::Text: return v.s;
  }
  return "";
}

static std::string typeWord(const TypeSpec &t) {
  switch (t.base) {
    case TypeSpec::Int: return "int";
    case TypeSpec::SmallInt: return "smallint";
    case TypeSpec::TinyInt: return "tinyint";
    case TypeSpec::BigInt: return "bigint";
    case TypeSpec::Bit: return "bit";
    default: return t.sqlName();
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

size_t utf8Length(const std::string &s);

Value convertTo(const Value &v, const TypeSpec &t) {
  if (v.isNull()) return v;
  if (t.isText()) {
    std::string s = utf8Truncate(valueToText(v), t.length);
    if (t.isFixedText()) {
      size_t n = utf8Length(s);
      if ((int)n < t.length) s.append(t.length - n, ' ');
    }
    return Value::text(s);
  }
  if (t.base == TypeSpec::DateTime) return Value::text(valueToText(v));
  Value num = v;
  if (v.kind == Value::Text) {
    if (!textToNumber(v.s, num)) {
      std::string from = "varchar";
      raise(245, 16, "Conversion failed when converting the " + from + " value '" + v.s + "' to data type " +
                         typeWord(t) + ".", true);
    }
    bool integral = t.base == TypeSpec::Int || t.base == TypeSpec::SmallInt || t.base == TypeSpec::TinyInt ||
                    t.base == TypeSpec::BigInt || t.base == TypeSpec::Bit;
    if (integral && num.kind == Value::Real) {
      raise(245, 16, "Conversion failed when converting the varchar value '" + v.s + "' to data type " +
                         typeWord(t) + ".", true);
    }
  }
  auto checkRange = [&](double x, double lo, double hi) {
    if (x < lo || x > hi)
      raise(8115, 16, "Arithmetic overflow error converting expression to data type " + typeWord(t) + ".");
  };
  switch (t.base) {
    case TypeSpec::Int: case TypeSpec::SmallInt: case TypeSpec::TinyInt: case TypeSpec::BigInt: {
      double x = num.kind == Value::Int ? (double)num.i : std::trunc(num.r);
      if (t.base == TypeSpec::Int) checkRange(x, -2147483648.0, 2147483647.0);
      if (t.base == TypeSpec::SmallInt) checkRange(x, -32768, 32767);
      if (t.base == TypeSpec::TinyInt) checkRange(x, 0, 255);
      if (t.base == TypeSpec::BigInt) checkRange(x, -9223372036854775808.0, 9223372036854775807.0);
      return Value::integer(num.kind == Value::Int ? num.i : (int64_t)std::trunc(num.r));
    }
    case TypeSpec::Bit:
      return Value::integer((num.kind == Value::Int ? num.i != 0 : num.r != 0) ? 1 : 0);
    case TypeSpec::Decimal: case TypeSpec::Money: {
      double x = num.kind == Value::Int ? (double)num.i : num.r;
      double f = std::pow(10.0, t.scale);
      double r = std::round(x * f) / f;
      if (t.scale == 0) return Value::integer((int64_t)r);
      return Value::real(r);
    }
    case TypeSpec::Float:
      return Value::real(num.kind == Value::Int ? (double)num.i : num.r);
    default:
      return num;
  }
}

size_t utf8Length(const std::string &s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) n++;
  return n;
}

}  // namespace standin
