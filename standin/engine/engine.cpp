/*
 * Runs one session's T-SQL on the session's own SQLite connection. A batch is parsed once and kept
 * in batches_ under a key built from its text and parameter declarations. runParsed then hands its
 * statements to runList, and statements go through execute: markers are resolved to attached
 * schema aliases, a Lease prepares the SQLite statement, locks are taken, variables are bound and
 * the statement is stepped. SQLite's errors are mapped to SQL Server error numbers. BEGIN only
 * counts nesting and reports a transaction id; SQLite's own transaction opens at the first write,
 * so commit and rollback touch SQLite only while storageTransaction_ is set.
 */
#include "engine/engine.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "sql/parser.h"
#include "sql/typerules.h"
#include "storage/sqlite_values.h"

namespace standin {

// ---- fault injection and tracing -------------------------------------------

static std::string lowerAscii(std::string s) {
  // The cast through unsigned char keeps tolower defined for bytes above 127.
  for (auto &c : s) c = (char)std::tolower((unsigned char)c);
  return s;
}

bool FaultInjector::configure(const std::string &spec) {
  std::string rest;
  // Both prefixes are tried. "stall-after=commit@3" sets kind_ to Stall and leaves "commit@3" in
  // rest.
  for (auto [prefix, kind] : {std::pair<std::string, Kind>{"disconnect-after=", Kind::Disconnect},
                              std::pair<std::string, Kind>{"stall-after=", Kind::Stall}}) {
    if (spec.compare(0, prefix.size(), prefix) == 0) {
      rest = spec.substr(prefix.size());
      kind_ = kind;
    }
  }
  if (rest.empty()) return false;
  // The last '@' splits the spec, so the text may itself contain '@'. "a@b@2" gives the needle
  // "a@b" and the count 2.
  size_t at = rest.rfind('@');
  // This rejects a spec with no '@', with empty text before it or with nothing after it.
  if (at == std::string::npos || at == 0 || at + 1 == rest.size()) return false;
  char *end = nullptr;
  long n = std::strtol(rest.c_str() + at + 1, &end, 10);
  // Trailing characters after the number, or a count below 1, make the spec malformed.
  if (*end || n < 1) return false;
  // The needle is lower-cased here and each statement's text in onStatement, so matching ignores
  // ASCII case.
  needle_ = lowerAscii(rest.substr(0, at));
  n_ = n;
  return true;
}

bool FaultInjector::onStatement(const std::string &text) {
  // n_ stays 0 until configure succeeds, so an unconfigured injector matches nothing.
  if (n_ <= 0) return false;
  if (lowerAscii(text).find(needle_) == std::string::npos) return false;
  // seen_ is atomic, so statements counted from several threads each get their own number. Only
  // the one reaching exactly n_ returns true; later matches return false.
  return ++seen_ == n_;
}

bool Tracer::open(const std::string &path) {
  // Append mode keeps earlier records, and binary mode writes the text's bytes unchanged.
  file_ = std::fopen(path.c_str(), "ab");
  return file_ != nullptr;
}

Tracer::~Tracer() {
  if (file_) std::fclose(file_);
}

void Tracer::record(int spid, const char *kind, const std::string &text) {
  if (!file_) return;
  // The lock keeps the records of concurrent callers from interleaving.
  std::lock_guard<std::mutex> lock(mutex_);
  // The header gives the text's byte length, so a reader can take the text verbatim even when it
  // contains newlines.
  std::fprintf(file_, "-- session %d %s %zu\n", spid, kind, text.size());
  std::fwrite(text.data(), 1, text.size(), file_);
  std::fputs("\n", file_);
  // Flushing after each record leaves the file complete up to the last request if the process
  // stops.
  std::fflush(file_);
}

// ---- engine -----------------------------------------------------------------

// SERVERPROPERTY(name) as SQLite calls it, for the release the server plays.
static void serverPropertyFunction(sqlite3_context *context, int, sqlite3_value **argv) {
  // The user data is the ServerContext registered with the function in the Engine constructor.
  const auto *ctx = static_cast<const ServerContext *>(sqlite3_user_data(context));
  const unsigned char *name = sqlite3_value_text(argv[0]);
  // A NULL argument gives NULL. A value that is neither Int nor Text also ends as NULL below, and
  // text is copied because v is local.
  Value v = name ? serverProperty(*ctx->version, (const char *)name, ctx->serverName) : Value::null();
  if (v.kind == Value::Int)
    sqlite3_result_int64(context, v.i);
  else if (v.kind == Value::Text)
    sqlite3_result_text(context, v.s.c_str(), (int)v.s.size(), SQLITE_TRANSIENT);
  else
    sqlite3_result_null(context);
}

Engine::Engine(ServerContext &ctx, int spid) : ctx_(ctx), spid_(spid) {
  // The connection may fail to open. Every setup below is then skipped, and open reports error
  // 4060.
  db_ = ctx_.catalog->openSessionConnection();
  // Lock waits give way to ATTENTION and to a client that has gone: SQLite
  // asks between its retries instead of sleeping out a busy timeout.
  if (db_) sqlite3_busy_handler(db_, &Engine::waitForLock, this);
  if (db_) sqlite3_set_authorizer(db_, &Engine::authorize, this);
  // The function is registered with ctx_ as its user data, which serverPropertyFunction reads
  // back.
  if (db_)
    sqlite3_create_function(db_, "tsql_serverproperty", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, &ctx_,
                            serverPropertyFunction, nullptr, nullptr);
}

// SQLite's busy handler, for the short waits on SQLite's own locks that
// the lock manager does not cover (a checkpoint, the catalogue's writes):
// up to 30 s, a millisecond at a time, unless the request is cancelled.
int Engine::waitForLock(void *engine, int tries) {
  auto *e = static_cast<Engine *>(engine);
  auto now = std::chrono::steady_clock::now();
  // SQLite counts tries from 0 for each new wait, so the 30 s are measured per wait.
  if (tries == 0) e->lockWaitStart_ = now;
  // Returning 0 ends the wait with SQLITE_BUSY, which exec and execute report as error 1222.
  if (e->stopNow() || now - e->lockWaitStart_ > std::chrono::seconds(30)) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 1;
}

Engine::~Engine() {
  // Kept prepared statements are released first so that closing the connection does not find them
  // still open.
  statements_.clear();
  if (db_) {
    // An open SQLite transaction is rolled back, so uncommitted writes are discarded.
    if (storageTransaction_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    endOfSchemaChanges();
    sqlite3_close_v2(db_);
  }
  // The session's locks are released only after its connection is closed.
  ctx_.locks->releaseAll(spid_);
}

void Engine::exec(const std::string &sql) {
  char *msg = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    std::string m = msg ? msg : "error";
    // msg is freed before raise, because raise throws.
    sqlite3_free(msg);
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) raise(1222, 16, "Lock request time out period exceeded.");
    raise(50000, 16, "stand-in storage error: " + m);
  }
}

