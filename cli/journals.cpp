// journal: this user's journals, by name: when (local time, from the UTC time
// kept inside), which server and account set, from which period to which, the
// rows kept per table and what became of the run (running, done, restored,
// uncertain). Another user's file is named and passed over.
#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "accountset/journal.h"
#include "accountset/journalfolder.h"
#include "cli/commands.h"
#include "cli/terminal.h"

namespace cli {

using namespace accountset;

namespace {

QString stateOf(const Journal &journal, const JournalSet &set) {
  if (journal.running()) return QStringLiteral("running");
  if (!set.restoredAt.isEmpty()) return QStringLiteral("restored");
  if (set.passesIn(PassState::Uncertain) > 0 || set.passesIn(PassState::Pending) > 0)
    return QStringLiteral("uncertain");
  return QStringLiteral("done");
}

std::array<qint64, kTableCount> rowsKept(const JournalSet &set) {
  std::array<qint64, kTableCount> rows{};
  for (const JournalPass &p : set.passes)
    for (int t = 0; t < kTableCount; t++) rows[t] += p.rows[t];
  return rows;
}

QString localTime(const QString &utc) {
  QDateTime at = QDateTime::fromString(utc, Qt::ISODateWithMs);
  return at.isValid() ? at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : utc;
}

YearPeriod beforePeriod(const JournalSet &set) {
  Settings s;
  s.raw = set.before;
  judge(s);
  return s.current;
}

}  // namespace

int listJournals(const Options &options) {
  const QString folder = journalFolder();
  if (folder.isEmpty()) {
    err(QStringLiteral("日志已关闭（ICREVERSE_JOURNAL=off）\n"));
    return kExitOk;
  }
  QJsonArray list;
  std::vector<QStringList> rows{{QStringLiteral("时间"), QStringLiteral("服务器"), QStringLiteral("帐套"),
                                 QStringLiteral("期间"), kTables[0], kTables[1], kTables[2], QStringLiteral("状态"),
                                 QStringLiteral("文件")}};
  for (const QString &path : journalsIn(folder)) {
    try {
      auto journal = Journal::open(path);
      const std::vector<JournalSet> sets = journal->accountSets();
      // A run that has only just made its file has no account set in it yet.
      if (sets.empty() && journal->running()) {
        rows.push_back({localTime(journal->createdAt()), journal->server(), QString(), QString(), QString(), QString(),
                        QString(), QStringLiteral("running"), QFileInfo(path).fileName()});
        list.append(QJsonObject{{QStringLiteral("file"), path},
                                {QStringLiteral("createdAt"), journal->createdAt()},
                                {QStringLiteral("server"), journal->server()},
                                {QStringLiteral("state"), QStringLiteral("running")}});
      }
      for (const JournalSet &set : sets) {
        auto kept = rowsKept(set);
        const QString from = beforePeriod(set).text(), to = set.after.text();
        rows.push_back({localTime(journal->createdAt()), journal->server(), set.database,
                        from + QStringLiteral(" → ") + to, QString::number(kept[0]), QString::number(kept[1]),
                        QString::number(kept[2]), stateOf(*journal, set), QFileInfo(path).fileName()});
        list.append(QJsonObject{
            {QStringLiteral("file"), path},
            {QStringLiteral("createdAt"), journal->createdAt()},
            {QStringLiteral("server"), journal->server()},
            {QStringLiteral("serverIdentity"), journal->serverIdentity()},
            {QStringLiteral("database"), set.database},
            {QStringLiteral("name"), set.name},
            {QStringLiteral("from"), from},
            {QStringLiteral("to"), to},
            {QStringLiteral("passes"), (qint64)set.passes.size()},
            {QStringLiteral("rows"), QJsonObject{{kTables[0], kept[0]}, {kTables[1], kept[1]}, {kTables[2], kept[2]}}},
            {QStringLiteral("state"), stateOf(*journal, set)}});
      }
    } catch (const platform::Error &e) {
      if (!options.json) err(QStringLiteral("已跳过：") + e.Description() + QLatin1Char('\n'));
      rows.push_back({QString(), QString(), QString(), QString(), QString(), QString(), QString(),
                      QStringLiteral("unreadable"), QFileInfo(path).fileName()});
      list.append(QJsonObject{{QStringLiteral("file"), path},
                              {QStringLiteral("state"), QStringLiteral("unreadable")},
                              {QStringLiteral("error"), e.Description()}});
    }
  }
  if (options.json)
    out(QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Indented)));
  else
    out(alignedTable(rows));
  return kExitOk;
}

}  // namespace cli
