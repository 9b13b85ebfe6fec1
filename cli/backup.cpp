/*
 * Keeps a run's backup in an SQLite file and reads it back for a restore. create writes the schema
 * and the identifying backup_info rows, and open only accepts a file that carries that
 * identification. addAccountSet records the settings and the column shapes and creates one row
 * table per balance table. Each pass then runs beginPass, which opens a transaction, then addRows
 * once per table, and ends with commitPass or abandonPass; db_, passNumber_ and counts_ carry
 * state across these calls. Query wraps one prepared statement, and every SQLite failure becomes a
 * platform::Error with code kBackupError.
 */
#include "cli/backup.h"

#include <sqlite3.h>

#include <QDateTime>
#include <QFile>

#include "platform/error.h"

namespace cli {

namespace {

constexpr long kBackupError = 9001;

// With a null handle the message part is empty.
[[noreturn]] void fail(sqlite3 *db, const QString &what) {
  throw platform::Error(
      kBackupError, QStringLiteral("备份文件%1失败：%2").arg(what, QString::fromUtf8(db ? sqlite3_errmsg(db) : "")));
}

// A prepared statement, finalized on every path.
class Query {
 public:
  // Only the first statement of `sql` is prepared, because the tail pointer is not asked for.
  Query(sqlite3 *db, const QString &sql) : db_(db) {
    QByteArray s = sql.toUtf8();
    if (sqlite3_prepare_v2(db, s.constData(), (int)s.size(), &st_, nullptr) != SQLITE_OK)
      fail(db, QStringLiteral("读写"));
  }
  ~Query() { sqlite3_finalize(st_); }
  // Parameters are 1-based. NULL binds as NULL, Int and LongLong bind as integers, and anything
  // else binds as its toString text; SQLITE_TRANSIENT makes SQLite copy the bytes, because `b`
  // goes out of scope. Returning *this allows the chained binds used below.
  Query &bind(int i, const QVariant &v) {
    if (v.isNull())
      sqlite3_bind_null(st_, i);
    else if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int)
      sqlite3_bind_int64(st_, i, v.toLongLong());
    else {
      QByteArray b = v.toString().toUtf8();
      sqlite3_bind_text(st_, i, b.constData(), (int)b.size(), SQLITE_TRANSIENT);
    }
    return *this;
  }
  // Steps once; true while a row is there.
  bool step() {
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    // Any result other than a row or the end of the statement throws.
    if (rc != SQLITE_DONE) fail(db_, QStringLiteral("读写"));
    return false;
  }
  // Reset and clear together so that a statement reused in a loop starts the next row from unbound
  // (NULL) parameters.
  void reset() {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }
  QVariant text(int i) const {
    // SQL NULL comes back as a null QVariant and anything else as text, so numbers stored as text
    // return exactly as written.
    if (sqlite3_column_type(st_, i) == SQLITE_NULL) return QVariant();
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st_, i)), sqlite3_column_bytes(st_, i));
  }
  qint64 number(int i) const { return sqlite3_column_int64(st_, i); }
  int columnCount() const { return sqlite3_column_count(st_); }

 private:
  sqlite3 *db_;
  sqlite3_stmt *st_ = nullptr;
};

// a"b becomes "a""b", so a server column name containing quotes still makes a valid SQLite column.
QString sqliteName(const QString &name) {
  return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}
// For account set 3 and table 0 this gives rows_3_icbal, so each account set's rows sit in their
// own tables.
QString rowTable(qint64 accountSet, int table) {
  return QStringLiteral("rows_%1_%2").arg(accountSet).arg(kTables[table]);
}

