/*
 * Lends prepared statements out by SQL text and takes them back: take removes the entry, so one
 * caller holds it, and finalizes one compiled in another epoch; giveBack resets it and keeps it,
 * unless that text is already kept or 64 are.
 */
#include "engine/statement_cache.h"

namespace standin {

PreparedStatement StatementCache::take(const std::string &sql, uint64_t epoch) {
  auto it = kept_.find(sql);
  if (it == kept_.end()) return {};
  // Moved out before the epoch check so a stale statement, already erased from the map, is
  // finalized exactly once.
  PreparedStatement p = std::move(it->second);
  kept_.erase(it);
  if (p.epoch == epoch) return p;
  sqlite3_finalize(p.st);
  return {};
}

void StatementCache::giveBack(const std::string &sql, PreparedStatement statement) {
  sqlite3_reset(statement.st);
  sqlite3_clear_bindings(statement.st);
  auto it = kept_.find(sql);
  if (it != kept_.end() || kept_.size() >= kMaxStatements) {
    sqlite3_finalize(statement.st);
    return;
  }
  kept_.emplace(sql, std::move(statement));
}

void StatementCache::clear() {
  for (auto &k : kept_) sqlite3_finalize(k.second.st);
  kept_.clear();
}

}  // namespace standin
