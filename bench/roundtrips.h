// Counts the requests this process sends to the database server: the ODBC
// driver's socket calls are wrapped (send and recv, found after this program
// in the link order), and a send that follows a receive, or comes first, is
// the start of a new request, so one request is one round trip. The program
// must export these symbols (ENABLE_EXPORTS) so that the driver, loaded at
// run time, calls them. The syncs of files (fsync, fdatasync: SQLite's
// durable commits) are counted the same way.
#pragma once

namespace bench {

// Requests sent since the program started.
long requestsSent();
// Files synced (fsync or fdatasync) since the program started.
long syncsMade();
// CPU milliseconds the calling threads spent inside those syncs (the
// kernel's work for them; waiting for the disk is not CPU).
double syncCpuMs();

}  // namespace bench
