#include "cli/signals.h"

#include <atomic>
#include <csignal>

namespace cli {

namespace {
std::atomic<bool> g_stop{false};

extern "C" void onStopSignal(int) {
  g_stop = true;
}
}  // namespace

void catchStopRequests() {
  std::signal(SIGINT, onStopSignal);
  std::signal(SIGTERM, onStopSignal);
#ifdef SIGBREAK
  std::signal(SIGBREAK, onStopSignal);
#endif
}

bool stopRequested() {
  return g_stop;
}

}  // namespace cli
