// A year and period of the inventory module, and the step one pass makes.
#pragma once

#include <QString>

namespace accountset {

struct YearPeriod {
  qint32 year = 0, period = 0;
  bool operator==(const YearPeriod &o) const { return year == o.year && period == o.period; }
  bool operator!=(const YearPeriod &o) const { return !(*this == o); }
  // Periods counted from year 0, for comparing and counting steps.
  qint64 index() const { return (qint64)year * 12 + period; }
  // The period one pass leaves the module at.
  YearPeriod previous() const { return period == 1 ? YearPeriod{year - 1, 12} : YearPeriod{year, period - 1}; }
  QString text() const { return QStringLiteral("%1年%2期").arg(year).arg(period); }
};

}  // namespace accountset
