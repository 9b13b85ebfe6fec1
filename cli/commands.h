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

// The journal file a restore reads: --backup FILE, --journal FILE, or
// --journal latest (the newest in this machine's journal folder). Empty,
// with `problem` set, when there is none.
QString journalToRead(const Options &options, QString &problem);

}  // namespace cli
