// Results and errors of the functions given to SQLite.
#include "builtins/internal.h"

namespace standin::builtins {

// The error reaches the caller as encodeError's text inside SQLite's error message, so its number,
// severity and abort flag travel with it.
void fail(sqlite3_context *ctx, int number, const std::string &msg, bool abort, int severity) {
  SqlError e;
  e.number = number;
  e.severity = severity;
  e.message = msg;
  e.abortsBatch = abort;
  std::string m = encodeError(e);
  sqlite3_result_error(ctx, m.c_str(), (int)m.size());
}

void result(sqlite3_context *ctx, const Value &v) {
  switch (v.kind) {
    case Value::Null:
      sqlite3_result_null(ctx);
      break;
    case Value::Int:
      sqlite3_result_int64(ctx, v.i);
      break;
    case Value::Real:
      sqlite3_result_double(ctx, v.r);
      break;
    case Value::Text:
      // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because v.s and e stay owned
      // here.
      sqlite3_result_text(ctx, v.s.data(), (int)v.s.size(), SQLITE_TRANSIENT);
      break;
    case Value::Decimal: {
      std::string e = encodeDecimal(v);
      sqlite3_result_text(ctx, e.data(), (int)e.size(), SQLITE_TRANSIENT);
      break;
    }
  }
}

// The user data is the bool pointer given to each function at registration.
bool isCs(sqlite3_context *ctx) {
  return *(bool *)sqlite3_user_data(ctx);
}

}  // namespace standin::builtins
