// The server's lock manager: shared, update and exclusive locks that
// sessions take on tables before SQLite reads or writes them, so that two
// sessions see each other as they would on SQL Server: a reader waits for
// a writer's uncommitted rows, update locks serialise read-then-write
// transactions, a wait can time out, and a cycle of waits ends with one
// victim.
//
// Locks are per table, not per row or page: a writer of a table blocks
// every reader of that table, also of rows it has not touched. SQLite
// allows one writer per database file, so each database also has a write
// lock (the table name "") that every writing transaction holds until it
// ends; it is a lock like the others, seen by time-outs and by deadlock
// detection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>

namespace standin {

enum class LockMode { Shared = 1, Update = 2, Exclusive = 3 };

struct LockKey {
  int dbid = 0;
  std::string table;  // lower case; "" is the database's write lock
  bool operator<(const LockKey &o) const { return dbid != o.dbid ? dbid < o.dbid : table < o.table; }
  bool operator==(const LockKey &o) const { return dbid == o.dbid && table == o.table; }
};

bool lockModesCompatible(LockMode held, LockMode wanted);

class LockManager {
 public:
  enum class Outcome { Granted, TimedOut, Victim, Stopped };

  // How a wait may end besides the grant: `stop` is asked between short
  // sleeps (an attention, a client gone); `timeout` < 0 waits without end.
  struct Wait {
    std::chrono::milliseconds timeout{-1};
    std::function<bool()> stop;
    int priority = 0;  // deadlock priority: the lowest in a cycle is its victim
  };

  // Gives `spid` the lock on `key` in `mode` (or keeps a stronger one it
  // holds), waiting while another session holds or waits for an
  // incompatible one. A wait that closes a cycle of waits makes one session
  // of the cycle its victim: the one with the lowest priority, this one
  // among equals. A victim other than this one learns it in its own wait.
  Outcome acquire(int spid, const LockKey &key, LockMode mode, const Wait &wait);
  // Gives `spid` the lock when it can have it at once; never waits.
  bool tryAcquire(int spid, const LockKey &key, LockMode mode);
  // Gives up the session's lock on `key`, whatever its mode.
  void release(int spid, const LockKey &key);
  // Gives up every lock the session holds.
  void releaseAll(int spid);
  // The mode the session holds on `key`, or 0.
  int heldMode(int spid, const LockKey &key) const;

 private:
  struct Request {
    int spid;
    LockMode mode;
    int priority;
    bool victim = false;
  };
  struct Resource {
    std::map<int, LockMode> granted;  // spid -> mode
    std::list<Request *> waiting;     // in order of arrival
  };

  bool grantable(const Resource &r, const Request &q) const;
  std::vector<int> blockers(const LockKey &key, const Request &q) const;
  bool chooseVictimIfCycle(int spid);
  bool reaches(int from, int target, std::map<int, bool> &seen, std::vector<int> &path) const;
  void forget(const LockKey &key, Request *q);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<LockKey, Resource> resources_;
  std::map<int, std::pair<LockKey, Request *>> waits_;  // spid -> what it waits for
};

}  // namespace standin
