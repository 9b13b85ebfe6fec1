/*
 * Turns each journal file in a folder into list entries. listJournals opens every file journalsIn
 * gives and copies the file's own fields into a template entry. It then makes one copy per account
 * set, filling in state, periods, pass count and row totals through the helpers above it. A file
 * whose opening or reading throws platform::Error becomes a single Unreadable entry carrying the
 * error's description.
 */
#include "accountset/journallist.h"

#include <QDateTime>

#include "accountset/journalfolder.h"

namespace accountset {

// The checks run in this order, so every set of a running journal reports Running, and a restored
// set reports Restored even when some of its passes are uncertain or pending.
JournalState journalState(const Journal &journal, const JournalSet &set) {
  if (journal.running()) return JournalState::Running;
  if (!set.restoredAt.isEmpty()) return JournalState::Restored;
  if (set.passesIn(PassState::Uncertain) > 0 || set.passesIn(PassState::Pending) > 0) return JournalState::Uncertain;
  return JournalState::Done;
}

QString stateName(JournalState state) {
  switch (state) {
    case JournalState::Running:
      return QStringLiteral("running");
    case JournalState::Done:
      return QStringLiteral("done");
    case JournalState::Uncertain:
      return QStringLiteral("uncertain");
    case JournalState::Restored:
      return QStringLiteral("restored");
    case JournalState::Unreadable:
      break;
  }
  return QStringLiteral("unreadable");
}

// Sums each table's rows over all passes of the set, whatever each pass's state; with no passes
// every count is zero.
std::array<qint64, kTableCount> rowsKept(const JournalSet &set) {
  std::array<qint64, kTableCount> rows{};
  for (const JournalPass &p : set.passes)
    for (int t = 0; t < kTableCount; t++) rows[t] += p.rows[t];
  return rows;
}

// The set's raw settings from before the run go through judge as a fresh Settings, and the judged
// current period is returned.
YearPeriod periodBefore(const JournalSet &set) {
  Settings s;
  s.raw = set.before;
  judge(s);
  return s.current;
}

// Text that does not parse as ISO 8601 with milliseconds is returned as given, not dropped.
QString localTimeText(const QString &utc) {
  QDateTime at = QDateTime::fromString(utc, Qt::ISODateWithMs);
  return at.isValid() ? at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : utc;
}

std::vector<JournalEntry> listJournals(const QString &folder) {
  std::vector<JournalEntry> entries;
  for (const QString &path : journalsIn(folder)) {
    JournalEntry file;
    file.path = path;
    try {
      auto journal = Journal::open(path);
      file.createdAt = journal->createdAt();
      file.server = journal->server();
      file.serverIdentity = journal->serverIdentity();
      const std::vector<JournalSet> sets = journal->accountSets();
      // A run that has only just made its file has no account set in it yet.
      if (sets.empty() && journal->running()) {
        file.state = JournalState::Running;
        entries.push_back(file);
      }
      for (const JournalSet &set : sets) {
        JournalEntry e = file;
        e.state = journalState(*journal, set);
        e.database = set.database;
        e.name = set.name;
        e.from = periodBefore(set).text();
        e.to = set.after.text();
        e.passes = (qint64)set.passes.size();
        e.rows = rowsKept(set);
        entries.push_back(e);
      }
    } catch (const platform::Error &e) {
      file.state = JournalState::Unreadable;
      file.error = e.Description();
      entries.push_back(file);
    }
  }
  return entries;
}

}  // namespace accountset
