/*
 * Turns the command line into Options or into the first reason it is refused. parseArguments looks
 * the command word up in kCommands and then passes each later argument to readOption, which fills
 * one shared Options and moves the index past any value. Only when every argument has been read
 * does checkCombination compare the options given, as bits from givenOptions, with the command's
 * `takes` mask and with what the command needs. The first problem stops everything and comes back
 * in Parsed.error. A help flag after the command word turns the command into Help instead.
 */
#include "cli/options.h"

#include <QRegularExpression>

#include "platform/adodb/servercertificate.h"
#include "platform/connstring/connectionstring.h"
#include "platform/text.h"

namespace cli {

namespace {

// The regex allows at most ten digits, so toLongLong cannot overflow qint64 before the range
// check. "007" gives 7; "0" and "12345678901" give nothing.
std::optional<qint64> positiveNumber(const QString &text, qint64 max) {
  static const QRegularExpression digits(QStringLiteral("^[0-9]{1,10}$"));
  if (!digits.match(text).hasMatch()) return std::nullopt;
  qint64 n = text.toLongLong();
  if (n < 1 || n > max) return std::nullopt;
  return n;
}

// "2024/3" gives year 2024, period 3. "2024/13", "0/5" and "2024/0" are refused, and the
// four-digit limit caps the year at 9999.
std::optional<accountset::YearPeriod> yearPeriod(const QString &text) {
  static const QRegularExpression form(QStringLiteral("^([0-9]{1,4})/([0-9]{1,2})$"));
  auto m = form.match(text);
  if (!m.hasMatch()) return std::nullopt;
  accountset::YearPeriod yp{m.captured(1).toInt(), m.captured(2).toInt()};
  if (yp.year < 1 || yp.period < 1 || yp.period > 12) return std::nullopt;
  return yp;
}

}  // namespace

// Shown for help on standard output, and after a parse error on standard error.
QString usageText() {
  return QStringLiteral(
      "用法 / Usage:\n"
      "  icreverse-cli list    -S 服务器 [--json]\n"
      "  icreverse-cli preview -S 服务器 -d 数据库 (-n 期数 | --to 年/期)\n"
      "  icreverse-cli run     -S 服务器 (-d 数据库 [-d 数据库 ...] | --all) (-n 期数 | --to 年/期)\n"
      "                        [--backup 文件] [--yes]\n"
      "  icreverse-cli restore (--journal 文件|latest | --backup 文件) [-S 服务器] [-d 数据库 ...]\n"
      "                        [--to-server] [--force] [--foreign-journal] [--yes]\n"
      "  icreverse-cli journal [--json]\n"
      "  icreverse-cli --version               显示版本 / print the version\n"
      "\n"
      "  list     列出服务器上的数据库、帐套名称和工业系统的当前期间、启用期间。\n"
      "           Lists the server's databases, account-set names and the inventory module's\n"
      "           current and start periods.\n"
      "  preview  只读：列出每次反结转的期间和将从 icbal、icinvbal、Poinvbal 删除的行数。\n"
      "           Read-only: the period of each pass and the rows it would delete.\n"
      "  run      反结转，每一期一个事务；先显示预览并要求确认（--yes 免确认）。\n"
      "           Reverse closing, one transaction per period; shows the preview and asks\n"
      "           for confirmation unless --yes.\n"
      "  restore  用日志恢复被删除的行和工业系统的当前期间，每个帐套一个事务。\n"
      "           Puts back the deleted rows and the current period from a journal, one\n"
      "           transaction per account set.\n"
      "  journal  列出本机的日志（窗口程序和 run 每次运行都写一个）。\n"
      "           Lists this machine's journals (every run of the window and of run\n"
      "           writes one).\n"
      "\n"
      "  -S 服务器        \".\"、\"(local)\"、主机名或 主机名,端口 / \".\", \"(local)\", host or host,port\n"
      "  -d 数据库        帐套的数据库名，可重复 / account-set database, repeatable\n"
      "  --all            目录中的全部帐套 / every account set in the catalogue\n"
      "  -n 期数          反结转的期数（正整数）/ number of periods to reverse\n"
      "  --to 年/期       反结转到该期间为止，不会早于启用期间 / stop at that period, never\n"
      "                   below the start period\n"
      "  --backup 文件    run：日志写入这个新文件，而不是日志文件夹；restore：读取该文件\n"
      "                   run: write the journal to this new file instead of the journal\n"
      "                   folder; restore: read it\n"
      "  --journal 文件   restore：读取该日志；latest 为本机最新的日志\n"
      "                   restore: read this journal; latest: this machine's newest\n"
      "  --to-server      restore：恢复到日志所记服务器以外的服务器 / restore onto another server\n"
      "  --force          restore：帐套在运行后已变动也恢复 / restore even if the account set moved\n"
      "  --foreign-journal restore：使用其他用户或其他机器写的日志；无法核对它是否被改动，\n"
      "                   需要 -S 并在终端上另行确认 / use a journal written by another user or\n"
      "                   machine, which cannot be checked for changes; needs -S and its own\n"
      "                   confirmation on a terminal\n"
      "  --yes            不要求确认 / do not ask for confirmation\n"
      "  --json           list 以 JSON 输出 / list as JSON\n"
      "  --timeout 秒     每条语句的时间限制，默认 180，0 为不限\n"
      "                   statement time limit, default 180, 0 = none\n"
      "  --allow-unencrypted 服务器\n"
      "                   这个服务器不能加密连接时，允许以明文登录（同一网络上的人能读到密码\n"
      "                   和数据）；只在它与所连接的服务器同名时有效。默认整个连接都加密，\n"
      "                   不能加密的服务器会被拒绝，密码不会发送。\n"
      "                   allow a clear login to this server when it cannot encrypt (anyone on\n"
      "                   the network can read the password and data); applies only when it\n"
      "                   names the server connected to. By default the whole session is\n"
      "                   encrypted and a server that cannot encrypt is refused unsent.\n"
      "  --trust-fingerprint 服务器=SHA256\n"
      "                   服务器的证书不受信任的证书颁发机构担保时，接受 SHA-256 指纹为此值的\n"
      "                   证书（向服务器管理员核对过的），也用于接受换过的证书；只在它与所连接的\n"
      "                   服务器同名时有效，不会保存。没有它时在终端上询问，不在终端上则拒绝。\n"
      "                   accept the server certificate with this SHA-256 fingerprint (checked\n"
      "                   with the server's administrator) when no trusted authority vouches for\n"
      "                   it, or in place of the one accepted before; not kept. Without it the\n"
      "                   question is asked on a terminal, and refused without one.\n"
      "\n"
      "  sa 的密码取自环境变量 ICREVERSE_SA_PASSWORD，没有时在终端上询问（不回显）。\n"
      "  The sa password comes from ICREVERSE_SA_PASSWORD, or is asked for on a terminal.\n"
      "\n"
      "  退出状态 / exit status: 0 全部完成 all done, 1 有失败 something failed, 2 用法错误 bad usage\n");
}

namespace {

// The options a command can be given; --timeout, which every command takes,
// and --help, which replaces the command, are not among them.
enum Option : unsigned {
  // Each option has its own bit, so a command's accepted set is an OR of bits and the refused ones
  // are `given & ~takes`.
  kServer = 1 << 0,    // -S
  kDatabase = 1 << 1,  // -d
  kAll = 1 << 2,       // --all
  kTarget = 1 << 3,    // -n or --to
  kBackup = 1 << 4,    // --backup
  kJournal = 1 << 5,   // --journal
  kToServer = 1 << 6,  // --to-server
  kYes = 1 << 7,       // --yes, -y
  kJson = 1 << 8,      // --json
  kForce = 1 << 9,     // --force
  kForeign = 1 << 10,  // --foreign-journal
  kClear = 1 << 11,    // --allow-unencrypted
  kTrust = 1 << 12,    // --trust-fingerprint
};

// Each command with the options it takes. Given another, a command with a
// `refusal` says that; one without says the option's own "only for" text.
struct CommandOptions {
  const char *name;
  Command command;
  // Mask of Option bits this command accepts.
  unsigned takes;
  // Null for run: every option run refuses is caught earlier in checkCombination, except --force,
  // which onlyFor covers.
  const char *refusal;
};

// Worked case: run given --force leaves only kForce refused at the final refusal step, so onlyFor
// answers with its --force text.
const CommandOptions kCommands[] = {
    {"list", Command::List, kServer | kJson | kClear | kTrust,
     "list 只接受 -S、--json、--timeout、--allow-unencrypted 和 --trust-fingerprint"},
    {"preview", Command::Preview, kServer | kDatabase | kTarget | kClear | kTrust,
     "preview 不接受 --backup、--yes、--force"},
    {"run", Command::Run, kServer | kDatabase | kAll | kTarget | kBackup | kYes | kClear | kTrust, nullptr},
    {"restore", Command::Restore,
     kServer | kDatabase | kBackup | kJournal | kToServer | kYes | kForce | kForeign | kClear | kTrust,
     "restore 不接受 --all、-n、--to"},
    {"journal", Command::Journal, kJson, "journal 只接受 --json"},
};

// What a command says when given an option that only another command takes.
QString onlyFor(unsigned refused) {
  // Called with refused bits only. The restore-only group is checked before --json, and anything
  // else falls through to the --force message.
  if (refused & (kJournal | kToServer | kForeign))
    return QStringLiteral("--journal、--to-server 和 --foreign-journal 只用于 restore");
  if (refused & kJson) return QStringLiteral("--json 只用于 list");
  return QStringLiteral("--force 只用于 restore");
}

// The options of Options that were given.
unsigned givenOptions(const Options &o) {
  // -n and --to both set kTarget. --timeout has no bit, so no command can refuse it.
  unsigned given = 0;
  if (!o.server.isEmpty()) given |= kServer;
  if (!o.databases.isEmpty()) given |= kDatabase;
  if (o.all) given |= kAll;
  if (o.target.count || o.target.to) given |= kTarget;
  if (!o.backupFile.isEmpty()) given |= kBackup;
  if (!o.journalFile.isEmpty()) given |= kJournal;
  if (o.toServer) given |= kToServer;
  if (o.yes) given |= kYes;
  if (o.json) given |= kJson;
  if (o.force) given |= kForce;
  if (o.foreignJournal) given |= kForeign;
  if (!o.allowUnencrypted.isEmpty()) given |= kClear;
  if (!o.trustServer.isEmpty()) given |= kTrust;
  return given;
}

bool isHelp(const QString &a) {
  return a == QLatin1String("-h") || a == QLatin1String("--help");
}

// Reads the option at args[i] into `o`, and its value, which moves `i` on.
// Returns why it is refused; empty when it was read.
QString readOption(const QStringList &args, qsizetype &i, Options &o) {
  // `value` moves `i` onto the next argument whatever it looks like, so "-S -d" takes "-d" as the
  // server name. It returns false only when the arguments run out.
  const QString &a = args[i];
  QString v;
  auto value = [&] {
    if (i + 1 >= args.size()) return false;
    v = args[++i];
    return true;
  };
  if (a == QLatin1String("-S")) {
    // Blankness is judged on the trimmed text, but the name is kept exactly as typed.
    if (!value() || platform::trimSpaces(v).isEmpty()) return QStringLiteral("-S 后面缺少服务器名");
    if (!o.server.isEmpty()) return QStringLiteral("-S 只能给一次");
    o.server = v;
  } else if (a == QLatin1String("-d")) {
    // -d may repeat. Repeated names are dropped later in checkCombination.
    if (!value() || v.isEmpty()) return QStringLiteral("-d 后面缺少数据库名");
    o.databases << v;
  } else if (a == QLatin1String("--all")) {
    o.all = true;
  } else if (a == QLatin1String("-n")) {
    if (!value()) return QStringLiteral("-n 后面缺少期数");
    // -n and --to share one slot, so a second of either is refused here, before its value is
    // parsed.
    if (o.target.count || o.target.to) return QStringLiteral("-n 和 --to 只能给一个，且只能给一次");
    o.target.count = positiveNumber(v, INT32_MAX);
    if (!o.target.count) return QStringLiteral("期数“%1”不合法：应为正整数").arg(v);
  } else if (a == QLatin1String("--to")) {
    if (!value()) return QStringLiteral("--to 后面缺少期间");
    if (o.target.count || o.target.to) return QStringLiteral("-n 和 --to 只能给一个，且只能给一次");
    o.target.to = yearPeriod(v);
    if (!o.target.to) return QStringLiteral("期间“%1”不合法：应为 年/期，例如 2024/3").arg(v);
  } else if (a == QLatin1String("--backup")) {
    if (!value() || v.isEmpty()) return QStringLiteral("--backup 后面缺少文件名");
    o.backupFile = v;
  } else if (a == QLatin1String("--journal")) {
    if (!value() || v.isEmpty()) return QStringLiteral("--journal 后面缺少文件名或 latest");
    o.journalFile = v;
  } else if (a == QLatin1String("--to-server")) {
    o.toServer = true;
  } else if (a == QLatin1String("--yes") || a == QLatin1String("-y")) {
    o.yes = true;
  } else if (a == QLatin1String("--json")) {
    o.json = true;
  } else if (a == QLatin1String("--force")) {
    o.force = true;
  } else if (a == QLatin1String("--foreign-journal")) {
    o.foreignJournal = true;
  } else if (a == QLatin1String("--allow-unencrypted")) {
    if (!value() || platform::isBlank(v)) return QStringLiteral("--allow-unencrypted 后面缺少服务器名");
    if (!o.allowUnencrypted.isEmpty()) return QStringLiteral("--allow-unencrypted 只能给一次");
    o.allowUnencrypted = v;
  } else if (a == QLatin1String("--trust-fingerprint")) {
    if (!value()) return QStringLiteral("--trust-fingerprint 后面缺少 服务器=SHA256指纹");
    if (!o.trustServer.isEmpty()) return QStringLiteral("--trust-fingerprint 只能给一次");
    // The split is at the last '=', so everything before it is the server part. An '=' at index 0
    // (an empty server part) or a fingerprint that canonicalFingerprint rejects gives the one
    // message below.
    const qsizetype eq = v.lastIndexOf(QLatin1Char('='));
    const auto fingerprint = eq > 0 ? adodb::canonicalFingerprint(v.mid(eq + 1)) : std::nullopt;
    if (eq <= 0 || platform::isBlank(v.left(eq)) || !fingerprint)
      return QStringLiteral("--trust-fingerprint 应为 服务器=SHA256指纹（64 位十六进制数，可以用“:”分隔）");
    o.trustServer = v.left(eq);
    o.trustFingerprint = *fingerprint;
  } else if (a == QLatin1String("--timeout")) {
    std::optional<qint64> n;
    // Only the exact text "0" means no limit. "00" goes to positiveNumber, becomes 0 and is
    // refused; "86400" is the largest accepted value.
    if (!value() || (v != QLatin1String("0") && !(n = positiveNumber(v, 86400))))
      return QStringLiteral("--timeout 应为 0 到 86400 之间的秒数");
    o.timeout = n ? (int)*n : 0;
  } else if (a.startsWith(QLatin1Char('-'))) {
    // Options that look like a password option get a pointer to the environment variable instead
    // of "unknown option".
    if (a.startsWith(QLatin1String("--password")) || a == QLatin1String("-P") || a == QLatin1String("-p"))
      return QStringLiteral("密码不能写在命令行上：请用环境变量 ICREVERSE_SA_PASSWORD");
    return QStringLiteral("未知的选项“%1”").arg(a);
  } else {
    // Any other argument is refused; commands take no bare arguments.
    return QStringLiteral("多余的参数“%1”").arg(a);
  }
  return QString();
}

// What a command needs beyond the options it takes, checked before it
// refuses the options it does not take; empty when it has it.
QString missingBeforeRefusal(Command command, const Options &o) {
  // Requirements are reported before the options a command does not take, so "preview --all" hears
  // that it needs exactly one -d.
  const bool noTarget = !o.target.count && !o.target.to;
  switch (command) {
    case Command::Preview:
      if (o.databases.size() != 1 || o.all) return QStringLiteral("preview 需要且只需要一个 -d 数据库");
      break;
    case Command::Run:
      if (noTarget) return QStringLiteral("缺少 -n 期数 或 --to 年/期");
      // This refuses both -d and --all together as well as neither.
      if (o.all == !o.databases.isEmpty()) return QStringLiteral("run 需要 -d 数据库 或 --all（二者选一）");
      break;
    case Command::Restore:
      // Exactly one of --backup and --journal must be given.
      if (o.backupFile.isEmpty() == o.journalFile.isEmpty())
        return QStringLiteral("restore 需要 --journal 文件 或 --backup 文件（二者选一）");
      // The server named in a journal that cannot be checked is not where
      // the password is sent.
      if (o.foreignJournal && o.server.isEmpty()) return QStringLiteral("--foreign-journal 需要 -S 服务器");
      break;
    default:
      break;
  }
  return QString();
}

// Whether the options read fit the command, in the order the checks are
// made: the journal command's own options; --journal and --to-server before
// the server; the server; --json; what the command needs; what it does not
// take; preview's count or period; a database named twice. Returns the
// first problem, empty when there is none; drops repeated databases.
QString checkCombination(const CommandOptions &c, Options &o) {
  // Bits given that the command does not take.
  const unsigned refused = givenOptions(o) & ~c.takes;
  // journal takes only --json, so any refused bit gives its one message.
  if (c.command == Command::Journal) return refused ? QString::fromUtf8(c.refusal) : QString();
  if (refused & (kJournal | kToServer | kForeign)) return onlyFor(refused & (kJournal | kToServer | kForeign));
  // Restore alone may lack -S: main then takes the server from the journal.
  if (c.command != Command::Restore && o.server.isEmpty()) return QStringLiteral("缺少 -S 服务器");
  if (!o.server.isEmpty() && !connstring::canCarry(o.server)) return QStringLiteral("服务器名不能含有“};”");
  if (refused & kJson) return onlyFor(kJson);
  const QString missing = missingBeforeRefusal(c.command, o);
  if (!missing.isEmpty()) return missing;
  if (refused) return c.refusal ? QString::fromUtf8(c.refusal) : onlyFor(refused);
  // Run checks its target in missingBeforeRefusal. Preview checks it only here, after the
  // refusals.
  if (c.command == Command::Preview && !o.target.count && !o.target.to)
    return QStringLiteral("缺少 -n 期数 或 --to 年/期");
  // removeDuplicates compares exactly, so "A" and "a" both stay. It also drops the repeats from
  // `o` even though an error is then returned. list is skipped because -d has already been refused
  // for it.
  if (c.command != Command::List && o.databases.removeDuplicates() > 0)
    return QStringLiteral("同一个数据库给了不止一次");
  return QString();
}

}  // namespace

Parsed parseArguments(const QStringList &args) {
  Parsed p;
  if (args.isEmpty()) {
    p.error = QStringLiteral("缺少命令");
    return p;
  }
  // A help request returns with no error and the options as constructed.
  if (isHelp(args[0]) || args[0] == QLatin1String("help")) return p;
  const CommandOptions *command = nullptr;
  // The loop has no break, but the names are distinct, so at most one entry matches.
  for (const CommandOptions &c : kCommands)
    if (args[0] == QLatin1String(c.name)) command = &c;
  if (!command) {
    p.error = QStringLiteral("未知的命令“%1”").arg(args[0]);
    return p;
  }
  p.options.command = command->command;
  for (qsizetype i = 1; i < args.size(); i++) {
    // Help wins only over arguments after it: "run --bogus --help" fails on --bogus first.
    if (isHelp(args[i])) {
      p.options.command = Command::Help;
      return p;
    }
    p.error = readOption(args, i, p.options);
    if (!p.error.isEmpty()) return p;
  }
  // The combination is judged only once every argument has been read without error.
  p.error = checkCombination(*command, p.options);
  return p;
}

}  // namespace cli
