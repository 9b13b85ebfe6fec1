// Arithmetic: + - * / % with SQL Server's types and exact decimals, the
// result type of an operation, the range an integer result must fit, and
// ROUND, FLOOR, CEILING and ABS.
#include <cmath>
#include <cstring>

#include "builtins/internal.h"
#include "sql/typerules.h"

namespace standin::builtins {

// Exact decimal arithmetic with SQL Server's result scales: + and - keep the
// larger scale, * adds them (giving up digits past 6 when the product needs
// more than 38), / gives max(6, s1 + digits of the divisor + 1), truncated.
static bool decimalArith(sqlite3_context *ctx, char o, Value a, Value b, Value &out) {
  // an integer divisor counts with its type's precision: 10 for int, 19 for bigint
  int intDigits = b.kind != Value::Int ? 0 : (b.i >= INT32_MIN && b.i <= INT32_MAX) ? 10 : 19;
  // intDigits is taken above, before this conversion, because afterwards b no longer has kind Int.
  a = toDecimal(a);
  b = toDecimal(b);
  auto overflow = [&] {
    fail(ctx, 8115, "Arithmetic overflow error converting expression to data type numeric.");
    return false;
  };
  switch (o) {
    case '+':
    case '-':
    case '%': {
      // Both operands go to the larger scale so their unscaled integers line up: 1.5 + 0.25 gives
      // s = 2, p = 150, q = 25, r = 175, that is 1.75.
      int s = std::max(a.scale, b.scale);
      __int128 p, q;
      if (!rescale(a.d, a.scale, s, p) || !rescale(b.d, b.scale, s, q)) return overflow();
      // % works on the aligned integers too; fnArith rejects a zero divisor before this is
      // reached.
      __int128 r = o == '+' ? p + q : o == '-' ? p - q : p % q;
      if (!fitsDigits(r, kMaxDecimalDigits)) return overflow();
      out = Value::decimal(r, s);
      return true;
    }
    case '*': {
      // Each pass tries the exact product at scale a.scale + b.scale; on failure the operand with
      // the larger scale (a on a tie) is rescaled one digit lower and the product is tried again.
      // Two scale-20 operands give s = 40, then a drops to 19, then b to 19, and s = 38 is tried.
      while (true) {
        __int128 r;
        int s = a.scale + b.scale;
        if (s <= kMaxDecimalDigits && !__builtin_mul_overflow(a.d, b.d, &r) && fitsDigits(r, kMaxDecimalDigits)) {
          out = Value::decimal(r, s);
          return true;
        }
        Value &wider = a.scale >= b.scale ? a : b;
        // With the larger scale already down to 6 and the scale sum within the limit, the product
        // itself is too large.
        if (wider.scale <= 6 && s <= kMaxDecimalDigits) return overflow();
        rescale(wider.d, wider.scale, wider.scale - 1, wider.d);
        wider.scale--;
      }
    }
    case '/': {
      int divisorDigits = 1;
      // Counts the digits of the divisor's unscaled integer: 12.5 is stored as 125, giving 3.
      for (__int128 v = b.d < 0 ? -b.d : b.d; v >= 10; v /= 10) divisorDigits++;
      if (intDigits) divisorDigits = intDigits;
      // Example: 1.00 / 3 has intDigits 10, so s = max(6, 2 + 10 + 1) = 13; shift is 13 - 2 + 0 =
      // 11, num is 10^13, and num / 3 gives 0.3333333333333.
      int s = std::max(6, a.scale + divisorDigits + 1);
      if (s > kMaxDecimalDigits) s = kMaxDecimalDigits;
      while (true) {
        // a / b at scale s: a.d * 10^(s - a.scale + b.scale) / b.d
        int shift = s - a.scale + b.scale;
        __int128 num;
        // A negative shift divides a.d down instead; when rescale fails, the result scale is
        // lowered one step at a time, to no less than 6, before overflow is reported.
        bool ok = shift >= 0 ? rescale(a.d, 0, shift, num) : rescale(a.d, -shift, 0, num);
        if (ok) {
          // Integer division truncates toward zero, so digits past scale s are cut, not rounded.
          out = Value::decimal(num / b.d, s);
          return true;
        }
        if (s <= 6) return overflow();
        s--;
      }
    }
  }
  // An operator character other than the ones handled above ends here as error 8115.
  return overflow();
}

void fnAdd(sqlite3_context *ctx, int, sqlite3_value **argv) {
  Value a = fromSqlite(argv[0]), b = fromSqlite(argv[1]);
  if (a.isNull() || b.isNull()) {
    sqlite3_result_null(ctx);
    return;
  }
  // Only two texts concatenate; text with a number goes through toNumber, so '1' + 2 gives the
  // integer 3.
  if (a.kind == Value::Text && b.kind == Value::Text) {
    result(ctx, Value::text(a.s + b.s));
    return;
  }
  Value x, y;
  if (!toNumber(ctx, a, b, x) || !toNumber(ctx, b, a, y)) return;
  // Two integers add in 64 bits with an overflow check, integers and decimals mixed stay exact,
  // and any float makes the sum a double.
  if (x.kind == Value::Int && y.kind == Value::Int) {
    int64_t r;
    if (__builtin_add_overflow(x.i, y.i, &r)) {
      fail(ctx, 8115, "Arithmetic overflow error converting expression to data type bigint.");
      return;
    }
    result(ctx, Value::integer(r));
  } else if (x.kind != Value::Real && y.kind != Value::Real) {
    Value r;
    if (decimalArith(ctx, '+', x, y, r)) result(ctx, r);
  } else
    result(ctx, Value::real(asDouble(x) + asDouble(y)));
}

void fnArith(sqlite3_context *ctx, int, sqlite3_value **argv) {
  const char *op = (const char *)sqlite3_value_text(argv[0]);
  Value a = fromSqlite(argv[1]), b = fromSqlite(argv[2]);
  if (a.isNull() || b.isNull()) {
    sqlite3_result_null(ctx);
    return;
  }
  Value x, y;
  if (!toNumber(ctx, a, b, x) || !toNumber(ctx, b, a, y)) return;
  // Only the operator's first character counts, and a NULL operator text is taken as '-'.
  char o = op ? op[0] : '-';
  // Zero is tested in the divisor's own kind, so a float 0.0 divisor also raises 8134 instead of
  // giving infinity.
  bool zero = y.kind == Value::Int ? y.i == 0 : y.kind == Value::Decimal ? y.d == 0 : y.r == 0;
  if ((o == '/' || o == '%') && zero) {
    fail(ctx, 8134, "Divide by zero error encountered.");
    return;
  }
  if (x.kind == Value::Int && y.kind == Value::Int) {
    int64_t r = 0;
    bool over = false;
    switch (o) {
      case '-':
        over = __builtin_sub_overflow(x.i, y.i, &r);
        break;
      case '*':
        over = __builtin_mul_overflow(x.i, y.i, &r);
        break;
      case '/':
        // Dividing by -1 is done as 0 - x so that INT64_MIN / -1, undefined in C++, is reported as
        // overflow.
        if (y.i == -1)
          over = __builtin_sub_overflow((int64_t)0, x.i, &r);
        else
          r = x.i / y.i;
        break;
      case '%':
        r = (y.i == -1) ? 0 : x.i % y.i;
        break;
    }
    if (over) {
      fail(ctx, 8115, "Arithmetic overflow error converting expression to data type bigint.");
      return;
    }
    result(ctx, Value::integer(r));
    return;
  }
  if (x.kind != Value::Real && y.kind != Value::Real) {
    Value r;
    if (decimalArith(ctx, o, x, y, r)) result(ctx, r);
    return;
  }
  double dx = asDouble(x), dy = asDouble(y), r = 0;
  switch (o) {
    case '-':
      r = dx - dy;
      break;
    case '*':
      r = dx * dy;
      break;
    case '/':
      r = dx / dy;
      break;
    case '%':
      // fmod keeps the dividend's sign: fmod(-7, 2) is -1.
      r = std::fmod(dx, dy);
      break;
  }
  result(ctx, Value::real(r));
}

// tsql_fit(value, type): an integer operation's result, which must fit its
// type's range, or error 8115.
void fnFit(sqlite3_context *ctx, int, sqlite3_value **argv) {
  Value v = fromSqlite(argv[0]);
  TypeSpec t;
  const unsigned char *name = sqlite3_value_text(argv[1]);
  if (v.isNull() || !name || !parseTypeSpec((const char *)name, t)) {
    result(ctx, v);
    return;
  }
  try {
    result(ctx, fitResult(v, t));
  } catch (const SqlException &e) {
    // Only the number and message are passed on, so the exception's abort flag and severity give
    // way to fail's defaults.
    fail(ctx, e.error.number, e.error.message);
  }
}

// tsql_optype(op, type a, type b): the type name of `a op b`, or NULL.
void fnOpType(sqlite3_context *ctx, int, sqlite3_value **argv) {
  const unsigned char *op = sqlite3_value_text(argv[0]);
  const unsigned char *a = sqlite3_value_text(argv[1]);
  const unsigned char *b = sqlite3_value_text(argv[2]);
  TypeSpec ta, tb, out;
  if (!op || !a || !b || !parseTypeSpec((const char *)a, ta) || !parseTypeSpec((const char *)b, tb) ||
      !arithmeticType((char)op[0], ta, tb, out)) {
    // Any NULL argument, unparsed type name or pair that arithmeticType rejects gives NULL.
    sqlite3_result_null(ctx);
    return;
  }
  result(ctx, Value::text(out.sqlName()));
}

static void fnRound(sqlite3_context *ctx, int, sqlite3_value **argv, bool up) {
  Value v = fromSqlite(argv[0]), x;
  if (v.isNull()) {
    sqlite3_result_null(ctx);
    return;
  }
  if (!toNumber(ctx, v, Value::real(0), x)) return;
  if (x.kind == Value::Int)
    result(ctx, x);
  else if (x.kind == Value::Decimal) {
    // q is the quotient truncated toward zero and r the dropped part; q moves one step only when
    // something was dropped in the rounding direction: -2.50 gives q = -2, r = -50, so FLOOR gives
    // -3 and CEILING -2.
    __int128 f = pow10i(x.scale), q = x.d / f, r = x.d % f;
    if (r != 0 && (up ? x.d > 0 : x.d < 0)) q += up ? 1 : -1;
    result(ctx, Value::decimal(q, 0));
  } else
    result(ctx, Value::real(up ? std::ceil(x.r) : std::floor(x.r)));
}
void fnFloor(sqlite3_context *ctx, int n, sqlite3_value **argv) {
  fnRound(ctx, n, argv, false);
}
void fnCeiling(sqlite3_context *ctx, int n, sqlite3_value **argv) {
  fnRound(ctx, n, argv, true);
}

// round(x, n): decimals keep their scale with the digits past n zeroed.
void fnRoundTo(sqlite3_context *ctx, int, sqlite3_value **argv) {
  Value v = fromSqlite(argv[0]), x;
  if (v.isNull() || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  if (!toNumber(ctx, v, Value::real(0), x)) return;
  int n = sqlite3_value_int(argv[1]);
  if (x.kind == Value::Real) {
    // Floats round through 10^n with std::round, which rounds halves away from zero; a negative n
    // rounds left of the point.
    double f = std::pow(10.0, n);
    result(ctx, Value::real(std::round(x.r * f) / f));
    return;
  }
  Value d = toDecimal(x);
  if (n >= d.scale) {
    result(ctx, x);
    return;
  }
  __int128 r;
  // rounding away more than 38 digits leaves nothing
  int keep = d.scale - n > kMaxDecimalDigits ? d.scale - kMaxDecimalDigits : n;
  // The value goes down to scale keep and back up to its own scale, so the digits past keep return
  // as zeros and the scale is kept.
  if (!rescale(d.d, d.scale, d.scale - (d.scale - keep), r) || !rescale(r, keep, d.scale, r)) {
    fail(ctx, 8115, "Arithmetic overflow error converting expression to data type numeric.");
    return;
  }
  if (x.kind == Value::Int)
    result(ctx, Value::integer((int64_t)(r)));
  else
    result(ctx, Value::decimal(r, d.scale));
}

void fnAbs(sqlite3_context *ctx, int, sqlite3_value **argv) {
  Value v = fromSqlite(argv[0]), x;
  if (v.isNull()) {
    sqlite3_result_null(ctx);
    return;
  }
  if (!toNumber(ctx, v, Value::real(0), x)) return;
  // INT64_MIN has no positive int64 counterpart, so its absolute value is error 8115.
  if (x.kind == Value::Int && x.i == INT64_MIN) {
    fail(ctx, 8115, "Arithmetic overflow error converting expression to data type bigint.");
    return;
  }
  if (x.kind == Value::Int)
    x.i = x.i < 0 ? -x.i : x.i;
  else if (x.kind == Value::Decimal)
    x.d = x.d < 0 ? -x.d : x.d;
  else
    x.r = std::fabs(x.r);
  result(ctx, x);
}

}  // namespace standin::builtins
