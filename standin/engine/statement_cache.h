// SQLite statements a session has prepared, kept by their text (the
// databases' schemas in it already resolved) so that a statement run again
// is not compiled again. Each keeps what SQLite's authorizer said it reads
// and writes, from which its locks are taken before it runs; that is only
// as current as the schema it was compiled against, so a statement is kept
// with the server's schema epoch of its compiling and is given out again
// only while the epoch is the same. Statements that change a schema are
// never kept.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include "engine/locks.h"

namespace standin {

struct PreparedStatement {
  sqlite3_stmt *st = nullptr;
  std::map<LockKey, LockMode> wanted;  // what it reads and writes, by the authorizer
  uint64_t epoch = 0;                  // the schema epoch it was compiled in
};

class StatementCache {
 public:
  StatementCache() = default;
  StatementCache(const StatementCache &) = delete;
  StatementCache &operator=(const StatementCache &) = delete;
  ~StatementCache() { clear(); }
  // Takes the statement kept for `sql` out of the cache when it was
  // compiled in `epoch` (a stale one is finalized); st is null when there
  // is none. The caller owns it until it gives it back.
  PreparedStatement take(const std::string &sql, uint64_t epoch);
  // Keeps a statement that ran to its end (reset, its bindings cleared),
  // or finalizes it when the cache is full of others.
  void giveBack(const std::string &sql, PreparedStatement statement);
  // Finalizes every statement kept (before a database is detached, say).
  void clear();
  size_t size() const { return kept_.size(); }

 private:
  static constexpr size_t kMaxStatements = 64;
  std::unordered_map<std::string, PreparedStatement> kept_;
};

}  // namespace standin