std::string Engine::attach(const DatabaseInfo &db) {
  auto it = attached_.find(db.dbid);
  // A database already attached keeps its alias.
  if (it != attached_.end()) return it->second;
  // Passing -1 reads SQLite's attach limit without changing it.
  int limit = sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, -1);
  while ((int)attached_.size() >= limit) {
    // Nothing is detached while SQLite's transaction is open; the request fails as a lock timeout
    // instead.
    if (storageTransaction_) raise(1222, 16, "Lock request time out period exceeded.");
    int victim = -1;
    // The victim is the last dbid in map order that is neither the current database nor master
    // (dbid 1).
    for (auto &a : attached_)
      if (a.first != currentId_ && a.first != 1) victim = a.first;
    // When only the current database and master remain, the loop stops and the ATTACH below
    // reports SQLite's error.
    if (victim < 0) break;
    // Kept statements are dropped before DETACH, as they may refer to the alias being detached.
    statements_.clear();
    exec("DETACH DATABASE " + quoteIdent(attached_[victim]));
    attached_.erase(victim);
  }
  // dbid 7 gives the alias "d7". mapSqliteError strips such a prefix from table names.
  std::string alias = "d" + std::to_string(db.dbid);
  if (!ctx_.catalog->ensureStorage(db.dbid))
    raise(911, 16, "Database '" + db.name + "' does not exist. Make sure that the name is entered correctly.");
  exec("ATTACH DATABASE " + quoteLiteral(db.uri) + " AS " + quoteIdent(alias));
  attached_[db.dbid] = alias;
  attachedUris_[db.dbid] = db.uri;
  // SQLite refuses to change the safety level inside a transaction; a
  // database first read there keeps SQLite's default, the safer one.
  if (!storageTransaction_) exec("PRAGMA " + quoteIdent(alias) + ".synchronous = " + ctx_.catalog->synchronousMode());
  return alias;
}

