// The batches a session has read, kept by their exact text so that a batch
// sent again is not read and translated again, as SQL Server keeps the plans
// of batches it has compiled. A parsed batch depends on its text and on the
// parameters declared for it, nothing else: the database, the tables, the
// session's temporary tables and its SET options are looked up as each
// statement runs.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "sql/ast.h"
#include "sql/parser.h"

namespace standin {

class BatchCache {
 public:
  // The key of a batch's text with these parameters declared.
  static std::string key(const std::string &text, const std::vector<ParamDecl> &decls);
  // The batch kept under `key`, or null.
  std::shared_ptr<const Batch> find(const std::string &key);
  // Keeps a reusable batch, forgetting the least recently used ones beyond
  // the limits; a batch that is not reusable, or whose text is too long, is
  // not kept.
  void keep(const std::string &key, std::shared_ptr<const Batch> batch);
  size_t size() const { return entries_.size(); }

 private:
  static constexpr size_t kMaxBatches = 128;
  static constexpr size_t kMaxKeyBytes = 64 * 1024;  // one batch's text
  static constexpr size_t kMaxTotalBytes = 1 << 20;  // all texts together
  struct Entry {
    std::shared_ptr<const Batch> batch;
    std::list<std::string>::iterator age;
  };
  void forgetOldest();
  std::list<std::string> ages_;  // keys, most recently used first
  std::unordered_map<std::string, Entry> entries_;
  size_t bytes_ = 0;
};

}  // namespace standin
