/*
 * Reads one account set's four inventory period settings, checks them, plans the passes a run
 * would make and counts the rows each pass would delete, all with SELECTs only. The order of use
 * is connectTo, then readSettings (which calls judge), then planPasses, then countRows on the
 * resulting plan. Settings carry the raw values and, once judged, the current and start periods.
 * The plan's passes step back one period at a time, and countRows fills each pass's per-table
 * counts in the order of kTables.
 */
#include "cli/accountset.h"

#include <map>

#include "mainwindow/periodcount.h"
#include "platform/connectionstring.h"

namespace cli {

// The index into this array is the `t` used for Pass::rows and for the per-table row counts kept
// in the backup.
const std::array<QString, kTableCount> kTables = {QStringLiteral("icbal"), QStringLiteral("icinvbal"),
                                                  QStringLiteral("Poinvbal")};

namespace {
// The four settings with the same conditions as the reverse-closing batch.
const char *kSettingsQuery =
    "select (select FValue from t_systemprofile where Fkey like  'CurrentYear' and FCategory like 'ic' ),"
    "(select FValue from t_systemprofile where Fkey like  'CurrentPeriod' and FCategory like 'ic' ),"
    "(select FValue from t_systemprofile where Fkey like  'StartYear' and FCategory like 'ic' ),"
    "(select FValue from t_systemprofile where Fkey like  'StartPeriod' and FCategory like 'ic' )";
// Indexed like Settings::raw and used only to name the offending setting in judge's message.
const char *kSettingNames[4] = {"CurrentYear", "CurrentPeriod", "StartYear", "StartPeriod"};
}  // namespace

QString YearPeriod::text() const {
  return QStringLiteral("%1年%2期").arg(year).arg(period);
}

std::unique_ptr<adodb::Connection> connectTo(const Credentials &credentials, const QString &database) {
  auto conn = std::make_unique<adodb::Connection>();
  conn->ConnectionString = connstring::compose(credentials.server, credentials.password);
  conn->DefaultDatabase = database;
  conn->ConnectionTimeout = 0;
  conn->CommandTimeout = credentials.commandTimeout;
  conn->Open();
  return conn;
}

Settings readSettings(adodb::Connection &conn) {
  // The statement returns a single row of four scalar subqueries, so a setting with no matching
  // row arrives as NULL and is reported by judge rather than failing here.
  auto rs = conn.Execute(QString::fromLatin1(kSettingsQuery));
  rs->MoveFirst();
  Settings s;
  for (short i = 0; i < 4; i++) s.raw[i] = rs->Fields(i).Value();
  // readSettings returns the settings even when judge has set `problem`, so callers must check
  // `problem` before using current or start.
  judge(s);
  return s;
}

void judge(Settings &s) {
  qint32 v[4];
  for (int i = 0; i < 4; i++) {
    // The first value that is not a whole number ends the check, and current and start keep their
    // zero defaults.
    std::optional<qint32> n = periodcount::settingValue(s.raw[i]);
    if (!n) {
      s.problem = QStringLiteral("工业系统的 %1 设置为%2，不是整数")
                      .arg(QLatin1String(kSettingNames[i]),
                           s.raw[i].isNull() ? QStringLiteral("空") : QStringLiteral("“%1”").arg(s.raw[i].toString()));
      return;
    }
    v[i] = *n;
  }
  s.current = {v[0], v[1]};
  s.start = {v[2], v[3]};
  // Periods are checked before order because index() is only meaningful for periods 1 to 12: 2024
  // period 2 gives 2024*12+2 = 24290.
  if (s.current.period < 1 || s.current.period > 12 || s.start.period < 1 || s.start.period > 12)
    s.problem =
        QStringLiteral("工业系统的期间不在 1 到 12 之间（当前 %1，启用 %2）").arg(s.current.text(), s.start.text());
  else if (s.current.index() < s.start.index())
    s.problem = QStringLiteral("工业系统的当前期间 %1 早于启用期间 %2").arg(s.current.text(), s.start.text());
}

Plan planPasses(const Settings &s, const Target &target) {
  Plan plan;
  plan.before = plan.after = s.current;
  // When the target is at or after the current period, the plan has no passes and before and after
  // both stay at the current period.
  if (target.to && target.to->index() >= s.current.index()) {
    plan.targetNotBehind = true;
    return plan;
  }
  YearPeriod at = s.current;
  while (true) {
    // The checks run in this order: count reached, then target reached, then start reached. With
    // current 2024/2, start 2023/11 and count 5, the passes are 2024/2→2024/1, 2024/1→2023/12 and
    // 2023/12→2023/11; the loop then meets the start period and sets stopsAtStart. A target
    // earlier than the start period also ends the loop here.
    if (target.count && (qint64)plan.passes.size() >= *target.count) break;
    if (target.to && at == *target.to) break;
    if (at == s.start) {
      plan.stopsAtStart = true;
      break;
    }
    YearPeriod next = at.previous();
    plan.passes.push_back(Pass{at, next, {}});
    at = next;
  }
  // `after` is the period the last pass leaves, or the current period when no pass was made.
  plan.after = at;
  return plan;
}

void countRows(adodb::Connection &conn, Plan &plan) {
  if (plan.passes.empty()) return;
  // Per year, the lowest period any pass deletes from.
  std::map<qint32, qint32> lowest;
  for (const Pass &p : plan.passes) {
    auto it = lowest.find(p.from.year);
    if (it == lowest.end() || p.from.period < it->second) lowest[p.from.year] = p.from.period;
  }
  QStringList where;
  // A single OR of one condition per year lets one query per table cover every pass. Passes from
  // 2024/2, 2024/1 and 2023/12 give "(FYear = 2023 and FPeriod >= 12) or (FYear = 2024 and FPeriod
  // >= 1)".
  for (auto [year, period] : lowest) where << QStringLiteral("(FYear = %1 and FPeriod >= %2)").arg(year).arg(period);
  for (int t = 0; t < kTableCount; t++) {
    auto rs = conn.Execute(QStringLiteral("select FYear, FPeriod, count(*) from %1 where %2 group by FYear, FPeriod")
                               .arg(kTables[t], where.join(QStringLiteral(" or "))));
    std::vector<std::array<qint64, 3>> groups;
    while (!rs->Eof()) {
      // Each value is read as text and converted, and text that toLongLong cannot parse counts as
      // 0.
      groups.push_back({adodb::FieldText(*rs, 0).toLongLong(), adodb::FieldText(*rs, 1).toLongLong(),
                        adodb::FieldText(*rs, 2).toLongLong()});
      rs->MoveNext();
    }
    // Within a year the passes go down one period at a time: a pass takes
    // its period and everything above the previous pass's period.
    for (size_t k = 0; k < plan.passes.size(); k++) {
      const Pass &p = plan.passes[k];
      const bool sameYearBefore = k > 0 && plan.passes[k - 1].from.year == p.from.year;
      // The first pass of a year has no ceiling and takes every later period of that year. In the
      // example above, the 2024/2 pass takes periods 2 and up, the 2024/1 pass takes only period 1
      // (ceiling 2), and the 2023/12 pass takes period 12.
      const qint64 ceiling = sameYearBefore ? plan.passes[k - 1].from.period : INT64_MAX;
      qint64 n = 0;
      for (const auto &g : groups)
        if (g[0] == p.from.year && g[1] >= p.from.period && g[1] < ceiling) n += g[2];
      plan.passes[k].rows[t] = n;
    }
  }
}

QString quoteName(const QString &name) {
  // "a]b" becomes "[a]]b]".
  return QLatin1Char('[') + QString(name).replace(QLatin1Char(']'), QStringLiteral("]]")) + QLatin1Char(']');
}

QString quoteText(const QString &text) {
  // "O'x" becomes N'O''x'.
  return QStringLiteral("N'") + QString(text).replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
}

}  // namespace cli
