#include "engine/locks.h"

#include <algorithm>
#include <vector>

namespace standin {

// Shared goes with shared and update; update with shared only; exclusive
// with nothing.
bool lockModesCompatible(LockMode held, LockMode wanted) {
  if (held == LockMode::Exclusive || wanted == LockMode::Exclusive) return false;
  return held == LockMode::Shared || wanted == LockMode::Shared;
}

// A request is granted when no other session holds an incompatible mode
// and, unless the session already holds the lock (a conversion), no
// incompatible request is waiting ahead of it: a stream of readers does
// not starve a waiting writer.
bool LockManager::grantable(const Resource &r, const Request &q) const {
  for (auto &g : r.granted)
    if (g.first != q.spid && !lockModesCompatible(g.second, q.mode)) return false;
  if (r.granted.count(q.spid)) return true;
  for (const Request *w : r.waiting) {
    if (w == &q) break;
    if (w->spid != q.spid && !lockModesCompatible(w->mode, q.mode)) return false;
  }
  return true;
}

// The sessions that request `q` waits for.
std::vector<int> LockManager::blockers(const LockKey &key, const Request &q) const {
  std::vector<int> out;
  auto it = resources_.find(key);
  if (it == resources_.end()) return out;
  const Resource &r = it->second;
  for (auto &g : r.granted)
    if (g.first != q.spid && !lockModesCompatible(g.second, q.mode)) out.push_back(g.first);
  if (r.granted.count(q.spid)) return out;
  for (const Request *w : r.waiting) {
    if (w == &q) break;
    if (w->spid != q.spid && !lockModesCompatible(w->mode, q.mode)) out.push_back(w->spid);
  }
  return out;
}

// Depth-first along "waits for": whether `from` leads to `target`; `path`
// ends with the sessions on the way.
bool LockManager::reaches(int from, int target, std::map<int, bool> &seen, std::vector<int> &path) const {
  if (from == target) return true;
  if (seen[from]) return false;
  seen[from] = true;
  auto w = waits_.find(from);
  if (w == waits_.end()) return false;
  path.push_back(from);
  for (int next : blockers(w->second.first, *w->second.second))
    if (reaches(next, target, seen, path)) return true;
  path.pop_back();
  return false;
}

void LockManager::forget(const LockKey &key, Request *q) {
  auto it = resources_.find(key);
  if (it != resources_.end()) {
    it->second.waiting.remove(q);
    if (it->second.granted.empty() && it->second.waiting.empty()) resources_.erase(it);
  }
  waits_.erase(q->spid);
}

// When the wait of `spid` closes a cycle, picks the cycle's victim (lowest
// priority; `spid` among equals), takes its request out of the queue and
// wakes it. True when a victim was chosen.
bool LockManager::chooseVictimIfCycle(int spid) {
  auto mine = waits_.find(spid);
  if (mine == waits_.end()) return false;
  std::map<int, bool> seen;
  std::vector<int> path;
  bool cycle = false;
  for (int next : blockers(mine->second.first, *mine->second.second)) {
    path.clear();
    if (reaches(next, spid, seen, path)) {
      cycle = true;
      break;
    }
  }
  if (!cycle) return false;
  int victim = spid;
  int lowest = mine->second.second->priority;
  for (int s : path) {
    int p = waits_.at(s).second->priority;
    if (p < lowest) victim = s, lowest = p;
  }
  auto chosen = waits_.at(victim);
  chosen.second->victim = true;
  forget(chosen.first, chosen.second);
  changed_.notify_all();
  return true;
}

LockManager::Outcome LockManager::acquire(int spid, const LockKey &key, LockMode mode, const Wait &wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  Resource &r = resources_[key];
  auto held = r.granted.find(spid);
  if (held != r.granted.end() && held->second >= mode) return Outcome::Granted;
  Request q{spid, mode, wait.priority};
  if (grantable(r, q)) {
    r.granted[spid] = mode;
    return Outcome::Granted;
  }
  r.waiting.push_back(&q);
  waits_[spid] = {key, &q};
  auto start = std::chrono::steady_clock::now();
  while (true) {
    if (q.victim) return Outcome::Victim;  // the chooser took the request out
    if (grantable(r, q)) {
      forget(key, &q);
      resources_[key].granted[spid] = mode;
      changed_.notify_all();
      return Outcome::Granted;
    }
    if (chooseVictimIfCycle(spid)) continue;
    if (wait.timeout.count() >= 0 && std::chrono::steady_clock::now() - start >= wait.timeout) {
      forget(key, &q);
      changed_.notify_all();
      return Outcome::TimedOut;
    }
    changed_.wait_for(lock, std::chrono::milliseconds(10));
    if (q.victim) return Outcome::Victim;
    if (wait.stop) {
      lock.unlock();
      bool stop = wait.stop();
      lock.lock();
      if (stop && !q.victim) {
        forget(key, &q);
        changed_.notify_all();
        return Outcome::Stopped;
      }
    }
  }
}

bool LockManager::tryAcquire(int spid, const LockKey &key, LockMode mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = resources_.find(key);
  if (it == resources_.end()) {
    resources_[key].granted[spid] = mode;
    return true;
  }
  Resource &r = it->second;
  auto held = r.granted.find(spid);
  if (held != r.granted.end() && held->second >= mode) return true;
  Request q{spid, mode, 0};
  if (!grantable(r, q)) return false;
  r.granted[spid] = mode;
  return true;
}

void LockManager::release(int spid, const LockKey &key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = resources_.find(key);
  if (it == resources_.end() || !it->second.granted.erase(spid)) return;
  if (it->second.granted.empty() && it->second.waiting.empty()) resources_.erase(it);
  changed_.notify_all();
}

void LockManager::releaseAll(int spid) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = resources_.begin(); it != resources_.end();) {
    it->second.granted.erase(spid);
    if (it->second.granted.empty() && it->second.waiting.empty())
      it = resources_.erase(it);
    else
      ++it;
  }
  changed_.notify_all();
}

int LockManager::heldMode(int spid, const LockKey &key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = resources_.find(key);
  if (it == resources_.end()) return 0;
  auto g = it->second.granted.find(spid);
  return g == it->second.granted.end() ? 0 : (int)g->second;
}

}  // namespace standin
