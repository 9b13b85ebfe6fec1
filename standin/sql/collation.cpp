/*
 * Compares text the way the server's collation does. When either side has the shape of a stored
 * date or time and both parse, they compare as instants. Otherwise trailing spaces are trimmed and
 * the texts are compared code point by code point, case-folded unless the comparison is
 * case-sensitive.
 */
#include "sql/collation.h"

#include <algorithm>
#include <cctype>

#include "sql/temporal.h"
#include "sql/value.h"

namespace standin {

char32_t foldCase(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  // Latin-1 capitals run from 0xC0 to 0xDE, except 0xD7, the multiplication sign.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c >= 0x391 && c <= 0x3A9) return c + 32;    // Greek
  if (c >= 0x410 && c <= 0x42F) return c + 32;    // Cyrillic
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;  // full-width Latin
  return c;
}

// A stored date or time ('YYYY-MM-DD', 'YYYY-MM-DD hh:mm:ss[.fff][ +hh:mm]',
// 'hh:mm:ss[.fff]') against text that reads as one compares as a point in
// time: made = '2024-01-02' holds at midnight, offsets count.
bool storedDateTime(const std::string &s) {
  auto digit = [&](size_t i) { return i < s.size() && std::isdigit((unsigned char)s[i]); };
  // The time form needs at least 8 characters ('hh:mm:ss'); colons at 2 and 5 and digits at 0 and
  // 3 are enough to match it.
  if (s.size() >= 8 && s[2] == ':' && s[5] == ':' && digit(0) && digit(3)) return true;
  if (s.size() < 10 || s[4] != '-' || s[7] != '-' || !digit(0) || !digit(9)) return false;
  return s.size() == 10 || (s.size() >= 19 && s[10] == ' ' && s[13] == ':' && s[16] == ':');
}

static bool compareAsDateTimes(const std::string &a, const std::string &b, int &out) {
  Temporal x, y;
  if (!parseTemporal(a, x) || !parseTemporal(b, y)) return false;
  // Each value becomes one count on a 128-bit integer, which keeps day counts from overflowing.
  // The offset is subtracted so that the same instant written with different offsets compares
  // equal.
  __int128 ta = (__int128)x.days * kUnitsPerDay + x.units - (__int128)x.offset * 600000000LL;
  __int128 tb = (__int128)y.days * kUnitsPerDay + y.units - (__int128)y.offset * 600000000LL;
  out = ta < tb ? -1 : ta > tb ? 1 : 0;
  return true;
}

int collateCompare(const std::string &a, const std::string &b, bool caseSensitive) {
  int dt;
  // If either side fails to parse, the comparison falls back to text.
  if ((storedDateTime(a) || storedDateTime(b)) && compareAsDateTimes(a, b, dt)) return dt;
  // 'abc  ' equals 'abc'. A string of only spaces becomes empty.
  size_t ea = a.find_last_not_of(' '), eb = b.find_last_not_of(' ');
  std::u32string ua = decodeUtf8(ea == std::string::npos ? "" : a.substr(0, ea + 1));
  std::u32string ub = decodeUtf8(eb == std::string::npos ? "" : b.substr(0, eb + 1));
  size_t n = std::min(ua.size(), ub.size());
  for (size_t i = 0; i < n; i++) {
    char32_t x = caseSensitive ? ua[i] : foldCase(ua[i]);
    char32_t y = caseSensitive ? ub[i] : foldCase(ub[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // With an equal prefix the shorter text sorts first, so 'ab' comes before 'abc'.
  return ua.size() < ub.size() ? -1 : ua.size() > ub.size() ? 1 : 0;
}

}  // namespace standin
