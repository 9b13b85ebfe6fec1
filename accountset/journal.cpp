#include "accountset/journal.h"

#include <sqlite3.h>

#include <QDateTime>
#include <QFile>
#include <functional>
#include <limits>
#include <map>

#include "accountset/journalvalues.h"
#include "accountset/privatefile.h"
#include "platform/adodb/rowstream.h"
#include "platform/error.h"

namespace accountset {

namespace {

constexpr const char *kProgram = "icreverse";
constexpr const char *kFormat = "4";
// How long a journal in use by another program is waited for.
constexpr int kBusyMs = 5000;
// How long a restore waits for a program that is only reading the journal
// (a listing) to let go of it.
constexpr int kOwnWaitMs = 3000;

[[noreturn]] void fail(sqlite3 *db, const QString &what) {
  const int code = db ? (sqlite3_extended_errcode(db) & 0xff) : SQLITE_ERROR;
  if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
    throw platform::Error(kJournalError, QStringLiteral("日志文件正被另一个程序使用，请稍后再试"));
  throw platform::Error(
      kJournalError, QStringLiteral("日志文件%1失败：%2").arg(what, QString::fromUtf8(db ? sqlite3_errmsg(db) : "")));
}

}  // namespace

// The file's prepared statements, kept while it is open: a pass runs the same
// few statements, and preparing them is most of what a small pass costs.
class Statements {
 public:
  explicit Statements(sqlite3 *db) : db_(db) {}
  ~Statements() {
    for (auto &entry : cache_) sqlite3_finalize(entry.second.statement);
  }
  sqlite3 *db() const { return db_; }
  // A statement ready to bind, or null when the cached one is in use (a
  // query inside another's loop): the caller then prepares its own.
  sqlite3_stmt *borrow(const QByteArray &sql) {
    auto it = cache_.find(sql);
    if (it == cache_.end()) {
      sqlite3_stmt *st = nullptr;
      if (sqlite3_prepare_v2(db_, sql.constData(), (int)sql.size(), &st, nullptr) != SQLITE_OK)
        fail(db_, QStringLiteral("读写"));
      it = cache_.emplace(sql, Entry{st, false}).first;
    }
    if (it->second.inUse) return nullptr;
    it->second.inUse = true;
    return it->second.statement;
  }
  void giveBack(sqlite3_stmt *st) {
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    for (auto &entry : cache_)
      if (entry.second.statement == st) entry.second.inUse = false;
  }

 private:
  struct Entry {
    sqlite3_stmt *statement;
    bool inUse;
  };
  sqlite3 *db_;
  std::map<QByteArray, Entry> cache_;
};

namespace {

// A prepared statement for the length of one use: borrowed from the file's
// cache when it is free, else prepared and finalized here.
class Query {
 public:
  Query(Statements &statements, const QString &sql) : db_(statements.db()) {
    QByteArray s = sql.toUtf8();
    st_ = statements.borrow(s);
    if (st_) {
      owner_ = &statements;
    } else if (sqlite3_prepare_v2(db_, s.constData(), (int)s.size(), &st_, nullptr) != SQLITE_OK) {
      fail(db_, QStringLiteral("读写"));
    }
  }
  ~Query() {
    if (owner_)
      owner_->giveBack(st_);
    else
      sqlite3_finalize(st_);
  }
  Query(const Query &) = delete;
  Query &operator=(const Query &) = delete;
  Query &bind(int i, const QVariant &v) {
    if (v.isNull()) {
      sqlite3_bind_null(st_, i);
    } else if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int) {
      sqlite3_bind_int64(st_, i, v.toLongLong());
    } else {
      QByteArray b = v.toString().toUtf8();
      sqlite3_bind_text(st_, i, b.constData(), (int)b.size(), SQLITE_TRANSIENT);
    }
    return *this;
  }
  Query &bindText(int i, const QByteArray &utf8) {
    sqlite3_bind_text(st_, i, utf8.constData(), (int)utf8.size(), SQLITE_TRANSIENT);
    return *this;
  }
  // Steps once; true while a row is there.
  bool step() {
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) fail(db_, QStringLiteral("读写"));
    return false;
  }
  void reset() {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }
  QVariant text(int i) const {
    if (sqlite3_column_type(st_, i) == SQLITE_NULL) return QVariant();
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st_, i)), sqlite3_column_bytes(st_, i));
  }
  qint64 number(int i) const { return sqlite3_column_int64(st_, i); }
  int columnCount() const { return sqlite3_column_count(st_); }
  sqlite3_stmt *statement() const { return st_; }

 private:
  sqlite3 *db_;
  Statements *owner_ = nullptr;
  sqlite3_stmt *st_ = nullptr;
};

