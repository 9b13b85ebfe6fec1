// The four commands. Each returns the exit status: 0 when everything asked
// for was done, 1 when something failed (the message says what, and what was
// done before it), 2 for bad usage.
#pragma once

#include "cli/accountset.h"
#include "cli/options.h"

namespace cli {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int listDatabases(const Options &options, const Credentials &credentials);
int preview(const Options &options, const Credentials &credentials);
int run(const Options &options, const Credentials &credentials);
int restore(const Options &options, const Credentials &credentials);

// The preview of one account set as lines of text.
QString previewText(const QString &database, const Settings &settings, const Plan &plan, const Target &target);

// The first line of a driver or backup error, for messages.
QString briefError(const QString &description);

}  // namespace cli
