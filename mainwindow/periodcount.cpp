#include "mainwindow/periodcount.h"

namespace periodcount {

std::optional<qint32> Parse(const QString &text) {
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
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) (dot ? fraction : whole) += c;
    else if (c == QLatin1Char('.') && !dot) dot = true;
    else break;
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

bool IsValid(const QString &text) {
  qsizetype b = 0, e = text.size();
  auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
  while (b < e && blank(text[b])) b++;
  while (e > b && blank(text[e - 1])) e--;
  if (b < e && (text[b] == QLatin1Char('+') || text[b] == QLatin1Char('-'))) b++;
  if (b == e) return false;
  for (qsizetype i = b; i < e; i++)
    if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9')) return false;
  return true;
}

std::optional<qint32> SettingValue(const QVariant &value) {
  if (value.isNull()) return std::nullopt;
  QString s = value.toString();
  qsizetype b = 0, e = s.size();
  while (b < e && s[b] == QLatin1Char(' ')) b++;
  while (e > b && s[e - 1] == QLatin1Char(' ')) e--;
  qsizetype digits = b;
  if (digits < e && (s[digits] == QLatin1Char('+') || s[digits] == QLatin1Char('-'))) digits++;
  if (digits == e || e - digits > 10) return std::nullopt;
  for (qsizetype i = digits; i < e; i++)
    if (s[i] < QLatin1Char('0') || s[i] > QLatin1Char('9')) return std::nullopt;
  qint64 v = s.mid(b, e - b).toLongLong();
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return (qint32)v;
}

QString ReverseClosingBatch() {
  static const char *const lines[] = {
      " ",
      "--writen by quenmarly",
      "declare @nn int ",
      "declare @mm int ",
      "declare @SY int ",
      "declare @SM int ",
      "set @nn=(select FValue from t_systemprofile",
      "           where Fkey like  'CurrentPeriod' and FCategory like 'ic' ) ",
      "set @mm=(select FValue from t_systemprofile ",
      "        where Fkey like  'CurrentYear' and FCategory like 'ic' ) ",
      "set @Sm=(select FValue from t_systemprofile ",
      "        where Fkey like  'StartPeriod' and FCategory like 'ic' ) ",
      "set @Sy=(select FValue from t_systemprofile ",
      "        where Fkey like  'StartYear' and FCategory like 'ic' ) ",
      "--select @mm,@nn,@sy,@sm ",
      "delete from icbal where Fperiod>=@nn and FYear=@mm and (@mm<>@sy or @nn<>@sm) ",
      "delete from icinvbal where FPeriod>=@nn and FYear=@mm and (@mm<>@sy or @nn<>@sm) ",
      "Delete from Poinvbal Where FPeriod>=@nn and FYear=@mm and (@mm<>@sy or @nn<>@sm) ",
      "if  @nn=1 ",
      "begin ",
      "update t_systemprofile set FValue=Fvalue-1 where Fkey like  'CurrentYear' and FCategory like 'ic' and (@mm<>@sy or @nn<>@sm) ",
      "update t_systemprofile set FValue=12 where Fkey like  'CurrentPeriod' and FCategory like 'ic'  and (@mm<>@sy or @nn<>@sm) ",
      "End ",
      "Else ",
      "update t_systemprofile set FValue=FValue-1 where Fkey like  'CurrentPeriod' and FCategory like 'ic'  and (@mm<>@sy or @nn<>@sm) ",
  };
  QString batch;
  for (const char *line : lines) batch += QLatin1String(line) + QStringLiteral("\r\n");
  return batch;
}

}  // namespace periodcount
