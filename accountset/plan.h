// The passes a run makes: from the module's settings and what the operator
// asked for, where the start period stops them, and the rows each would
// delete (read with SELECTs only).
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "accountset/settings.h"
#include "accountset/tables.h"

namespace accountset {

// What the operator asked for: a number of passes or a period to reach.
struct Target {
  std::optional<qint64> count;
  std::optional<YearPeriod> to;
};

struct Pass {
  YearPeriod from, to;
  std::array<qint64, kTableCount> rows{};  // filled by countRows
};

struct Plan {
  YearPeriod before, after;
  std::vector<Pass> passes;
  bool stopsAtStart = false;     // fewer passes than asked: the start period is reached
  bool targetNotBehind = false;  // the target is the current period or a later one
};

// Whether a pass whose commit cannot be confirmed took effect, by where the
// module stands now: at the pass's end period it did, at its start period it
// did not; anywhere else (or settings that cannot be read) it is unknown.
enum class PassEffect { TookEffect, DidNotTakeEffect, Unknown };
PassEffect passEffect(const Settings &now, const YearPeriod &from, const YearPeriod &to);

// The passes a run makes from usable settings `s` (judge found no problem):
// one per period back, none at the start period, which a pass cannot leave.
Plan planPasses(const Settings &s, const Target &target);

// Fills each pass's row counts with SELECTs only: a pass deletes the rows of
// its year whose period is its period or later and that no earlier pass took.
// Throws platform::Error when a query fails.
void countRows(adodb::Connection &conn, Plan &plan);

}  // namespace accountset
