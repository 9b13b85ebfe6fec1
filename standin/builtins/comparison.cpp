// Comparison: the TSQL collation, tsql_cmp (text by the collation, numbers
// by value, text against a number converted to it) and tsql_like.
#include <algorithm>
#include <climits>

#include "builtins/internal.h"
#include "sql/collation.h"
#include "sql/like.h"
#include "sql/typerules.h"

namespace standin::builtins {

int collation(void *arg, int la, const void *a, int lb, const void *b) {
  bool cs = *(bool *)arg;
  if (la > 1 && lb > 1 && *(const char *)a == kDecimalMark && *(const char *)b == kDecimalMark) {
    Value x, y;
    if (decodeDecimal((const char *)a, la, x) && decodeDecimal((const char *)b, lb, y)) {
      int s = std::max(x.scale, y.scale);
      __int128 p, q;
      if (rescale(x.d, x.scale, s, p) && rescale(y.d, y.scale, s, q)) return p < q ? -1 : p > q ? 1 : 0;
    }
  }
  return collateCompare(std::string((const char *)a, la), std::string((const char *)b, lb), cs);
}

// Converts a text operand to the other operand's type, as SQL Server's
// implicit conversion does (int outranks varchar, so '5.0' - 1 is error 245).
bool toNumber(sqlite3_context *ctx, const Value &v, const Value &other, Value &out) {
  if (v.kind != Value::Text) {
    out = v;
    return true;
  }
  try {
    if (other.kind == Value::Int) {
      bool big = other.i < INT32_MIN || other.i > INT32_MAX;
      out = textToInteger(v.s, big ? "bigint" : "int", big ? INT64_MIN : INT32_MIN, big ? INT64_MAX : INT32_MAX);
      return true;
    }
    TypeSpec t;
    if (other.kind == Value::Decimal) {
      t.base = TypeSpec::Decimal;
      t.precision = 38;
      Value d;
      if (!parseDecimal(v.s, d)) raise(8114, 16, "Error converting data type varchar to numeric.", true);
      out = d;
      return true;
    }
    t.base = TypeSpec::Float;
    out = convertTo(v, t);
    return true;
  } catch (const SqlException &e) {
    fail(ctx, e.error.number, e.error.message, e.error.abortsBatch);
    return false;
  }
}

double asDouble(const Value &v) {
  return v.kind == Value::Int ? (double)v.i : v.kind == Value::Decimal ? decimalToDouble(v) : v.r;
}

int compareNumbers(const Value &x, const Value &y) {
  if (x.kind == Value::Int && y.kind == Value::Int) return x.i < y.i ? -1 : x.i > y.i ? 1 : 0;
  if (x.kind != Value::Real && y.kind != Value::Real) {
    Value a = toDecimal(x), b = toDecimal(y);
    int s = std::max(a.scale, b.scale);
    __int128 p, q;
    if (rescale(a.d, a.scale, s, p) && rescale(b.d, b.scale, s, q)) return p < q ? -1 : p > q ? 1 : 0;
  }
  double dx = asDouble(x), dy = asDouble(y);
  return dx < dy ? -1 : dx > dy ? 1 : 0;
}

void fnCmp(sqlite3_context *ctx, int, sqlite3_value **argv) {
  // two integers, as an int column against a number in a filter gives at
  // every row: compared as they are
  if (sqlite3_value_type(argv[0]) == SQLITE_INTEGER && sqlite3_value_type(argv[1]) == SQLITE_INTEGER) {
    sqlite3_int64 x = sqlite3_value_int64(argv[0]), y = sqlite3_value_int64(argv[1]);
    sqlite3_result_int(ctx, x < y ? -1 : x > y ? 1 : 0);
    return;
  }
  Value a = fromSqlite(argv[0]), b = fromSqlite(argv[1]);
  if (a.isNull() || b.isNull()) {
    sqlite3_result_null(ctx);
    return;
  }
  if (a.kind == Value::Text && b.kind == Value::Text) {
    int c = collateCompare(a.s, b.s, isCs(ctx));
    sqlite3_result_int(ctx, c < 0 ? -1 : c > 0 ? 1 : 0);
    return;
  }
  Value x, y;
  if (!toNumber(ctx, a, b, x) || !toNumber(ctx, b, a, y)) return;
  sqlite3_result_int(ctx, compareNumbers(x, y));
}

void fnLike(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
  Value a = fromSqlite(argv[0]), p = fromSqlite(argv[1]);
  if (a.isNull() || p.isNull()) {
    sqlite3_result_null(ctx);
    return;
  }
  int esc = -1;
  if (argc > 2) {
    Value e = fromSqlite(argv[2]);
    std::u32string u = decodeUtf8(valueToText(e));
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

}  // namespace standin::builtins