// Settings are kept as TEXT exactly as read. The three *_rows columns of `passes` follow the order
// of kTables.
const char *kSchema =
    "CREATE TABLE backup_info (key TEXT PRIMARY KEY, value TEXT);"
    "CREATE TABLE account_sets (id INTEGER PRIMARY KEY, database TEXT NOT NULL, name TEXT,"
    " before_year TEXT, before_period TEXT, start_year TEXT, start_period TEXT,"
    " after_year TEXT, after_period TEXT, passes INTEGER NOT NULL DEFAULT 0, restored_at TEXT);"
    "CREATE TABLE columns (account_set INTEGER NOT NULL, table_name TEXT NOT NULL, ordinal INTEGER NOT NULL,"
    " column_name TEXT NOT NULL, type TEXT NOT NULL, row_table TEXT NOT NULL);"
    "CREATE TABLE passes (account_set INTEGER NOT NULL, pass INTEGER NOT NULL, from_year INTEGER, from_period INTEGER,"
    " to_year INTEGER, to_period INTEGER, icbal_rows INTEGER, icinvbal_rows INTEGER, poinvbal_rows INTEGER,"
    " committed_at TEXT);";

}  // namespace

bool backupCarries(const QString &type) {
  // "Decimal(28,10)" reduces to "decimal", which is in the list, so the function returns true for
  // it.
  QString base = type.section(QLatin1Char('('), 0, 0).trimmed().toLower();
  static const QStringList carried = {QStringLiteral("int"),
                                      QStringLiteral("smallint"),
                                      QStringLiteral("tinyint"),
                                      QStringLiteral("bigint"),
                                      QStringLiteral("bit"),
                                      QStringLiteral("decimal"),
                                      QStringLiteral("numeric"),
                                      QStringLiteral("money"),
                                      QStringLiteral("smallmoney"),
                                      QStringLiteral("char"),
                                      QStringLiteral("varchar"),
                                      QStringLiteral("nchar"),
                                      QStringLiteral("nvarchar"),
                                      QStringLiteral("text"),
                                      QStringLiteral("ntext"),
                                      QStringLiteral("datetime"),
                                      QStringLiteral("smalldatetime"),
                                      QStringLiteral("date"),
                                      QStringLiteral("uniqueidentifier")};
  return carried.contains(base);
}

BackupFile::~BackupFile() {
  if (db_) sqlite3_close(db_);
}

// Unlike Query, this runs every statement in `sql`, which lets the whole schema go through in one
// call. The error text is copied before sqlite3_free releases it.
void BackupFile::exec(const QString &sql) {
  char *message = nullptr;
  if (sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &message) != SQLITE_OK) {
    QString m = QString::fromUtf8(message ? message : "");
    sqlite3_free(message);
    throw platform::Error(kBackupError, QStringLiteral("备份文件读写失败：%1").arg(m));
  }
}

