#include "sql/typerules.h"

#include <algorithm>

namespace standin {

// Higher wins: float > decimal > money > bigint > int > smallint > tinyint > bit > text.
static int precedence(const TypeSpec &t) {
  switch (t.base) {
    case TypeSpec::DateTime:
      return 9;
    case TypeSpec::Float:
      return 8;
    case TypeSpec::Decimal:
      return 7;
    case TypeSpec::Money:
      return 6;
    case TypeSpec::BigInt:
      return 5;
    case TypeSpec::Int:
      return 4;
    case TypeSpec::SmallInt:
      return 3;
    case TypeSpec::TinyInt:
      return 2;
    case TypeSpec::Bit:
      return 1;
    default:
      return 0;
  }
}

bool exactDigits(const TypeSpec &t, int &precision, int &scale) {
  scale = 0;
  switch (t.base) {
    case TypeSpec::Decimal:
    case TypeSpec::Money:
      precision = t.precision;
      scale = t.scale;
      return true;
    case TypeSpec::BigInt:
      precision = 19;
      return true;
    case TypeSpec::Int:
      precision = 10;
      return true;
    case TypeSpec::SmallInt:
      precision = 5;
      return true;
    case TypeSpec::TinyInt:
      precision = 3;
      return true;
    case TypeSpec::Bit:
      precision = 1;
      return true;
    default:
      return false;
  }
}

// Fits a multiplication's or division's result into 38 digits: the integral
// part is kept, the scale gives way down to 6 digits.
static void reduceProduct(int &p, int &s) {
  if (p <= kMaxDecimalDigits) return;
  int integral = p - s;
  s = integral <= 32 ? std::min(s, kMaxDecimalDigits - integral) : std::min(s, 6);
  p = kMaxDecimalDigits;
}

// Decimal arithmetic: precision and scale of the result.
static void decimalResult(char op, int p1, int s1, int p2, int s2, int &p, int &s) {
  switch (op) {
    case '+':
    case '-': {
      int integral = std::max(p1 - s1, p2 - s2);
      s = std::max(s1, s2);
      p = s + integral + 1;
      if (p > kMaxDecimalDigits) {
        p = kMaxDecimalDigits;
        s = std::max(0, std::min(s, kMaxDecimalDigits - integral));
      }
      return;
    }
    case '*':
      p = p1 + p2 + 1;
      s = s1 + s2;
      reduceProduct(p, s);
      return;
    case '/':
      s = std::max(6, s1 + p2 + 1);
      p = p1 - s1 + s2 + s;
      reduceProduct(p, s);
      return;
    default:  // %
      s = std::max(s1, s2);
      p = std::min(p1 - s1, p2 - s2) + s;
      p = std::min(std::max(p, 1), kMaxDecimalDigits);
      return;
  }
}

// Concatenation: the lengths add up, to 8000 bytes (4000 characters) at most;
// any national operand makes the result national.
static TypeSpec concatenation(const TypeSpec &a, const TypeSpec &b) {
  TypeSpec out;
  bool national = a.isNational() || b.isNational();
  out.base = national ? TypeSpec::NVarChar : TypeSpec::VarChar;
  if (a.length < 0 || b.length < 0 || a.base == TypeSpec::Text || b.base == TypeSpec::Text) {
    out.length = -1;
    return out;
  }
  out.length = std::min(a.length + b.length, national ? 4000 : 8000);
  return out;
}

bool arithmeticType(char op, const TypeSpec &a, const TypeSpec &b, TypeSpec &out) {
  if (op == '+' && a.isText() && b.isText()) {
    out = concatenation(a, b);
    return true;
  }
  const TypeSpec &hi = precedence(a) >= precedence(b) ? a : b;
  if (hi.base == TypeSpec::DateTime || precedence(hi) == 0) return false;
  if (hi.base == TypeSpec::Float) {
    out = TypeSpec{TypeSpec::Float};
    return true;
  }
  if (hi.base != TypeSpec::Decimal) {
    out = TypeSpec{hi.base};
    if (hi.base == TypeSpec::Money) {
      out.precision = 19;
      out.scale = 4;
    }
    if (hi.base == TypeSpec::Bit) out.base = TypeSpec::Int;
    return true;
  }
  int p1, s1, p2, s2;
  if (!exactDigits(a.isText() ? b : a, p1, s1) || !exactDigits(b.isText() ? a : b, p2, s2)) return false;
  out = TypeSpec{TypeSpec::Decimal};
  decimalResult(op, p1, s1, p2, s2, out.precision, out.scale);
  return true;
}

Value fitResult(const Value &v, const TypeSpec &t) {
  if (v.isNull() || !t.isIntegral() || t.base == TypeSpec::Bit) return v;
  try {
    return convertTo(v, t);
  } catch (const SqlException &) {
    raise(8115, 16, "Arithmetic overflow error converting expression to data type " + t.sqlName() + ".");
  }
}

}  // namespace standin
