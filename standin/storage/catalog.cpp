/*
 * Keeps the server's list of databases and the SQLite connections that hold their files open. open
 * prepares the data folder or a fresh scratch folder, opens master and loads or seeds its
 * sysdatabases table. create and drop change that table and the in-memory name map together under
 * one mutex, bumping generation each time, and ensureStorage opens a database's keeper connection
 * only when it is first needed. openConnection sets up every connection alike, including
 * tsql_identity, which reaches identity counters that live only in this object's memory. Names
 * always go through key, so lookups ignore trailing blanks and, on a case-insensitive server,
 * case.
 */
#include "storage/catalog.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "builtins/builtins.h"
#include "sql/parser.h"
#include "sql/value.h"

namespace standin {

// A null handle means sqlite3_open_v2 could not even allocate one, so there is no connection to
// ask for a message.
std::string sqliteError(sqlite3 *db) {
  return db ? sqlite3_errmsg(db) : "out of memory";
}

Catalog::Catalog(std::string dataDir, bool caseSensitive)
    : dataDir_(std::move(dataDir)), caseSensitive_(caseSensitive) {}

// Closes every keeper, master included, before removeScratch deletes the files they held;
// sqlite3_close_v2 defers the close while a handle still has unfinalized statements.
Catalog::~Catalog() {
  for (auto &k : keepers_) sqlite3_close_v2(k.second);
  removeScratch();
}

// Deletes a database file together with the write-ahead log, shared-memory and rollback journal
// files SQLite may keep beside it; a file that is not there is ignored.
void Catalog::removeStorageFiles(const std::string &file) {
  for (const char *suffix : {"", "-wal", "-shm", "-journal"}) std::remove((file + suffix).c_str());
}

void Catalog::removeScratch() {
  // Only a scratch folder is removed: with a data folder, or before makeScratch has succeeded,
  // this does nothing.
  if (!dataDir_.empty() || folder_.empty()) return;
  if (DIR *d = opendir(folder_.c_str())) {
    // Each entry whose name does not start with a dot is deleted, which also skips . and ..; rmdir
    // then succeeds only if the folder is left empty.
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') std::remove((folder_ + "/" + e->d_name).c_str());
    closedir(d);
  }
  rmdir(folder_.c_str());
}

// The scratch folder: standin-scratch-PID-XXXXXX under TMPDIR. Folders
// left by stand-ins that were killed (their process is gone) go first.
bool Catalog::makeScratch(std::string &error) {
  // An unset or empty TMPDIR falls back to /tmp.
  const char *tmp = std::getenv("TMPDIR");
  std::string base = tmp && *tmp ? tmp : "/tmp";
  const std::string prefix = "standin-scratch-";
  if (DIR *d = opendir(base.c_str())) {
    while (dirent *e = readdir(d)) {
      std::string name = e->d_name;
      if (name.rfind(prefix, 0) != 0) continue;
      // strtol stops at the dash after the PID, so standin-scratch-4242-Ab12Cd gives 4242; a name
      // with no digits there gives 0 and is skipped.
      long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
      // A folder is swept only when kill with signal 0 fails with ESRCH, meaning no such process;
      // this process, a live one, or one that kill may not probe (EPERM) keeps its folder.
      if (pid <= 0 || pid == getpid() || kill((pid_t)pid, 0) == 0 || errno != ESRCH) continue;
      std::string stale = base + "/" + name;
      if (DIR *sd = opendir(stale.c_str())) {
        while (dirent *f = readdir(sd))
          if (f->d_name[0] != '.') std::remove((stale + "/" + f->d_name).c_str());
        closedir(sd);
      }
      rmdir(stale.c_str());
    }
    closedir(d);
  }
  // mkdtemp needs a writable, NUL-terminated buffer and replaces the six X with random characters,
  // creating the folder with owner-only permissions.
  std::string pattern = base + "/" + prefix + std::to_string(getpid()) + "-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) {
    error = "cannot create a scratch folder in " + base + ": " + std::strerror(errno);
    return false;
  }
  folder_ = buf.data();
  return true;
}