// The schema and the backup_info rows are written inside one BEGIN/COMMIT.
void BackupFile::create(const QString &path, const QString &server) {
  if (QFile::exists(path))
    throw platform::Error(kBackupError, QStringLiteral("备份文件 %1 已存在，不会覆盖").arg(path));
  if (sqlite3_open_v2(path.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK)
    fail(db_, QStringLiteral("创建"));
  exec(QStringLiteral("BEGIN"));
  exec(QString::fromLatin1(kSchema));
  Query q(db_, QStringLiteral("INSERT INTO backup_info (key, value) VALUES (?, ?)"));
  // The "program" row is the marker that open checks.
  const QString info[][2] = {{QStringLiteral("program"), QStringLiteral("icreverse-cli")},
                             {QStringLiteral("format"), QStringLiteral("1")},
                             {QStringLiteral("server"), server},
                             {QStringLiteral("created_at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}};
  for (const auto &kv : info) {
    q.bind(1, kv[0]).bind(2, kv[1]).step();
    q.reset();
  }
  exec(QStringLiteral("COMMIT"));
}

void BackupFile::open(const QString &path) {
  if (!QFile::exists(path)) throw platform::Error(kBackupError, QStringLiteral("备份文件 %1 不存在").arg(path));
  if (sqlite3_open_v2(path.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    fail(db_, QStringLiteral("打开"));
  try {
    Query q(db_, QStringLiteral("SELECT value FROM backup_info WHERE key = 'program'"));
    // The empty error only serves to reach the catch. A missing backup_info table fails inside
    // Query and ends in the same message.
    if (!q.step() || q.text(0).toString() != QLatin1String("icreverse-cli")) throw platform::Error(kBackupError, {});
  } catch (const platform::Error &) {
    throw platform::Error(kBackupError, QStringLiteral("%1 不是 icreverse-cli 的备份文件").arg(path));
  }
}

// The after_* columns start as the current settings (raw[0], raw[1]), and each commitPass moves
// them on. The whole registration is one transaction.
qint64 BackupFile::addAccountSet(const QString &database, const QString &name, const Settings &settings,
                                 const std::array<TableShape, kTableCount> &shapes) {
  exec(QStringLiteral("BEGIN"));
  Query q(db_, QStringLiteral("INSERT INTO account_sets (database, name, before_year, before_period, start_year,"
                              " start_period, after_year, after_period) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
  q.bind(1, database).bind(2, name).bind(3, settings.raw[0]).bind(4, settings.raw[1]).bind(5, settings.raw[2]);
  q.bind(6, settings.raw[3]).bind(7, settings.raw[0]).bind(8, settings.raw[1]).step();
  // The id is the INTEGER PRIMARY KEY of the row just inserted, and it names this set's row
  // tables.
  qint64 id = sqlite3_last_insert_rowid(db_);
  Query c(db_, QStringLiteral("INSERT INTO columns VALUES (?, ?, ?, ?, ?, ?)"));
  for (int t = 0; t < kTableCount; t++) {
    // Each row table has a leading pass column followed by one TEXT column per server column, in
    // server order; `columns` keeps those positions from 1 upward.
    QStringList defs{QStringLiteral("pass INTEGER NOT NULL")};
    for (qsizetype i = 0; i < shapes[t].names.size(); i++) {
      c.bind(1, id).bind(2, kTables[t]).bind(3, (qint64)i + 1).bind(4, shapes[t].names[i]);
      c.bind(5, shapes[t].types[i]).bind(6, rowTable(id, t)).step();
      c.reset();
      // Text affinity: the value stays exactly as the server wrote it.
      defs << sqliteName(shapes[t].names[i]) + QStringLiteral(" TEXT");
    }
    exec(QStringLiteral("CREATE TABLE %1 (%2)").arg(rowTable(id, t), defs.join(QStringLiteral(", "))));
  }
  exec(QStringLiteral("COMMIT"));
  return id;
}

// The transaction opened here stays open across addRows until commitPass or abandonPass, so rows
// from a pass that is not committed never reach the file. counts_ is cleared so that a table given
// no addRows records 0.
void BackupFile::beginPass(qint64 accountSet, qint64 number, const Pass &pass) {
  exec(QStringLiteral("BEGIN"));
  passNumber_ = number;
  Query q(db_, QStringLiteral("INSERT INTO passes (account_set, pass, from_year, from_period, to_year, to_period)"
                              " VALUES (?, ?, ?, ?, ?, ?)"));
  q.bind(1, accountSet).bind(2, number).bind(3, (qint64)pass.from.year).bind(4, (qint64)pass.from.period);
  q.bind(5, (qint64)pass.to.year).bind(6, (qint64)pass.to.period).step();
  counts_ = {};
}

void BackupFile::addRows(qint64 accountSet, int table, adodb::Recordset &rows) {
  const int n = rows.FieldCount();
  // There are n+1 placeholders: the pass number followed by each field in recordset order.
  QStringList marks(n + 1, QStringLiteral("?"));
  Query q(db_,
          QStringLiteral("INSERT INTO %1 VALUES (%2)").arg(rowTable(accountSet, table), marks.join(QLatin1Char(','))));
  qint64 count = 0;
  // This reads the recordset to its end, and `count` ends as the number of rows copied.
  for (; !rows.Eof(); rows.MoveNext(), count++) {
    q.bind(1, passNumber_);
    for (short i = 0; i < n; i++) q.bind(i + 2, rows.Fields(i).Value());
    q.step();
    q.reset();
  }
  counts_[table] = count;
}

// passes is set to the number of the last committed pass, and the COMMIT closes the transaction
// begun in beginPass.
void BackupFile::commitPass(qint64 accountSet, const QVariant &afterYear, const QVariant &afterPeriod) {
  Query p(db_, QStringLiteral("UPDATE passes SET icbal_rows = ?, icinvbal_rows = ?, poinvbal_rows = ?, committed_at = ?"
                              " WHERE account_set = ? AND pass = ?"));
  p.bind(1, counts_[0]).bind(2, counts_[1]).bind(3, counts_[2]);
  p.bind(4, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs))
      .bind(5, accountSet)
      .bind(6, passNumber_)
      .step();
  Query a(db_, QStringLiteral("UPDATE account_sets SET after_year = ?, after_period = ?, passes = ? WHERE id = ?"));
  a.bind(1, afterYear).bind(2, afterPeriod).bind(3, passNumber_).bind(4, accountSet).step();
  exec(QStringLiteral("COMMIT"));
}

void BackupFile::abandonPass() {
  // This rolls back only while a transaction is open, so a call when none is open does nothing.
  if (!sqlite3_get_autocommit(db_)) exec(QStringLiteral("ROLLBACK"));
}

QString BackupFile::server() const {
  Query q(db_, QStringLiteral("SELECT value FROM backup_info WHERE key = 'server'"));
  // A file with no server row yields an empty string.
  return q.step() ? q.text(0).toString() : QString();
}

std::vector<BackedUpSet> BackupFile::accountSets() const {
  std::vector<BackedUpSet> sets;
  Query q(db_, QStringLiteral("SELECT id, database, name, before_year, before_period, after_year, after_period, passes"
                              " FROM account_sets ORDER BY id"));
  while (q.step()) {
    BackedUpSet s;
    s.id = q.number(0);
    s.database = q.text(1).toString();
    s.name = q.text(2).toString();
    s.beforeYear = q.text(3);
    s.beforePeriod = q.text(4);
    s.afterYear = q.text(5);
    s.afterPeriod = q.text(6);
    s.passes = q.number(7);
    sets.push_back(s);
  }
  Query c(db_, QStringLiteral(
                   "SELECT column_name, type FROM columns WHERE account_set = ? AND table_name = ? ORDER BY ordinal"));
  // The column statement is reused for every set and table, and the reset between uses clears its
  // bindings and its position.
  for (BackedUpSet &s : sets)
    for (int t = 0; t < kTableCount; t++) {
      c.bind(1, s.id).bind(2, kTables[t]);
      while (c.step()) {
        s.shapes[t].names << c.text(0).toString();
        s.shapes[t].types << c.text(1).toString();
      }
      c.reset();
    }
  return sets;
}

std::vector<std::vector<QVariant>> BackupFile::rows(qint64 accountSet, int table) const {
  // Rows come back ordered by pass and then by insertion within a pass.
  Query q(db_, QStringLiteral("SELECT * FROM %1 ORDER BY pass, rowid").arg(rowTable(accountSet, table)));
  std::vector<std::vector<QVariant>> out;
  while (q.step()) {
    std::vector<QVariant> row;
    // Column 0 is the pass.
    for (int i = 1; i < q.columnCount(); i++) row.push_back(q.text(i));
    out.push_back(std::move(row));
  }
  return out;
}

void BackupFile::markRestored(qint64 accountSet) {
  Query q(db_, QStringLiteral("UPDATE account_sets SET restored_at = ? WHERE id = ?"));
  q.bind(1, QDateTime::currentDateTimeUtc().toString(Qt::ISODate)).bind(2, accountSet).step();
}

}  // namespace cli
