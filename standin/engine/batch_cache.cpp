#include "engine/batch_cache.h"

namespace standin {

// A kind byte, then for parameters each one's name and every field of its
// type, then the text: no two batches or parameter lists share a key.
std::string BatchCache::key(const std::string &text, const std::vector<ParamDecl> &decls) {
  std::string k(1, decls.empty() ? 'B' : 'P');
  for (const ParamDecl &d : decls) {
    k += d.name;
    k += '\0';
    for (int field : {(int)d.type.base, d.type.length, d.type.precision, d.type.scale, (int)d.output}) {
      k += std::to_string(field);
      k += ',';
    }
    k += '\0';
  }
  if (!decls.empty()) k += '\0';
  return k + text;
}

std::shared_ptr<const Batch> BatchCache::find(const std::string &key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  ages_.splice(ages_.begin(), ages_, it->second.age);
  return it->second.batch;
}

void BatchCache::keep(const std::string &key, std::shared_ptr<const Batch> batch) {
  if (!batch || !batch->reusable || key.size() > kMaxKeyBytes || entries_.count(key)) return;
  while (!entries_.empty() && (entries_.size() >= kMaxBatches || bytes_ + key.size() > kMaxTotalBytes)) forgetOldest();
  ages_.push_front(key);
  entries_[key] = Entry{std::move(batch), ages_.begin()};
  bytes_ += key.size();
}

void BatchCache::forgetOldest() {
  auto it = entries_.find(ages_.back());
  bytes_ -= it->first.size();
  entries_.erase(it);
  ages_.pop_back();
}

}  // namespace standin
