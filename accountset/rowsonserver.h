// Whether the rows a journal holds are on the server, compared value by
// value in the form the journal stores them (journalvalues.h), never by
// counting: what a pass did, and whether a run was restored, is decided by
// the rows themselves.
#pragma once

#include <QString>
#include <array>

#include "accountset/journal.h"
#include "accountset/plan.h"

namespace adodb {
class Connection;
}

namespace accountset {

// What a search found, per table and together.
struct RowsOnServer {
  std::array<qint64, kTableCount> journaled{};  // the journal's rows looked for
  std::array<qint64, kTableCount> found{};      // of those, how many the server holds, as many times as journaled
  // The server's columns of a table are not those the journal recorded: its
  // rows cannot be compared.
  bool comparable = true;
  // One journaled row the server lacks, as "icbal（FYear=2024, ...）";
  // empty when none is missing.
  QString firstMissing;

  bool allFound() const { return comparable && found == journaled; }
  bool noneFound() const { return comparable && found == std::array<qint64, kTableCount>{}; }
  // "icbal 3 行、icinvbal 0 行" of the rows missing.
  QString missingText() const;
};

// Looks for the rows the journal holds for pass `pass` of `set` (in any
// state; its digest checked by Journal::verify) among the server's rows in
// that pass's periods, read on `conn` under update locks (inside the
// caller's transaction). Throws platform::Error when a query fails.
RowsOnServer passRowsOnServer(adodb::Connection &conn, Journal &journal, const JournalSet &set,
                              const JournalPass &pass);

// What became of pass `p`, judged by its rows on the server and where the
// module stands (`now`): every row it journaled still there, the module at
// its start: it did not take effect; none of them there, the module at its
// start or its end: it took effect (at its start, the period was set back
// by hand or by the accounting system after it); anything else: unknown.
PassEffect passEffectByRows(const Settings &now, const JournalPass &p, const RowsOnServer &rows);
// Why a pass's effect is unknown, in the operator's words.
QString unsettledText(const Settings &now, const JournalPass &p, const RowsOnServer &rows);

// Looks for the rows of every done pass of `set` among the server's rows in
// their periods, the journal's rows checked against their digests as they
// are read (a mismatch throws, as a restore's read does).
RowsOnServer doneRowsOnServer(adodb::Connection &conn, Journal &journal, const JournalSet &set);

}  // namespace accountset
