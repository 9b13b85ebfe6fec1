#include "storage/functions.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <sys/time.h>
#include <vector>

namespace standin {

namespace {

std::u32string decode(const std::string &s) {
  std::u32string out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = (unsigned char)s[i];
    char32_t cp;
    int extra;
    if (c < 0x80) { cp = c; extra = 0; }
    else if ((c >> 5) == 6) { cp = c & 0x1F; extra = 1; }
    else if ((c >> 4) == 14) { cp = c & 0x0F; extra = 2; }
    else if ((c >> 3) == 30) { cp = c & 0x07; extra = 3; }
    else { out.push_back(0xFFFD); i++; continue; }
    i++;
    for (int k = 0; k < extra && i < s.size(); k++, i++) cp = (cp << 6) | ((unsigned char)s[i] & 0x3F);
    out.push_back(cp);
  }
  return out;
}

char32_t fold(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c >= 0x391 && c <= 0x3A9) return c + 32;   // Greek
  if (c >= 0x410 && c <= 0x42F) return c + 32;   // Cyrillic
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 32; // full-width Latin
  return c;
}

int collation(void *arg, int la, const void *a, int lb, const void *b) {
  bool cs = *(bool *)arg;
  return collateCompare(std::string((const char *)a, la), std::string((const char *)b, lb), cs);
}

void fail(sqlite3_context *ctx, int number, const std::string &msg, bool abort = false, int severity = 16) {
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
    case Value::Null: sqlite3_result_null(ctx); break;
    case Value::Int: sqlite3_result_int64(ctx, v.i); break;
    case Value::Real: sqlite3_result_double(ctx, v.r); break;
    case Value::Text: sqlite3_result_text(ctx, v.s.data(), (int)v.s.size(), SQLITE_TRANSIENT); break;
  }
}

bool isCs(sqlite3_context *ctx) { return *(bool *)sqlite3_user_data(ctx); }

// Converts a text operand to a number for arithmetic or comparison with a number.
bool toNumber(sqlite3_context *ctx, const Value &v, const Value &other, Value &out) {
  if (v.kind != Value::Text) { out = v; return true; }
  if (textToNumber(v.s, out)) return true;
  std::string target = other.kind == Value::Real ? "float" : "int";
  fail(ctx, 245, "Conversion failed when converting the varchar value '" + v.s + "' to data type " + target + ".", true);
  return false;
}

double asDouble(const Value &v) { return v.kind == Value::Int ? (double)v.i : v.r; }

void fnCmp(sqlite3_context *ctx, int, sqlite3_value **argv) {
  Value a = fromSqlite(argv[0]), b = fromSqlite(argv[1]);
  if (a.isNull() || b.isNull()) { sqlite3_result_null(ctx); return; }
  if (a.kind == Value::Text && b.kind == Value::Text) {
    int c = collateCompare(a.s, b.s, isCs(ctx));
    sqlite3_result_int(ctx, c < 0 ? -1 : c > 0 ? 1 : 0);
    return;
  }
  Value x, y;
  if (!toNumber(ctx, a, b, x) || !toNumber(ctx, b, a, y)) return;
  int c;
  if (x.kind == Value::Int && y.kind == Value::Int) c = x.i < y.i ? -1 : x.i > y.i ? 1 : 0;
  else {
    double dx = asDouble(x), dy = asDouble(y);
    c = dx < dy ? -1 : dx > dy ? 1 : 0;
  }
  sqlite3_result_int(ctx, c);
}

void fnLike(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
  Value a = fromSqlite(argv[0]), p = fromSqlite(argv[1]);
  if (a.isNull() || p.isNull()) { sqlite3_result_null(ctx); return; }
  int esc = -1;
  if (argc > 2) {
    Value e = fromSqlite(argv[2]);
    std::u32string u = decode(valueToText(e));
    if (u.size() == 1) esc = (int)u[0];
  }
  bool cs = isCs(ctx);
  std::string value = valueToText(a), pattern = valueToText(p);
  bool m = likeMatch(value, pattern, cs, esc);
  if (!m) {
    // Trailing blanks of the value do not stop a match, as with char columns.
    size_t e = value.find_last_not_of(' ');
    std::string trimmed = e == std::string::npos ? "" : value.substr(0, e + 1);
    if (trimmed.size() != value.size()) m = likeMatch(trimmed, pattern, cs, esc);
  }
  sqlite3_result_int(ctx, m ? 1 : 0);
}

