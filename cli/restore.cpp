// restore: puts back what a run removed, from its journal: the rows of every
// committed pass and the module's current year and period, one transaction
// per account set. Refuses, touching nothing, a journal changed since it was
// written, one restored before, one from another server (unless
// --to-server), and an account set that moved since the run (unless --force).
#include "accountset/restore.h"

#include "accountset/journalfolder.h"
#include "cli/commands.h"
#include "cli/terminal.h"

namespace cli {

using namespace accountset;

namespace {

QString label(const JournalSet &set) {
  return set.name.isEmpty() ? set.database : QStringLiteral("%1（%2）").arg(set.database, set.name);
}

bool chosen(const Options &options, const JournalSet &set) {
  return options.databases.isEmpty() || options.databases.contains(set.database);
}

// Refuses a server that is not the journal's own, whatever name reached it.
QString whyNotThisServer(const Journal &journal, const Credentials &credentials, const Options &options) {
  QString identity;
  try {
    auto master = connectTo(credentials, QStringLiteral("master"));
    identity = serverIdentity(*master);
  } catch (const platform::Error &e) {
    return QStringLiteral("无法连接服务器 %1：%2").arg(credentials.server, briefError(e.Description()));
  }
  if (identity.compare(journal.serverIdentity(), Qt::CaseInsensitive) == 0 || options.toServer) return QString();
  return QStringLiteral(
             "日志记录的是服务器 %1（%2），而 %3 是服务器 %4；未做任何改动（要恢复到另一台服务器，请加 "
             "--to-server）")
      .arg(journal.server(), journal.serverIdentity(), credentials.server, identity);
}

}  // namespace

QString journalToRead(const Options &options, QString &problem) {
  if (!options.backupFile.isEmpty()) return options.backupFile;
  if (options.journalFile != QLatin1String("latest")) return options.journalFile;
  const QString folder = journalFolder();
  const QStringList all = folder.isEmpty() ? QStringList() : journalsIn(folder);
  if (all.isEmpty())
    problem = QStringLiteral("本机没有日志（%1）").arg(folder.isEmpty() ? QStringLiteral("日志已关闭") : folder);
  return all.isEmpty() ? QString() : all.last();
}

int restore(const Options &options, const Credentials &credentials) {
  QString problem;
  const QString path = journalToRead(options, problem);
  std::unique_ptr<Journal> journal;
  std::vector<JournalSet> sets;
  try {
    if (path.isEmpty()) throw platform::Error(kJournalError, problem);
    journal = Journal::open(path);
    journal->verify();
    sets = journal->accountSets();
  } catch (const platform::Error &e) {
    err(e.Description() + QLatin1Char('\n'));
    return kExitFailed;
  }
  for (const QString &d : options.databases) {
    bool found = false;
    for (const JournalSet &s : sets) found = found || s.database == d;
    if (!found) {
      err(QStringLiteral("日志中没有数据库 %1\n").arg(d));
      return kExitUsage;
    }
  }
  if (QString why = whyNotThisServer(*journal, credentials, options); !why.isEmpty()) {
    err(why + QLatin1Char('\n'));
    return kExitFailed;
  }
  if (!options.yes) {
    out(QStringLiteral("日志：%1\n").arg(path));
    for (const JournalSet &set : sets)
      if (chosen(options, set) && !set.passes.empty())
        out(QStringLiteral("%1：恢复 %2 期删除的行，工业系统当前期间从 %3 恢复为 %4年%5期\n")
                .arg(label(set))
                .arg(set.passes.size())
                .arg(set.after.text(), set.before[0].toString(), set.before[1].toString()));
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
  for (JournalSet &set : sets) {
    if (!chosen(options, set)) continue;
    try {
      const qint64 passes = restoreAccountSet(*journal, set, credentials, options.force);
      if (passes == 0) {
        out(QStringLiteral("%1：运行时没有删除任何内容，不需要恢复\n").arg(label(set)));
        continue;
      }
      std::array<qint64, kTableCount> rows{};
      for (const JournalPass &p : set.passes)
        for (int t = 0; t < kTableCount; t++) rows[t] += p.state == PassState::Done ? p.rows[t] : 0;
      out(QStringLiteral("%1：已恢复 %2 期删除的行（%3 %4 行、%5 %6 行、%7 %8 行），工业系统当前期间恢复为 %9年%10期\n")
              .arg(label(set))
              .arg(passes)
              .arg(kTables[0])
              .arg(rows[0])
              .arg(kTables[1])
              .arg(rows[1])
              .arg(kTables[2])
              .arg(rows[2])
              .arg(set.before[0].toString(), set.before[1].toString()));
    } catch (const platform::Error &e) {
      allDone = false;
      out(QStringLiteral("%1：恢复失败：%2\n").arg(label(set), briefError(e.Description())));
    }
  }
  return allDone ? kExitOk : kExitFailed;
}

}  // namespace cli