// Names compare as SQL Server compares them: without trailing blanks, and
// without regard to case unless the server is case-sensitive.
std::string Catalog::key(const std::string &name) const {
  // Trailing blanks go first: 'Sales  ' gives 'Sales', then 'sales' unless case-sensitive; an
  // all-blank name becomes empty because npos + 1 wraps to 0.
  std::string k = name.substr(0, name.find_last_not_of(' ') + 1);
  if (caseSensitive_) return k;
  // Folding goes byte by byte through tolower, on the byte cast to unsigned char as tolower
  // requires.
  for (auto &c : k) c = (char)std::tolower((unsigned char)c);
  return k;
}

std::string Catalog::fileFor(int dbid) {
  // In scratch mode each call takes a new serial, so db5-3.sqlite and a later db5-7.sqlite never
  // clash when a dbid is reused; callers must keep the name they get, since another call for the
  // same dbid names another file. Under a data folder the name is fixed, such as db5.sqlite.
  if (dataDir_.empty()) return folder_ + "/db" + std::to_string(dbid) + "-" + std::to_string(++serial_) + ".sqlite";
  return dataDir_ + "/db" + std::to_string(dbid) + ".sqlite";
}

std::string Catalog::uriFor(int dbid) {
  return "file:" + fileFor(dbid);
}

// Opens a connection with what every connection here has: a busy timeout,
// "x" as a name and never a string (as in SQL Server with QUOTED_IDENTIFIER
// ON), the T-SQL functions and the identity counters; a database file also
// its write-ahead log. Null when SQLite cannot open `uri`.
sqlite3 *Catalog::openConnection(const std::string &uri, bool databaseFile, bool oneThread) const {
  sqlite3 *db = nullptr;
  // NOMUTEX is asked for only by openSessionConnection; keeper connections keep SQLite's own
  // locking.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | (oneThread ? SQLITE_OPEN_NOMUTEX : 0);
  if (sqlite3_open_v2(uri.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);
    return nullptr;
  }
  // Waits up to 30 seconds for another connection's lock before a statement fails with
  // SQLITE_BUSY.
  sqlite3_busy_timeout(db, 30000);
  std::string pragmas = std::string("PRAGMA journal_mode = WAL; PRAGMA synchronous = ") + synchronousMode();
  if (databaseFile && sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);
    return nullptr;
  }
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  // Every connection gets the T-SQL functions with this server's case rule and tsql_identity bound
  // to this Catalog, which must therefore outlive the connection.
  registerFunctions(db, caseSensitive_);
  registerIdentity(db);
  return db;
}

void Catalog::addLocked(const DatabaseInfo &info) {
  // Callers hold mutex_; the generation bump lets anyone holding an earlier generation() value see
  // that the set of databases changed.
  byName_[key(info.name)] = info;
  generation_++;
}

// Runs one or more statements; on failure SQLite's message is copied into error and freed, with a
// fallback text when SQLite gives none.
static bool exec(sqlite3 *db, const std::string &sql, std::string &error) {
  char *msg = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
    error = msg ? msg : "error";
    sqlite3_free(msg);
    return false;
  }
  return true;
}