void Engine::refreshAttachments() {
  unsigned g = ctx_.catalog->generation();
  // The catalog's generation moves when databases change; an unchanged one means nothing to do.
  if (g == generation_) return;
  generation_ = g;
  statements_.clear();  // compiled against databases that may be gone
  for (auto it = attached_.begin(); it != attached_.end();) {
    auto info = ctx_.catalog->findById(it->first);
    // An alias is detached when its database is gone or its storage URI changed, but not while
    // SQLite's transaction is open. generation_ has already moved, so a skipped alias waits for
    // the next change.
    if ((!info || info->uri != attachedUris_[it->first]) && !storageTransaction_) {
      attachedUris_.erase(it->first);
      // The DETACH result is ignored.
      sqlite3_exec(db_, ("DETACH DATABASE " + quoteIdent(it->second)).c_str(), nullptr, nullptr, nullptr);
      it = attached_.erase(it);
    } else {
      ++it;
    }
  }
}

bool Engine::open(const std::string &database, SqlError &error) {
  if (!db_) {
    error = {4060, 11, 1, "Cannot open database \"" + database + "\" requested by the login. The login failed."};
    return false;
  }
  // An empty database name at login means master.
  std::string name = database.empty() ? "master" : database;
  auto info = ctx_.catalog->find(name);
  if (!info) {
    error = {4060, 11, 1, "Cannot open database \"" + name + "\" requested by the login. The login failed."};
    return false;
  }
  try {
    // Master is attached first, and attach never picks dbid 1 as a victim, so master keeps its
    // slot.
    attach(*ctx_.catalog->find("master"));
    attach(*info);
  } catch (const SqlException &e) {
    error = e.error;
    return false;
  }
  currentName_ = info->name;
  currentId_ = info->dbid;
  // The generation is recorded so the next refreshAttachments does not detach what was just
  // attached.
  generation_ = ctx_.catalog->generation();
  return true;
}

std::string Engine::resolve(const Stmt &s, const std::string &sql) {
  std::string out;
  out.reserve(sql.size() + 16);
  // The parser leaves these marker characters in statement text. kCurrentDb becomes the current
  // database's quoted alias, kCurrentDbName its name inside a string literal, and kNamedDbOpen
  // name kNamedDbClose the named database's alias.
  static const char kMarkers[] = {kCurrentDb, kCurrentDbName, kNamedDbOpen, '\0'};
  for (size_t i = 0; i < sql.size(); i++) {
    // the text up to the next marker, as it is
    size_t marker = sql.find_first_of(kMarkers, i);
    if (marker == std::string::npos) marker = sql.size();
    out.append(sql, i, marker - i);
    // When the loop's i++ runs, it steps past the marker character handled below.
    if ((i = marker) == sql.size()) break;
    char c = sql[i];
    if (c == kCurrentDb) {
      out +=
          quoteIdent(attached_.count(currentId_) ? attached_[currentId_] : attach(*ctx_.catalog->findById(currentId_)));
    } else if (c == kCurrentDbName) {
      // Quotes are doubled for the literal, so O'Neil becomes O''Neil.
      for (char n : currentName_) out += n == '\'' ? std::string("''") : std::string(1, n);
    } else if (c == kNamedDbOpen) {
      size_t close = sql.find(kNamedDbClose, i);
      std::string name = sql.substr(i + 1, close - i - 1);
      auto info = ctx_.catalog->find(name);
      if (!info) {
        std::string written = name;
        for (auto &t : s.tableNames)
          if (lowerAscii(t.second).rfind(lowerAscii(name), 0) == 0) written = t.second;
        raise(208, 16, "Invalid object name '" + written + "'.", true);
      }
      out += quoteIdent(attach(*info));
      // i moves to the closing marker, so the loop's increment skips it.
      i = close;
    } else {
      out += c;
    }
  }
  return out;
}

