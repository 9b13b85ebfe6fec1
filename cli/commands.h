// The commands. Each returns the exit status: 0 when everything asked for
// was done, 1 when something failed (the message says what, and what was
// done before it), 2 for bad usage.
#pragma once

#include "accountset/connect.h"
#include "accountset/plan.h"
#include "cli/brieferror.h"
#include "cli/options.h"

namespace cli {

using accountset::Credentials;
using accountset::Plan;
using accountset::Settings;
using accountset::Target;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int listDatabases(const Options &options, const Credentials &credentials);
int preview(const Options &options, const Credentials &credentials);
int run(const Options &options, const Credentials &credentials);
int restore(const Options &options, const Credentials &credentials);
// journal: this machine's journals (needs no server).
int listJournals(const Options &options);

// The preview of one account set as lines of text.
QString previewText(const QString &database, const Settings &settings, const Plan &plan, const Target &target);

// The journal file a restore reads: --backup FILE or --journal FILE.
inline QString journalPath(const Options &options) {
  return options.backupFile.isEmpty() ? options.journalFile : options.backupFile;
}
// Turns --journal latest into the last run among this user's journals in
// the journal folder, naming the files passed over on standard error. False,
// having said why, when there is none.
bool resolveLatest(Options &options);
// The server recorded in the journal a restore reads, once the journal is
// found to be this user's own and unchanged. Throws platform::Error.
QString journalServer(const Options &options);

}  // namespace cli
