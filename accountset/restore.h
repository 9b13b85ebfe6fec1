// Putting back what a run removed, from its journal: the rows of every pass
// the server committed and the module's current year and period, one
// transaction per account set.
#pragma once

#include <functional>

#include "accountset/connect.h"
#include "accountset/journal.h"

namespace accountset {

// What a restore of one account set found and did.
struct RestoreReport {
  enum class Outcome {
    Restored,        // the rows and the period are back, and the journal says so
    NothingDeleted,  // the run committed no pass: nothing to put back
    FoundRestored,   // the server already holds what the journal would put back
  };
  Outcome outcome = Outcome::Restored;
  qint64 passes = 0;           // passes put back (Restored) or found back (FoundRestored)
  bool markedRestored = true;  // FoundRestored on another server than the journal's: not marked
  // Set when the books are as the outcome says but the journal could not be
  // marked restored: the run is then not wholly done.
  QString journalNotMarked;
};

using platform::kRestoreError;

// How far a restore of one account set has come: the rows sent back so far
// (inside its transaction) of all the rows it puts back, every table
// together. Called once when the rows start to go, with 0, then after every
// block of rows the driver took; never for a restore refused before.
using RestoreProgress = std::function<void(qint64 rowsDone, qint64 rowsTotal)>;

// Settles the passes of `set` still pending or uncertain by their rows on
// the server (read on `conn`, inside the restore's transaction) and `now`,
// where the module stands (read under the restore's locks): see
// passEffectByRows. A pass that did not take effect leaves the journal; one
// that did is marked done. Returns whether a pass was found to have taken
// effect while the module stands at its start (its period set back since):
// it is restored like any other. Throws platform::Error when a pass cannot
// be settled; `set` is read again from the journal.
bool settlePasses(adodb::Connection &conn, Journal &journal, JournalSet &set, const Settings &now);

// Restores one account set in one transaction. Where the module stands is
// read inside it under update locks, so a run or another restore on the same
// account set either finishes first or waits. Refuses (throws, touching
// nothing) an account set restored before, one whose passes cannot be
// settled, and, unless `force`, one whose module moved since the run. It is
// found restored already (and only marked) when the module stands where the
// run found it and every row the journal holds is on the server, compared
// value by value; the module there with rows missing or changed is refused,
// naming them, unless `force`. A commit whose answer is lost is settled by
// asking the server again; when that cannot settle it either, it throws
// platform::kRestoreOutcomeUnknown. Every other throw leaves the books as
// they were (its transaction rolled back).
// `progress`, when given, is told how many rows are back so far.
// `ontoAnotherServer`: the operator chose a server other than the journal's
// (otherServerText): one found already holding the rows does not mark the
// journal restored, which would keep it from its own server.
RestoreReport restoreAccountSet(Journal &journal, JournalSet &set, const Credentials &credentials, bool force,
                                const RestoreProgress &progress = {}, bool ontoAnotherServer = false);

// The words both programs use about a restore of `set`: the rows its done
// passes put back, per table ("icbal 3 行、..."); the period the module goes
// back to ("2024年5期"); what a restore did, by its report.
QString rowsToRestoreText(const JournalSet &set);
QString periodRestoredText(const JournalSet &set);
QString restoreOutcomeText(const JournalSet &set, const RestoreReport &report);

// Why the server reached is perhaps not the one the journal was written on,
// in the operator's words naming both; empty when it is. Compared: the
// server as it knows itself (serverIdentity: its own name and its master
// database's making; a journal written before the latter was recorded, by
// the name alone), and the name the operator typed (connstring::sameServer),
// which tells apart two servers that know themselves alike (a cloned
// machine).
QString otherServerText(const Journal &journal, const QString &identity, const QString &typedServer);
// The same for a journal that recorded `recordedServer` (as typed) and
// `recordedIdentity`.
QString otherServerText(const QString &recordedServer, const QString &recordedIdentity, const QString &identity,
                        const QString &typedServer);
// Whether the server that knows itself as `identity` is the one a journal
// recorded as `recorded` (a journal written before the master database's
// making was recorded: by the name alone).
bool sameIdentity(const QString &recorded, const QString &identity);

}  // namespace accountset
