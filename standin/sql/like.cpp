/*
 * Matches a value against a T-SQL LIKE pattern. likeMatch first tries a shortcut: when the pattern
 * has no wildcard, bracket or escape and both strings are ASCII, the two are compared byte by
 * byte. Otherwise both strings are decoded to code points and likeAt walks the pattern, recursing
 * once per run of % to try every split of the remaining value. Case is folded through foldCase
 * unless caseSensitive is set.
 */
#include "sql/like.h"

#include "sql/collation.h"
#include "sql/value.h"

namespace standin {

static bool likeAt(const std::u32string &v, size_t vi, const std::u32string &p, size_t pi, bool cs, int esc,
                   int depth) {
  // Each % run adds one level of recursion; past 1000 levels the match reports no match.
  if (depth > 1000) return false;
  auto eq = [&](char32_t a, char32_t b) { return cs ? a == b : foldCase(a) == foldCase(b); };
  while (pi < p.size()) {
    char32_t c = p[pi];
    // An escape makes the next pattern character literal, even %, _ or [; an escape at the very
    // end of the pattern falls through and is compared as an ordinary character.
    if (esc >= 0 && c == (char32_t)esc && pi + 1 < p.size()) {
      if (vi >= v.size() || !eq(v[vi], p[pi + 1])) return false;
      vi++;
      pi += 2;
      continue;
    }
    if (c == '%') {
      while (pi < p.size() && p[pi] == '%') pi++;
      if (pi == p.size()) return true;
      for (size_t k = vi; k <= v.size(); k++)
        if (likeAt(v, k, p, pi, cs, esc, depth + 1)) return true;
      return false;
    }
    // Every element below consumes one value character, so an exhausted value fails here.
    if (vi >= v.size()) return false;
    if (c == '_') {
      vi++;
      pi++;
      continue;
    }
    if (c == '[') {
      // A [ with no ] after it is no set; it falls through and matches a literal [.
      size_t close = p.find(']', pi + 1);
      if (close != std::u32string::npos) {
        bool negate = pi + 1 < close && p[pi + 1] == '^';
        bool hit = false;
        for (size_t k = pi + 1 + (negate ? 1 : 0); k < close; k++) {
          // A dash forms a range only with a character after it inside the brackets, so [a-]
          // matches a or - literally. Bounds and value are folded alike when case does not count,
          // so [A-C] then matches b.
          if (k + 2 < close && p[k + 1] == '-') {
            char32_t lo = cs ? p[k] : foldCase(p[k]), hi = cs ? p[k + 2] : foldCase(p[k + 2]),
                     x = cs ? v[vi] : foldCase(v[vi]);
            if (x >= lo && x <= hi) hit = true;
            k += 2;
          } else if (eq(v[vi], p[k]))
            hit = true;
        }
        // hit == negate fails both a plain set with no hit and a [^...] set with a hit.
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
  // The pattern is used up; it matches only if the value is too.
  return vi == v.size();
}

// A pattern of plain ASCII characters only (no wildcard, no escape) against
// ASCII text matches as likeAt matches it, without decoding either: the
// same length, each character equal (its case aside unless it counts).
static bool plainAscii(const std::string &value, const std::string &pattern, int escape) {
  for (unsigned char c : pattern)
    if (c >= 0x80 || c == '%' || c == '_' || c == '[' || (int)c == escape) return false;
  for (unsigned char c : value)
    if (c >= 0x80) return false;
  return true;
}

static bool plainAsciiMatch(const std::string &value, const std::string &pattern, bool caseSensitive) {
  // Each plain pattern character consumes exactly one value character, so unequal lengths never
  // match.
  if (value.size() != pattern.size()) return false;
  for (size_t i = 0; i < value.size(); i++) {
    char32_t a = (unsigned char)value[i], b = (unsigned char)pattern[i];
    if (caseSensitive ? a != b : foldCase(a) != foldCase(b)) return false;
  }
  return true;
}

bool likeMatch(const std::string &value, const std::string &pattern, bool caseSensitive, int escape) {
  if (plainAscii(value, pattern, escape)) return plainAsciiMatch(value, pattern, caseSensitive);
  return likeAt(decodeUtf8(value), 0, decodeUtf8(pattern), 0, caseSensitive, escape, 0);
}

}  // namespace standin
