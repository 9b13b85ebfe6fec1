#include "accountset/journal.h"

#include <sqlite3.h>

#include <QDateTime>
#include <QFile>
#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <utility>

#include "accountset/journalformat.h"
#include "accountset/journalrowscheck.h"
#include "accountset/journalsqlite.h"
#include "accountset/journalvalues.h"
#include "accountset/privatefile.h"
#include "platform/adodb/rowstream.h"
#include "platform/error.h"

namespace accountset {

namespace {

// How long a journal in use by another program is waited for.
constexpr int kBusyMs = 5000;
// How long a restore waits for a program that is only reading the journal
// (a listing) to let go of it.
constexpr int kOwnWaitMs = 3000;

}  // namespace

qint64 JournalSet::passesIn(PassState state) const {
  qint64 n = 0;
  for (const JournalPass &p : passes) n += p.state == state;
  return n;
}

Journal::Journal(QString path) : path_(std::move(path)) {}

Journal::~Journal() {
  if (!db_) return;
  try {
    writeDoneMark();
  } catch (const platform::Error &) {
    // the pass stays pending: a restore settles it from the server
  }
  statements_.reset();
  // Back to one file: the write-ahead log is folded in, so the journal can be
  // copied or moved as it stands.
  if (writer_) sqlite3_exec(db_, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
  sqlite3_close(db_);
  // lock_ goes after the file is closed: a run owns its journal to the end.
}

void Journal::prepareWriting() {
  // With a write-ahead log, commits are appended to it in order; it is synced
  // (syncLog) after each commit that must be on disk before the program goes
  // on, which takes every commit before it along: a pass costs one sync.
  // Without one (a file system that cannot keep it), each commit is synced.
  sqlite3_stmt *st = nullptr;
  if (sqlite3_prepare_v2(db_, "PRAGMA journal_mode=WAL", -1, &st, nullptr) != SQLITE_OK)
    journalFailure(db_, QStringLiteral("打开"));
  const int rc = sqlite3_step(st);
  walLog_ = rc == SQLITE_ROW && qstricmp(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)), "wal") == 0;
  sqlite3_finalize(st);
  if (rc != SQLITE_ROW) journalFailure(db_, QStringLiteral("打开"));
  exec(walLog_ ? "PRAGMA synchronous=NORMAL" : "PRAGMA synchronous=FULL");
}

void Journal::syncLog() {
  if (!walLog_) return;  // each commit was synced
  sqlite3_file *log = nullptr;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK || !log || !log->pMethods ||
      log->pMethods->xSync(log, SQLITE_SYNC_NORMAL) != SQLITE_OK)
    throw platform::Error(kJournalError, QStringLiteral("日志文件写入磁盘失败"));
}

void Journal::exec(const char *sql) const {
  char *message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    QString m = QString::fromUtf8(message ? message : "");
    sqlite3_free(message);
    throw platform::Error(kJournalError, QStringLiteral("日志文件读写失败：%1").arg(m));
  }
}

