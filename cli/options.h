// The command line of icreverse-cli: commands, options and the usage text.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "accountset/plan.h"

namespace cli {

enum class Command { Help, List, Preview, Run, Restore, Journal };

struct Options {
  Command command = Command::Help;
  QString server;
  QStringList databases;
  bool all = false;
  accountset::Target target;
  QString backupFile;
  QString journalFile;    // restore --journal FILE, or "latest"
  bool toServer = false;  // restore onto a server other than the journal's
  bool yes = false;
  bool json = false;
  bool force = false;
  // restore: use a journal written by another user or on another machine,
  // whose digests cannot be checked here; needs -S and its own confirmation.
  bool foreignJournal = false;
  // The server allowed to take the login in clear when it cannot encrypt
  // (--allow-unencrypted); it applies only when it names the server
  // connected to. Empty: none, every server must encrypt.
  QString allowUnencrypted;
  // --trust-fingerprint SERVER=SHA256: the certificate the operator expects
  // of SERVER, accepted for this command when the server presents it (and
  // in place of one accepted before); it applies only when SERVER names the
  // server connected to. The fingerprint is kept in canonical form.
  QString trustServer, trustFingerprint;
  // Seconds a statement may run; 0 waits for ever. A pass deletes one
  // period's balances, well under a minute on a busy server.
  int timeout = 180;
};

// The parsed command line, or the reason it is refused (`error`).
struct Parsed {
  Options options;
  QString error;
};

// Parses the arguments after the program name. Never throws.
Parsed parseArguments(const QStringList &args);

// The usage text, in Chinese and English.
QString usageText();

}  // namespace cli
