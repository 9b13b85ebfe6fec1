/*
 * Defines send, recv, fsync and fdatasync in this program so callers reach them first, each
 * forwarding to the next definition found with dlsym(RTLD_NEXT). A request is counted only on a
 * send with no earlier send since the last recv, so a burst of sends counts once. Each sync is
 * counted and the calling thread's CPU time across it summed; the bench functions read these
 * atomics.
 */
#include "roundtrips.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>

#include <atomic>

namespace {
std::atomic<long> requests{0};
// True from a send until the next recv.
std::atomic<bool> lastWasSend{false};
std::atomic<long> syncs{0};
std::atomic<long long> syncCpuNs{0};

long long threadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

// Calls a sync, counted, with the CPU time it takes.
int countedSync(int (*real)(int), int fd) {
  syncs++;
  const long long before = threadCpuNs();
  const int result = real(fd);
  // Thread CPU only, in nanoseconds.
  syncCpuNs += threadCpuNs() - before;
  return result;
}
}  // namespace

namespace bench {
long requestsSent() {
  return requests.load();
}
long syncsMade() {
  return syncs.load();
}
double syncCpuMs() {
  return (double)syncCpuNs.load() / 1e6;
}
}  // namespace bench

extern "C" ssize_t send(int fd, const void *buf, size_t len, int flags) {
  using Send = ssize_t (*)(int, const void *, size_t, int);
  // The static is looked up once, on the first call.
  static Send real = reinterpret_cast<Send>(dlsym(RTLD_NEXT, "send"));
  // exchange reads and sets the flag in one step, so only the first send of a run increments
  // requests.
  if (!lastWasSend.exchange(true)) requests++;
  return real(fd, buf, len, flags);
}

extern "C" ssize_t recv(int fd, void *buf, size_t len, int flags) {
  using Recv = ssize_t (*)(int, void *, size_t, int);
  static Recv real = reinterpret_cast<Recv>(dlsym(RTLD_NEXT, "recv"));
  lastWasSend = false;
  return real(fd, buf, len, flags);
}

extern "C" int fsync(int fd) {
  using Sync = int (*)(int);
  static Sync real = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, "fsync"));
  return countedSync(real, fd);
}

extern "C" int fdatasync(int fd) {
  using Sync = int (*)(int);
  static Sync real = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, "fdatasync"));
  return countedSync(real, fd);
}