void fnAdd(sqlite3_context *ctx, int, sqlite3_value **argv) {
  Value a = fromSqlite(argv[0]), b = fromSqlite(argv[1]);
  if (a.isNull() || b.isNull()) { sqlite3_result_null(ctx); return; }
  if (a.kind == Value::Text && b.kind == Value::Text) { result(ctx, Value::text(a.s + b.s)); return; }
  Value x, y;
  if (!toNumber(ctx, a, b, x) || !toNumber(ctx, b, a, y)) return;
  if (x.kind == Value::Int && y.kind == Value::Int) result(ctx, Value::integer(x.i + y.i));
  else result(ctx, Value::real(asDouble(x) + asDouble(y)));
}

void fnArith(sqlite3_context *ctx, int, sqlite3_value **argv) {
  const char *op = (const char *)sqlite3_value_text(argv[0]);
  Value a = fromSqlite(argv[1]), b = fromSqlite(argv[2]);
  if (a.isNull() || b.isNull()) { sqlite3_result_null(ctx); return; }
  Value x, y;
  if (!toNumber(ctx, a, b, x) || !toNumber(ctx, b, a, y)) return;
  char o = op ? op[0] : '-';
  if ((o == '/' || o == '%') && asDouble(y) == 0) { fail(ctx, 8134, "Divide by zero error encountered."); return; }
  if (x.kind == Value::Int && y.kind == Value::Int) {
    int64_t r = 0;
    switch (o) {
      case '-': r = x.i - y.i; break;
      case '*': r = x.i * y.i; break;
      case '/': r = (y.i == -1) ? -x.i : x.i / y.i; break;
      case '%': r = (y.i == -1) ? 0 : x.i % y.i; break;
    }
    result(ctx, Value::integer(r));
    return;
  }
  double dx = asDouble(x), dy = asDouble(y), r = 0;
  switch (o) {
    case '-': r = dx - dy; break;
    case '*': r = dx * dy; break;
    case '/': r = dx / dy; break;
    case '%': r = std::fmod(dx, dy); break;
  }
  result(ctx, Value::real(r));
}

void fnCast(sqlite3_context *ctx, int, sqlite3_value **argv) {
  Value v = fromSqlite(argv[0]);
  TypeSpec t;
  parseTypeSpec((const char *)sqlite3_value_text(argv[1]), t);
  try {
    result(ctx, convertTo(v, t));
  } catch (const SqlException &e) {
    std::string m = encodeError(e.error);
    sqlite3_result_error(ctx, m.c_str(), (int)m.size());
  }
}

struct Single {
  int count;
  sqlite3_value *value;
};

void singleStep(sqlite3_context *ctx, int, sqlite3_value **argv) {
  auto *s = (Single *)sqlite3_aggregate_context(ctx, sizeof(Single));
  if (!s) { sqlite3_result_error_nomem(ctx); return; }
  if (++s->count > 1) {
    fail(ctx, 512, "Subquery returned more than 1 value. This is not permitted when the subquery follows =, !=, <, <= , >, >= or when the subquery is used as an expression.");
    return;
  }
  s->value = sqlite3_value_dup(argv[0]);
}

void singleFinal(sqlite3_context *ctx) {
  auto *s = (Single *)sqlite3_aggregate_context(ctx, 0);
  if (!s || !s->value) { sqlite3_result_null(ctx); return; }
  if (s->count > 1) {
    fail(ctx, 512, "Subquery returned more than 1 value. This is not permitted when the subquery follows =, !=, <, <= , >, >= or when the subquery is used as an expression.");
  } else {
    sqlite3_result_value(ctx, s->value);
  }
  sqlite3_value_free(s->value);
  s->value = nullptr;
}

void fnPad(sqlite3_context *ctx, int, sqlite3_value **argv) {
  Value v = fromSqlite(argv[0]);
  if (v.isNull()) { sqlite3_result_null(ctx); return; }
  std::string s = valueToText(v);
  int n = sqlite3_value_int(argv[1]);
  size_t len = utf8Length(s);
  if ((int)len < n) s.append(n - len, ' ');
  result(ctx, Value::text(s));
}