Value Engine::paramValue(const std::string &key) {
  // @@ names are served from session state and compared in lower case.
  if (key.size() > 2 && key[0] == '@' && key[1] == '@') {
    if (key == "@@rowcount") return Value::integer(rowCount_);
    if (key == "@@trancount") return Value::integer(tranCount_);
    if (key == "@@spid") return Value::integer(spid_);
    if (key == "@@error") return Value::integer(lastError_);
    if (key == "@@identity") return lastIdentity_;
    if (key == "@@servername") return Value::text(ctx_.serverName);
    if (key == "@@language") return Value::text("us_english");
    if (key == "@@version") return Value::text(ctx_.version->versionText);
    if (key == "@@lock_timeout") return Value::integer(lockTimeoutMs_);
  }
  if (key == "db_name()") return Value::text(currentName_);
  if (key == "scope_identity()") return lastIdentity_;
  // Any other key is a variable. An unknown one reads as NULL.
  auto it = vars_.find(key);
  return it == vars_.end() ? Value::null() : it->second;
}

SqlError Engine::mapSqliteError(const Stmt &s, const std::string &message) {
  SqlError e;
  // decodeError takes a message that already carries a SQL Server error as is.
  if (decodeError(message, e)) return e;
  auto after = [&](const char *prefix) -> std::string {
    size_t p = message.find(prefix);
    if (p == std::string::npos) return "";
    return message.substr(p + std::strlen(prefix));
  };
  auto bare = [](std::string name) {
    size_t dot = name.find('.');
    // This strips "temp." or a schema alias starting with 'd', so "d7.Orders" becomes "Orders".
    if (dot != std::string::npos && (name.compare(0, 5, "temp.") == 0 || name[0] == 'd')) name = name.substr(dot + 1);
    return name;
  };
  std::string name;
  if (!(name = after("no such table: ")).empty()) {
    std::string b = bare(name);
    // The lower-cased name is looked up in the statement's tableNames to report the name as the
    // batch wrote it.
    auto it = s.tableNames.find(lowerAscii(b));
    return {208, 16, 1, "Invalid object name '" + (it != s.tableNames.end() ? it->second : b) + "'.", 1, true};
  }
  if (!(name = after("no such column: ")).empty()) {
    // rfind keeps only the last part, so "t.c" gives "c".
    size_t dot = name.rfind('.');
    std::string col = dot == std::string::npos ? name : name.substr(dot + 1);
    return {207, 16, 1, "Invalid column name '" + col + "'.", 1, true};
  }
  if (message.find("already exists") != std::string::npos && message.rfind("table ", 0) == 0) {
    // 'table "Orders" already exists' gives Orders once the quotes are stripped.
    name = message.substr(6, message.find(" already exists") - 6);
    if (!name.empty() && name[0] == '"') name = name.substr(1, name.size() - 2);
    return {2714, 16, 6, "There is already an object named '" + name + "' in the database.", 1, false};
  }
  if (!(name = after("UNIQUE constraint failed: ")).empty()) {
    // "UNIQUE constraint failed: Orders.id" gives table Orders and the message names PK_Orders.
    std::string table = name.substr(0, name.find('.'));
    return {2627,
            14,
            1,
            "Violation of PRIMARY KEY constraint 'PK_" + table + "'. Cannot insert duplicate key in object 'dbo." +
                table + "'.",
            1,
            false};
  }
  if (!(name = after("NOT NULL constraint failed: ")).empty()) {
    size_t dot = name.find('.');
    std::string table = name.substr(0, dot), col = dot == std::string::npos ? name : name.substr(dot + 1);
    return {515,
            16,
            2,
            "Cannot insert the value NULL into column '" + col + "', table '" + currentName_ + ".dbo." + table +
                "'; column does not allow nulls. INSERT fails.",
            1,
            false};
  }
  if (!(name = after("cannot INSERT into generated column ")).empty() ||
      !(name = after("cannot UPDATE generated column ")).empty()) {
    if (name.size() >= 2 && name[0] == '"') name = name.substr(1, name.size() - 2);
    return {271,
            16,
            1,
            "The column \"" + name +
                "\" cannot be modified because it is either a computed column or is the result of a UNION operator.",
            1,
            true};
  }
  if (message.find(" values were supplied") != std::string::npos ||
      (message.find(" values for ") != std::string::npos && message.find(" columns") != std::string::npos))
    return {213, 16, 1, "Column name or number of supplied values does not match table definition.", 1, true};
  // This is checked after the specific messages, so any remaining message mentioning "locked"
  // becomes 1222.
  if (message.find("locked") != std::string::npos)
    return {1222, 16, 56, "Lock request time out period exceeded.", 1, false};
  if (!(name = after("no such index: ")).empty())
    return {3701, 11,
            7,    "Cannot drop the index '" + name + "', because it does not exist or you do not have permission.",
            1,    false};
  if (message.find("index") != std::string::npos && message.find("already exists") != std::string::npos)
    return {1913, 16,   1, "The operation failed because an index or statistics with that name already exists.",
            1,    false};
  // Any message not matched above keeps SQLite's text under error 50000.
  return {50000, 16, 1, "stand-in storage error: " + message, 1, false};
}

