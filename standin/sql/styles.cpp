#include "sql/styles.h"

#include <cctype>
#include <cstdio>

namespace standin {

namespace {

const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string two(long long n) {
  char b[24];
  std::snprintf(b, sizeof b, "%02lld", n);
  return b;
}

}  // namespace

bool styledText(const Temporal &v, int style, int fraction, bool hasDate, std::string &out) {
  int64_t y;
  unsigned m, d;
  civilFromDays(v.days, y, m, d);
  int64_t secs = v.units / 10000000LL, units = v.units % 10000000LL;
  long long h = secs / 3600, mi = secs / 60 % 60, s = secs % 60, ms = units / 10000;
  bool century = style >= 100 || style == 0 || (style >= 20 && style <= 25) || style == 126;
  int base = style >= 100 ? style - 100 : style;
  std::string yyyy = std::to_string(y), yy = two(y % 100), yr = century ? yyyy : yy;
  std::string mm = two(m), dd = two(d), hms = two(h) + ":" + two(mi) + ":" + two(s);
  char frac[16];
  std::snprintf(frac, sizeof frac, "%07lld", (long long)units);
  std::string f = fraction > 0 ? "." + std::string(frac, (size_t)fraction) : "";
  if (style == 0 || style == 100) {
    char b[40];
    std::snprintf(b, sizeof b, "%s %2u %lld %2lld:%02lld%s", kMonths[m - 1], d, (long long)y, h % 12 == 0 ? 12 : h % 12,
                  mi, h < 12 ? "AM" : "PM");
    out = b;
    return true;
  }
  switch (style) {
    case 20:
    case 120:
      out = yyyy + "-" + mm + "-" + dd + " " + hms;
      return true;
    case 21:
    case 25:
    case 121:
      out = yyyy + "-" + mm + "-" + dd + " " + hms + f;
      return true;
    case 23:
      out = yyyy + "-" + mm + "-" + dd;
      return true;
    case 24:
    case 8:
    case 108:
      out = hms;
      return true;
    case 114:
    case 14: {
      char b[8];
      std::snprintf(b, sizeof b, "%03lld", ms);
      out = hms + ":" + b;
      return true;
    }
    case 126:
      out = yyyy + "-" + mm + "-" + dd + "T" + hms + (hasDate && fraction == 3 && ms == 0 ? "" : f);
      return true;
    default:
      break;
  }
  switch (base) {
    case 1:
      out = mm + "/" + dd + "/" + yr;
      return true;
    case 2:
      out = yr + "." + mm + "." + dd;
      return true;
    case 3:
      out = dd + "/" + mm + "/" + yr;
      return true;
    case 4:
      out = dd + "." + mm + "." + yr;
      return true;
    case 5:
      out = dd + "-" + mm + "-" + yr;
      return true;
    case 6:
      out = dd + " " + kMonths[m - 1] + " " + yr;
      return true;
    case 7:
      out = std::string(kMonths[m - 1]) + " " + dd + ", " + yr;
      return true;
    case 10:
      out = mm + "-" + dd + "-" + yr;
      return true;
    case 11:
      out = yr + "/" + mm + "/" + dd;
      return true;
    case 12:
      out = yr + mm + dd;
      return true;
    default:
      return false;
  }
}

bool readStyled(const std::string &text, int style, std::string &canonical) {
  int base = style >= 100 ? style - 100 : style;
  bool dayFirst = base == 3 || base == 4 || base == 5;
  bool monthFirst = base == 1 || base == 10;
  if (!dayFirst && !monthFirst) {
    canonical = text;
    return true;
  }
  int a = 0, b = 0, y = 0, n = 0;
  char s1 = 0, s2 = 0;
  if (std::sscanf(text.c_str(), " %d%c%d%c%d%n", &a, &s1, &b, &s2, &y, &n) < 5 || s1 != s2 ||
      !(s1 == '/' || s1 == '.' || s1 == '-'))
    return false;
  if (y < 100) y += y < 50 ? 2000 : 1900;
  int day = dayFirst ? a : b, month = dayFirst ? b : a;
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d", y, month, day);
  canonical = std::string(out) + text.substr((size_t)n);
  return true;
}

}  // namespace standin
