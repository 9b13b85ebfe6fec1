// Ctrl-C and termination requests during a run: the run stops after the pass
// in flight has been committed or rolled back, and says what was done.
#pragma once

namespace cli {

// From now on SIGINT and SIGTERM (Ctrl-C, Ctrl-Break and closing the console
// on Windows) only set a flag.
void catchStopRequests();
// Whether a stop was requested since catchStopRequests.
bool stopRequested();

}  // namespace cli
