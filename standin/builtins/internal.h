// What the files of builtins/ share: the helpers that give a function's
// result or error to SQLite, the implicit conversions of the comparisons,
// and the functions and aggregates that register.cpp gives to SQLite.
#pragma once

#include <sqlite3.h>

#include <string>

#include "sql/value.h"
#include "storage/sqlite_values.h"

namespace standin::builtins {

// glue.cpp
// Makes the function's result the error `number`, carried as encodeError writes it.
void fail(sqlite3_context *ctx, int number, const std::string &msg, bool abort = false, int severity = 16);
// Makes `v` the function's result (a decimal in its stored text form).
void result(sqlite3_context *ctx, const Value &v);
// Whether the connection's collation is case-sensitive.
bool isCs(sqlite3_context *ctx);

// comparison.cpp
// Converts a text operand to the other operand's type, as SQL Server's
// implicit conversion does; false after failing the function with the error.
bool toNumber(sqlite3_context *ctx, const Value &v, const Value &other, Value &out);
double asDouble(const Value &v);
// Compares two numbers exactly where neither is a float.
int compareNumbers(const Value &x, const Value &y);
int collation(void *arg, int la, const void *a, int lb, const void *b);
void fnCmp(sqlite3_context *ctx, int, sqlite3_value **argv);
void fnLike(sqlite3_context *ctx, int argc, sqlite3_value **argv);

// arithmetic.cpp
void fnAdd(sqlite3_context *ctx, int, sqlite3_value **argv);
void fnArith(sqlite3_context *ctx, int, sqlite3_value **argv);
void fnFit(sqlite3_context *ctx, int, sqlite3_value **argv);
void fnOpType(sqlite3_context *ctx, int, sqlite3_value **argv);
void fnFloor(sqlite3_context *ctx, int n, sqlite3_value **argv);
void fnCeiling(sqlite3_context *ctx, int n, sqlite3_value **argv);
void fnRoundTo(sqlite3_context *ctx, int, sqlite3_value **argv);
void fnAbs(sqlite3_context *ctx, int, sqlite3_value **argv);

// conversion.cpp
void fnCast(sqlite3_context *ctx, int, sqlite3_value **argv);
void fnConvert(sqlite3_context *ctx, int, sqlite3_value **argv);
void fnTruncation(sqlite3_context *ctx, int, sqlite3_value **argv);

// strings.cpp
void fnPad(sqlite3_context *ctx, int argc, sqlite3_value **argv);
void fnLen(sqlite3_context *ctx, int, sqlite3_value **argv);
void fnDataLength(sqlite3_context *ctx, int argc, sqlite3_value **argv);
void fnChar(sqlite3_context *ctx, int, sqlite3_value **argv);
void fnRight(sqlite3_context *ctx, int, sqlite3_value **argv);

// dates.cpp
void fnGetDate(sqlite3_context *ctx, int, sqlite3_value **);

// aggregates.cpp
void singleStep(sqlite3_context *ctx, int, sqlite3_value **argv);
void singleFinal(sqlite3_context *ctx);
void sumStep(sqlite3_context *ctx, int, sqlite3_value **argv);
void sumFinalSum(sqlite3_context *ctx);
void sumFinalAvg(sqlite3_context *ctx);
void minStep(sqlite3_context *ctx, int, sqlite3_value **argv);
void maxStep(sqlite3_context *ctx, int, sqlite3_value **argv);
void extremeFinal(sqlite3_context *ctx);

}  // namespace standin::builtins
