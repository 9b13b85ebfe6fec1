#include "storage/sqlite_values.h"

#include <cstdio>

namespace standin {

static Value textValue(const unsigned char *t, int n) {
  const char *p = (const char *)t;
  Value d;
  if (n > 1 && p[0] == kDecimalMark && decodeDecimal(p, (size_t)n, d)) return d;
  return Value::text(std::string(p, (size_t)n));
}

Value fromSqlite(sqlite3_value *v) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
      return Value::integer(sqlite3_value_int64(v));
    case SQLITE_FLOAT:
      return Value::real(sqlite3_value_double(v));
    case SQLITE_NULL:
      return Value::null();
    default: {
      const unsigned char *t = sqlite3_value_text(v);
      return textValue(t, sqlite3_value_bytes(v));
    }
  }
}

Value columnValue(sqlite3_stmt *st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER:
      return Value::integer(sqlite3_column_int64(st, i));
    case SQLITE_FLOAT:
      return Value::real(sqlite3_column_double(st, i));
    case SQLITE_NULL:
      return Value::null();
    default: {
      const unsigned char *t = sqlite3_column_text(st, i);
      return textValue(t, sqlite3_column_bytes(st, i));
    }
  }
}

namespace {

// `out` made a value of `kind` with every other field as a new value has it.
void reset(Value &out, Value::Kind kind) {
  out.kind = kind;
  out.i = 0;
  out.r = 0;
  out.d = 0;
  out.scale = 0;
  out.s.clear();
}

}  // namespace

// The column's value is read through the value itself, not the statement:
// no look at the connection's mutex at every call. SQLite allows this for
// a connection that one thread uses alone, as a session's is.
void readColumn(sqlite3_stmt *st, int i, Value &out) {
  sqlite3_value *v = sqlite3_column_value(st, i);
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
      reset(out, Value::Int);
      out.i = sqlite3_value_int64(v);
      return;
    case SQLITE_FLOAT:
      reset(out, Value::Real);
      out.r = sqlite3_value_double(v);
      return;
    case SQLITE_NULL:
      reset(out, Value::Null);
      return;
    default: {
      const char *p = (const char *)sqlite3_value_text(v);
      size_t n = (size_t)sqlite3_value_bytes(v);
      if (n > 1 && p[0] == kDecimalMark && decodeDecimal(p, n, out)) return;
      reset(out, Value::Text);
      out.s.assign(p, n);
    }
  }
}

void bindValue(sqlite3_stmt *st, int i, const Value &v) {
  switch (v.kind) {
    case Value::Null:
      sqlite3_bind_null(st, i);
      break;
    case Value::Int:
      sqlite3_bind_int64(st, i, v.i);
      break;
    case Value::Real:
      sqlite3_bind_double(st, i, v.r);
      break;
    case Value::Text:
      sqlite3_bind_text(st, i, v.s.data(), (int)v.s.size(), SQLITE_TRANSIENT);
      break;
    case Value::Decimal: {
      std::string e = encodeDecimal(v);
      sqlite3_bind_text(st, i, e.data(), (int)e.size(), SQLITE_TRANSIENT);
      break;
    }
  }
}

std::string encodeError(const SqlError &e) {
  return "\x1fTSQL|" + std::to_string(e.number) + "|" + std::to_string(e.severity) + "|" + (e.abortsBatch ? "1" : "0") +
         "|" + e.message;
}

bool decodeError(const std::string &m, SqlError &out) {
  size_t p = m.find("\x1fTSQL|");
  if (p == std::string::npos) return false;
  std::string rest = m.substr(p + 6);
  int number = 0, severity = 0, abort = 0;
  int consumed = 0;
  if (std::sscanf(rest.c_str(), "%d|%d|%d|%n", &number, &severity, &abort, &consumed) < 3 || consumed == 0)
    return false;
  out.number = number;
  out.severity = severity;
  out.abortsBatch = abort != 0;
  out.message = rest.substr(consumed);
  return true;
}

}  // namespace standin
