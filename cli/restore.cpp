// restore: puts back what a run removed, from its journal: the rows of every
// committed pass and the module's current year and period, one transaction
// per account set. Refuses, touching nothing, a journal changed since it was
// written, one restored before, one from another server (unless
// --to-server), and an account set that moved since the run (unless --force).
#include "accountset/restore.h"

#include <optional>

#include "accountset/journalfolder.h"
#include "cli/commands.h"
#include "cli/terminal.h"
#include "platform/text.h"

namespace cli {

using namespace accountset;

namespace {

QString label(const JournalSet &set) {
  const QString database = platform::visibleName(set.database);
  return set.name.isEmpty() ? database
                            : database + QStringLiteral("（") + platform::visibleName(set.name) + QStringLiteral("）");
}

// Whether -d `given` names `database`, as the server compares names: case
// and spaces at the end aside.
bool namesDatabase(const QString &given, const QString &database) {
  return platform::withoutTrailingSpaces(given).compare(platform::withoutTrailingSpaces(database),
                                                        Qt::CaseInsensitive) == 0;
}

bool chosen(const Options &options, const JournalSet &set) {
  if (options.databases.isEmpty()) return true;
  for (const QString &d : options.databases)
    if (namesDatabase(d, set.database)) return true;
  return false;
}

// Refuses a server that is not the journal's own, whatever name reached it,
// unless --to-server asks for it (`another` then says so).
QString whyNotThisServer(const Journal &journal, const Credentials &credentials, const Options &options,
                         bool &another) {
  QString identity;
  try {
    auto master = connectTo(credentials, QStringLiteral("master"));
    identity = serverIdentity(*master);
  } catch (const platform::Error &e) {
    return QStringLiteral("无法连接服务器 %1：%2").arg(credentials.server, briefError(e.Description()));
  }
  const QString other = otherServerText(journal, identity, credentials.server);
  another = !other.isEmpty();
  if (other.isEmpty() || options.toServer) return QString();
  return other + QStringLiteral("；未做任何改动（确实要恢复到这台服务器，请加 --to-server）");
}

}  // namespace

bool resolveLatest(Options &options) {
  if (options.journalFile != QLatin1String("latest")) return true;
  const QString folder = journalFolder();
  if (folder.isEmpty()) {
    err(QStringLiteral("本机没有日志（日志已关闭）\n"));
    return false;
  }
  QStringList skipped;
  const QString latest = latestJournal(folder, skipped);
  for (const QString &why : skipped) err(QStringLiteral("已跳过：") + why + QLatin1Char('\n'));
  if (latest.isEmpty()) {
    err(QStringLiteral("本机没有日志（") + folder + QStringLiteral("）\n"));
    return false;
  }
  options.journalFile = latest;
  return true;
}

QString journalServer(const Options &options) {
  // The password goes to the server the file names only when the file is
  // this user's own and unchanged.
  auto journal = Journal::open(journalPath(options));
  journal->verify();
  return journal->server();
}

namespace {

// The account set whose rows the restore itself checks as it sends them,
// when it restores that one alone: the rows are then read once. With
// several, every row is checked before the first is restored, so that a
// changed journal changes nothing on the server.
qint64 rowsCheckedByRestore(const std::vector<JournalSet> &sets, const Options &options) {
  qint64 only = 0, count = 0;
  for (const JournalSet &set : sets)
    if (chosen(options, set) && !set.passes.empty()) {
      only = set.id;
      count++;
    }
  return count == 1 ? only : 0;
}

// A journal that cannot be checked is used only when the operator, told
// so, types yes on a terminal: --yes does not answer this.
bool confirmForeign(const QString &path) {
  err(QStringLiteral("日志 %1 不是当前用户在本机写的，或者无法核对：它的内容可能被他人改动过，"
                     "恢复会把其中的行和期间原样写入帐套。\n")
          .arg(path));
  if (!isTerminal(Stream::In)) {
    err(QStringLiteral("不在终端上，无法确认 --foreign-journal；未做任何改动\n"));
    return false;
  }
  return confirm(QStringLiteral("确认使用这个无法核对的日志？输入 yes 继续："));
}

// The rows put back so far, as a bar redrawn in place on standard error
// when that is a terminal; nothing otherwise (a log would get a line per
// block).
class RestoreBar {
 public:
  explicit RestoreBar(const QString &label) : label_(label), shown_(isTerminal(Stream::Err)) {}
  void show(qint64 rowsDone, qint64 rowsTotal) {
    if (!shown_) return;
    if (!bar_) bar_.emplace(label_, rowsTotal);
    bar_->step(rowsDone, QStringLiteral("行"));
  }
  void finish() {
    if (bar_) bar_->finish();
  }

