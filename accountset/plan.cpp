#include "accountset/plan.h"

#include <map>

#include "accountset/sql.h"

namespace accountset {

PassEffect passEffect(const Settings &now, const YearPeriod &from, const YearPeriod &to) {
  if (!now.problem.isEmpty()) return PassEffect::Unknown;
  if (now.current == to) return PassEffect::TookEffect;
  if (now.current == from) return PassEffect::DidNotTakeEffect;
  return PassEffect::Unknown;
}

Plan planPasses(const Settings &s, const Target &target) {
  Plan plan;
  plan.before = plan.after = s.current;
  if (target.to && target.to->index() >= s.current.index()) {
    plan.targetNotBehind = true;
    return plan;
  }
  YearPeriod at = s.current;
  while (true) {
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
  QList<YearPeriod> from;
  for (auto [year, period] : lowest) from << YearPeriod{year, period};
  for (int t = 0; t < kTableCount; t++) {
    auto rs = conn.Execute(sql::rowCountsQuery(kTables[t], from));
    std::vector<std::array<qint64, 3>> groups;
    while (!rs->Eof()) {
      groups.push_back({adodb::FieldText(*rs, 0).toLongLong(), adodb::FieldText(*rs, 1).toLongLong(),
                        adodb::FieldText(*rs, 2).toLongLong()});
      rs->MoveNext();
    }
    // Within a year the passes go down one period at a time: a pass takes
    // its period and everything above the previous pass's period.
    for (size_t k = 0; k < plan.passes.size(); k++) {
      const Pass &p = plan.passes[k];
      const bool sameYearBefore = k > 0 && plan.passes[k - 1].from.year == p.from.year;
      const qint64 ceiling = sameYearBefore ? plan.passes[k - 1].from.period : INT64_MAX;
      qint64 n = 0;
      for (const auto &g : groups)
        if (g[0] == p.from.year && g[1] >= p.from.period && g[1] < ceiling) n += g[2];
      plan.passes[k].rows[t] = n;
    }
  }
}

}  // namespace accountset
