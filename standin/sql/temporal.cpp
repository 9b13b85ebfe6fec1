#include "sql/temporal.h"

#include <cctype>
#include <cstdio>

namespace standin {

int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  unsigned yoe = (unsigned)(y - era * 400);
  unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + (int64_t)doe - 719468 + 719162;  // 719162: 0001-01-01 to 1970-01-01
}

void civilFromDays(int64_t days, int64_t &y, unsigned &m, unsigned &d) {
  int64_t z = days - 719162 + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  unsigned doe = (unsigned)(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = (int64_t)yoe + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

namespace {

struct Reader {
  const std::string &t;
  size_t pos = 0;
  int digits(int max, int &out) {
    out = 0;
    int k = 0;
    while (k < max && pos < t.size() && std::isdigit((unsigned char)t[pos])) out = out * 10 + (t[pos++] - '0'), k++;
    return k;
  }
  bool at(char c) const { return pos < t.size() && t[pos] == c; }
};

bool readDate(Reader &r, Temporal &out) {
  int y, mo, d;
  const std::string &t = r.t;
  if (t.size() - r.pos >= 8 && std::isdigit((unsigned char)t[r.pos + 4])) {
    if (r.digits(4, y) != 4 || r.digits(2, mo) != 2 || r.digits(2, d) != 2) return false;
  } else {
    if (r.digits(4, y) != 4 || !(r.at('-') || r.at('/') || r.at('.'))) return false;
    char sep = t[r.pos++];
    if (r.digits(2, mo) < 1 || !r.at(sep)) return false;
    r.pos++;
    if (r.digits(2, d) < 1) return false;
  }
  static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > mdays[mo - 1] + (mo == 2 && leap)) return false;
  out.days = daysFromCivil(y, (unsigned)mo, (unsigned)d);
  out.hasDate = true;
  return true;
}

bool readTime(Reader &r, Temporal &out) {
  int h, mi, s = 0;
  if (r.digits(2, h) < 1 || !r.at(':')) return false;
  r.pos++;
  if (r.digits(2, mi) < 1) return false;
  int64_t frac = 0;
  if (r.at(':')) {
    r.pos++;
    if (r.digits(2, s) < 1) return false;
    if (r.at('.')) {
      r.pos++;
      int64_t scale = 1000000;  // the first digit counts 10^6 units of 100 ns
      size_t start = r.pos;
      bool roundUp = false;
      while (r.pos < r.t.size() && std::isdigit((unsigned char)r.t[r.pos])) {
        int dgt = r.t[r.pos++] - '0';
        if (scale >= 1)
          frac += dgt * scale;
        else if (scale == 0 && r.pos - start == 8)
          roundUp = dgt >= 5;
        scale /= 10;
      }
      if (r.pos == start) return false;
      frac += roundUp;
    }
  }
  if (h > 23 || mi > 59 || s > 59) return false;
  out.units = ((int64_t)h * 3600 + mi * 60 + s) * 10000000LL + frac;
  return true;
}

bool readOffset(Reader &r, Temporal &out) {
  if (r.at('Z')) {
    r.pos++;
    out.hasOffset = true;
    return true;
  }
  if (!(r.at('+') || r.at('-'))) return false;
  int sign = r.t[r.pos++] == '-' ? -1 : 1;
  int h, m = 0;
  if (r.digits(2, h) != 2) return false;
  if (r.at(':')) {
    r.pos++;
    if (r.digits(2, m) != 2) return false;
  }
  if (h > 14 || m > 59 || h * 60 + m > 840) return false;
  out.offset = sign * (h * 60 + m);
  out.hasOffset = true;
  return true;
}

}  // namespace

bool parseTemporal(const std::string &text, Temporal &out) {
  size_t b = text.find_first_not_of(' '), e = text.find_last_not_of(' ');
  if (b == std::string::npos) return false;
  std::string t = text.substr(b, e - b + 1);
  Reader r{t};
  out = Temporal{};
  bool timeOnly = t.size() > 2 && (t[1] == ':' || t[2] == ':');
  if (!timeOnly) {
    if (!readDate(r, out)) return false;
    if (r.pos == t.size()) return true;
    if (!(r.at(' ') || r.at('T'))) return false;
    while (r.at(' ') || r.at('T')) r.pos++;
  } else {
    out.days = kDaysTo1900;
  }
  if (!readTime(r, out)) return false;
  while (r.at(' ')) r.pos++;
  if (r.pos < t.size() && !readOffset(r, out)) return false;
  return r.pos == t.size();
}

std::string temporalText(const TypeSpec &t, const Temporal &v) {
  char date[32], time[48];
  int64_t y;
  unsigned m, d;
  civilFromDays(v.days, y, m, d);
  std::snprintf(date, sizeof date, "%04lld-%02u-%02u", (long long)y, m, d);
  int64_t secs = v.units / 10000000LL, frac = v.units % 10000000LL;
  std::snprintf(time, sizeof time, "%02lld:%02lld:%02lld", (long long)(secs / 3600), (long long)(secs / 60 % 60),
                (long long)(secs % 60));
  std::string tm = time;
  int scale = t.base == TypeSpec::SmallDateTime ? 0 : t.scale;
  if (scale > 0) {
    char f[16];
    std::snprintf(f, sizeof f, "%07lld", (long long)frac);
    tm += "." + std::string(f, (size_t)scale);
  }
  switch (t.base) {
    case TypeSpec::Date:
      return date;
    case TypeSpec::Time:
      return tm;
    case TypeSpec::DateTimeOffset: {
      char off[16];
      int o = v.offset < 0 ? -v.offset : v.offset;
      std::snprintf(off, sizeof off, " %c%02d:%02d", v.offset < 0 ? '-' : '+', o / 60, o % 60);
      return std::string(date) + " " + tm + off;
    }
    default:
      return std::string(date) + " " + tm;
  }
}

// Rounds the time of day to the type's precision, carrying into the date.
static void roundTo(const TypeSpec &t, Temporal &v) {
  if (t.base == TypeSpec::SmallDateTime) {
    // 29.998 seconds or less round down, 29.999 or more up
    int64_t ms = (v.units + 5000) / 10000;
    int64_t minutes = ms / 60000 + (ms % 60000 >= 29999 ? 1 : 0);
    v.units = minutes * 600000000LL;
  } else if (t.base != TypeSpec::Date) {
    int64_t unit = 1;
    for (int k = t.scale; k < 7; k++) unit *= 10;
    v.units = (v.units + unit / 2) / unit * unit;
  }
  if (v.units >= kUnitsPerDay) {
    v.units -= kUnitsPerDay;
    if (t.base != TypeSpec::Time) v.days++;
  }
  if (t.base == TypeSpec::Date) v.units = 0;
}

Value toTemporal(const Value &v, const TypeSpec &t) {
  if (v.isNull()) return v;
  std::string typeName = t.sqlName();
  if (v.kind != Value::Text && v.kind != Value::Int)
    raise(529, 16,
          "Explicit conversion from data type " + std::string(v.kind == Value::Real ? "float" : "numeric") + " to " +
              typeName + " is not allowed.");
  // a column's numeric affinity turns '20240301' into a number
  std::string text = v.kind == Value::Int ? std::to_string(v.i) : v.s;
  Temporal x;
  if (!parseTemporal(text, x))
    raise(241, 16, "Conversion failed when converting date and/or time from character string.", true);
  if (t.base != TypeSpec::DateTimeOffset) x.offset = 0;
  roundTo(t, x);
  int64_t y;
  unsigned m, d;
  civilFromDays(x.days, y, m, d);
  bool small = t.base == TypeSpec::SmallDateTime;
  if ((small && (x.days < kDaysTo1900 || x.days > daysFromCivil(2079, 6, 6))) || y > 9999)
    raise(242, 16,
          "The conversion of a varchar data type to a " + std::string(small ? "smalldatetime" : typeName) +
              " data type resulted in an out-of-range value.");
  return Value::text(temporalText(t, x));
}

Value toGuid(const Value &v) {
  if (v.isNull()) return v;
  std::string s = v.kind == Value::Text ? v.s : valueToText(v);
  size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  s = b == std::string::npos ? "" : s.substr(b, e - b + 1);
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  bool ok = s.size() >= 36;
  for (size_t i = 0; ok && i < 36; i++) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    ok = dash ? s[i] == '-' : std::isxdigit((unsigned char)s[i]) != 0;
  }
  if (!ok) raise(8169, 16, "Conversion failed when converting from a character string to uniqueidentifier.");
  s = s.substr(0, 36);
  for (auto &c : s) c = (char)std::toupper((unsigned char)c);
  return Value::text(s);
}

bool parseTimeOfDay(const std::string &text, int64_t &units) {
  Temporal t;
  if (!parseTemporal(text, t) || t.hasOffset) return false;
  if (t.hasDate && t.days != kDaysTo1900) return false;
  units = t.units;
  return true;
}

}  // namespace standin
