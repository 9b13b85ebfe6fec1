/*
 * Registers the TSQL collation and the tsql_* scalar and aggregate functions on one connection,
 * giving each the same pointer to a case-sensitivity flag as user data, which collation and isCs
 * read back. Scalars are marked deterministic except tsql_getdate, and aggregates pass step and
 * final callbacks in place of a scalar one. tsql_like, tsql_pad and tsql_datalength are registered
 * twice, for two argument counts.
 */
#include "builtins/builtins.h"
#include "builtins/internal.h"

namespace standin {

using namespace builtins;

void registerFunctions(sqlite3 *db, bool caseSensitive) {
  // The Bloom filters of automatic indexes hash the bytes of a key and so
  // miss rows that are equal only under a collation ('acc2   ' = 'ACC2').
  sqlite3_test_control(SQLITE_TESTCTRL_OPTIMIZATIONS, db, 0x00080000 | 0x00100000);
  // The flags are static so the user-data pointer outlives every connection; each call resets
  // both, and a connection points at cs or ci by its setting, so connections of both kinds can
  // coexist.
  static bool cs = false, ci = false;
  cs = true;
  ci = false;
  bool *flag = caseSensitive ? &cs : &ci;
  int utf = SQLITE_UTF8;
  // tsql_getdate and the aggregates get utf alone; tsql_getdate leaves out SQLITE_DETERMINISTIC
  // because its result changes between calls with the same arguments.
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
  sqlite3_create_function(db, "tsql_pad", 3, det, flag, fnPad, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_round", 2, det, flag, fnRoundTo, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_abs", 1, det, flag, fnAbs, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_sum", 1, utf, flag, nullptr, sumStep, sumFinalSum);
  // tsql_avg shares sumStep with tsql_sum and differs only in its final callback.
  sqlite3_create_function(db, "tsql_avg", 1, utf, flag, nullptr, sumStep, sumFinalAvg);
  sqlite3_create_function(db, "tsql_min", 1, utf, flag, nullptr, minStep, extremeFinal);
  sqlite3_create_function(db, "tsql_max", 1, utf, flag, nullptr, maxStep, extremeFinal);
  sqlite3_create_function(db, "tsql_len", 1, det, flag, fnLen, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_datalength", 1, det, flag, fnDataLength, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_datalength", 2, det, flag, fnDataLength, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_truncation", 5, det, flag, fnTruncation, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_getdate", 0, utf, flag, fnGetDate, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_right", 2, det, flag, fnRight, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_char", 1, det, flag, fnChar, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_convert", 4, det, flag, fnConvert, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_fit", 2, det, flag, fnFit, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_optype", 3, det, flag, fnOpType, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_floor", 1, det, flag, fnFloor, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_ceiling", 1, det, flag, fnCeiling, nullptr, nullptr);
}

}  // namespace standin