void fnLen(sqlite3_context *ctx, int, sqlite3_value **argv) {
  Value v = fromSqlite(argv[0]);
  if (v.isNull()) { sqlite3_result_null(ctx); return; }
  std::string s = valueToText(v);
  size_t e = s.find_last_not_of(' ');
  s = e == std::string::npos ? "" : s.substr(0, e + 1);
  sqlite3_result_int64(ctx, (int64_t)utf8Length(s));
}

void fnDataLength(sqlite3_context *ctx, int, sqlite3_value **argv) {
  Value v = fromSqlite(argv[0]);
  switch (v.kind) {
    case Value::Null: sqlite3_result_null(ctx); break;
    case Value::Int: sqlite3_result_int(ctx, (v.i >= INT32_MIN && v.i <= INT32_MAX) ? 4 : 8); break;
    case Value::Real: sqlite3_result_int(ctx, 8); break;
    case Value::Text: sqlite3_result_int64(ctx, (int64_t)utf8Length(v.s)); break;
  }
}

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

void fnRight(sqlite3_context *ctx, int, sqlite3_value **argv) {
  Value v = fromSqlite(argv[0]);
  if (v.isNull() || sqlite3_value_type(argv[1]) == SQLITE_NULL) { sqlite3_result_null(ctx); return; }
  std::u32string u = decode(valueToText(v));
  int64_t n = sqlite3_value_int64(argv[1]);
  if (n < 0) { fail(ctx, 536, "Invalid length parameter passed to the right function."); return; }
  if ((size_t)n < u.size()) u = u.substr(u.size() - n);
  std::string out;
  for (char32_t c : u) {
    if (c < 0x80) out += (char)c;
    else if (c < 0x800) { out += (char)(0xC0 | (c >> 6)); out += (char)(0x80 | (c & 0x3F)); }
    else if (c < 0x10000) { out += (char)(0xE0 | (c >> 12)); out += (char)(0x80 | ((c >> 6) & 0x3F)); out += (char)(0x80 | (c & 0x3F)); }
    else { out += (char)(0xF0 | (c >> 18)); out += (char)(0x80 | ((c >> 12) & 0x3F)); out += (char)(0x80 | ((c >> 6) & 0x3F)); out += (char)(0x80 | (c & 0x3F)); }
  }
  result(ctx, Value::text(out));
}

void fnRound(sqlite3_context *ctx, int, sqlite3_value **argv, bool up) {
  Value v = fromSqlite(argv[0]), x;
  if (v.isNull()) { sqlite3_result_null(ctx); return; }
  if (!toNumber(ctx, v, Value::real(0), x)) return;
  if (x.kind == Value::Int) result(ctx, x);
  else result(ctx, Value::real(up ? std::ceil(x.r) : std::floor(x.r)));
}
void fnFloor(sqlite3_context *ctx, int n, sqlite3_value **argv) { fnRound(ctx, n, argv, false); }
void fnCeiling(sqlite3_context *ctx, int n, sqlite3_value **argv) { fnRound(ctx, n, argv, true); }

}  // namespace

size_t utf8Length(const std::string &s);

