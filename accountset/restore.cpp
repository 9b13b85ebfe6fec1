#include "accountset/restore.h"

#include <optional>
#include <utility>

#include "accountset/journalrowscheck.h"
#include "accountset/journalvalues.h"
#include "accountset/rowsonserver.h"
#include "accountset/settings.h"
#include "accountset/sql.h"
#include "platform/adodb/parameterarrays.h"
#include "platform/connstring/connectionstring.h"

namespace accountset {

namespace {

// How long settling a lost commit may wait for the server, to log in and to
// answer.
constexpr int kSettleSeconds = 30;

void reload(Journal &journal, JournalSet &set) {
  for (const JournalSet &s : journal.accountSets())
    if (s.id == set.id) set = s;
}

// How each column of a table goes back: as a parameter of its own type.
std::vector<CarriedColumn> carriedColumns(const TableShape &shape, int table) {
  std::vector<CarriedColumn> types;
  for (qsizetype i = 0; i < shape.types.size(); i++) {
    const auto carried = carriedAs(shape.types[i]);
    if (!carried)
      throw platform::Error(
          kRestoreError,
          QStringLiteral("日志中 %1 的列 %2 的类型 %3 无法恢复").arg(kTables[table], shape.names[i], shape.types[i]));
    types.push_back(*carried);
  }
  return types;
}

// Counts the rows a restore has sent and tells its progress, a block at a
// time.
class RowsSent {
 public:
  RowsSent(const RestoreProgress &progress, qint64 total) : progress_(progress), total_(total) {}
  void start() const { tell(); }
  void add(qint64 rows) {
    if (rows == 0) return;
    done_ += rows;
    tell();
  }

