// This user's journals as both programs list them: one entry per account
// set of each run, with when it ran, from which period to which, the rows
// kept per table and what became of it.
#pragma once

#include <QString>
#include <array>
#include <vector>

#include "accountset/journal.h"

namespace accountset {

enum class JournalState { Running, Done, Uncertain, Restored, Unreadable };

struct JournalEntry {
  QString path;
  QString createdAt;  // UTC, ISO 8601 with milliseconds
  QString server, serverIdentity;
  JournalState state = JournalState::Unreadable;
  QString error;  // why an unreadable file could not be read
  // Empty for a run that has only just made its file (no account set in it
  // yet) and for an unreadable file.
  QString database, name;
  QString from, to;  // "year/period": where the module stood before and after the run
  qint64 passes = 0;
  std::array<qint64, kTableCount> rows{};  // kept, per table
};

// What became of one account set of a journal.
JournalState journalState(const Journal &journal, const JournalSet &set);
// The state's name as the console and the JSON give it.
QString stateName(JournalState state);
// The rows a journal keeps for `set`, per table.
std::array<qint64, kTableCount> rowsKept(const JournalSet &set);
// Where the module stood before the run.
YearPeriod periodBefore(const JournalSet &set);
// A UTC time of the journal in this machine's local time, to the second.
QString localTimeText(const QString &utc);

// The journals in `folder`, by file name, each account set an entry; a file
// that cannot be read is an entry of its own, Unreadable, with the reason.
std::vector<JournalEntry> listJournals(const QString &folder);

}  // namespace accountset