int collateCompare(const std::string &a, const std::string &b, bool caseSensitive) {
  size_t ea = a.find_last_not_of(' '), eb = b.find_last_not_of(' ');
  std::u32string ua = decode(ea == std::string::npos ? "" : a.substr(0, ea + 1));
  std::u32string ub = decode(eb == std::string::npos ? "" : b.substr(0, eb + 1));
  size_t n = std::min(ua.size(), ub.size());
  for (size_t i = 0; i < n; i++) {
    char32_t x = caseSensitive ? ua[i] : fold(ua[i]);
    char32_t y = caseSensitive ? ub[i] : fold(ub[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return ua.size() < ub.size() ? -1 : ua.size() > ub.size() ? 1 : 0;
}

static bool likeAt(const std::u32string &v, size_t vi, const std::u32string &p, size_t pi, bool cs, int esc, int depth) {
  if (depth > 1000) return false;
  auto eq = [&](char32_t a, char32_t b) { return cs ? a == b : fold(a) == fold(b); };
  while (pi < p.size()) {
    char32_t c = p[pi];
    if (esc >= 0 && c == (char32_t)esc && pi + 1 < p.size()) {
      if (vi >= v.size() || !eq(v[vi], p[pi + 1])) return false;
      vi++;
      pi += 2;
      continue;
    }
    if (c == '%') {
      while (pi < p.size() && p[pi] == '%') pi++;
      if (pi == p.size()) return true;
      for (size_t k = vi; k <= v.size(); k++)
        if (likeAt(v, k, p, pi, cs, esc, depth + 1)) return true;
      return false;
    }
    if (vi >= v.size()) return false;
    if (c == '_') { vi++; pi++; continue; }
    if (c == '[') {
      size_t close = p.find(']', pi + 1);
      if (close != std::u32string::npos) {
        bool negate = pi + 1 < close && p[pi + 1] == '^';
        bool hit = false;
        for (size_t k = pi + 1 + (negate ? 1 : 0); k < close; k++) {
          if (k + 2 < close && p[k + 1] == '-') {
            char32_t lo = cs ? p[k] : fold(p[k]), hi = cs ? p[k + 2] : fold(p[k + 2]), x = cs ? v[vi] : fold(v[vi]);
            if (x >= lo && x <= hi) hit = true;
            k += 2;
          } else if (eq(v[vi], p[k])) hit = true;
        }
        if (hit == negate) return false;
        vi++;
        pi = close + 1;
        continue;
      }
    }
    if (!eq(v[vi], c)) return false;
    vi++;
    pi++;
  }
  return vi == v.size();
}

bool likeMatch(const std::string &value, const std::string &pattern, bool caseSensitive, int escape) {
  return likeAt(decode(value), 0, decode(pattern), 0, caseSensitive, escape, 0);
}

Value fromSqlite(sqlite3_value *v) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: return Value::integer(sqlite3_value_int64(v));
    case SQLITE_FLOAT: return Value::real(sqlite3_value_double(v));
    case SQLITE_NULL: return Value::null();
    default: {
      const unsigned char *t = sqlite3_value_text(v);
      return Value::text(std::string((const char *)t, sqlite3_value_bytes(v)));
    }
  }
}

Value columnValue(sqlite3_stmt *st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER: return Value::integer(sqlite3_column_int64(st, i));
    case SQLITE_FLOAT: return Value::real(sqlite3_column_double(st, i));
    case SQLITE_NULL: return Value::null();
    default: {
      const unsigned char *t = sqlite3_column_text(st, i);
      return Value::text(std::string((const char *)t, sqlite3_column_bytes(st, i)));
    }
  }
}

void bindValue(sqlite3_stmt *st, int i, const Value &v) {
  switch (v.kind) {
    case Value::Null: sqlite3_bind_null(st, i); break;
    case Value::Int: sqlite3_bind_int64(st, i, v.i); break;
    case Value::Real: sqlite3_bind_double(st, i, v.r); break;
    case Value::Text: sqlite3_bind_text(st, i, v.s.data(), (int)v.s.size(), SQLITE_TRANSIENT); break;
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
  if (std::sscanf(rest.c_str(), "%d|%d|%d|%n", &number, &severity, &abort, &consumed) < 3 || consumed == 0) return false;
  out.number = number;
  out.severity = severity;
  out.abortsBatch = abort != 0;
  out.message = rest.substr(consumed);
  return true;
}

void registerFunctions(sqlite3 *db, bool caseSensitive) {
  // The Bloom filters of automatic indexes hash the bytes of a key and so
  // miss rows that are equal only under a collation ('acc2   ' = 'ACC2').
  sqlite3_test_control(SQLITE_TESTCTRL_OPTIMIZATIONS, db, 0x00080000 | 0x00100000);
  static bool cs = false, ci = false;
  cs = true;
  ci = false;
  bool *flag = caseSensitive ? &cs : &ci;
  int utf = SQLITE_UTF8;
  int det = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  sqlite3_create_collation(db, "TSQL", utf, flag, collation);
  sqlite3_create_function(db, "tsql_cmp", 2, det, flag, fnCmp, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_like", 2, det, flag, fnLike, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_like", 3, det, flag, fnLike, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_add", 2, det, flag, fnAdd, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_arith", 3, det, flag, fnArith, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_cast", 2, det, flag, fnCast, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_single", 1, utf, flag, nullptr, singleStep, singleFinal);
  sqlite3_create_function(db, "tsql_pad", 2, det, flag, fnPad, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_len", 1, det, flag, fnLen, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_datalength", 1, det, flag, fnDataLength, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_getdate", 0, utf, flag, fnGetDate, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_right", 2, det, flag, fnRight, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_floor", 1, det, flag, fnFloor, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_ceiling", 1, det, flag, fnCeiling, nullptr, nullptr);
}

}  // namespace standin
