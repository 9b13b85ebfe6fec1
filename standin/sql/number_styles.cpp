/*
 * Formats money and float values in CONVERT's text styles and reads money text back. moneyText
 * rescales the decimal to 2 or 4 places, splits the magnitude into whole and fraction by the
 * matching power of ten, and adds thousands commas for style 1. floatText widens printf's exponent
 * to three digits. moneyFromText strips a sign, a $ and commas between digits, then hands the rest
 * to parseDecimal.
 */
#include "sql/number_styles.h"

#include <cstdio>
#include <cstdlib>

namespace standin {

namespace {

// "1234567" -> "1,234,567" (a leading minus stays in front).
std::string withThousands(const std::string &digits) {
  size_t start = !digits.empty() && digits[0] == '-' ? 1 : 0;
  std::string out = digits.substr(0, start);
  size_t n = digits.size() - start;
  for (size_t i = 0; i < n; i++) {
    // A comma goes before each digit that has a multiple of three digits after it: for n=7, i=1
    // and i=4 get one, giving 1,234,567.
    if (i > 0 && (n - i) % 3 == 0) out += ',';
    out += digits[start + i];
  }
  return out;
}

}  // namespace

bool moneyText(const Value &money, int style, std::string &out) {
  if (style != 0 && style != 1 && style != 2) return false;
  int keep = style == 2 ? 4 : 2;
  __int128 scaled = 0;
  if (!rescale(money.d, money.scale, keep, scaled)) return false;
  bool negative = scaled < 0;
  // The sign is taken off first so it is printed once, ahead of the whole part.
  unsigned __int128 magnitude = negative ? (unsigned __int128)(-scaled) : (unsigned __int128)scaled;
  unsigned __int128 unit = (unsigned __int128)pow10i(keep);
  std::string whole = std::to_string((unsigned long long)(magnitude / unit));
  std::string fraction = std::to_string((unsigned long long)(magnitude % unit));
  // Left-pads the fraction to keep digits: 5 hundredths becomes 05, so 1.05 is not printed as 1.5.
  fraction.insert(0, (size_t)keep - fraction.size(), '0');
  if (style == 1) whole = withThousands(whole);
  out = (negative ? "-" : "") + whole + "." + fraction;
  return true;
}

std::string floatText(double r) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6g", r);
  std::string s = buf;
  size_t e = s.find('e');
  // No exponent, or one too short to hold a sign and digits, leaves printf's text as it is.
  if (e == std::string::npos || e + 2 >= s.size()) return s;
  std::string exponent = s.substr(e + 2);  // after the sign
  // printf writes at least two exponent digits, as 1.23457e+08; they are padded to three, giving
  // e+008.
  exponent.insert(0, exponent.size() < 3 ? 3 - exponent.size() : 0, '0');
  return s.substr(0, e + 2) + exponent;
}

bool moneyFromText(const std::string &text, Value &out) {
  std::string plain;
  size_t i = text.find_first_not_of(' ');
  if (i == std::string::npos) return false;
  if (text[i] == '-' || text[i] == '+') plain += text[i++];
  if (i < text.size() && text[i] == '$') i++;
  for (; i < text.size(); i++) {
    char c = text[i];
    // A comma is dropped only with a digit on each side of it; any other comma stays in the text
    // handed to parseDecimal.
    bool commaBetweenDigits = c == ',' && !plain.empty() && plain.back() >= '0' && plain.back() <= '9' &&
                              i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9';
    if (!commaBetweenDigits) plain += c;
  }
  while (!plain.empty() && plain.back() == ' ') plain.pop_back();
  return parseDecimal(plain, out);
}

}  // namespace standin