void Journal::openDatabase(int flags) {
  // One thread at a time uses a journal: without SQLite's lock of the
  // connection, reading a value is not two calls into the lock.
  if (sqlite3_open_v2(path_.toUtf8().constData(), &db_, flags | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK)
    journalFailure(db_, QStringLiteral("打开"));
  sqlite3_busy_timeout(db_, kBusyMs);
  statements_ = std::make_unique<Statements>(db_);
}

std::unique_ptr<Journal> Journal::create(const QString &path, const QString &server, const QString &serverIdentity) {
  if (QFile::exists(path) || isLink(path))
    throw platform::Error(kJournalError, QStringLiteral("日志文件 %1 已存在，不会覆盖").arg(path));
  std::unique_ptr<Journal> j(new Journal(path));
  j->key_ = journalKey();
  j->digest_.setKey(j->key_);
  j->codes_.setKey(j->key_);
  j->lock_ = FileLock::createNew(path);
  j->writer_ = true;
  try {
    // The file exists now, empty, which SQLite takes as a new database.
    j->openDatabase(SQLITE_OPEN_READWRITE);
    j->prepareWriting();
    j->exec("BEGIN");
    j->exec(kJournalSchema);
    Query q(*j->statements_, QStringLiteral("INSERT INTO journal_info (key, value) VALUES (?, ?)"));
    const QString info[][2] = {{QStringLiteral("program"), QLatin1String(kJournalProgram)},
                               {QStringLiteral("format"), QLatin1String(kJournalFormat)},
                               {QStringLiteral("server"), server},
                               {QStringLiteral("server_identity"), serverIdentity},
                               {QStringLiteral("created_at"), journalNow()},
                               {QStringLiteral("key_id"), journalKeyId(j->key_)}};
    for (const auto &kv : info) {
      q.bind(1, kv[0]).bind(2, kv[1]).step();
      q.reset();
    }
    j->exec("COMMIT");
    j->syncLog();
    j->server_ = server;
    j->serverIdentity_ = serverIdentity;
  } catch (const platform::Error &) {
    j->statements_.reset();
    sqlite3_close(j->db_);
    j->db_ = nullptr;
    QFile::remove(path);
    throw;
  }
  return j;
}

std::unique_ptr<Journal> Journal::open(const QString &path, Access access, bool foreign) {
  if (!QFile::exists(path) && !isLink(path))
    throw platform::Error(kJournalError, QStringLiteral("日志文件 %1 不存在").arg(path));
  std::unique_ptr<Journal> j(new Journal(path));
  j->key_ = journalKey();
  j->digest_.setKey(j->key_);
  j->codes_.setKey(j->key_);
  j->foreign_ = foreign;
  const bool restoring = access == Access::Restore;
  j->lock_ = FileLock::open(path);
  if (!j->lock_->ownedByThisUser() && !foreign)
    throw platform::Error(kJournalError, QStringLiteral("日志文件 %1 不属于当前用户，不会读取").arg(path));
  if (restoring && !j->lock_->lock(FileLock::Mode::Exclusive, kOwnWaitMs))
    throw platform::Error(kJournalError, QStringLiteral("这个日志的运行还没有结束（或正被另一个程序恢复）：%1；"
                                                        "未做任何改动")
                                             .arg(path));
  // A reader only asks whether a run holds the file, and reads it beside
  // the run all the same.
  if (!restoring) j->running_ = !j->lock_->lock(FileLock::Mode::Shared, 0);
  j->writer_ = restoring;
  j->openDatabase(SQLITE_OPEN_READWRITE);
  j->checkProgramAndFormat();
  j->server_ = j->info("server");
  j->serverIdentity_ = j->info("server_identity");
  if (restoring) j->prepareWriting();
  return j;
}

void Journal::checkProgramAndFormat() {
  // A file that is not an SQLite database, or one without our table, is
  // not a journal; a busy one is only busy.
  sqlite3_stmt *st = nullptr;
  int rc = sqlite3_prepare_v2(db_, "SELECT value FROM journal_info WHERE key = 'program'", -1, &st, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(st);
  const QString program = rc == SQLITE_ROW ? QString::fromUtf8((const char *)sqlite3_column_text(st, 0)) : QString();
  sqlite3_finalize(st);
  const int code = rc & 0xff;
  if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
    throw platform::Error(kJournalError, QStringLiteral("日志文件 %1 正被另一个程序使用，请稍后再试").arg(path_));
  if (program != QLatin1String(kJournalProgram))
    throw platform::Error(kJournalError, QStringLiteral("%1 不是 icreverse 的日志文件").arg(path_));
  const QString format = info("format");
  if (!journalFormatReadable(format))
    throw platform::Error(kJournalError, QStringLiteral("%1 的格式（%2）不是这个版本能读的格式（%3）")
                                             .arg(path_, format, QString::fromUtf8(kJournalFormatsRead)));
}

bool Journal::ownKey() const {
  return info("key_id") == journalKeyId(key_);
}

QString Journal::info(const char *key) const {
  Query q(*statements_, QStringLiteral("SELECT value FROM journal_info WHERE key = ?"));
  q.bind(1, QString::fromLatin1(key));
  return q.step() ? q.text(0).toString() : QString();
}

QString Journal::server() const {
  return server_;
}
QString Journal::serverIdentity() const {
  return serverIdentity_;
}
QString Journal::createdAt() const {
  return info("created_at");
}

qint64 Journal::addAccountSet(const QString &database, const QString &name, const Settings &before,
                              const std::array<TableShape, kTableCount> &shapes) {
  writeDoneMark();
  exec("BEGIN");
  try {
    Query q(*statements_,
            QStringLiteral("INSERT INTO account_sets (database, name, before_year, before_period, start_year,"
                           " start_period, after_year, after_period) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
    q.bind(1, database).bind(2, name).bind(3, before.raw[0]).bind(4, before.raw[1]).bind(5, before.raw[2]);
    q.bind(6, before.raw[3]).bind(7, before.raw[0]).bind(8, before.raw[1]).step();
    qint64 id = sqlite3_last_insert_rowid(db_);
    Query c(*statements_, QStringLiteral("INSERT INTO columns VALUES (?, ?, ?, ?, ?, ?, ?)"));
    for (int t = 0; t < kTableCount; t++) {
      QStringList defs{QStringLiteral("pass INTEGER NOT NULL")};
      for (qsizetype i = 0; i < shapes[t].names.size(); i++) {
        c.bind(1, id).bind(2, kTables[t]).bind(3, (qint64)i + 1).bind(4, shapes[t].names[i]);
        c.bind(5, shapes[t].types[i]).bind(6, (qint64)shapes[t].identity.value(i, false));
        c.bind(7, rowTable(id, t)).step();
        c.reset();
        // Each value in the form it reads back exactly (journalvalues.h).
        const auto carried = carriedAs(shapes[t].types[i]);
        if (!carried)
          throw platform::Error(kJournalError, QStringLiteral("%1 的列 %2 的类型 %3 不能写入日志")
                                                   .arg(kTables[t], shapes[t].names[i], shapes[t].types[i]));
        defs << sqliteName(shapes[t].names[i]) + QLatin1Char(' ') + QLatin1String(storedColumnType(carried->stored));
      }
      exec(QStringLiteral("CREATE TABLE %1 (%2)")
               .arg(rowTable(id, t), defs.join(QStringLiteral(", ")))
               .toUtf8()
               .constData());
    }
    storeSetDigest(id, QVariant());
    exec("COMMIT");
    syncLog();
    return id;
  } catch (const platform::Error &) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void Journal::beginPass(qint64 accountSet, qint64 number, const Pass &pass) {
  if (!sqlite3_get_autocommit(db_)) exec("ROLLBACK");
  run("BEGIN");
  // The last pass's done mark goes with this pass's transaction; writePending
  // relinks the chain from it and stores the set's digest after both.
  relinkStart_ = 0;
  if (doneNumber_ && doneSet_ == accountSet) {
    markSettled(doneSet_, doneNumber_, PassState::Done);
    relinkStart_ = doneNumber_;
  } else if (doneNumber_) {
    settle(doneSet_, doneNumber_, PassState::Done);
  }
  shapesOf(accountSet);
  set_ = accountSet;
  number_ = number;
  pass_ = pass;
  counts_ = {};
  digest_.reset();
}

qint64 Journal::addRows(int table, adodb::RowStream &rows) {
  const int n = (int)rows.Columns().size();
  checkKinds(table, rows.Columns());
  Query q(*statements_, QByteArrayView(shapes_.insertRow[table]));
  sqlite3_stmt *st = q.statement();
  std::vector<QByteArray> scratch((size_t)n);
  const std::vector<int> &scales = shapes_.scales[table];
  const StoredValue tableNumber{Stored::Integer, table, 0, {}};
  // A row's digest input, gathered and handed to the digest at once.
  struct {
    QByteArray bytes;
    void addData(QByteArrayView b) { bytes.append(b); }
  } row;
  qint64 count = 0;
  for (; rows.NextRow(); count++) {
    // The digest takes each value in the form stored, as passDigest reads
    // it back.
    sqlite3_bind_int64(st, 1, number_);
    row.bytes.resize(0);
    feedStored(row, tableNumber);
    for (int i = 0; i < n; i++) {
      const StoredValue v = storedForm(rows, i, scratch[(size_t)i], scales[(size_t)i]);
      bindStored(st, i + 2, v);
      feedStored(row, v);
    }
    digest_.addData(row.bytes);
    q.step();
    sqlite3_reset(st);
  }
  counts_[table] = count;
  return count;
}

void Journal::checkKinds(int table, const std::vector<adodb::ColumnInfo> &columns) const {
  const auto &kinds = shapes_.kinds[table];
  bool same = columns.size() == kinds.size();
  for (size_t i = 0; same && i < columns.size(); i++) same = kinds[i] == columns[i].kind;
  if (!same)
    throw platform::Error(kJournalError,
                          QStringLiteral("%1 读出的列与日志中记下的列不符，本次未做任何改动").arg(kTables[table]));
}

void Journal::writePending() {
  try {
    feedPassHeader(digest_, set_, number_, pass_, counts_);
    Query p(*statements_,
            "INSERT INTO passes (account_set, pass, from_year, from_period, to_year, to_period,"
            " icbal_rows, icinvbal_rows, poinvbal_rows, state, written_at, digest)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'pending', ?, ?)");
    p.bind(1, set_).bind(2, number_).bind(3, (qint64)pass_.from.year).bind(4, (qint64)pass_.from.period);
    p.bind(5, (qint64)pass_.to.year).bind(6, (qint64)pass_.to.period);
    p.bind(7, counts_[0]).bind(8, counts_[1]).bind(9, counts_[2]).bind(10, journalNow());
    p.bindText(11, digest_.finish().toHex()).step();
    storeSetDigest(set_, relinkFrom(set_, relinkStart_ ? std::min(relinkStart_, number_) : number_));
    run("COMMIT");
    doneNumber_ = 0;  // committed with the pass
    // On disk before the server is asked to commit the pass.
    syncLog();
  } catch (const platform::Error &) {
    abandonPass();
    throw;
  }
}

void Journal::abandonPass() {
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  // A done mark rolled back with the pass is written on its own.
  try {
    writeDoneMark();
  } catch (const platform::Error &) {
    // the pass stays pending: a restore settles it from the server
  }
}

void Journal::writeDoneMark() {
  if (!doneNumber_ || !sqlite3_get_autocommit(db_)) return;
  const qint64 set = doneSet_, number = std::exchange(doneNumber_, 0);
  inTransaction([&] { settle(set, number, PassState::Done); });
}

void Journal::inTransaction(const std::function<void()> &work) {
  run("BEGIN");
  try {
    work();
    run("COMMIT");
  } catch (const platform::Error &) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void Journal::settlePass(qint64 accountSet, qint64 number, PassState state) {
  // A done mark needs no sync of its own: the write-ahead log is written in
  // order, so the next pass's sync takes it along, and closing the file folds
  // it in. Lost with the machine's power, it leaves the pass pending, which a
  // restore settles from the server's period before anything else. The mark
  // of the pass just written goes with the next pass's transaction (or on
  // its own before anything else is written or read, or the file closed).
  if (state == PassState::Done && walLog_ && accountSet == set_ && number == number_ && !doneNumber_ &&
      sqlite3_get_autocommit(db_)) {
    doneSet_ = accountSet;
    doneNumber_ = number;
    return;
  }
  writeDoneMark();
  inTransaction([&] { settle(accountSet, number, state); });
  if (state != PassState::Done) syncLog();
}

void Journal::settle(qint64 accountSet, qint64 number, PassState state) {
  markSettled(accountSet, number, state);
  storeSetDigest(accountSet, relinkFrom(accountSet, number));
}

void Journal::markSettled(qint64 accountSet, qint64 number, PassState state) {
  if (state == PassState::Done) {
    // The set's count of done passes, and the settings as the batch leaves
    // them: the period written as a number, the year too when the pass
    // crossed into the year before. Before the pass's state changes, which
    // the count reads.
    Query a(*statements_,
            "UPDATE account_sets SET passes = passes + 1 - coalesce((SELECT state = 'done' FROM passes"
            " WHERE account_set = ?1 AND pass = ?2), 0), after_period = (SELECT to_period FROM passes WHERE"
            " account_set = ?1 AND pass = ?2), after_year = (SELECT CASE WHEN to_year <> from_year"
            " THEN CAST(to_year AS TEXT) ELSE account_sets.after_year END FROM passes WHERE"
            " account_set = ?1 AND pass = ?2) WHERE id = ?1");
    a.bind(1, accountSet).bind(2, number).step();
  } else {
    countDoneChange(accountSet, number, false);
  }
  Query q(*statements_, "UPDATE passes SET state = ?, settled_at = ? WHERE account_set = ? AND pass = ?");
  q.bindText(1, stateName(state)).bind(2, journalNow()).bind(3, accountSet).bind(4, number).step();
}

void Journal::dropPass(qint64 accountSet, qint64 number) {
  writeDoneMark();
  inTransaction([&] {
    for (int t = 0; t < kTableCount; t++) {
      Query q(*statements_, QStringLiteral("DELETE FROM %1 WHERE pass = ?").arg(rowTable(accountSet, t)));
      q.bind(1, number).step();
    }
    countDoneChange(accountSet, number, false);
    Query p(*statements_, "DELETE FROM passes WHERE account_set = ? AND pass = ?");
    p.bind(1, accountSet).bind(2, number).step();
    storeSetDigest(accountSet, relinkFrom(accountSet, number));
  });
  syncLog();
}

std::vector<JournalSet> Journal::accountSets() {
  writeDoneMark();
  std::vector<JournalSet> sets;
  Query q(*statements_, QStringLiteral("SELECT id FROM account_sets ORDER BY id"));
  while (q.step()) sets.push_back(loadSet(q.number(0)));
  return sets;
}

JournalSet Journal::loadSetRecord(qint64 id) const {
  JournalSet s;
  Query q(*statements_,
          "SELECT id, database, name, before_year, before_period, start_year, start_period,"
          " after_year, after_period, restored_at FROM account_sets WHERE id = ?");
  q.bind(1, id);
  if (!q.step()) return s;
  s.id = q.number(0);
  s.database = q.text(1).toString();
  s.name = q.text(2).toString();
  for (int i = 0; i < 4; i++) s.before[i] = q.text(3 + i);
  s.afterRaw = {q.text(7), q.text(8)};
  s.after = {settingValue(s.afterRaw[0]).value_or(0), settingValue(s.afterRaw[1]).value_or(0)};
  s.restoredAt = q.text(9).toString();
  return s;
}

std::array<TableShape, kTableCount> Journal::loadShapes(qint64 id) const {
  std::array<TableShape, kTableCount> shapes;
  Query c(*statements_,
          "SELECT column_name, type, is_identity FROM columns WHERE account_set = ? AND"
          " table_name = ? ORDER BY ordinal");
  for (int t = 0; t < kTableCount; t++) {
    c.bind(1, id).bind(2, kTables[t]);
    while (c.step()) {
      shapes[t].names << c.text(0).toString();
      shapes[t].types << c.text(1).toString();
      shapes[t].identity << (c.number(2) != 0);
    }
    c.reset();
  }
  return shapes;
}

JournalSet Journal::loadSet(qint64 id, bool withPasses) const {
  JournalSet s = loadSetRecord(id);
  if (s.id == 0) return s;
  s.shapes = loadShapes(s.id);
  if (!withPasses) return s;
  Query p(*statements_,
          "SELECT pass, from_year, from_period, to_year, to_period, icbal_rows, icinvbal_rows,"
          " poinvbal_rows, state FROM passes WHERE account_set = ? ORDER BY pass");
  p.bind(1, s.id);
  while (p.step()) {
    JournalPass jp;
    jp.number = p.number(0);
    jp.from = {(qint32)p.number(1), (qint32)p.number(2)};
    jp.to = {(qint32)p.number(3), (qint32)p.number(4)};
    for (int t = 0; t < kTableCount; t++) jp.rows[t] = p.number(5 + t);
    jp.state = stateFrom(p.text(8).toString());
    s.passes.push_back(jp);
  }
  return s;
}

const Journal::SetShapes &Journal::shapesOf(qint64 accountSet) {
  if (shapes_.id == accountSet) return shapes_;
  SetShapes s;
  s.shapes = loadShapes(accountSet);
  for (int t = 0; t < kTableCount; t++) {
    for (const QString &type : s.shapes[t].types) {
      const auto carried = carriedAs(type);
      s.kinds[t].push_back(carried ? std::optional(carried->stored) : std::nullopt);
      s.scales[t].push_back(carried && carried->stored == adodb::ValueKind::Decimal ? carried->sent.scale : -1);
    }
    QStringList marks(s.shapes[t].types.size() + 1, QStringLiteral("?"));
    s.insertRow[t] = QStringLiteral("INSERT INTO %1 VALUES (%2)")
                         .arg(rowTable(accountSet, t), marks.join(QLatin1Char(',')))
                         .toUtf8();
  }
  s.fed = shapesFed(s.shapes);
  s.id = accountSet;
  shapes_ = std::move(s);
  return shapes_;
}

void Journal::run(const char *sql) {
  Query(*statements_, sql).step();
}

void Journal::readRows(qint64 accountSet, int table, RowsCheck &check,
                       const std::function<void(const std::vector<StoredValue> &row)> &each) {
  writeDoneMark();
  // In the order written, without a sort: the file's own order is by pass,
  // and the check takes each pass's rows apart.
  Query q(*statements_, QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(rowTable(accountSet, table)));
  sqlite3_stmt *st = q.statement();
  std::vector<StoredValue> row((size_t)qMax(0, q.columnCount() - 1));
  while (q.step()) {
    for (size_t i = 0; i < row.size(); i++) row[i] = storedColumn(st, (int)i + 1);
    if (check.add(table, sqlite3_column_int64(st, 0), row)) each(row);
  }
}

void Journal::readPassRows(qint64 accountSet, int table, qint64 pass,
                           const std::function<void(const std::vector<StoredValue> &row)> &each) {
  writeDoneMark();
  Query q(*statements_,
          QStringLiteral("SELECT * FROM %1 WHERE pass = ? ORDER BY rowid").arg(rowTable(accountSet, table)));
  q.bind(1, pass);
  sqlite3_stmt *st = q.statement();
  std::vector<StoredValue> row((size_t)qMax(0, q.columnCount() - 1));
  while (q.step()) {
    for (size_t i = 0; i < row.size(); i++) row[i] = storedColumn(st, (int)i + 1);
    each(row);
  }
}

void Journal::countDoneChange(qint64 accountSet, qint64 number, bool doneAfter) {
  Query q(*statements_,
          "UPDATE account_sets SET passes = passes + ?3 - coalesce((SELECT state = 'done'"
          " FROM passes WHERE account_set = ?1 AND pass = ?2), 0) WHERE id = ?1");
  q.bind(1, accountSet).bind(2, number).bind(3, (qint64)doneAfter).step();
}

void Journal::markRestored(qint64 accountSet) {
  writeDoneMark();
  inTransaction([&] {
    Query q(*statements_, QStringLiteral("UPDATE account_sets SET restored_at = ? WHERE id = ?"));
    q.bind(1, journalNow()).bind(2, accountSet).step();
    storeSetDigest(accountSet, storedChainBefore(accountSet, std::numeric_limits<qint64>::max()));
  });
  syncLog();
}

}  // namespace accountset
