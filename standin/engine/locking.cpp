// The locks a statement takes before it runs, and the SQLite transaction
// behind a T-SQL transaction.
//
// A statement learns what it reads and writes from SQLite itself: while it
// is prepared, the authorizer is told every table it reads and writes,
// through views and triggers too. Then, before the first step:
//  - a table it writes: exclusive, to the transaction's end, with its
//    database's write lock;
//  - a table it reads: by its hint (UPDLOCK an update lock, XLOCK or
//    TABLOCKX an exclusive one, HOLDLOCK a shared one, all to the
//    transaction's end; NOLOCK none), else by the isolation level (shared
//    for the statement under READ COMMITTED, to the transaction's end
//    under REPEATABLE READ and SERIALIZABLE, none under READ UNCOMMITTED).
// Outside a transaction every lock ends with the statement.
//
// SQLite's own transaction opens at the T-SQL transaction's first write,
// so that reads before it see what others have committed since, statement
// by statement, as READ COMMITTED does. From then on SQLite reads from one
// snapshot per database; to keep that snapshot current, the transaction
// also takes the write lock of every database it reads (no other session
// can commit there until it ends). Readers are never blocked by that
// lock, only other writers of the same database.
#include <sqlite3.h>

#include <algorithm>

#include "engine/engine.h"

namespace standin {

namespace {

// SQL Server waits without end when LOCK_TIMEOUT is -1; the stand-in gives
// up after this long with 1222, so that a forgotten transaction cannot hang
// a test run for ever.
constexpr std::chrono::milliseconds kLockWaitCap = std::chrono::minutes(10);

// The dbid of an attached database's schema ("d7" -> 7); 0 for main and
// temp, which are the session's own.
int dbidOfSchema(const char *schema) {
  if (!schema || schema[0] != 'd' || !schema[1]) return 0;
  int id = 0;
  for (const char *p = schema + 1; *p; p++) {
    if (*p < '0' || *p > '9') return 0;
    id = id * 10 + (*p - '0');
  }
  return id;
}

std::string lowerName(std::string s) {
  for (auto &c : s) c = (char)std::tolower((unsigned char)c);
  return s;
}

std::string unquote(std::string s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') {
    std::string out;
    for (size_t i = 1; i + 1 < s.size(); i++) {
      out += s[i];
      if (s[i] == '"' && s[i + 1] == '"') i++;
    }
    return out;
  }
  return s;
}

}  // namespace

// SQLite's authorizer: while a statement is prepared, notes what it reads
// and writes; it never refuses anything.
int Engine::authorize(void *engine, int action, const char *a, const char *b, const char *db, const char *) {
  auto *e = static_cast<Engine *>(engine);
  if (!e->collecting_) return SQLITE_OK;
  if (changesSchema(action)) e->schemaStatement_ = true;
  switch (action) {
    case SQLITE_READ:
      e->want(db ? db : "", a, LockMode::Shared);
      break;
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
    case SQLITE_CREATE_TABLE:
    case SQLITE_DROP_TABLE:
    case SQLITE_CREATE_VIEW:
    case SQLITE_DROP_VIEW:
      e->want(db ? db : "", a, LockMode::Exclusive);
      break;
    case SQLITE_CREATE_INDEX:
    case SQLITE_DROP_INDEX:
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_DROP_TRIGGER:
      e->want(db ? db : "", b, LockMode::Exclusive);
      break;
    case SQLITE_ALTER_TABLE:
      e->want(a ? a : "", b, LockMode::Exclusive);
      break;
    default:
      break;
  }
  return SQLITE_OK;
}

// Notes a table of a shared database that the statement reads or writes;
// a write also wants the database's write lock. Writes to SQLite's own
// tables (DDL) want that lock only.
void Engine::want(const std::string &schema, const char *table, LockMode mode) {
  int dbid = dbidOfSchema(schema.c_str());
  if (!dbid || !table) return;
  std::string name = lowerName(table);
  if (name.rfind("pragma_", 0) == 0) return;
  if (mode == LockMode::Exclusive) wanted_[{dbid, ""}] = LockMode::Exclusive;
  if (name.rfind("sqlite_", 0) == 0) return;
  auto it = wanted_.find({dbid, name});
  if (it == wanted_.end())
    wanted_[{dbid, name}] = mode;
  else
    it->second = std::max(it->second, mode);
}

// Prepares `sql`, noting what it reads and writes in wanted_. Throws the
// statement's error when it cannot be prepared.
sqlite3_stmt *Engine::prepareLocked(const Stmt &s, const std::string &sql) {
  wanted_.clear();
  schemaStatement_ = false;
  collecting_ = true;
  sqlite3_stmt *st = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), (int)sql.size(), &st, nullptr);
  collecting_ = false;
  if (rc != SQLITE_OK) {
    SqlError e = mapSqliteError(s, sqlite3_errmsg(db_));
    sqlite3_finalize(st);
    throw SqlException{e};
  }
  return st;
}

