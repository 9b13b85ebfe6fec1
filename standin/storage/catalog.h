// The server's databases. Each is one SQLite database file in write-ahead
// log mode, so that readers never wait for SQLite's own write lock (the
// lock manager decides who waits for whom): under the data folder, or,
// without one, in a scratch folder of this process that goes when it ends.
// The catalogue lives in master's table sysdatabases.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace standin {

struct DatabaseInfo {
  std::string name;
  int dbid = 0;
  std::string uri;  // what ATTACH opens
};

class Catalog {
 public:
  Catalog(std::string dataDir, bool caseSensitive);
  ~Catalog();
  Catalog(const Catalog &) = delete;
  Catalog &operator=(const Catalog &) = delete;

  // Creates master, tempdb, model and msdb, or loads the catalogue from the
  // data folder. Returns false with a message when the folder is unusable.
  bool open(std::string &error);

  std::optional<DatabaseInfo> find(const std::string &name) const;
  std::optional<DatabaseInfo> findById(int dbid) const;
  // Throws SqlException 1801 when the name is taken.
  DatabaseInfo create(const std::string &name);
  // Throws SqlException 3701 when there is no such database, 3702 when in use.
  void drop(const std::string &name, const std::function<bool(int)> &inUseByOthers);
  // Opens the connection that keeps a database's storage alive; databases get
  // one when first used, so that thousands of empty ones cost nothing.
  bool ensureStorage(int dbid);
  // Changes whenever a database is created or dropped.
  unsigned generation() const;

  bool caseSensitive() const { return caseSensitive_; }
  // PRAGMA synchronous for the databases: scratch databases need no
  // durability, those under the data folder survive a crash of the process.
  const char *synchronousMode() const { return dataDir_.empty() ? "OFF" : "NORMAL"; }
  // Deletes the scratch folder's files; for a process that ends without
  // tearing down (they may still be open).
  void removeScratch();

  // Identity counters, one per identity column under the token its table's
  // definition carries. Like SQL Server's, they are not transactional: a
  // value handed out stays used when its transaction rolls back.
  // The next value: the seed for a counter that has handed out none.
  int64_t nextIdentity(const std::string &token, int64_t seed, int64_t increment);
  bool identityKnown(const std::string &token) const;
  // Sets the last value handed out (none: the next is the seed again).
  void setIdentity(const std::string &token, std::optional<int64_t> last);
  // After explicit values: the counter moves on to `value` when it lies
  // beyond the last value in the increment's direction.
  void advanceIdentity(const std::string &token, int64_t value, int64_t increment);

  // A new connection for a session: an empty main database, the functions
  // registered, master attached.
  sqlite3 *openSessionConnection() const;

 private:
  std::string key(const std::string &name) const;
  std::string uriFor(int dbid);
  std::string fileFor(int dbid);
  bool makeScratch(std::string &error);
  static void removeStorageFiles(const std::string &file);
  sqlite3 *openConnection(const std::string &uri, bool databaseFile, bool oneThread = false) const;
  void addLocked(const DatabaseInfo &info);
  void registerIdentity(sqlite3 *db) const;

  std::string dataDir_;
  bool caseSensitive_;
  mutable std::mutex mutex_;
  std::map<std::string, DatabaseInfo> byName_;
  std::map<int, sqlite3 *> keepers_;  // keep in-memory databases alive while in use
  unsigned generation_ = 0;
  std::string folder_;                                        // the data folder or the scratch folder
  unsigned serial_ = 0;                                       // scratch file names are never used twice
  std::map<std::string, std::optional<int64_t>> identities_;  // token -> last value handed out
};

std::string sqliteError(sqlite3 *db);

}  // namespace standin
