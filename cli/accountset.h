// One account set as the console program sees it: its connection, the
// inventory module's settings, the passes a run would make and the rows each
// pass deletes. Everything here only reads; the run itself is in run.cpp.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "platform/dbconnection.h"

namespace cli {

struct Credentials {
  QString server;
  QString password;
  int commandTimeout = 0;  // seconds; 0 waits for ever
};

// Opens a connection to `database` (any name: it is handed to the driver
// apart from the connection string). Throws platform::Error on failure.
std::unique_ptr<adodb::Connection> connectTo(const Credentials &credentials, const QString &database);

// The balance tables a pass deletes from, in the batch's order.
constexpr int kTableCount = 3;
extern const std::array<QString, kTableCount> kTables;

struct YearPeriod {
  qint32 year = 0, period = 0;
  bool operator==(const YearPeriod &o) const { return year == o.year && period == o.period; }
  qint64 index() const { return (qint64)year * 12 + period; }
  // The period one pass leaves the module at.
  YearPeriod previous() const { return period == 1 ? YearPeriod{year - 1, 12} : YearPeriod{year, period - 1}; }
  QString text() const;  // "2024年2期"
};

// The module's four settings as stored (text or NULL) and as the batch reads
// them into its int variables.
struct Settings {
  std::array<QVariant, 4> raw;  // CurrentYear, CurrentPeriod, StartYear, StartPeriod
  YearPeriod current, start;
  // Empty when the values are usable; otherwise why the account set is refused.
  QString problem;
};

// Reads the settings with the batch's own conditions. Throws platform::Error
// when the query fails (no t_systemprofile, more than one matching row).
Settings readSettings(adodb::Connection &conn);
// Checks read values: plain whole numbers, periods 1 to 12, the current
// period not before the start period. Sets `problem` otherwise.
void judge(Settings &s);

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
  bool targetNotBehind = false;  // --to names the current period or a later one
};

// The passes a run makes from `s`, simulating the settings as each pass
// moves them: a pass at the start period changes nothing, so none is made.
Plan planPasses(const Settings &s, const Target &target);

// Fills each pass's row counts with SELECTs only: a pass deletes the rows of
// its year whose period is its period or later and that no earlier pass took.
// Throws platform::Error when a query fails.
void countRows(adodb::Connection &conn, Plan &plan);

// A database name quoted for T-SQL: [name] with "]" doubled.
QString quoteName(const QString &name);
// A text as an N'...' literal.
QString quoteText(const QString &text);

}  // namespace cli