// Whether an action the authorizer is told of changes a schema: creating
// or dropping any table, index, trigger or view (temporary ones too),
// altering a table, attaching or detaching, and what changes how SQLite
// plans (REINDEX, ANALYZE).
bool Engine::changesSchema(int action) {
  switch (action) {
    case SQLITE_ALTER_TABLE:
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
    case SQLITE_REINDEX:
    case SQLITE_ANALYZE:
    case SQLITE_CREATE_VTABLE:
    case SQLITE_DROP_VTABLE:
      return true;
    case SQLITE_DELETE:  // numbered among them, but rows only
      return false;
    default:
      return action >= SQLITE_CREATE_INDEX && action <= SQLITE_DROP_VIEW;
  }
}

Engine::Lease::Lease(Engine &engine, const Stmt &s, const std::string &sql) : engine_(engine), sql_(sql) {
  const uint64_t epoch = engine.ctx_.schemaEpoch->load();
  statement_ = engine.statements_.take(sql, epoch);
  if (statement_.st) {
    engine.wanted_ = statement_.wanted;
    return;
  }
  // the epoch read before compiling: a change made meanwhile makes it stale
  statement_.epoch = epoch;
  statement_.st = engine.prepareLocked(s, sql);
  statement_.wanted = engine.wanted_;
  changesSchema_ = engine.schemaStatement_;
}

Engine::Lease::~Lease() {
  if (finished_ && !changesSchema_)
    engine_.statements_.giveBack(sql_, std::move(statement_));
  else
    sqlite3_finalize(statement_.st);
}

void Engine::noteSchemaChange() {
  ctx_.schemaEpoch->fetch_add(1);
  if (tranCount_ > 0) schemaChangedInTransaction_ = true;
}

void Engine::endOfSchemaChanges() {
  if (!schemaChangedInTransaction_) return;
  schemaChangedInTransaction_ = false;
  ctx_.schemaEpoch->fetch_add(1);
}

// Takes the statement's locks (see the top of this file), waiting as long
// as LOCK_TIMEOUT allows. `writes`: the statement changes data or schema.
void Engine::lockStatement(const Stmt &s, bool writes) {
  std::map<LockKey, TableHint::Kind> hints;
  for (auto &h : s.tableHints) {
    std::string resolved = resolve(s, h.tableSql);
    size_t dot = resolved.find("\".");
    if (dot == std::string::npos) continue;
    int dbid = dbidOfSchema(unquote(resolved.substr(0, dot + 1)).c_str());
    LockKey key{dbid, lowerName(unquote(resolved.substr(dot + 2)))};
    hints[key] = std::max(hints[key], h.kind);
  }
  bool snapshot = tranCount_ > 0 && (storageTransaction_ || writes);
  std::map<LockKey, std::pair<LockMode, bool>> plan;  // mode, to the transaction's end
  for (auto &w : wanted_) {
    const LockKey &key = w.first;
    if (snapshot) plan[{key.dbid, ""}] = {LockMode::Exclusive, true};
    if (key.table.empty() || w.second == LockMode::Exclusive) {
      plan[key] = {LockMode::Exclusive, true};
      continue;
    }
    auto h = hints.find(key);
    switch (h == hints.end() ? TableHint::None : h->second) {
      case TableHint::ExclusiveLock:
        plan[key] = {LockMode::Exclusive, true};
        break;
      case TableHint::UpdLock:
        plan[key] = {LockMode::Update, true};
        break;
      case TableHint::HoldLock:
        plan[key] = {LockMode::Shared, true};
        break;
      case TableHint::NoLock:
        break;
      case TableHint::None:
        if (isolation_ == Isolation::ReadUncommitted) break;
        plan[key] = {LockMode::Shared, isolation_ != Isolation::ReadCommitted};
        break;
    }
  }
  // Tables first, the database's write lock last, all or none: while one
  // of them must wait, the statement holds none of the others it took
  // itself (see takeStatementLocks).
  std::vector<PlannedLock> order;
  for (bool databaseLocks : {false, true})
    for (auto &p : plan)
      if (p.first.table.empty() == databaseLocks) order.push_back({p.first, p.second.first, p.second.second});
  takeStatementLocks(order);
}

// Takes a statement's locks in `order`. When one must wait, the locks this
// statement took and the session held in no mode before are given back,
// the wait is for that one lock alone, and the taking starts over. A
// statement waiting for one table or for a database's write lock then holds
// no other table that the lock's holder may want next: on SQL Server, which
// locks rows, it would hold none of them either (its new rows are nobody
// else's), and the two would not deadlock. Locks the transaction held
// before the statement stay held while it waits, as on SQL Server.
void Engine::takeStatementLocks(const std::vector<PlannedLock> &order) {
  std::vector<LockKey> taken;  // by this statement, not held before it
  for (size_t i = 0; i < order.size();) {
    const PlannedLock &p = order[i];
    const bool heldBefore = ctx_.locks->heldMode(spid_, p.key) != 0;
    if (ctx_.locks->tryAcquire(spid_, p.key, p.mode)) {
      noteLock(p.key, p.toEnd);
    } else {
      for (const LockKey &key : taken) {
        ctx_.locks->release(spid_, key);
        statementLocks_.erase(key);
        transactionLocks_.erase(key);
      }
      taken.clear();
      lock(p.key, p.mode, p.toEnd);
      if (!heldBefore) taken.push_back(p.key);
      i = 0;
      continue;
    }
    if (!heldBefore) taken.push_back(p.key);
    i++;
  }
}

