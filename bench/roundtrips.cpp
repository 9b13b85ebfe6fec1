#include "roundtrips.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>

namespace {
std::atomic<long> requests{0};
std::atomic<bool> lastWasSend{false};
std::atomic<long> syncs{0};
}  // namespace

namespace bench {
long requestsSent() {
  return requests.load();
}
long syncsMade() {
  return syncs.load();
}
}  // namespace bench

extern "C" ssize_t send(int fd, const void *buf, size_t len, int flags) {
  using Send = ssize_t (*)(int, const void *, size_t, int);
  static Send real = reinterpret_cast<Send>(dlsym(RTLD_NEXT, "send"));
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
  syncs++;
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  using Sync = int (*)(int);
  static Sync real = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, "fdatasync"));
  syncs++;
  return real(fd);
}