 private:
  void tell() const {
    if (progress_) progress_(done_, total_);
  }
  const RestoreProgress &progress_;
  qint64 total_;
  qint64 done_ = 0;
};

// Inserts the journal's rows of one table as they are read from the file,
// as arrays of bound parameters, a block at a time; each row is fed to
// `check` as it is read.
void insertRows(adodb::Connection &conn, Journal &journal, const JournalSet &set, int table, RowsCheck &check,
                RowsSent &sent) {
  const TableShape &shape = set.shapes[table];
  const std::vector<CarriedColumn> columns = carriedColumns(shape, table);
  std::vector<adodb::ParameterType> types;
  for (const CarriedColumn &c : columns) types.push_back(c.sent);
  const int n = (int)types.size();
  QStringList marks(n, QStringLiteral("?"));
  const QString insert = sql::insertHead(kTables[table], shape.names) + QLatin1Char('(') +
                         marks.join(QStringLiteral(", ")) + QLatin1Char(')');
  if (shape.hasIdentity()) conn.Execute(sql::identityInsert(kTables[table], true));
  {
    adodb::ParameterArrays rows(conn, insert, types);
    std::u16string scratch;
    qint64 gathered = 0;
    journal.readRows(set.id, table, check, [&](const std::vector<StoredValue> &row) {
      if ((int)row.size() != n)
        throw platform::Error(kRestoreError, QStringLiteral("日志中 %1 的行与列的数目不符").arg(kTables[table]));
      for (int i = 0; i < n; i++) sendStored(rows, i, columns[(size_t)i], row[(size_t)i], scratch);
      gathered++;
      if (rows.EndRow()) {
        rows.Execute();
        sent.add(std::exchange(gathered, 0));
      }
    });
    rows.Execute();
    sent.add(gathered);
  }
  if (shape.hasIdentity()) conn.Execute(sql::identityInsert(kTables[table], false));
}

// The rows the books hold, per table, in the periods the done passes of
// `set` deleted from.
std::array<qint64, kTableCount> rowsInRestoredPeriods(adodb::Connection &conn, const JournalSet &set) {
  QList<YearPeriod> from;
  for (const JournalPass &p : set.passes)
    if (p.state == PassState::Done) from << p.from;
  std::array<qint64, kTableCount> present{};
  for (int t = 0; t < kTableCount; t++) {
    auto rs = conn.Execute(sql::rowCountsQuery(kTables[t], from));
    for (; !rs->Eof(); rs->MoveNext()) present[t] += adodb::FieldText(*rs, 2).toLongLong();
  }
  return present;
}

// The rows the done passes of `set` deleted, per table.
std::array<qint64, kTableCount> rowsJournaled(const JournalSet &set) {
  std::array<qint64, kTableCount> rows{};
  for (const JournalPass &p : set.passes)
    for (int t = 0; t < kTableCount; t++) rows[t] += p.state == PassState::Done ? p.rows[t] : 0;
  return rows;
}

// Refuses a restore that would put rows where the books hold rows again
// (the periods closed anew since the run, or the journal restored before
// through a copy): the balances would be doubled.
void refuseIfRowsPresent(const std::array<qint64, kTableCount> &present) {
  for (int t = 0; t < kTableCount; t++)
    if (present[t] > 0)
      throw platform::Error(kRestoreError, kTables[t] + QStringLiteral(" 中要恢复的期间里已有 ") +
                                               QString::number(present[t]) +
                                               QStringLiteral(" 行，恢复会使余额重复；未做任何改动"));
}

// A setting's text without the blanks a char column pads it with.
QString unpadded(const QVariant &v) {
  QString s = v.toString();
  while (s.endsWith(QLatin1Char(' '))) s.chop(1);
  return s;
}

// Whether a setting still holds what the run left: the same text, padding
// aside.
bool sameSetting(const QVariant &now, const QVariant &left) {
  if (now.isNull() || left.isNull()) return now.isNull() == left.isNull();
  return unpadded(now) == unpadded(left);
}

// Whether the module stands where the run left it.
bool standsAsLeft(const Settings &now, const JournalSet &set) {
  return sameSetting(now.raw[0], set.afterRaw[0]) && sameSetting(now.raw[1], set.afterRaw[1]);
}

// Whether the module stands where the run found it.
bool standsAsBefore(const Settings &now, const JournalSet &set) {
  return sameSetting(now.raw[0], set.before[0]) && sameSetting(now.raw[1], set.before[1]);
}

// The refusal of a journal whose run looks undone by the period alone: the
// module stands where the run found it, but the rows it would put back are
// not all on the server as written.
[[noreturn]] void refuseNotFoundRestored(const JournalSet &set, const RowsOnServer &rows) {
  QString detail = rows.comparable ? QStringLiteral("缺 %1").arg(rows.missingText())
                                   : QStringLiteral("服务器上这些表的列与日志中记下的不同");
  if (!rows.firstMissing.isEmpty()) detail += QStringLiteral("，例如 ") + rows.firstMissing;
  // Joined, not arg(): a row's values are the books' own text.
  throw platform::Error(kRestoreError,
                        QStringLiteral("工业系统已是运行前的期间 ") + periodRestoredText(set) +
                            QStringLiteral("，但日志中的行没有都在服务器上（") + detail +
                            QStringLiteral("），不能认定已经恢复过；未做任何改动（--force 可强制恢复）"));
}

void rollbackQuietly(adodb::Connection &conn) {
  try {
    conn.RollbackTrans();
  } catch (const platform::Error &) {
    // a lost connection has rolled back on the server already
  }
}

// Marks the journal restored; a failure is reported, not thrown: the books
// are restored whatever the journal says.
void markRestored(Journal &journal, const JournalSet &set, RestoreReport &report) {
  try {
    journal.markRestored(set.id);
  } catch (const platform::Error &e) {
    report.journalNotMarked = e.Description();
  }
}

// After a restore's lost commit: asks the server, on a new connection,
// whether the rows and the period are back, by the rows themselves.
RestoreReport settleLostRestore(Journal &journal, const JournalSet &set, const Credentials &credentials,
                                const QString &failure) {
  std::optional<bool> restored;
  try {
    Credentials brief = credentials;
    brief.commandTimeout = brief.commandTimeout > 0 ? qMin(brief.commandTimeout, kSettleSeconds) : kSettleSeconds;
    auto fresh = connectTo(brief, set.database);
    Settings now = readSettings(*fresh);
    const RowsOnServer rows = doneRowsOnServer(*fresh, journal, set);
    if (standsAsBefore(now, set) && rows.allFound())
      restored = true;
    else if (standsAsLeft(now, set) && rows.noneFound())
      restored = false;
  } catch (const platform::Error &) {
  }
  if (!restored)
    throw platform::Error(platform::kRestoreOutcomeUnknown,
                          QStringLiteral("提交恢复时与服务器的连接中断，无法确认恢复是否已生效（") + failure +
                              QStringLiteral("）；请稍后再次运行 restore，它会先向服务器确认"));
  if (!*restored)
    throw platform::Error(kRestoreError,
                          QStringLiteral("提交恢复时与服务器的连接中断，服务器上恢复没有生效，帐套未做任何改动（") +
                              failure + QStringLiteral("）"));
  RestoreReport report;
  report.passes = set.passesIn(PassState::Done);
  markRestored(journal, set, report);
  return report;
}

}  // namespace

bool settlePasses(adodb::Connection &conn, Journal &journal, JournalSet &set, const Settings &now) {
  bool tookEffectAtStart = false;
  for (const JournalPass &p : set.passes) {
    if (p.state == PassState::Done) continue;
    const RowsOnServer rows = passRowsOnServer(conn, journal, set, p);
    const PassEffect effect = passEffectByRows(now, p, rows);
    if (effect == PassEffect::TookEffect) {
      journal.settlePass(set.id, p.number, PassState::Done);
      tookEffectAtStart = tookEffectAtStart || now.current == p.from;
    } else if (effect == PassEffect::DidNotTakeEffect) {
      journal.dropPass(set.id, p.number);
    } else {
      throw platform::Error(kRestoreError, unsettledText(now, p, rows));
    }
  }
  reload(journal, set);
  return tookEffectAtStart;
}

RestoreReport restoreAccountSet(Journal &journal, JournalSet &set, const Credentials &credentials, bool force,
                                const RestoreProgress &progress, bool ontoAnotherServer) {
  if (!set.restoredAt.isEmpty())
    throw platform::Error(kRestoreError,
                          QStringLiteral("已于 %1 恢复过，不会再恢复一次；未做任何改动").arg(set.restoredAt));
  auto conn = connectTo(credentials, set.database);
  RestoreReport report;
  bool committing = false;
  conn->BeginTrans();
  try {
    // Under update locks to the commit: a pass or a restore of this account
    // set that started first ends before this reads on.
    const Settings now = readSettings(*conn, true);
    const bool setBackSince = settlePasses(*conn, journal, set, now);
    report.passes = set.passesIn(PassState::Done);
    if (report.passes == 0) {
      rollbackQuietly(*conn);
      report.outcome = RestoreReport::Outcome::NothingDeleted;
      return report;
    }
    if (!setBackSince && !standsAsLeft(now, set)) {
      if (standsAsBefore(now, set)) {
        // Restored before, or its period alone set back: the rows decide.
        const RowsOnServer rows = doneRowsOnServer(*conn, journal, set);
        if (rows.allFound()) {
          rollbackQuietly(*conn);
          report.outcome = RestoreReport::Outcome::FoundRestored;
          report.markedRestored = !ontoAnotherServer;
          if (report.markedRestored) markRestored(journal, set, report);
          return report;
        }
        if (!force) refuseNotFoundRestored(set, rows);
      } else if (!force) {
        throw platform::Error(kRestoreError,
                              QStringLiteral("帐套在运行后已变动：工业系统当前年度为%1、期间为%2，"
                                             "运行结束时为%3；未做任何改动（--force 可强制恢复）")
                                  .arg(settingText(now.raw[0]), settingText(now.raw[1]), set.after.text()));
      }
    }
    refuseIfRowsPresent(rowsInRestoredPeriods(*conn, set));
    qint64 total = 0;
    for (qint64 rows : rowsJournaled(set)) total += rows;
    RowsSent sent(progress, total);
    sent.start();
    // The rows are checked as they go: until every pass's digest matched,
    // they are only inside this transaction, which a mismatch rolls back.
    auto check = journal.rowsCheck(set);
    for (int t = 0; t < kTableCount; t++) insertRows(*conn, journal, set, t, *check, sent);
    check->finish();
    conn->Execute(sql::restorePeriodBatch(set.before[0].toString(), set.before[0].isNull(), set.before[1].toString(),
                                          set.before[1].isNull()));
    committing = true;
    conn->CommitTrans();
  } catch (const platform::Error &e) {
    if (committing) return settleLostRestore(journal, set, credentials, e.Description());
    rollbackQuietly(*conn);
    throw;
  }
  markRestored(journal, set, report);
  return report;
}

QString rowsToRestoreText(const JournalSet &set) {
  std::array<qint64, kTableCount> rows{};
  for (const JournalPass &p : set.passes)
    for (int t = 0; t < kTableCount; t++) rows[t] += p.state == PassState::Done ? p.rows[t] : 0;
  QStringList parts;
  for (int t = 0; t < kTableCount; t++)
    parts << kTables[t] + QLatin1Char(' ') + QString::number(rows[t]) + QStringLiteral(" 行");
  return parts.join(QStringLiteral("、"));
}

QString periodRestoredText(const JournalSet &set) {
  return set.before[0].toString() + QStringLiteral("年") + set.before[1].toString() + QStringLiteral("期");
}

QString restoreOutcomeText(const JournalSet &set, const RestoreReport &report) {
  const QString passes = QString::number(report.passes);
  switch (report.outcome) {
    case RestoreReport::Outcome::NothingDeleted:
      return QStringLiteral("运行时没有删除任何内容，不需要恢复");
    case RestoreReport::Outcome::FoundRestored:
      return QStringLiteral(
                 "服务器上已是恢复后的样子（工业系统当前期间为 %1，%2 期删除的行都在），"
                 "不再恢复；未做任何改动%3")
          .arg(periodRestoredText(set), passes,
               report.markedRestored ? QString() : QStringLiteral("（这不是日志记录的服务器，日志没有标记为已恢复）"));
    case RestoreReport::Outcome::Restored:
      break;
  }
  return QStringLiteral("已恢复 %1 期删除的行（%2），工业系统当前期间恢复为 %3")
      .arg(passes, rowsToRestoreText(set), periodRestoredText(set));
}

namespace {
// The server's own name, without when its master database was made.
QString ownName(const QString &identity) {
  const qsizetype made = identity.indexOf(QStringLiteral("（master 库创建于 "));
  return made < 0 ? identity : identity.left(made);
}
}  // namespace

bool sameIdentity(const QString &recorded, const QString &identity) {
  const bool recordedWhole = recorded != ownName(recorded);
  return recordedWhole ? recorded.compare(identity, Qt::CaseInsensitive) == 0
                       : recorded.compare(ownName(identity), Qt::CaseInsensitive) == 0;
}

QString otherServerText(const QString &recordedServer, const QString &recordedIdentity, const QString &identity,
                        const QString &typedServer) {
  const bool sameSelf = sameIdentity(recordedIdentity, identity);
  const bool sameTyped = connstring::sameServer(recordedServer, typedServer);
  if (sameSelf && sameTyped) return QString();
  // Joined, not arg(): names are outside text.
  return QStringLiteral("日志记录的是服务器 ") + recordedServer + QStringLiteral("（") + recordedIdentity +
         QStringLiteral("），而现在连接的是 ") + typedServer + QStringLiteral("（") + identity +
         QStringLiteral("）；") +
         (sameSelf ? QStringLiteral("服务器自己的名称相同，但输入的服务器名称不同，可能是另一台（例如复制出来的）机器")
                   : QStringLiteral("不是同一台服务器"));
}

QString otherServerText(const Journal &journal, const QString &identity, const QString &typedServer) {
  return otherServerText(journal.server(), journal.serverIdentity(), identity, typedServer);
}

}  // namespace accountset
