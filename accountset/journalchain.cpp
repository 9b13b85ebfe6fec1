// The journal's digests: of each pass's rows, of each account set's record
// with the chain of its passes, and their check before the file is used.
#include <limits>

#include "accountset/journal.h"
#include "accountset/journalformat.h"
#include "accountset/journalrowscheck.h"
#include "accountset/journalsqlite.h"
#include "accountset/journalvalues.h"
#include "platform/error.h"

namespace accountset {

// Codes one pass. For each row table, every row carrying this pass number is fed in rowid order,
// each row preceded by its table index so that rows of different tables never feed the same bytes.
// The pass's header and per-table counts follow. The counts go to `counted` when it is given, so
// that verify can compare them with the counts kept in passes.
QByteArray Journal::passDigest(qint64 accountSet, qint64 number, std::array<qint64, kTableCount> *counted) const {
  JournalDigest h = newDigest();
  std::array<qint64, kTableCount> counts{};
  for (int t = 0; t < kTableCount; t++) {
    Query q(*statements_,
            QStringLiteral("SELECT * FROM %1 WHERE pass = ? ORDER BY rowid").arg(rowTable(accountSet, t)));
    q.bind(1, number);
    const StoredValue tableNumber{Stored::Integer, t, 0, {}};
    while (q.step()) {
      feedStored(h, tableNumber);
      // The first column is not fed; the remaining columns are fed in the table's own column
      // order.
      for (int i = 1; i < q.columnCount(); i++) feedStored(h, storedColumn(q.statement(), i));
      counts[t]++;
    }
  }
  Query p(*statements_,
          QStringLiteral("SELECT from_year, from_period, to_year, to_period FROM passes WHERE account_set = ?"
                         " AND pass = ?"));
  p.bind(1, accountSet).bind(2, number);
  Pass pass;
  // When passes has no row for this pass, the header is fed from a default-constructed Pass.
  if (p.step()) pass = {{(qint32)p.number(0), (qint32)p.number(1)}, {(qint32)p.number(2), (qint32)p.number(3)}, {}};
  feedPassHeader(h, accountSet, number, pass, counts);
  if (counted) *counted = counts;
  // finish() returns the code and starts h anew under the same key.
  return h.finish();
}

// Each table's column names, types and identity flags (a missing flag counts as false, fed as 0),
// length-prefixed, so that setDigest can add them as one block.
QByteArray Journal::shapesFed(const std::array<TableShape, kTableCount> &shapes) {
  QByteArray bytes;
  for (const TableShape &shape : shapes)
    for (qsizetype i = 0; i < shape.names.size(); i++) {
      feed(bytes, shape.names[i]);
      feed(bytes, shape.types[i]);
      feed(bytes, QString::number(shape.identity.value(i, false)));
    }
  return bytes;
}

QByteArray Journal::setDigest(const JournalSet &set, const QByteArray &shapesFed, const QVariant &chainHead) const {
  // The shared codes_ is also used by chainLink. chainHead is therefore computed as an argument
  // before this body runs, and h is reset here before use.
  JournalDigest &h = codes_;
  h.reset();
  // The order of these fields is part of every stored digest: reordering them makes verify reject
  // every existing file.
  for (const QString &v : {server(), serverIdentity(), QString::number(set.id), set.database, set.name, set.restoredAt})
    feed(h, v);
  for (const QVariant &v : set.afterRaw) feed(h, v);
  for (const QVariant &v : set.before) feed(h, v);
  h.addData(shapesFed);
  feed(h, chainHead);
  return h.finish();
}

// Null when no earlier pass exists; a null link feeds a single zero byte as the start of the
// chain.
QVariant Journal::storedChainBefore(qint64 accountSet, qint64 number) const {
  Query q(*statements_, "SELECT chain FROM passes WHERE account_set = ? AND pass < ? ORDER BY pass DESC LIMIT 1");
  q.bind(1, accountSet).bind(2, number);
  return q.step() ? q.text(0) : QVariant();
}

// Each link depends on the one before it, so passes are rewritten in ascending order from
// `number`. Earlier passes keep their stored links. The new head is returned for storeSetDigest.
QVariant Journal::relinkFrom(qint64 accountSet, qint64 number) {
  QVariant link = storedChainBefore(accountSet, number);
  Query p(*statements_, "SELECT pass, state, digest FROM passes WHERE account_set = ? AND pass >= ? ORDER BY pass");
  Query u(*statements_, "UPDATE passes SET chain = ? WHERE account_set = ? AND pass = ?");
  p.bind(1, accountSet).bind(2, number);
  while (p.step()) {
    link = chainLink(codes_, link, p.statement());
    u.bind(1, link).bind(2, accountSet).bind(3, p.number(0)).step();
    // Resetting the statement lets it be bound and stepped again for the next pass.
    u.reset();
  }
  return link;
}

// Built only from number, state and digest, so the stored chain column does not count here. A set
// with no passes gives a null head.
QVariant Journal::recomputedChain(qint64 accountSet) const {
  QVariant link;
  Query p(*statements_, QStringLiteral("SELECT pass, state, digest FROM passes WHERE account_set = ? ORDER BY pass"));
  p.bind(1, accountSet);
  while (p.step()) link = chainLink(codes_, link, p.statement());
  return link;
}

void Journal::storeSetDigest(qint64 accountSet, const QVariant &chainHead) {
  // The passes enter through the last link of their chain, kept current by
  // relinkFrom; verify recomputes the chain from the passes themselves. The
  // shapes never change once written: their input is made once.
  const QByteArray digest = setDigest(loadSetRecord(accountSet), shapesOf(accountSet).fed, chainHead);
  Query q(*statements_, "UPDATE account_sets SET digest = ? WHERE id = ?");
  // Lowercase hex, the same form that verify compares against.
  q.bindText(1, digest.toHex()).bind(2, accountSet).step();
}

void Journal::verify(qint64 rowsCheckedLater) {
  writeDoneMark();
  // Without this user's key the digests cannot be checked. A journal accepted as foreign is used
  // unchecked; any other journal is refused.
  if (!ownKey()) {
    if (foreign_) return;
    throw platform::Error(kJournalError,
                          QStringLiteral("日志文件 %1 不是当前用户在本机写的（密钥不同），无法核对它是否被改动；"
                                         "不会使用（确信其内容可靠时，可加 --foreign-journal）")
                              .arg(path_));
  }
  for (const JournalSet &s : accountSets()) {
    Query d(*statements_, QStringLiteral("SELECT digest FROM account_sets WHERE id = ?"));
    d.bind(1, s.id);
    QString stored = d.step() ? d.text(0).toString() : QString();
    // A missing digest reads as an empty string, which never equals a 64-character hex code.
    if (stored != QString::fromLatin1(setDigest(s, shapesFed(s.shapes), recomputedChain(s.id)).toHex()))
      throw platform::Error(
          kJournalError,
          QStringLiteral("日志文件 %1 中数据库 %2 的记录已被改动，与写入时的摘要不符").arg(path_, s.database));
    for (const JournalPass &p : s.passes) {
      // The done passes of the set named by the caller are skipped here; their rows are left to
      // the caller.
      if (s.id == rowsCheckedLater && p.state == PassState::Done) continue;
      Query q(*statements_, QStringLiteral("SELECT digest FROM passes WHERE account_set = ? AND pass = ?"));
      q.bind(1, s.id).bind(2, p.number);
      QString passStored = q.step() ? q.text(0).toString() : QString();
      // The counts kept beside the rows say what a restore expects to find
      // back: they must be the rows' own.
      std::array<qint64, kTableCount> counted{};
      // Both the digest and every table's row count must match.
      if (passStored != QString::fromLatin1(passDigest(s.id, p.number, &counted).toHex()) || counted != p.rows)
        throw platform::Error(kJournalError,
                              QStringLiteral("日志文件 %1 中数据库 %2 第 %3 次删除的行已被改动，与写入时的摘要不符")
                                  .arg(path_, s.database, QString::number(p.number)));
    }
  }
}

std::unique_ptr<RowsCheck> Journal::rowsCheck(const JournalSet &set) {
  std::vector<QByteArray> stored;
  Query q(*statements_, QStringLiteral("SELECT digest FROM passes WHERE account_set = ? AND pass = ?"));
  for (const JournalPass &p : set.passes) {
    if (p.state != PassState::Done) continue;
    q.bind(1, set.id).bind(2, p.number);
    // Only done passes are collected, in the set's order; a missing digest becomes an empty array.
    stored.push_back(q.step() ? q.text(0).toString().toLatin1() : QByteArray());
    q.reset();
  }
  // A journal under another key, taken as it is (foreign), has nothing its
  // digests could be checked against: its rows are passed on unchecked.
  if (!ownKey() && !foreign_) verify();
  return std::make_unique<RowsCheck>(key_, set, stored, path_, ownKey());
}

}  // namespace accountset