QString sqliteName(const QString &name) {
  return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

QString rowTable(qint64 accountSet, int table) {
  return QStringLiteral("rows_%1_%2").arg(accountSet).arg(kTables[table]);
}

const char *stateName(PassState s) {
  switch (s) {
    case PassState::Pending:
      return "pending";
    case PassState::Done:
      return "done";
    case PassState::Uncertain:
      return "uncertain";
  }
  return "pending";
}

PassState stateFrom(const QString &s) {
  if (s == QLatin1String("done")) return PassState::Done;
  if (s == QLatin1String("uncertain")) return PassState::Uncertain;
  return PassState::Pending;
}

// feed() of a value that is not null, given as its UTF-8 text.
void feedText(JournalDigest &h, QByteArrayView utf8) {
  quint32 n = (quint32)utf8.size();
  char len[5] = {'\1', (char)(n & 0xff), (char)((n >> 8) & 0xff), (char)((n >> 16) & 0xff), (char)(n >> 24)};
  h.addData(QByteArrayView(len, 5));
  h.addData(utf8);
}

// The digest's input: every value with its length, so that no two contents
// feed the same bytes.
void feed(JournalDigest &h, const QVariant &v) {
  if (v.isNull()) {
    h.addData(QByteArrayView("\0", 1));
    return;
  }
  feedText(h, v.toString().toUtf8());
}

// feed() of a stored column as text, read straight from the statement.
void feedColumn(JournalDigest &h, sqlite3_stmt *st, int i) {
  if (sqlite3_column_type(st, i) == SQLITE_NULL) {
    h.addData(QByteArrayView("\0", 1));
    return;
  }
  const char *text = reinterpret_cast<const char *>(sqlite3_column_text(st, i));
  feedText(h, QByteArrayView(text, sqlite3_column_bytes(st, i)));
}

// One link of an account set's chain of passes: the link before it and the
// pass's number, state and digest (the columns of `pass`, in that order).
QVariant chainLink(const QByteArray &key, const QVariant &previous, sqlite3_stmt *pass) {
  JournalDigest h(key);
  feed(h, previous);
  for (int i = 0; i < 3; i++) feedColumn(h, pass, i);
  return QString::fromLatin1(h.result().toHex());
}

void feedPassHeader(JournalDigest &h, qint64 accountSet, qint64 number, const Pass &pass,
                    const std::array<qint64, kTableCount> &counts) {
  for (qint64 v : {accountSet, number, (qint64)pass.from.year, (qint64)pass.from.period, (qint64)pass.to.year,
                   (qint64)pass.to.period, counts[0], counts[1], counts[2]})
    feed(h, QString::number(v));
}

const char *kSchema =
    "CREATE TABLE journal_info (key TEXT PRIMARY KEY, value TEXT);"
    "CREATE TABLE account_sets (id INTEGER PRIMARY KEY, database TEXT NOT NULL, name TEXT,"
    " before_year TEXT, before_period TEXT, start_year TEXT, start_period TEXT,"
    " after_year TEXT, after_period TEXT, passes INTEGER NOT NULL DEFAULT 0, restored_at TEXT, digest TEXT);"
    "CREATE TABLE columns (account_set INTEGER NOT NULL, table_name TEXT NOT NULL, ordinal INTEGER NOT NULL,"
    " column_name TEXT NOT NULL, type TEXT NOT NULL, is_identity INTEGER NOT NULL, row_table TEXT NOT NULL);"
    "CREATE TABLE passes (account_set INTEGER NOT NULL, pass INTEGER NOT NULL, from_year INTEGER, from_period INTEGER,"
    " to_year INTEGER, to_period INTEGER, icbal_rows INTEGER, icinvbal_rows INTEGER, poinvbal_rows INTEGER,"
    " state TEXT NOT NULL, written_at TEXT, settled_at TEXT, digest TEXT, chain TEXT,"
    " PRIMARY KEY (account_set, pass));";

QString now() {
  return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

}  // namespace

qint64 JournalSet::passesIn(PassState state) const {
  qint64 n = 0;
  for (const JournalPass &p : passes) n += p.state == state;
  return n;
}

Journal::Journal(QString path) : path_(std::move(path)) {}

Journal::~Journal() {
  if (!db_) return;
  statements_.reset();
  // Back to one file: the write-ahead log is folded in, so the journal can be
  // copied or moved as it stands.
  if (writer_) sqlite3_exec(db_, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
  sqlite3_close(db_);
  // lock_ goes after the file is closed: a run owns its journal to the end.
}

void Journal::prepareWriting() {
  // Each commit is on disk when it returns (synchronous=FULL); with a
  // write-ahead log that is one sync per commit.
  exec("PRAGMA journal_mode=WAL");
  exec("PRAGMA synchronous=FULL");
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
  if (sqlite3_open_v2(path_.toUtf8().constData(), &db_, flags | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK)
    fail(db_, QStringLiteral("打开"));
  sqlite3_busy_timeout(db_, kBusyMs);
  statements_ = std::make_unique<Statements>(db_);
}

std::unique_ptr<Journal> Journal::create(const QString &path, const QString &server, const QString &serverIdentity) {
  if (QFile::exists(path) || isLink(path))
    throw platform::Error(kJournalError, QStringLiteral("日志文件 %1 已存在，不会覆盖").arg(path));
  std::unique_ptr<Journal> j(new Journal(path));
  j->key_ = journalKey();
  j->digest_.setKey(j->key_);
  j->lock_ = FileLock::createNew(path);
  j->writer_ = true;
  try {
    // The file exists now, empty, which SQLite takes as a new database.
    j->openDatabase(SQLITE_OPEN_READWRITE);
    j->prepareWriting();
    j->exec("BEGIN");
    j->exec(kSchema);
    Query q(*j->statements_, QStringLiteral("INSERT INTO journal_info (key, value) VALUES (?, ?)"));
    const QString info[][2] = {{QStringLiteral("program"), QLatin1String(kProgram)},
                               {QStringLiteral("format"), QLatin1String(kFormat)},
                               {QStringLiteral("server"), server},
                               {QStringLiteral("server_identity"), serverIdentity},
                               {QStringLiteral("created_at"), now()},
                               {QStringLiteral("key_id"), journalKeyId(j->key_)}};
    for (const auto &kv : info) {
      q.bind(1, kv[0]).bind(2, kv[1]).step();
      q.reset();
    }
    j->exec("COMMIT");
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
  if (program != QLatin1String(kProgram))
    throw platform::Error(kJournalError, QStringLiteral("%1 不是 icreverse 的日志文件").arg(path_));
  const QString format = info("format");
  if (format != QLatin1String(kFormat))
    throw platform::Error(kJournalError,
                          QStringLiteral("%1 的格式（%2）不是这个版本能读的格式（%3）").arg(path_, format, kFormat));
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
    storeSetDigest(id);
    exec("COMMIT");
    return id;
  } catch (const platform::Error &) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void Journal::beginPass(qint64 accountSet, qint64 number, const Pass &pass) {
  if (!sqlite3_get_autocommit(db_)) exec("ROLLBACK");
  exec("BEGIN");
  if (shapesSet_ != accountSet) {
    shapes_ = loadSet(accountSet, false).shapes;
    shapesSet_ = accountSet;
  }
  set_ = accountSet;
  number_ = number;
  pass_ = pass;
  counts_ = {};
  digest_.reset();
}

qint64 Journal::addRows(int table, adodb::RowStream &rows) {
  const int n = (int)rows.Columns().size();
  checkKinds(table, rows.Columns());
  QStringList marks(n + 1, QStringLiteral("?"));
  Query q(*statements_,
          QStringLiteral("INSERT INTO %1 VALUES (%2)").arg(rowTable(set_, table), marks.join(QLatin1Char(','))));
  sqlite3_stmt *st = q.statement();
  std::vector<QByteArray> scratch((size_t)n);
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
      const StoredValue v = storedForm(rows, i, scratch[(size_t)i]);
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
  const TableShape &shape = shapes_[table];
  bool same = columns.size() == (size_t)shape.types.size();
  for (size_t i = 0; same && i < columns.size(); i++) {
    const auto carried = carriedAs(shape.types[(qsizetype)i]);
    same = carried && carried->stored == columns[i].kind;
  }
  if (!same)
    throw platform::Error(kJournalError,
                          QStringLiteral("%1 读出的列与日志中记下的列不符，本次未做任何改动").arg(kTables[table]));
}

void Journal::writePending() {
  try {
    Query p(*statements_,
            QStringLiteral("INSERT INTO passes (account_set, pass, from_year, from_period, to_year, to_period,"
                           " icbal_rows, icinvbal_rows, poinvbal_rows, state, written_at)"
                           " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'pending', ?)"));
    p.bind(1, set_).bind(2, number_).bind(3, (qint64)pass_.from.year).bind(4, (qint64)pass_.from.period);
    p.bind(5, (qint64)pass_.to.year).bind(6, (qint64)pass_.to.period);
    p.bind(7, counts_[0]).bind(8, counts_[1]).bind(9, counts_[2]).bind(10, now()).step();
    Query d(*statements_, QStringLiteral("UPDATE passes SET digest = ? WHERE account_set = ? AND pass = ?"));
    feedPassHeader(digest_, set_, number_, pass_, counts_);
    d.bind(1, QString::fromLatin1(digest_.result().toHex())).bind(2, set_).bind(3, number_).step();
    relinkFrom(set_, number_);
    storeSetDigest(set_);
    exec("COMMIT");
  } catch (const platform::Error &) {
    abandonPass();
    throw;
  }
}

void Journal::abandonPass() {
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Journal::inTransaction(const std::function<void()> &work) {
  exec("BEGIN");
  try {
    work();
    exec("COMMIT");
  } catch (const platform::Error &) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void Journal::settlePass(qint64 accountSet, qint64 number, PassState state) {
  // A done mark needs no sync of its own: the write-ahead log is written in
  // order, so the next pass's sync takes it along, and closing the file folds
  // it in. Lost with the machine's power, it leaves the pass pending, which a
  // restore settles from the server's period before anything else.
  exec(state == PassState::Done ? "PRAGMA synchronous=NORMAL" : "PRAGMA synchronous=FULL");
  struct FullAgain {
    const Journal *j;
    ~FullAgain() { sqlite3_exec(j->db_, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr); }
  } fullAgain{this};
  inTransaction([&] {
    countDoneChange(accountSet, number, state == PassState::Done);
    Query q(*statements_,
            QStringLiteral("UPDATE passes SET state = ?, settled_at = ? WHERE account_set = ? AND pass = ?"));
    q.bind(1, QString::fromLatin1(stateName(state))).bind(2, now()).bind(3, accountSet).bind(4, number).step();
    if (state == PassState::Done) {
      // The settings as the batch leaves them: the period written as a
      // number, the year too when the pass crossed into the year before.
      Query a(*statements_,
              QStringLiteral("UPDATE account_sets SET after_period = (SELECT to_period FROM passes WHERE"
                             " account_set = ?1 AND pass = ?2), after_year = (SELECT CASE WHEN to_year <> from_year"
                             " THEN CAST(to_year AS TEXT) ELSE account_sets.after_year END FROM passes WHERE"
                             " account_set = ?1 AND pass = ?2) WHERE id = ?1"));
      a.bind(1, accountSet).bind(2, number).step();
    }
    relinkFrom(accountSet, number);
    storeSetDigest(accountSet);
  });
}

void Journal::dropPass(qint64 accountSet, qint64 number) {
  inTransaction([&] {
    for (int t = 0; t < kTableCount; t++) {
      Query q(*statements_, QStringLiteral("DELETE FROM %1 WHERE pass = ?").arg(rowTable(accountSet, t)));
      q.bind(1, number).step();
    }
    countDoneChange(accountSet, number, false);
    Query p(*statements_, QStringLiteral("DELETE FROM passes WHERE account_set = ? AND pass = ?"));
    p.bind(1, accountSet).bind(2, number).step();
    relinkFrom(accountSet, number);
    storeSetDigest(accountSet);
  });
}

std::vector<JournalSet> Journal::accountSets() const {
  std::vector<JournalSet> sets;
  Query q(*statements_, QStringLiteral("SELECT id FROM account_sets ORDER BY id"));
  while (q.step()) sets.push_back(loadSet(q.number(0)));
  return sets;
}

JournalSet Journal::loadSet(qint64 id, bool withPasses) const {
  JournalSet s;
  Query q(*statements_,
          QStringLiteral("SELECT id, database, name, before_year, before_period, start_year, start_period,"
                         " after_year, after_period, restored_at FROM account_sets WHERE id = ?"));
  q.bind(1, id);
  if (!q.step()) return s;
  s.id = q.number(0);
  s.database = q.text(1).toString();
  s.name = q.text(2).toString();
  for (int i = 0; i < 4; i++) s.before[i] = q.text(3 + i);
  s.afterRaw = {q.text(7), q.text(8)};
  s.after = {settingValue(s.afterRaw[0]).value_or(0), settingValue(s.afterRaw[1]).value_or(0)};
  s.restoredAt = q.text(9).toString();
  Query c(*statements_, QStringLiteral("SELECT column_name, type, is_identity FROM columns WHERE account_set = ? AND"
                                       " table_name = ? ORDER BY ordinal"));
  for (int t = 0; t < kTableCount; t++) {
    c.bind(1, s.id).bind(2, kTables[t]);
    while (c.step()) {
      s.shapes[t].names << c.text(0).toString();
      s.shapes[t].types << c.text(1).toString();
      s.shapes[t].identity << (c.number(2) != 0);
    }
    c.reset();
  }
  if (!withPasses) return s;
  Query p(*statements_,
          QStringLiteral("SELECT pass, from_year, from_period, to_year, to_period, icbal_rows, icinvbal_rows,"
                         " poinvbal_rows, state FROM passes WHERE account_set = ? ORDER BY pass"));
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

void Journal::readRows(qint64 accountSet, int table, const std::function<void(sqlite3_stmt *row)> &each) const {
  Query q(*statements_, QStringLiteral("SELECT r.* FROM %1 r JOIN passes p ON p.account_set = ? AND p.pass = r.pass"
                                       " WHERE p.state = 'done' ORDER BY r.pass, r.rowid")
                            .arg(rowTable(accountSet, table)));
  q.bind(1, accountSet);
  while (q.step()) each(q.statement());
}

QByteArray Journal::passDigest(qint64 accountSet, qint64 number) const {
  JournalDigest h = newDigest();
  std::array<qint64, kTableCount> counts{};
  for (int t = 0; t < kTableCount; t++) {
    Query q(*statements_,
            QStringLiteral("SELECT * FROM %1 WHERE pass = ? ORDER BY rowid").arg(rowTable(accountSet, t)));
    q.bind(1, number);
    const StoredValue tableNumber{Stored::Integer, t, 0, {}};
    while (q.step()) {
      feedStored(h, tableNumber);
      for (int i = 1; i < q.columnCount(); i++) feedStored(h, storedColumn(q.statement(), i));
      counts[t]++;
    }
  }
  Query p(*statements_,
          QStringLiteral("SELECT from_year, from_period, to_year, to_period FROM passes WHERE account_set = ?"
                         " AND pass = ?"));
  p.bind(1, accountSet).bind(2, number);
  Pass pass;
  if (p.step()) pass = {{(qint32)p.number(0), (qint32)p.number(1)}, {(qint32)p.number(2), (qint32)p.number(3)}, {}};
  feedPassHeader(h, accountSet, number, pass, counts);
  return h.result();
}

QByteArray Journal::setDigest(const JournalSet &set, const QVariant &chainHead) const {
  JournalDigest h = newDigest();
  for (const QString &v : {server(), serverIdentity(), QString::number(set.id), set.database, set.name, set.restoredAt})
    feed(h, v);
  for (const QVariant &v : set.afterRaw) feed(h, v);
  for (const QVariant &v : set.before) feed(h, v);
  for (const TableShape &shape : set.shapes)
    for (qsizetype i = 0; i < shape.names.size(); i++) {
      feed(h, shape.names[i]);
      feed(h, shape.types[i]);
      feed(h, QString::number(shape.identity.value(i, false)));
    }
  feed(h, chainHead);
  return h.result();
}

QVariant Journal::storedChainBefore(qint64 accountSet, qint64 number) const {
  Query q(*statements_, QStringLiteral("SELECT chain FROM passes WHERE account_set = ? AND pass < ? ORDER BY pass DESC"
                                       " LIMIT 1"));
  q.bind(1, accountSet).bind(2, number);
  return q.step() ? q.text(0) : QVariant();
}

void Journal::relinkFrom(qint64 accountSet, qint64 number) {
  QVariant link = storedChainBefore(accountSet, number);
  Query p(*statements_, QStringLiteral("SELECT pass, state, digest FROM passes WHERE account_set = ? AND pass >= ?"
                                       " ORDER BY pass"));
  Query u(*statements_, QStringLiteral("UPDATE passes SET chain = ? WHERE account_set = ? AND pass = ?"));
  p.bind(1, accountSet).bind(2, number);
  while (p.step()) {
    link = chainLink(key_, link, p.statement());
    u.bind(1, link).bind(2, accountSet).bind(3, p.number(0)).step();
    u.reset();
  }
}

QVariant Journal::recomputedChain(qint64 accountSet) const {
  QVariant link;
  Query p(*statements_, QStringLiteral("SELECT pass, state, digest FROM passes WHERE account_set = ? ORDER BY pass"));
  p.bind(1, accountSet);
  while (p.step()) link = chainLink(key_, link, p.statement());
  return link;
}

void Journal::countDoneChange(qint64 accountSet, qint64 number, bool doneAfter) {
  Query q(*statements_, QStringLiteral("UPDATE account_sets SET passes = passes + ?3 - coalesce((SELECT state = 'done'"
                                       " FROM passes WHERE account_set = ?1 AND pass = ?2), 0) WHERE id = ?1"));
  q.bind(1, accountSet).bind(2, number).bind(3, (qint64)doneAfter).step();
}

void Journal::storeSetDigest(qint64 accountSet) {
  Query q(*statements_, QStringLiteral("UPDATE account_sets SET digest = ? WHERE id = ?"));
  // The passes enter through the last link of their chain, kept current by
  // relinkFrom; verify recomputes the chain from the passes themselves.
  QVariant head = storedChainBefore(accountSet, std::numeric_limits<qint64>::max());
  q.bind(1, QString::fromLatin1(setDigest(loadSet(accountSet, false), head).toHex())).bind(2, accountSet).step();
}

void Journal::verify() const {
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
    if (stored != QString::fromLatin1(setDigest(s, recomputedChain(s.id)).toHex()))
      throw platform::Error(
          kJournalError,
          QStringLiteral("日志文件 %1 中数据库 %2 的记录已被改动，与写入时的摘要不符").arg(path_, s.database));
    for (const JournalPass &p : s.passes) {
      Query q(*statements_, QStringLiteral("SELECT digest FROM passes WHERE account_set = ? AND pass = ?"));
      q.bind(1, s.id).bind(2, p.number);
      QString passStored = q.step() ? q.text(0).toString() : QString();
      if (passStored != QString::fromLatin1(passDigest(s.id, p.number).toHex()))
        throw platform::Error(kJournalError,
                              QStringLiteral("日志文件 %1 中数据库 %2 第 %3 次删除的行已被改动，与写入时的摘要不符")
                                  .arg(path_, s.database, QString::number(p.number)));
    }
  }
}

void Journal::markRestored(qint64 accountSet) {
  inTransaction([&] {
    Query q(*statements_, QStringLiteral("UPDATE account_sets SET restored_at = ? WHERE id = ?"));
    q.bind(1, now()).bind(2, accountSet).step();
    storeSetDigest(accountSet);
  });
}

}  // namespace accountset
