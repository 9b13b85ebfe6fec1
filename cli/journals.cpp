// journal: this machine's journals, newest last: when, which server and
// account set, from which period to which, the rows kept per table and what
// became of the run (done, restored, uncertain).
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

QString stateOf(const JournalSet &set) {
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
      for (const JournalSet &set : journal->accountSets()) {
        auto kept = rowsKept(set);
        const QString from = beforePeriod(set).text(), to = set.after.text();
        rows.push_back({journal->createdAt().left(19).replace(QLatin1Char('T'), QLatin1Char(' ')), journal->server(),
                        set.database, from + QStringLiteral(" → ") + to, QString::number(kept[0]),
                        QString::number(kept[1]), QString::number(kept[2]), stateOf(set), QFileInfo(path).fileName()});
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
            {QStringLiteral("state"), stateOf(set)}});
      }
    } catch (const platform::Error &e) {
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
