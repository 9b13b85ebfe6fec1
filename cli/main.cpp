// icreverse-cli: list, preview, run and restore from a console or a script.
#include <QCoreApplication>

#include "accountset/journal.h"
#include "cli/certificate.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/terminal.h"
#include "icreverse_version.h"
#include "platform/adodb/driverdebug.h"
#include "platform/connstring/connectionstring.h"

using namespace cli;

namespace {

// The sa password: from ICREVERSE_SA_PASSWORD, else asked for on the
// terminal without echo. Nothing when neither is possible.
std::optional<QString> password() {
  // The environment variable is checked first, so a script that sets it is never stopped by a
  // prompt.
  if (qEnvironmentVariableIsSet("ICREVERSE_SA_PASSWORD")) return qEnvironmentVariable("ICREVERSE_SA_PASSWORD");
  return readSecret(QStringLiteral("sa 的密码："));
}

}  // namespace

// The order matters: steps that need no password (version, parsing, help, journal, finding the
// restore's journal) come first. The password comes next, then the certificate check. The command
// runs last, so nothing is sent before the certificate is accepted.
int main(int argc, char **argv) {
  // Before the driver is loaded: it reads them once.
  const QStringList dropped = adodb::dropDriverDumpVariables();
  QCoreApplication app(argc, argv);
  prepareConsole();
  // This is reported only after prepareConsole, so the message goes through the prepared console.
  if (!dropped.isEmpty()) err(QStringLiteral("icreverse-cli：") + adodb::droppedDumpVariablesText(dropped));
  // --version counts only as the first argument and is checked before parsing, where it would be
  // an unknown command.
  if (app.arguments().value(1) == QLatin1String("--version")) {
    out(QStringLiteral("icreverse-cli " ICREVERSE_VERSION "\n"));
    return kExitOk;
  }
  // mid(1) drops the program's own name.
  Parsed parsed = parseArguments(app.arguments().mid(1));
  if (!parsed.error.isEmpty()) {
    err(QStringLiteral("icreverse-cli：%1\n\n").arg(parsed.error) + usageText());
    return kExitUsage;
  }
  Options &options = parsed.options;
  if (options.command == Command::Help) {
    out(usageText());
    return kExitOk;
  }
  // journal lists local files, so it returns before any password is asked for.
  if (options.command == Command::Journal) return listJournals(options);
  // "latest" must become a real path before journalServer opens the file below.
  if (options.command == Command::Restore && !resolveLatest(options)) return kExitFailed;
  // A restore without -S connects to the server its journal names. The parser refuses
  // --foreign-journal without -S, so this only reads a journal that journalServer checks as this
  // user's own.
  if (options.command == Command::Restore && options.server.isEmpty()) {
    try {
      options.server = journalServer(options);
    } catch (const platform::Error &e) {
      err(e.Description() + QLatin1Char('\n'));
      return kExitFailed;
    }
  }
  // The password is asked for only after every check that could refuse the command, so no one
  // types it for a command that would fail.
  std::optional<QString> pwd = password();
  if (!pwd) {
    err(QStringLiteral("icreverse-cli：没有密码：请设置环境变量 ICREVERSE_SA_PASSWORD，或在终端上运行以输入密码\n"));
    return kExitUsage;
  }
  // A password that connstring::canCarry refuses is bad usage (exit 2), not a failed connection.
  if (!connstring::canCarry(*pwd)) {
    err(QStringLiteral("icreverse-cli：密码不能含有“};”\n"));
    return kExitUsage;
  }
  // The password exactly as given: spaces at its ends are part of it.
  Credentials credentials{options.server, *pwd, options.timeout, true, options.allowUnencrypted};
  // This is only a warning: the command goes on, and the named server is still required to
  // encrypt.
  if (!options.allowUnencrypted.isEmpty() && !connstring::sameServer(options.allowUnencrypted, options.server))
    err(QStringLiteral(
            "icreverse-cli：--allow-unencrypted %1 不是所连接的服务器 %2，不起作用：这个服务器仍须加密连接\n")
            .arg(options.allowUnencrypted, options.server));
  // This check may fill credentials.acceptedCertificate, so it must come before the credentials
  // reach any command.
  if (!serverCertificateAccepted(options, credentials)) return kExitFailed;
  switch (options.command) {
    case Command::List:
      return listDatabases(options, credentials);
    case Command::Preview:
      return preview(options, credentials);
    case Command::Run:
      return run(options, credentials);
    case Command::Restore:
      return restore(options, credentials);
    // Help and Journal have already returned above. They are listed only so that the switch names
    // every command.
    case Command::Help:
    case Command::Journal:
      break;
  }
  return kExitOk;
}
