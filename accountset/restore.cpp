#include "accountset/restore.h"

#include <sqlite3.h>

#include "accountset/journalvalues.h"
#include "accountset/sql.h"
#include "platform/adodb/parameterarrays.h"

namespace accountset {

namespace {

constexpr long kRestoreError = 9003;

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

// Inserts the journal's rows of one table as they are read from the file,
// as arrays of bound parameters, a block at a time.
void insertRows(adodb::Connection &conn, Journal &journal, const JournalSet &set, int table) {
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
    journal.readRows(set.id, table, [&](sqlite3_stmt *row) {
      if (sqlite3_column_count(row) != n + 1)
        throw platform::Error(kRestoreError, QStringLiteral("日志中 %1 的行与列的数目不符").arg(kTables[table]));
      for (int i = 0; i < n; i++) sendStored(rows, i, columns[(size_t)i], storedColumn(row, i + 1), scratch);
      if (rows.EndRow()) rows.Execute();
    });
    rows.Execute();
  }
  if (shape.hasIdentity()) conn.Execute(sql::identityInsert(kTables[table], false));
}

// Refuses a restore that would put rows where the books hold rows again
// (the periods closed anew since the run, or the journal restored before
// through a copy): the balances would be doubled.
void refuseIfRowsPresent(adodb::Connection &conn, const JournalSet &set) {
  QList<YearPeriod> from;
  for (const JournalPass &p : set.passes)
    if (p.state == PassState::Done) from << p.from;
  for (int t = 0; t < kTableCount; t++) {
    auto rs = conn.Execute(sql::rowCountsQuery(kTables[t], from));
    qint64 present = 0;
    for (; !rs->Eof(); rs->MoveNext()) present += adodb::FieldText(*rs, 2).toLongLong();
    if (present > 0)
      throw platform::Error(kRestoreError, QStringLiteral("%1 中要恢复的期间里已有 %2 行，恢复会使余额重复；"
                                                          "未做任何改动")
                                               .arg(kTables[t])
                                               .arg(present));
  }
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

QString settingText(const QVariant &v) {
  return v.isNull() ? QStringLiteral("空") : QStringLiteral("“%1”").arg(v.toString());
}

}  // namespace

void settlePasses(Journal &journal, JournalSet &set, adodb::Connection &conn) {
  for (const JournalPass &p : set.passes) {
    if (p.state == PassState::Done) continue;
    Settings now = readSettings(conn);
    if (now.problem.isEmpty() && now.current == p.to)
      journal.settlePass(set.id, p.number, PassState::Done);
    else if (now.problem.isEmpty() && now.current == p.from)
      journal.dropPass(set.id, p.number);
    else
      throw platform::Error(kRestoreError, QStringLiteral("无法确认第 %1 次（%2 → %3）是否已生效：工业系统现为 %4；"
                                                          "未做任何改动")
                                               .arg(p.number)
                                               .arg(p.from.text(), p.to.text(),
                                                    now.problem.isEmpty() ? now.current.text() : now.problem));
  }
  reload(journal, set);
}

qint64 restoreAccountSet(Journal &journal, JournalSet &set, const Credentials &credentials, bool force) {
  if (!set.restoredAt.isEmpty())
    throw platform::Error(kRestoreError,
                          QStringLiteral("已于 %1 恢复过，不会再恢复一次；未做任何改动").arg(set.restoredAt));
  auto conn = connectTo(credentials, set.database);
  settlePasses(journal, set, *conn);
  const qint64 passes = set.passesIn(PassState::Done);
  if (passes == 0) return 0;
  conn->BeginTrans();
  try {
    Settings now = readSettings(*conn, true);
    if (!force && (!sameSetting(now.raw[0], set.afterRaw[0]) || !sameSetting(now.raw[1], set.afterRaw[1])))
      throw platform::Error(kRestoreError,
                            QStringLiteral("帐套在运行后已变动：工业系统当前年度为%1、期间为%2，运行结束时为%3；"
                                           "未做任何改动（--force 可强制恢复）")
                                .arg(settingText(now.raw[0]), settingText(now.raw[1]), set.after.text()));
    refuseIfRowsPresent(*conn, set);
    for (int t = 0; t < kTableCount; t++) insertRows(*conn, journal, set, t);
    conn->Execute(sql::restorePeriodBatch(set.before[0].toString(), set.before[0].isNull(), set.before[1].toString(),
                                          set.before[1].isNull()));
    conn->CommitTrans();
  } catch (const platform::Error &) {
    try {
      conn->RollbackTrans();
    } catch (const platform::Error &) {
      // a lost connection has rolled back on the server already
    }
    throw;
  }
  try {
    journal.markRestored(set.id);
  } catch (const platform::Error &) {
    // the account set is restored; a second restore is refused anyway,
    // since the module no longer stands where the run left it
  }
  return passes;
}

}  // namespace accountset