 private:
  QString label_;
  bool shown_;
  std::optional<Progress> bar_;
};

// Restores one account set and says what became of it; false when it was
// not wholly done.
bool restoreOne(Journal &journal, JournalSet &set, const Credentials &credentials, const Options &options,
                bool anotherServer) {
  RestoreBar bar(label(set));
  try {
    const RestoreReport report = restoreAccountSet(
        journal, set, credentials, options.force, [&bar](qint64 done, qint64 total) { bar.show(done, total); },
        anotherServer);
    bar.finish();
    out(label(set) + QStringLiteral("：") + restoreOutcomeText(set, report) + QLatin1Char('\n'));
    if (report.journalNotMarked.isEmpty()) return true;
    err(QStringLiteral("%1：帐套已恢复，但日志没能标记为已恢复：%2\n").arg(label(set), report.journalNotMarked));
    return false;
  } catch (const platform::Error &e) {
    bar.finish();
    const bool unknown = e.Number() == platform::kRestoreOutcomeUnknown;
    out(label(set) + (unknown ? QStringLiteral("：恢复结果未知：") : QStringLiteral("：恢复失败：")) +
        briefError(e.Description()) + QLatin1Char('\n'));
    return false;
  }
}

}  // namespace

int restore(const Options &options, const Credentials &credentials) {
  const QString path = journalPath(options);
  std::unique_ptr<Journal> journal;
  std::vector<JournalSet> sets;
  try {
    // Named before anything is done, whatever else is said or asked.
    out(QStringLiteral("日志：") + path + QLatin1Char('\n'));
    journal = Journal::open(path, Journal::Access::Restore, options.foreignJournal);
    if (options.foreignJournal && !confirmForeign(path)) return kExitFailed;
    sets = journal->accountSets();
    journal->verify(rowsCheckedByRestore(sets, options));
  } catch (const platform::Error &e) {
    err(e.Description() + QLatin1Char('\n'));
    return kExitFailed;
  }
  for (const QString &d : options.databases) {
    bool found = false;
    for (const JournalSet &s : sets) found = found || namesDatabase(d, s.database);
    if (!found) {
      err(QStringLiteral("日志中没有数据库 ") + d + QLatin1Char('\n'));
      return kExitUsage;
    }
  }
  bool anotherServer = false;
  if (QString why = whyNotThisServer(*journal, credentials, options, anotherServer); !why.isEmpty()) {
    err(why + QLatin1Char('\n'));
    return kExitFailed;
  }
  if (!options.yes) {
    for (const JournalSet &set : sets)
      if (chosen(options, set) && !set.passes.empty())
        out(QStringLiteral("%1：恢复 %2 期删除的行，工业系统当前期间从 %3 恢复为 %4\n")
                .arg(label(set), QString::number(set.passes.size()), set.after.text(), periodRestoredText(set)));
    if (!isTerminal(Stream::In)) {
      err(QStringLiteral("不在终端上，无法确认：请加 --yes\n"));
      return kExitUsage;
    }
    if (!confirm(QStringLiteral("确认恢复？输入 yes 继续："))) {
      err(QStringLiteral("已取消，未做任何改动\n"));
      return kExitFailed;
    }
  }
  bool allDone = true;
  for (JournalSet &set : sets)
    if (chosen(options, set)) allDone = restoreOne(*journal, set, credentials, options, anotherServer) && allDone;
  return allDone ? kExitOk : kExitFailed;
}

}  // namespace cli
