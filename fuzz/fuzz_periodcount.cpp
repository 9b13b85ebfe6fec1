// The period count and its validation on any text, checked against a plain
// reference model of the four steps.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>

#include "mainwindow/periodcount.h"

namespace {

// Reference: remove blanks, tabs and line feeds; read [sign]digits[.digits];
// round half to even by comparing the fraction with "5000..."; check the range.
std::optional<long long> referenceCount(const std::u16string &text) {
  std::u16string s;
  for (char16_t c : text)
    if (c != u' ' && c != u'\t' && c != u'\n') s += c;
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
  std::string whole, fraction;
  bool dot = false;
  while (i < s.size()) {
    char16_t c = s[i];
    if (c >= u'0' && c <= u'9')
      (dot ? fraction : whole) += char(c);
    else if (c == u'.' && !dot)
      dot = true;
    else
      break;
    i++;
  }
  size_t nz = whole.find_first_not_of('0');
  whole = nz == std::string::npos ? "0" : whole.substr(nz);
  if (whole.size() > 11) return std::nullopt;
  long long v = std::stoll(whole);
  if (!fraction.empty()) {
    std::string half = "5" + std::string(fraction.size() - 1, '0');
    int cmp = fraction.compare(half);
    if (cmp > 0 || (cmp == 0 && (v % 2) == 1)) v++;
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return v;
}

bool referenceValid(const std::u16string &text) {
  std::string narrow;
  for (char16_t c : text) narrow += c < 128 ? char(c) : '\x7f';
  static const std::regex whole("^[ \\t]*[+-]?[0-9]+[ \\t]*$");
  return std::regex_match(narrow, whole);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), (qsizetype)size);
  std::u16string u(reinterpret_cast<const char16_t *>(text.utf16()), text.size());
  std::optional<qint32> got = periodcount::parse(text);
  std::optional<long long> want = referenceCount(u);
  if (got.has_value() != want.has_value() || (got && *got != *want)) std::abort();
  // A valid count is a whole number the count can hold.
  if (periodcount::isValid(text) != (referenceValid(u) && want.has_value())) std::abort();
  return 0;
}
