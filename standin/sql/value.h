// Values and T-SQL data types as the stand-in sees them.
#pragma once

#include <cstdint>
#include <string>

namespace standin {

// A SQL value: SQLite's storage classes are enough to carry every T-SQL
// value we need (text is UTF-8).
struct Value {
  enum Kind { Null, Int, Real, Text };
  Kind kind = Null;
  int64_t i = 0;
  double r = 0;
  std::string s;

  static Value null() { return {}; }
  static Value integer(int64_t v) { Value x; x.kind = Int; x.i = v; return x; }
  static Value real(double v) { Value x; x.kind = Real; x.r = v; return x; }
  static Value text(std::string v) { Value x; x.kind = Text; x.s = std::move(v); return x; }
  bool isNull() const { return kind == Null; }
};

// A T-SQL type as written in DECLARE, CAST or a column definition.
struct TypeSpec {
  enum Base { Int, SmallInt, TinyInt, BigInt, Bit, Decimal, Money, Float, Char, VarChar, NChar,
              NVarChar, DateTime, Text };
  Base base = Int;
  int length = 1;     // characters for text types; -1 for (max)
  int precision = 18; // decimal
  int scale = 0;      // decimal
  bool isText() const { return base == Char || base == VarChar || base == NChar || base == NVarChar || base == Text; }
  bool isFixedText() const { return base == Char || base == NChar; }
  std::string sqlName() const;  // the type as T-SQL would print it, e.g. "char(255)"
  std::string storageName() const;  // the same as a SQLite column type: (max) becomes (-1)
};

// Parses a type name such as "varchar(max)" or "decimal(18, 2)"; false if unknown.
bool parseTypeSpec(const std::string &text, TypeSpec &out);

// An error as SQL Server reports it.
struct SqlError {
  int number = 0;
  int severity = 16;
  int state = 1;
  std::string message;
  int line = 1;
  bool abortsBatch = false;
};

struct SqlException {
  SqlError error;
};

[[noreturn]] void raise(int number, int severity, std::string message, bool abortsBatch = false);

// Converts a value to a type with SQL Server's rules; throws SqlException
// 245 (or 8114 for non-integers) when text cannot be converted.
Value convertTo(const Value &v, const TypeSpec &t);

// Reads text as a number the way SQL Server converts varchar to int or float.
// Returns false when the text is not a number.
bool textToNumber(const std::string &s, Value &out);

// The text form of a value, as CAST(x AS varchar) would give it.
std::string valueToText(const Value &v);

}  // namespace standin
