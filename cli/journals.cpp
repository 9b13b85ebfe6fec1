// journal: this user's journals, by name: when (local time, from the UTC time
// kept inside), which server and account set, from which period to which, the
// rows kept per table and what became of the run (running, done, restored,
// uncertain). Another user's file is named and passed over.
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "accountset/journalfolder.h"
#include "accountset/journallist.h"
#include "cli/commands.h"
#include "cli/terminal.h"

namespace cli {

using namespace accountset;

// Builds the table rows and the JSON array side by side, one row and one object per journal, and
// prints only one of them. Every return path shown gives kExitOk, even when files were skipped as
// unreadable.
int listJournals(const Options &options) {
  const QString folder = journalFolder();
  // An empty folder means journalling is switched off. This is reported as a note, not as a
  // failure.
  if (folder.isEmpty()) {
    err(QStringLiteral("日志已关闭（ICREVERSE_JOURNAL=off）\n"));
    return kExitOk;
  }
  QJsonArray list;
  // Nine columns: the header takes the three table names from kTables in the same order as e.rows,
  // and the JSON "rows" object below uses the same keys, so the column headers and the JSON keys
  // match the counts.
  std::vector<QStringList> rows{{QStringLiteral("时间"), QStringLiteral("服务器"), QStringLiteral("帐套"),
                                 QStringLiteral("期间"), kTables[0], kTables[1], kTables[2], QStringLiteral("状态"),
                                 QStringLiteral("文件")}};
  for (const JournalEntry &e : accountset::listJournals(folder)) {
    const QString file = QFileInfo(e.path).fileName(), state = stateName(e.state);
    // An unreadable file keeps its place in the list with only its state and file name. The other
    // seven cells are blank so that every row still has nine cells for alignedTable.
    if (e.state == JournalState::Unreadable) {
      // With --json the reason goes into the object's "error" field instead, so standard output
      // stays pure JSON.
      if (!options.json) err(QStringLiteral("已跳过：") + e.error + QLatin1Char('\n'));
      rows.push_back({QString(), QString(), QString(), QString(), QString(), QString(), QString(), state, file});
      list.append(QJsonObject{
          {QStringLiteral("file"), e.path}, {QStringLiteral("state"), state}, {QStringLiteral("error"), e.error}});
      continue;
    }
    // Only the creation time and the server are known at this point, so the JSON object leaves out
    // every other field rather than giving them empty.
    if (e.database.isEmpty()) {  // a run that has only just made its file
      rows.push_back(
          {localTimeText(e.createdAt), e.server, QString(), QString(), QString(), QString(), QString(), state, file});
      list.append(QJsonObject{{QStringLiteral("file"), e.path},
                              {QStringLiteral("createdAt"), e.createdAt},
                              {QStringLiteral("server"), e.server},
                              {QStringLiteral("state"), state}});
      continue;
    }
    // The period cell joins both ends, so "2024/1" and "2024/3" show as "2024/1 → 2024/3".
    rows.push_back({localTimeText(e.createdAt), e.server, e.database, e.from + QStringLiteral(" → ") + e.to,
                    QString::number(e.rows[0]), QString::number(e.rows[1]), QString::number(e.rows[2]), state, file});
    list.append(QJsonObject{{QStringLiteral("file"), e.path},
                            {QStringLiteral("createdAt"), e.createdAt},
                            {QStringLiteral("server"), e.server},
                            {QStringLiteral("serverIdentity"), e.serverIdentity},
                            {QStringLiteral("database"), e.database},
                            {QStringLiteral("name"), e.name},
                            {QStringLiteral("from"), e.from},
                            {QStringLiteral("to"), e.to},
                            {QStringLiteral("passes"), e.passes},
                            {QStringLiteral("rows"),
                             QJsonObject{{kTables[0], e.rows[0]}, {kTables[1], e.rows[1]}, {kTables[2], e.rows[2]}}},
                            {QStringLiteral("state"), state}});
  }
  // The entries are printed in the order accountset::listJournals returned them.
  if (options.json)
    out(QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Indented)));
  else
    out(alignedTable(rows));
  return kExitOk;
}

}  // namespace cli