// Takes one lock for the statement or, inside a transaction, to its end.
void Engine::lock(const LockKey &key, LockMode mode, bool toEnd) {
  LockManager::Wait wait;
  wait.timeout = lockTimeoutMs_ < 0 ? kLockWaitCap : std::min(kLockWaitCap, std::chrono::milliseconds(lockTimeoutMs_));
  wait.stop = [this] { return stopNow(); };
  wait.priority = deadlockPriority_;
  LockManager::Outcome outcome = ctx_.locks->acquire(spid_, key, mode, wait);
  if (outcome != LockManager::Outcome::Granted) lockWaitFailed(outcome);
  noteLock(key, toEnd);
}

// Notes a lock just taken as the statement's or the transaction's.
void Engine::noteLock(const LockKey &key, bool toEnd) {
  if (toEnd && tranCount_ > 0) {
    transactionLocks_.insert(key);
    statementLocks_.erase(key);
  } else if (!transactionLocks_.count(key)) {
    statementLocks_.insert(key);
  }
}

// A lock wait that ended without the lock: at ATTENTION (the batch stops
// quietly), at the time-out (1222, the transaction stays), or as a
// deadlock's victim (1205, the transaction is rolled back).
void Engine::lockWaitFailed(LockManager::Outcome outcome) {
  if (outcome == LockManager::Outcome::Victim) {
    abandonTransaction();
    SqlError e{1205,
               13,
               51,
               "Transaction (Process ID " + std::to_string(spid_) +
                   ") was deadlocked on lock resources with another process and has been chosen as the deadlock "
                   "victim. Rerun the transaction.",
               1,
               true};
    e.rollsBack = true;
    throw SqlException{e};
  }
  if (outcome == LockManager::Outcome::Stopped) raise(3617, 25, "cancelled");  // reported as the attention
  throw SqlException{{1222, 16, 51, "Lock request time out period exceeded.", 1, false}};
}

void Engine::releaseStatementLocks() {
  for (const LockKey &key : statementLocks_)
    if (!transactionLocks_.count(key)) ctx_.locks->release(spid_, key);
  statementLocks_.clear();
}

void Engine::releaseTransactionLocks() {
  for (const LockKey &key : transactionLocks_) ctx_.locks->release(spid_, key);
  transactionLocks_.clear();
}

// SQLite's transaction, at the T-SQL transaction's first write; the
// savepoints made before it are made again inside it.
void Engine::openStorageTransaction() {
  exec("BEGIN");
  storageTransaction_ = true;
  for (auto &name : savepoints_) exec("SAVEPOINT " + quoteIdent("sp_" + name));
  savepointsOpened_ = savepoints_.size();
}

// A deadlock victim's end: everything it did is rolled back and its locks
// go at once, so that the others can go on; the rollback is reported with
// the error.
void Engine::abandonTransaction() {
  if (storageTransaction_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  endOfSchemaChanges();
  storageTransaction_ = false;
  savepoints_.clear();
  savepointsOpened_ = 0;
  if (tranCount_ > 0) abandonedTran_ = tranId_;
  tranCount_ = 0;
  tranId_ = 0;
  releaseTransactionLocks();
  releaseStatementLocks();
}

// SET LOCK_TIMEOUT, SET DEADLOCK_PRIORITY, SET TRANSACTION ISOLATION LEVEL.
void Engine::setLockOption(const Stmt &s) {
  const std::string &v = s.optionValue;
  if (s.name == "ISOLATION") {
    if (v == "READ UNCOMMITTED")
      isolation_ = Isolation::ReadUncommitted;
    else if (v == "REPEATABLE READ")
      isolation_ = Isolation::RepeatableRead;
    else if (v == "SERIALIZABLE")
      isolation_ = Isolation::Serializable;
    else
      isolation_ = Isolation::ReadCommitted;
    return;
  }
  if (s.name == "LOCK_TIMEOUT") {
    long ms = std::strtol(v.c_str(), nullptr, 10);
    lockTimeoutMs_ = ms < 0 ? -1 : (int)std::min(ms, 2147483647L);
    return;
  }
  if (s.name == "DEADLOCK_PRIORITY") {
    if (v == "LOW")
      deadlockPriority_ = -5;
    else if (v == "HIGH")
      deadlockPriority_ = 5;
    else if (v == "NORMAL")
      deadlockPriority_ = 0;
    else
      deadlockPriority_ = (int)std::max(-10L, std::min(10L, std::strtol(v.c_str(), nullptr, 10)));
  }
}

}  // namespace standin
