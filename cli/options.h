// The command line of icreverse-cli: commands, options and the usage text.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "cli/accountset.h"

namespace cli {

enum class Command { Help, List, Preview, Run, Restore };

struct Options {
  Command command = Command::Help;
  QString server;
  QStringList databases;
  bool all = false;
  Target target;
  QString backupFile;
  bool yes = false;
  bool json = false;
  bool force = false;
  int timeout = 0;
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
