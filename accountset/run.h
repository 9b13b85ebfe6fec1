// A reverse-closing run on one account set, as both programs make it: the
// settings read and checked, the passes planned, the tables checked that
// what the passes delete can be put back, then the passes one by one (the
// batch once at the start period, where it changes nothing). Each program
// keeps its own words, progress and confirmation; what happened comes back
// in small reports.
#pragma once

#include <functional>
#include <memory>

#include "accountset/passrunner.h"

namespace accountset {

// Where the run must find the module before it starts.
struct Expected {
  bool checked = false;              // unchecked: wherever it stands (the console)
  std::optional<YearPeriod> period;  // the period shown; none: nothing was shown, nothing matches
};

struct PreparedRun {
  enum class Refusal {
    None,
    UnusableSettings,  // settings.problem says why
    Moved,             // the module is not at the expected period
    NotRestorable,     // whyNotRestorable says why
  };
  Refusal refusal = Refusal::None;
  Settings settings;
  Plan plan;
  std::array<TableShape, kTableCount> shapes;  // described when journaled and there are passes
  QString whyNotRestorable;
};

// Reads the settings on `conn` (open on the account set), checks them
// against `expected` and plans the passes toward `target`; when `journaled`
// and there are passes, describes the balance tables and checks that their
// rows can be put back. Only SELECTs. Throws platform::Error when a query
// fails.
PreparedRun prepareRun(adodb::Connection &conn, const Target &target, const Expected &expected, bool journaled);

// The journal of a run: `file` when one is named, else a new file in the
// journal folder named for the server and `label`; nullptr when journals are
// turned off and no file is named. `server` is the name as typed. Throws
// platform::Error when it cannot be made.
std::unique_ptr<Journal> createRunJournal(const QString &file, const QString &server, const QString &label,
                                          const QString &identity);

// What each program is told while the passes run; either may be empty.
struct RunHooks {
  std::function<bool()> stopRequested;                                                      // asked before each pass
  std::function<void(qint64 number, const Pass &pass, const PassReport &report)> passDone;  // a pass committed
};

struct RunReport {
  enum class End {
    Done,     // every planned pass went through (or the batch at the start period)
    Stopped,  // a stop was asked for before pass `endedAt`
    Short,    // pass `endedAt` (0: the batch at the start period) did not go through cleanly: see `ending`
  };
  End end = End::Done;
  qint64 passesDone = 0;
  std::array<qint64, kTableCount> deleted{};  // by the passes done, when countsKnown
  bool countsKnown = true;
  qint64 endedAt = 0;
  PassReport ending;  // the report of the pass the run ended on
};

// Runs the prepared passes on `conn`, in order, stopping at the first that
// does not go through cleanly. With a journal, `journalSet` is the account
// set's id in it. Never throws.
RunReport runPasses(adodb::Connection &conn, const Credentials &credentials, const QString &database,
                    const PreparedRun &prepared, Journal *journal, qint64 journalSet, const RunHooks &hooks);

}  // namespace accountset
