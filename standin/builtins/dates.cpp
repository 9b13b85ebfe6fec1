// Date functions: GETDATE.
#include <sys/time.h>

#include <cstdio>
#include <ctime>

#include "builtins/internal.h"

namespace standin::builtins {

// Reads the clock with microseconds, turns the seconds into local time, and writes YYYY-MM-DD
// hh:mm:ss.mmm, cutting the microseconds to milliseconds.
void fnGetDate(sqlite3_context *ctx, int, sqlite3_value **) {
  timeval tv;
  gettimeofday(&tv, nullptr);
  tm t;
  localtime_r(&tv.tv_sec, &t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec, (int)(tv.tv_usec / 1000));
  result(ctx, Value::text(buf));
}

}  // namespace standin::builtins
