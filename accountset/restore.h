// Putting back what a run removed, from its journal: the rows of every pass
// the server committed and the module's current year and period, one
// transaction per account set.
#pragma once

#include "accountset/connect.h"
#include "accountset/journal.h"

namespace accountset {

// Settles the passes of `set` still pending or uncertain by where the module
// stands now: at the pass's end period it took effect, at its start period it
// did not (its rows leave the journal). Throws platform::Error when a pass
// cannot be settled; `set` is read again from the journal.
void settlePasses(Journal &journal, JournalSet &set, adodb::Connection &conn);

// Restores one account set in one transaction: refuses (throws, touching
// nothing) an account set restored before, one whose passes cannot be
// settled, and, unless `force`, one whose module moved since the run.
// Returns the number of passes put back (0: nothing was deleted).
qint64 restoreAccountSet(Journal &journal, JournalSet &set, const Credentials &credentials, bool force);

}  // namespace accountset