void Engine::execute(const Stmt &s, const std::string &sqlText, bool collect, std::vector<ResultColumn> *cols,
                     std::vector<Row> *rows, int64_t *changes) {
  refreshAttachments();
  std::string sql = resolve(s, sqlText);
  // the statement's locks go after SQLite is done with it (declared first, ends last)
  StatementLocksRelease statementEnd{this};
  Lease statement(*this, s, sql);
  sqlite3_stmt *st = statement.get();
  bool writes = !sqlite3_stmt_readonly(st);
  // Under FMTONLY no locks are taken.
  if (!formatOnly_) lockStatement(s, writes);
  // Inside BEGIN TRANSACTION, SQLite's transaction opens at the first writing statement, so a
  // transaction that only reads never opens one.
  if (writes && tranCount_ > 0 && !storageTransaction_) openStorageTransaction();
  for (size_t i = 0; i < s.params.size(); i++) {
    const std::string &key = s.params[i];
    // Keys starting with "type:" bind a probed type value instead of a variable.
    bindValue(st, (int)i + 1, key.compare(0, 5, "type:") == 0 ? probedType(s, key) : paramValue(key));
  }
  int n = sqlite3_column_count(st);
  if (collect && cols) {
    cols->clear();
    for (int i = 0; i < n; i++) {
      ResultColumn c;
      // The parser's column names are used only when it knows them and their count matches
      // SQLite's.
      c.name = (s.namesKnown && (int)s.columnNames.size() == n) ? s.columnNames[i] : sqlite3_column_name(st, i);
      cols->push_back(c);
    }
  }
  int rc = SQLITE_DONE;
  // Under FMTONLY nothing is stepped and rc stays SQLITE_DONE, so only the columns are described.
  while (!formatOnly_ && (rc = sqlite3_step(st)) == SQLITE_ROW) {
    if (collect && rows) {
      Row r;
      r.reserve(n);
      for (int i = 0; i < n; i++) r.push_back(columnValue(st, i));
      rows->push_back(std::move(r));
    }
  }
  // On error the throw skips finished(), so the Lease finalizes the statement instead of keeping
  // it.
  if (rc != SQLITE_DONE) {
    SqlError e = rc == SQLITE_BUSY || rc == SQLITE_LOCKED
                     ? SqlError{1222, 16, 51, "Lock request time out period exceeded.", 1, false}
                     : mapSqliteError(s, sqlite3_errmsg(db_));
    throw SqlException{e};
  }
  if (statement.changesSchema()) noteSchemaChange();
  if (changes) *changes = sqlite3_changes(db_);
  if (collect && cols && rows) finishColumns(s, *cols, *rows, st);
  // Columns are described only when the statement's own text runs (the addresses are compared) and
  // it is a plain query that assigns no variables.
  if (collect && cols && s.kind == Stmt::Query && s.assignVars.empty() && &sqlText == &s.sql)
    describeColumns(s, *cols, st);
  statement.finished();
}

Value Engine::evalScalar(const Stmt &s, const std::string &sql) {
  std::vector<ResultColumn> cols;
  std::vector<Row> rows;
  execute(s, sql, true, &cols, &rows, nullptr);
  // An empty result reads as NULL.
  if (rows.empty() || rows[0].empty()) return Value::null();
  return rows[0][0];
}

bool Engine::evalCondition(const Stmt &s) {
  Value v = evalScalar(s, s.sql);
  // Only an Int equal to 1 is true; NULL and 0 are false.
  return v.kind == Value::Int && v.i == 1;
}

void Engine::assign(const std::string &key, const Value &v) {
  auto t = varTypes_.find(key);
  // A variable with a declared type has the value converted to that type.
  vars_[key] = t == varTypes_.end() ? v : convertTo(v, t->second);
}

void Engine::begin(ResultSink &sink) {
  if (tranCount_ == 0) {
    uint64_t old = tranId_;
    // The id puts spid in the high 32 bits and a per-session sequence in the low. Spid 52's third
    // transaction is (52 << 32) | 3. Only the outermost BEGIN reports type 8.
    tranId_ = ((uint64_t)spid_ << 32) | ++tranSeq_;
    sink.transactionChanged(8, old, tranId_);
  }
  tranCount_++;
}

