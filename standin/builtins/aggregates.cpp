// Aggregates: a subquery's single value, SUM and AVG over exact decimals,
// MIN and MAX with the server's comparisons.
#include <cmath>
#include <cstring>

#include "builtins/internal.h"
#include "sql/collation.h"
#include "sql/typerules.h"

namespace standin::builtins {

struct Single {
  int count;
  sqlite3_value *value;
};

void singleStep(sqlite3_context *ctx, int, sqlite3_value **argv) {
  auto *s = (Single *)sqlite3_aggregate_context(ctx, sizeof(Single));
  if (!s) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  if (++s->count > 1) {
    fail(ctx, 512,
         "Subquery returned more than 1 value. This is not permitted when the subquery follows =, !=, <, <= , >, >= or "
         "when the subquery is used as an expression.");
    return;
  }
  s->value = sqlite3_value_dup(argv[0]);
}

void singleFinal(sqlite3_context *ctx) {
  auto *s = (Single *)sqlite3_aggregate_context(ctx, 0);
  if (!s || !s->value) {
    sqlite3_result_null(ctx);
    return;
  }
  if (s->count > 1) {
    fail(ctx, 512,
         "Subquery returned more than 1 value. This is not permitted when the subquery follows =, !=, <, <= , >, >= or "
         "when the subquery is used as an expression.");
  } else {
    sqlite3_result_value(ctx, s->value);
  }
  sqlite3_value_free(s->value);
  s->value = nullptr;
}

// SUM and AVG over exact decimals, MIN and MAX with the server's comparisons.
struct Accumulator {
  bool any;
  bool real;
  bool decimal;
  int64_t count;
  // integers, or decimals at `scale`; kept as bytes because SQLite's
  // aggregate memory is aligned to 8 bytes, not the 16 of an __int128
  unsigned char sumBytes[sizeof(__int128)];
  __int128 sum() const {
    __int128 v;
    std::memcpy(&v, sumBytes, sizeof v);
    return v;
  }
  void setSum(__int128 v) { std::memcpy(sumBytes, &v, sizeof v); }
  int scale;
  double rsum;
  sqlite3_value *best;
};

void sumStep(sqlite3_context *ctx, int, sqlite3_value **argv) {
  auto *a = (Accumulator *)sqlite3_aggregate_context(ctx, sizeof(Accumulator));
  if (!a) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  Value v = fromSqlite(argv[0]), x;
  if (v.isNull()) return;
  if (!toNumber(ctx, v, Value::real(0), x)) return;
  a->any = true;
  a->count++;
  if (x.kind == Value::Real || a->real) {
    if (!a->real) {
      a->real = true;
      a->rsum = a->decimal ? decimalToDouble(Value::decimal(a->sum(), a->scale)) : (double)a->sum();
    }
    a->rsum += asDouble(x);
    return;
  }
  if (x.kind == Value::Decimal || a->decimal) {
    Value d = toDecimal(x);
    if (!a->decimal) {
      a->decimal = true;
      a->scale = 0;
    }
    int s = std::max(a->scale, d.scale);
    __int128 p, q;
    if (!rescale(a->sum(), a->scale, s, p) || !rescale(d.d, d.scale, s, q) || !fitsDigits(p + q, kMaxDecimalDigits)) {
      fail(ctx, 8115, "Arithmetic overflow error converting expression to data type numeric.");
      return;
    }
    a->setSum(p + q);
    a->scale = s;
    return;
  }
  a->setSum(a->sum() + x.i);
}

static void sumFinal(sqlite3_context *ctx, bool average) {
  auto *a = (Accumulator *)sqlite3_aggregate_context(ctx, 0);
  if (!a || !a->any) {
    sqlite3_result_null(ctx);
    return;
  }
  if (a->real) {
    result(ctx, Value::real(average ? a->rsum / (double)a->count : a->rsum));
    return;
  }
  if (a->decimal) {
    if (!average) {
      result(ctx, Value::decimal(a->sum(), a->scale));
      return;
    }
    int s = std::max(6, a->scale);
    __int128 v;
    if (!rescale(a->sum(), a->scale, s, v)) {
      fail(ctx, 8115, "Arithmetic overflow error converting expression to data type numeric.");
      return;
    }
    result(ctx, Value::decimal(v / a->count, s));
    return;
  }
  __int128 sum = a->sum();
  if (sum > INT64_MAX || sum < INT64_MIN) {
    fail(ctx, 8115, "Arithmetic overflow error converting expression to data type bigint.");
    return;
  }
  result(ctx, Value::integer((int64_t)(average ? sum / a->count : sum)));  // avg of integers is an integer
}
void sumFinalSum(sqlite3_context *ctx) {
  sumFinal(ctx, false);
}
void sumFinalAvg(sqlite3_context *ctx) {
  sumFinal(ctx, true);
}

static int compareForOrder(sqlite3_context *ctx, const Value &a, const Value &b) {
  if (a.kind == Value::Text && b.kind == Value::Text) return collateCompare(a.s, b.s, isCs(ctx));
  if (a.isNumber() && b.isNumber()) return compareNumbers(a, b);
  return a.kind == Value::Text ? 1 : -1;
}

static void extremeStep(sqlite3_context *ctx, sqlite3_value **argv, int sign) {
  auto *a = (Accumulator *)sqlite3_aggregate_context(ctx, sizeof(Accumulator));
  if (!a) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return;
  if (a->best) {
    Value cur = fromSqlite(a->best), v = fromSqlite(argv[0]);
    if (compareForOrder(ctx, v, cur) * sign <= 0) return;
    sqlite3_value_free(a->best);
  }
  a->best = sqlite3_value_dup(argv[0]);
}
void minStep(sqlite3_context *ctx, int, sqlite3_value **argv) {
  extremeStep(ctx, argv, -1);
}
void maxStep(sqlite3_context *ctx, int, sqlite3_value **argv) {
  extremeStep(ctx, argv, 1);
}
void extremeFinal(sqlite3_context *ctx) {
  auto *a = (Accumulator *)sqlite3_aggregate_context(ctx, 0);
  if (!a || !a->best) {
    sqlite3_result_null(ctx);
    return;
  }
  sqlite3_result_value(ctx, a->best);
  sqlite3_value_free(a->best);
  a->best = nullptr;
}

}  // namespace standin::builtins