bool Catalog::open(std::string &error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!dataDir_.empty()) {
    struct stat st;
    // A missing folder is created with owner-only permissions; the second stat checks that
    // whatever now exists is a directory.
    if (stat(dataDir_.c_str(), &st) != 0 && mkdir(dataDir_.c_str(), 0700) != 0) {
      error = "cannot create the data folder " + dataDir_;
      return false;
    }
    if (stat(dataDir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      error = dataDir_ + " is not a folder";
      return false;
    }
  } else if (!makeScratch(error)) {
    return false;
  }
  // Master is opened here rather than through ensureStorage because the catalogue itself lives in
  // it; keepers_[1] holds it open for the Catalog's lifetime.
  std::string masterFile = fileFor(1);
  sqlite3 *master = openConnection("file:" + masterFile, true);
  if (!master) {
    error = "cannot open the master database in " + dataDir_;
    return false;
  }
  keepers_[1] = master;
  // Both statements are idempotent, so reopening an existing data folder leaves its catalogue
  // intact.
  if (!exec(
          master,
          "CREATE TABLE IF NOT EXISTS sysdatabases (name nvarchar(128) COLLATE TSQL NOT NULL, dbid smallint NOT NULL, "
          "crdate datetime NOT NULL, cmptlevel tinyint NOT NULL DEFAULT 150);"
          "CREATE VIEW IF NOT EXISTS \"sys.databases\" AS SELECT name, dbid AS database_id, crdate AS create_date, "
          "cmptlevel AS compatibility_level FROM sysdatabases;",
          error))
    return false;
  sqlite3_stmt *st = nullptr;
  // If preparing fails st stays null, the loop reads nothing, and existing stays empty so the
  // seeding below runs.
  sqlite3_prepare_v2(master, "SELECT name, dbid FROM sysdatabases ORDER BY dbid", -1, &st, nullptr);
  std::vector<DatabaseInfo> existing;
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    DatabaseInfo d;
    d.name = (const char *)sqlite3_column_text(st, 0);
    d.dbid = sqlite3_column_int(st, 1);
    // Master keeps the file already opened; calling uriFor for dbid 1 would, in scratch mode, name
    // a different file.
    d.uri = d.dbid == 1 ? "file:" + masterFile : uriFor(d.dbid);
    existing.push_back(d);
  }
  sqlite3_finalize(st);
  // A new catalogue gets master, tempdb, model and msdb as dbids 1 to 4 with a local-time creation
  // date; user databases start at 5.
  if (existing.empty()) {
    const char *system[] = {"master", "tempdb", "model", "msdb"};
    for (int i = 0; i < 4; i++) {
      std::string sql = "INSERT INTO sysdatabases (name, dbid, crdate) VALUES ('" + std::string(system[i]) + "', " +
                        std::to_string(i + 1) + ", strftime('%Y-%m-%d %H:%M:%f','now','localtime'))";
      if (!exec(master, sql, error)) return false;
      existing.push_back({system[i], i + 1, i == 0 ? "file:" + masterFile : uriFor(i + 1)});
    }
  }
  for (auto &d : existing) addLocked(d);
  return true;
}

bool Catalog::ensureStorage(int dbid) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A keeper already open means the storage is live, so repeat calls cost only the lookup.
  if (keepers_.count(dbid)) return true;
  std::string uri;
  // A linear scan, because byName_ is keyed by name rather than dbid.
  for (auto &p : byName_)
    if (p.second.dbid == dbid) uri = p.second.uri;
  if (uri.empty()) return false;
  // A failed open records no keeper, so a later call tries again.
  sqlite3 *k = openConnection(uri, true);
  if (!k) return false;
  keepers_[dbid] = k;
  return true;
}

std::optional<DatabaseInfo> Catalog::find(const std::string &name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The name goes through key, so "MASTER " finds master on a case-insensitive server; a copy is
  // returned, which stays valid after a drop.
  auto it = byName_.find(key(name));
  if (it == byName_.end()) return std::nullopt;
  return it->second;
}

std::optional<DatabaseInfo> Catalog::findById(int dbid) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto &p : byName_)
    if (p.second.dbid == dbid) return p.second;
  return std::nullopt;
}

unsigned Catalog::generation() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return generation_;
}

DatabaseInfo Catalog::create(const std::string &name) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The duplicate check comes before the name check and goes through key, so 'Sales' and 'SALES '
  // clash on a case-insensitive server.
  if (byName_.count(key(name)))
    raise(1801, 16, "Database '" + name + "' already exists. Choose a different database name.");
  // The limit counts characters, not bytes.
  if (name.empty() || utf8Length(name) > 128) raise(102, 15, "Incorrect syntax near '" + name + "'.");
  int dbid = 5;
  // The new dbid is one past the highest in use and at least 5: with dbids 1-4, 5 and 7 it is 8; a
  // gap below the highest is not refilled.
  for (auto &p : byName_) dbid = std::max(dbid, p.second.dbid + 1);
  // The dbid must fit the smallint column of sysdatabases.
  if (dbid > 32767) raise(1807, 16, "Could not obtain exclusive lock on database 'model'. Retry the operation later.");
  std::string file = fileFor(dbid);
  DatabaseInfo d{name, dbid, "file:" + file};
  // Clears files a dropped database with the same dbid may have left under the data folder, so the
  // new one starts empty; its keeper is opened later by ensureStorage.
  removeStorageFiles(file);
  sqlite3_stmt *st = nullptr;
  sqlite3_prepare_v2(
      keepers_[1],
      "INSERT INTO sysdatabases (name, dbid, crdate) VALUES (?, ?, strftime('%Y-%m-%d %H:%M:%f','now','localtime'))",
      -1, &st, nullptr);
  sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(st, 2, dbid);
  int rc = sqlite3_step(st);
  sqlite3_finalize(st);
  // Any failed insert is reported as a lock timeout and leaves the name map unchanged.
  if (rc != SQLITE_DONE) raise(1222, 16, "Lock request time out period exceeded.");
  addLocked(d);
  return d;
}

