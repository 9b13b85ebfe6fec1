#include "mainwindow/periodcount.h"

#include "platform/text.h"

namespace periodcount {

std::optional<qint32> parse(const QString &text) {
  QString s;
  for (QChar c : text)
    if (c != QLatin1Char(' ') && c != QLatin1Char('\t') && c != QLatin1Char('\n')) s += c;
  qsizetype i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) negative = s[i++] == QLatin1Char('-');
  QString whole, fraction;
  bool dot = false;
  for (; i < s.size(); i++) {
    QChar c = s[i];
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
      (dot ? fraction : whole) += c;
    else if (c == QLatin1Char('.') && !dot)
      dot = true;
    else
      break;
  }
  // Exact decimal arithmetic: the magnitude of the whole part, then rounding.
  while (whole.size() > 1 && whole[0] == QLatin1Char('0')) whole.remove(0, 1);
  if (whole.size() > 11) return std::nullopt;
  qint64 magnitude = whole.isEmpty() ? 0 : whole.toLongLong();
  if (!fraction.isEmpty()) {
    int first = fraction[0].digitValue();
    bool restNonZero = false;
    for (qsizetype k = 1; k < fraction.size(); k++)
      if (fraction[k] != QLatin1Char('0')) restNonZero = true;
    if (first > 5 || (first == 5 && restNonZero) || (first == 5 && !restNonZero && (magnitude % 2) == 1)) magnitude++;
  }
  qint64 value = negative ? -magnitude : magnitude;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return (qint32)value;
}

bool isValid(const QString &text) {
  qsizetype b = 0, e = text.size();
  auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
  while (b < e && blank(text[b])) b++;
  while (e > b && blank(text[e - 1])) e--;
  if (b < e && (text[b] == QLatin1Char('+') || text[b] == QLatin1Char('-'))) b++;
  if (b == e) return false;
  for (qsizetype i = b; i < e; i++)
    if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9')) return false;
  // A whole number the count cannot hold is no valid count either.
  return parse(text).has_value();
}

}  // namespace periodcount