void Engine::commit(ResultSink &sink) {
  if (tranCount_ == 0) raise(3902, 16, "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.");
  // Only the outermost COMMIT ends the storage work; an inner one just decrements.
  if (tranCount_ == 1) {
    if (storageTransaction_) exec("COMMIT");
    endOfSchemaChanges();
    storageTransaction_ = false;
    savepoints_.clear();
    savepointsOpened_ = 0;
    releaseTransactionLocks();
    sink.transactionChanged(9, tranId_, 0);
    tranId_ = 0;
  }
  tranCount_--;
}

void Engine::rollback(ResultSink &sink) {
  if (tranCount_ == 0) raise(3903, 16, "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.");
  // A rollback always ends the whole transaction, whatever the nesting.
  if (storageTransaction_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  endOfSchemaChanges();
  storageTransaction_ = false;
  savepoints_.clear();
  savepointsOpened_ = 0;
  releaseTransactionLocks();
  tranCount_ = 0;
  sink.transactionChanged(10, tranId_, 0);
  tranId_ = 0;
}

void Engine::beginTransaction(ResultSink &sink) {
  try {
    begin(sink);
  } catch (const SqlException &e) {
    sink.message(e.error, true);
    sink.done(false, true, 0, 0);
    return;
  }
  sink.done(false, false, 0, 0);
}

void Engine::saveTransaction(const std::string &name, ResultSink &sink) {
  try {
    if (tranCount_ == 0) raise(628, 16, "Cannot issue SAVE TRANSACTION when there is no active transaction.");
    // The savepoint goes to SQLite only when its transaction is open. savepointsOpened_ counts the
    // leading savepoints_ that SQLite knows.
    if (storageTransaction_) exec("SAVEPOINT " + quoteIdent("sp_" + name));
    savepoints_.push_back(name);
    if (storageTransaction_) savepointsOpened_ = savepoints_.size();
  } catch (const SqlException &e) {
    sink.message(e.error, true);
    sink.done(false, true, 0, 0);
    return;
  }
  sink.done(false, false, 0, 0);
}

// Looks for ATTENTION at most every 2 ms of a batch's running time, so that
// short batches pay nothing for it.
bool Engine::stopNow() {
  // Once cancelled, the request stays cancelled. With no check function, nothing ever cancels it.
  if (cancelled_ || !cancelCheck_) return cancelled_;
  auto now = std::chrono::steady_clock::now();
  if (now - lastCancelCheck_ < std::chrono::milliseconds(2)) return false;
  lastCancelCheck_ = now;
  cancelled_ = cancelCheck_();
  return cancelled_;
}

void Engine::endTransaction(bool commitIt, bool beginNext, ResultSink &sink, const std::string &name) {
  try {
    if (!commitIt && !name.empty() && tranCount_ > 0) {
      // The search runs from the newest savepoint. With [a, b, a], rolling back to "a" picks index
      // 2.
      for (size_t i = savepoints_.size(); i-- > 0;) {
        if (savepoints_[i] != name) continue;
        // Only a savepoint SQLite knows is rolled back in storage.
        if (i < savepointsOpened_) exec("ROLLBACK TO " + quoteIdent("sp_" + name));
        // what it undid may have been a schema's change: the transaction's
        // own statements are compiled again (others never saw the change)
        if (schemaChangedInTransaction_) ctx_.schemaEpoch->fetch_add(1);
        // The named savepoint stays and later ones are dropped.
        savepoints_.resize(i + 1);
        savepointsOpened_ = std::min(savepointsOpened_, savepoints_.size());
        sink.done(false, false, 0, 0);
        return;
      }
    }
    if (commitIt) {
      // A commit request from the client ends the whole transaction.
      while (tranCount_ > 1) tranCount_--;
      commit(sink);
      // The configured fault counts commit requests too: the transaction is
      // committed and its answer lost.
      if (ctx_.fault && ctx_.fault->active() && ctx_.fault->onStatement("commit transaction request")) {
        if (ctx_.fault->kind() == FaultInjector::Kind::Stall) throw ConnectionStalled{};
        throw ConnectionDropped{};
      }
    } else {
      rollback(sink);
    }
    // beginNext starts a new transaction right after the old one ends.
    if (beginNext) begin(sink);
  } catch (const SqlException &e) {
    sink.message(e.error, true);
    sink.done(false, true, 0, 0);
    return;
  }
  sink.done(false, false, 0, 0);
}

void Engine::beginRequest() {
  cancelled_ = false;
  // The reset time means the first ATTENTION check comes 2 ms into the request.
  lastCancelCheck_ = std::chrono::steady_clock::now();
}

namespace {

// Takes what a statement reports and drops it.
class DiscardingSink : public ResultSink {
 public:
  void rows(const std::vector<ResultColumn> &, const std::vector<Row> &) override {}
  void done(bool, bool, uint16_t, uint64_t) override {}
  void message(const SqlError &, bool) override {}
  void databaseChanged(const std::string &, const std::string &) override {}
  void transactionChanged(int, uint64_t, uint64_t) override {}
};

}  // namespace

void Engine::endCancelledRequest() {
  DiscardingSink quiet;
  // A discarding sink is used because after ATTENTION the client reads only DONE tokens.
  if (xactAbort_ && tranCount_ > 0) rollback(quiet);
}

void Engine::describeWithParams(const std::string &sql, const std::vector<ParamDecl> &decls, ResultSink &sink) {
  bool before = formatOnly_;
  formatOnly_ = true;
  // Every parameter is NULL while formatOnly_ is set; the previous setting is restored afterwards.
  runWithParams(sql, decls, std::vector<Value>(decls.size(), Value::null()), sink);
  formatOnly_ = before;
}

void Engine::runParsed(const Batch &batch, const std::string &text, ResultSink &sink) {
  text_ = &text;
  // Batch variables' types are added without replacing the parameter types that runWithParams set.
  for (auto &v : batch.variables)
    if (!varTypes_.count(v.first)) varTypes_[v.first] = v.second;
  runList(batch.statements, sink);
  text_ = nullptr;
}

std::shared_ptr<const Batch> Engine::parsed(const std::string &text, const std::vector<ParamDecl> &decls,
                                            const ParseOptions &options) {
  // The key includes the declarations, so the same text with other parameter types is parsed
  // again.
  std::string key = BatchCache::key(text, decls);
  if (auto kept = batches_.find(key)) return kept;
  // A parse error throws before keep, so nothing is kept. keep itself skips batches that are not
  // reusable.
  auto batch = std::make_shared<const Batch>(parseBatch(text, options));
  batches_.keep(key, batch);
  return batch;
}

void Engine::runBatch(const std::string &sql, ResultSink &sink) {
  // Each batch starts with no variables.
  vars_.clear();
  varTypes_.clear();
  std::shared_ptr<const Batch> batch;
  try {
    ParseOptions opts;
    opts.caseSensitive = ctx_.catalog->caseSensitive();
    batch = parsed(sql, {}, opts);
  } catch (const SqlException &e) {
    SqlError err = e.error;
    sink.message(err, true);
    sink.done(false, true, 0, 0);
    return;
  }
  runParsed(*batch, sql, sink);
}

void Engine::runWithParams(const std::string &sql, const std::vector<ParamDecl> &decls,
                           const std::vector<Value> &values, ResultSink &sink, std::vector<Value> *outputs) {
  vars_.clear();
  varTypes_.clear();
  ParseOptions opts;
  opts.caseSensitive = ctx_.catalog->caseSensitive();
  // Parameters are predeclared so the parser accepts their use without DECLARE.
  for (auto &d : decls) opts.predeclared[variableKey(d.name, opts.caseSensitive)] = d.type;
  std::shared_ptr<const Batch> batch;
  try {
    batch = parsed(sql, decls, opts);
    for (size_t i = 0; i < decls.size(); i++) {
      std::string key = variableKey(decls[i].name, opts.caseSensitive);
      varTypes_[key] = decls[i].type;
      // A missing value becomes NULL, and each value is converted to its declared type.
      vars_[key] = i < values.size() ? convertTo(values[i], decls[i].type) : Value::null();
    }
  } catch (const SqlException &e) {
    sink.message(e.error, true);
    sink.done(false, true, 0, 0);
    return;
  }
  runParsed(*batch, sql, sink);
  if (outputs) {
    outputs->clear();
    // Outputs are read after the run, in the order of decls, including values the batch assigned.
    for (auto &d : decls) outputs->push_back(paramValue(variableKey(d.name, opts.caseSensitive)));
  }
}

}  // namespace standin