void Catalog::drop(const std::string &name, const std::function<bool(int)> &inUseByOthers) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = byName_.find(key(name));
  if (it == byName_.end())
    raise(3701, 11,
          "Cannot drop the database '" + name + "', because it does not exist or you do not have permission.");
  DatabaseInfo d = it->second;
  // dbids 1 to 4 are the system databases seeded by open.
  if (d.dbid <= 4) raise(3708, 16, "Cannot drop the database '" + d.name + "' because it is a system database.");
  // inUseByOthers runs while mutex_ is held, so it must not call back into this Catalog.
  if (inUseByOthers(d.dbid)) raise(3702, 16, "Cannot drop database \"" + d.name + "\" because it is currently in use.");
  sqlite3_stmt *st = nullptr;
  sqlite3_prepare_v2(keepers_[1], "DELETE FROM sysdatabases WHERE dbid = ?", -1, &st, nullptr);
  sqlite3_bind_int(st, 1, d.dbid);
  sqlite3_step(st);
  sqlite3_finalize(st);
  // The keeper is closed before its files are removed.
  if (keepers_.count(d.dbid)) sqlite3_close_v2(keepers_[d.dbid]);
  keepers_.erase(d.dbid);
  byName_.erase(it);
  generation_++;
  // The uri is "file:" plus the path, so substr(5) leaves the path.
  removeStorageFiles(d.uri.substr(5));
}

int64_t Catalog::nextIdentity(const std::string &token, int64_t seed, int64_t increment) {
  std::lock_guard<std::mutex> lock(mutex_);
  // operator[] creates an empty counter on first use, which makes identityKnown true from then on.
  auto &last = identities_[token];
  // An empty counter yields the seed, otherwise last + increment: seed 1, increment 1 gives 1, 2,
  // 3; seed 100, increment -10 gives 100, 90.
  last = last ? *last + increment : seed;
  return *last;
}

bool Catalog::identityKnown(const std::string &token) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return identities_.count(token) > 0;
}

void Catalog::setIdentity(const std::string &token, std::optional<int64_t> last) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty value restarts the counter at its seed while the token stays known.
  identities_[token] = last;
}

void Catalog::advanceIdentity(const std::string &token, int64_t value, int64_t increment) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto &last = identities_[token];
  // With the counter at 5 and increment 1, value 10 moves it to 10 and value 3 leaves it at 5;
  // with a negative increment only smaller values move it. An empty counter takes the value.
  if (!last || (increment > 0 ? value > *last : value < *last)) last = value;
}

// tsql_identity(token, seed, increment): an identity column's default.
static void fnIdentity(sqlite3_context *ctx, int, sqlite3_value **argv) {
  // The user data is the Catalog that registerIdentity handed to sqlite3_create_function.
  auto *catalog = static_cast<Catalog *>(sqlite3_user_data(ctx));
  const unsigned char *token = sqlite3_value_text(argv[0]);
  // A NULL token yields NULL and touches no counter.
  if (!token) {
    sqlite3_result_null(ctx);
    return;
  }
  sqlite3_result_int64(
      ctx, catalog->nextIdentity((const char *)token, sqlite3_value_int64(argv[1]), sqlite3_value_int64(argv[2])));
}

void Catalog::registerIdentity(sqlite3 *db) const {
  // SQLite's user data is a plain void pointer and nextIdentity changes the Catalog, hence the
  // const_cast.
  sqlite3_create_function(db, "tsql_identity", 3, SQLITE_UTF8, const_cast<Catalog *>(this), fnIdentity, nullptr,
                          nullptr);
}

// A session's connection is used by its own thread only: SQLite need not
// lock it on every call.
sqlite3 *Catalog::openSessionConnection() const {
  // The main database is a private in-memory one with no write-ahead log.
  return openConnection(":memory:", false, true);
}

}  // namespace standin
