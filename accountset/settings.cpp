/*
 * Turns the module's four stored settings into checked numbers. A settings query returns them as
 * one row, and settingsFromRow copies its four fields into raw in that order. judge then parses
 * each field with settingValue and records in problem the first reason the values cannot be used.
 * current and start are filled only once all four parse as integers.
 */
#include "accountset/settings.h"

#include "accountset/sql.h"
#include "platform/text.h"

namespace accountset {

namespace {
const char *const kSettingNames[4] = {"CurrentYear", "CurrentPeriod", "StartYear", "StartPeriod"};
}

std::optional<qint32> settingValue(const QVariant &value) {
  if (value.isNull()) return std::nullopt;
  const QString s = platform::trimSpaces(value.toString());
  qsizetype digits = 0;
  if (digits < s.size() && (s[0] == QLatin1Char('+') || s[0] == QLatin1Char('-'))) digits++;
  // A lone sign or an empty string leaves no digits and is refused. Over ten digits is refused
  // before toLongLong, so the conversion cannot overflow; "9999999999" passes here but fails the
  // int32 check below.
  if (digits == s.size() || s.size() - digits > 10) return std::nullopt;
  for (qsizetype i = digits; i < s.size(); i++)
    if (s[i] < QLatin1Char('0') || s[i] > QLatin1Char('9')) return std::nullopt;
  qint64 v = s.toLongLong();
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return (qint32)v;
}

Settings settingsFromRow(adodb::Recordset &rs) {
  rs.MoveFirst();
  Settings s;
  // Fields 0 to 3 follow the query's column order, which is also kSettingNames' order.
  for (short i = 0; i < 4; i++) s.raw[i] = rs.Fields(i).Value();
  judge(s);
  return s;
}

namespace {
Settings settingsFrom(adodb::Connection &conn, const QString &query) {
  return settingsFromRow(*conn.Execute(query));
}
}  // namespace

Settings readSettings(adodb::Connection &conn, bool locked) {
  return settingsFrom(conn, locked ? sql::lockedSettingsQuery() : sql::settingsQuery());
}

Settings readSettingsInNewTransaction(adodb::Connection &conn) {
  return settingsFrom(conn, sql::beginPassQuery());
}

QString settingText(const QVariant &v) {
  return v.isNull() ? QStringLiteral("空") : QStringLiteral("“") + v.toString() + QStringLiteral("”");
}

void judge(Settings &s) {
  s.problem.clear();
  qint32 v[4];
  // Stops at the first setting that is not an integer, so problem names only that one.
  for (int i = 0; i < 4; i++) {
    std::optional<qint32> n = settingValue(s.raw[i]);
    if (!n) {
      s.problem = QStringLiteral("工业系统的 %1 设置为%2，不是整数")
                      .arg(QLatin1String(kSettingNames[i]), settingText(s.raw[i]));
      return;
    }
    v[i] = *n;
  }
  s.current = {v[0], v[1]};
  s.start = {v[2], v[3]};
  // Only the two period settings, indices 1 and 3, are range checked; years may be any int32.
  for (int i : {1, 3})
    if (v[i] < 1 || v[i] > 12) {
      s.problem = QStringLiteral("工业系统的 %1 设置为%2，不在 1 到 12 之间")
                      .arg(QLatin1String(kSettingNames[i]), settingText(s.raw[i]));
      return;
    }
  if (s.current.index() < s.start.index())
    s.problem = QStringLiteral(
                    "工业系统的启用期间（StartYear %1、StartPeriod %2）晚于当前期间（CurrentYear %3、"
                    "CurrentPeriod %4）")
                    .arg(settingText(s.raw[2]), settingText(s.raw[3]), settingText(s.raw[0]), settingText(s.raw[1]));
}

}  // namespace accountset
