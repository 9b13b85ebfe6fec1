#include "accountset/rowsonserver.h"

#include <QCryptographicHash>
#include <QStringList>
#include <cstring>
#include <unordered_map>

#include "accountset/journalrowscheck.h"
#include "accountset/journalvalues.h"
#include "accountset/sql.h"
#include "platform/adodb/rowstream.h"

namespace accountset {

namespace {

// How many columns of a missing row are named.
constexpr int kColumnsShown = 8;

// A row by 128 bits of the SHA-256 of its values as the digest takes them:
// two rows with the same key are the same row.
using RowKey = std::array<quint64, 2>;
struct RowKeyHash {
  size_t operator()(const RowKey &k) const { return (size_t)k[0]; }
};
using RowCounts = std::unordered_map<RowKey, qint64, RowKeyHash>;

RowKey keyOf(const std::vector<StoredValue> &row) {
  struct {
    QCryptographicHash hash{QCryptographicHash::Sha256};
    void addData(QByteArrayView b) { hash.addData(b); }
  } fed;
  for (const StoredValue &v : row) feedStored(fed, v);
  const QByteArray digest = fed.hash.result();
  RowKey k;
  std::memcpy(k.data(), digest.constData(), sizeof k);
  return k;
}

// How the journal stores each column of a table: its kind (none: not one
// the journal carries) and, for a decimal, its scale (-1 otherwise).
struct ColumnForms {
  std::vector<std::optional<adodb::ValueKind>> kinds;
  std::vector<int> scales;
};

ColumnForms formsOf(const TableShape &shape) {
  ColumnForms f;
  for (const QString &type : shape.types) {
    const auto carried = carriedAs(type);
    f.kinds.push_back(carried ? std::optional(carried->stored) : std::nullopt);
    f.scales.push_back(carried && carried->stored == adodb::ValueKind::Decimal ? carried->sent.scale : -1);
  }
  return f;
}

// A decimal kept as its digits (as a journal of format 4 keeps every one)
// in the form a current journal stores it, scaled where it fits: the form
// the server's rows are read in here.
StoredValue canonical(const StoredValue &v, int scale) {
  if (scale < 0 || v.type != Stored::Text) return v;
  if (const auto scaled = scaledDecimal(v.bytes, scale)) return StoredValue{Stored::Integer, *scaled, 0, {}};
  return v;
}

QString valueText(const StoredValue &v, int scale) {
  char buffer[64];
  switch (v.type) {
    case Stored::Null:
      return QStringLiteral("NULL");
    case Stored::Integer:
      return scale >= 0 ? QString::fromLatin1(decimalDigits(v.integer, scale, buffer)) : QString::number(v.integer);
    case Stored::Real:
      return QString::number(v.real, 'g', 17);
    case Stored::Text:
      return QString::fromUtf8(v.bytes);
    case Stored::Blob:
      return QStringLiteral("0x") + QString::fromLatin1(v.bytes.toByteArray().toHex());
  }
  return QString();
}

QString rowText(int table, const TableShape &shape, const ColumnForms &forms, const std::vector<StoredValue> &row) {
  QStringList parts;
  for (size_t i = 0; i < row.size() && (int)i < kColumnsShown; i++)
    parts << shape.names.value((qsizetype)i) + QLatin1Char('=') + valueText(row[i], forms.scales[i]);
  if ((int)row.size() > kColumnsShown) parts << QStringLiteral("…");
  return kTables[table] + QStringLiteral("（") + parts.join(QStringLiteral(", ")) + QStringLiteral("）");
}

// The server's rows of `table` in the periods of `from`, counted by key;
// false when its columns are not the journal's.
bool serverRows(adodb::Connection &conn, int table, const ColumnForms &forms, const QList<YearPeriod> &from,
                RowCounts &counts) {
  adodb::RowStream rows(conn, sql::rowsInPeriodsQuery(kTables[table], from));
  if (!rows.NextResult()) return false;
  const auto &columns = rows.Columns();
  if (columns.size() != forms.kinds.size()) return false;
  for (size_t i = 0; i < columns.size(); i++)
    if (forms.kinds[i] != columns[i].kind) return false;
  const int n = (int)columns.size();
  std::vector<QByteArray> scratch((size_t)n);
  std::vector<StoredValue> row((size_t)n);
  while (rows.NextRow()) {
    for (int i = 0; i < n; i++) row[(size_t)i] = storedForm(rows, i, scratch[(size_t)i], forms.scales[(size_t)i]);
    counts[keyOf(row)]++;
  }
  return true;
}

// Looks for the journal's rows of each table, handed over by `readTable`,
// among the server's rows of the periods of `from`.
RowsOnServer search(
    adodb::Connection &conn, const JournalSet &set, const QList<YearPeriod> &from,
    const std::function<void(int table, const std::function<void(const std::vector<StoredValue> &)> &)> &readTable) {
  RowsOnServer result;
  for (int t = 0; t < kTableCount; t++) {
    const ColumnForms forms = formsOf(set.shapes[t]);
    RowCounts onServer;
    if (!serverRows(conn, t, forms, from, onServer)) result.comparable = false;
    std::vector<StoredValue> normal;
    readTable(t, [&](const std::vector<StoredValue> &row) {
      result.journaled[t]++;
      normal.resize(row.size());
      for (size_t i = 0; i < row.size(); i++)
        normal[i] = canonical(row[i], i < forms.scales.size() ? forms.scales[i] : -1);
      const auto it = onServer.find(keyOf(normal));
      if (it != onServer.end() && it->second > 0) {
        it->second--;
        result.found[t]++;
      } else if (result.firstMissing.isEmpty()) {
        result.firstMissing = rowText(t, set.shapes[t], forms, normal);
      }
    });
  }
  return result;
}

}  // namespace

QString RowsOnServer::missingText() const {
  QStringList parts;
  for (int t = 0; t < kTableCount; t++)
    parts << kTables[t] + QLatin1Char(' ') + QString::number(journaled[t] - found[t]) + QStringLiteral(" 行");
  return parts.join(QStringLiteral("、"));
}

RowsOnServer passRowsOnServer(adodb::Connection &conn, Journal &journal, const JournalSet &set,
                              const JournalPass &pass) {
  return search(conn, set, {pass.from},
                [&](int table, const auto &each) { journal.readPassRows(set.id, table, pass.number, each); });
}

PassEffect passEffectByRows(const Settings &now, const JournalPass &p, const RowsOnServer &rows) {
  if (!now.problem.isEmpty() || !rows.comparable) return PassEffect::Unknown;
  const bool atStart = now.current == p.from, atEnd = now.current == p.to;
  if (rows.allFound() && atStart) return PassEffect::DidNotTakeEffect;
  if (rows.noneFound() && (atStart || atEnd)) return PassEffect::TookEffect;
  return PassEffect::Unknown;
}

QString unsettledText(const Settings &now, const JournalPass &p, const RowsOnServer &rows) {
  qint64 journaled = 0, found = 0;
  for (int t = 0; t < kTableCount; t++) {
    journaled += rows.journaled[t];
    found += rows.found[t];
  }
  const QString where = now.problem.isEmpty() ? now.current.text() : now.problem;
  const QString seen = rows.comparable ? QStringLiteral("它删除的 %1 行中有 %2 行在服务器上").arg(journaled).arg(found)
                                       : QStringLiteral("服务器上这些表的列与日志中记下的不同，无法比对它删除的行");
  return QStringLiteral("无法确认第 %1 次（%2 → %3）是否已生效：工业系统现为 %4，%5；日志中保留了它的行，未做任何改动")
      .arg(QString::number(p.number), p.from.text(), p.to.text(), where, seen);
}

RowsOnServer doneRowsOnServer(adodb::Connection &conn, Journal &journal, const JournalSet &set) {
  QList<YearPeriod> from;
  for (const JournalPass &p : set.passes)
    if (p.state == PassState::Done) from << p.from;
  if (from.isEmpty()) return RowsOnServer{};
  auto check = journal.rowsCheck(set);
  RowsOnServer result =
      search(conn, set, from, [&](int table, const auto &each) { journal.readRows(set.id, table, *check, each); });
  check->finish();
  return result;
}

}  // namespace accountset
