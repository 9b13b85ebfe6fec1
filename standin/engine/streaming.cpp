// A query whose result columns are all table columns, each with its
// declared type: its rows go to the sink one by one as SQLite gives them,
// never all held at once. Any other query is typed from its values and
// goes the collecting way (execute).
#include <sqlite3.h>

#include <climits>
#include <cmath>

#include "engine/engine.h"
#include "storage/sqlite_values.h"

namespace standin {

namespace {

// Rows between two looks for ATTENTION.
constexpr int kRowsPerCancelCheck = 256;

// The declared types of the statement's columns; false when one has none
// that the stand-in reads (an expression, or a type it does not know).
bool declaredTypes(sqlite3_stmt *st, std::vector<ResultColumn> &cols) {
  for (size_t c = 0; c < cols.size(); c++) {
    const char *decl = sqlite3_column_decltype(st, (int)c);
    if (!sqlite3_column_table_name(st, (int)c) || !decl || !parseTypeSpec(decl, cols[c].type)) return false;
    TypeSpec &t = cols[c].type;
    if (t.base == TypeSpec::Text) t.length = -1;
  }
  return true;
}

[[noreturn]] void notOfItsType(const ResultColumn &c) {
  raise(50000, 16, "stand-in storage error: a value of column '" + c.name + "' is not of its type " + c.type.sqlName());
}

// One stored value made its column's declared type in place, as the
// collecting way fits a whole column: datetime stays text, integers come
// from text or are cut from reals, text is text; anything else converts.
void fitValue(Value &v, const ResultColumn &c) {
  const TypeSpec &t = c.type;
  if (v.isNull()) return;
  if (t.isText()) {
    if (v.kind != Value::Text) v = Value::text(valueToText(v));
    return;
  }
  if (t.base == TypeSpec::DateTime) {
    if (v.kind != Value::Text) notOfItsType(c);
    return;
  }
  if (t.isIntegral()) {
    if (v.kind == Value::Text) {
      Value number;
      if (!textToNumber(v.s, number)) notOfItsType(c);
      v = std::move(number);
    }
    if (v.kind == Value::Real) v = Value::integer((int64_t)std::trunc(v.r));
    if (v.kind == Value::Decimal) v = convertTo(v, TypeSpec{TypeSpec::BigInt});
    if (t.base == TypeSpec::Int && (v.i < INT32_MIN || v.i > INT32_MAX)) notOfItsType(c);
    return;
  }
  if (v.kind == Value::Decimal && t.base == TypeSpec::Decimal && v.scale == t.scale && fitsDigits(v.d, t.precision))
    return;  // stored as it is declared, the usual case
  v = convertTo(v, t);
}

}  // namespace

bool Engine::streamQuery(const Stmt &s, ResultSink &sink) {
  if (formatOnly_ || !s.assignVars.empty()) return false;
  refreshAttachments();
  std::string sql = resolve(s, s.sql);
  StatementLocksRelease statementEnd{this};
  Lease statement(*this, s, sql);
  sqlite3_stmt *st = statement.get();
  int n = sqlite3_column_count(st);
  std::vector<ResultColumn> cols((size_t)n);
  if (n == 0 || !declaredTypes(st, cols)) {
    statement.finished();  // not run: kept for the run that follows
    return false;
  }
  for (int i = 0; i < n; i++)
    cols[i].name = (s.namesKnown && (int)s.columnNames.size() == n) ? s.columnNames[i] : sqlite3_column_name(st, i);
  describeColumns(s, cols, st);
  lockStatement(s, !sqlite3_stmt_readonly(st));
  for (size_t i = 0; i < s.params.size(); i++) {
    const std::string &key = s.params[i];
    bindValue(st, (int)i + 1, key.compare(0, 5, "type:") == 0 ? probedType(s, key) : paramValue(key));
  }
  sink.beginRows(cols);
  uint64_t count = 0;
  int rc;
  Row r((size_t)n);  // every row is read into the same values, their text's storage kept
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    for (int i = 0; i < n; i++) {
      readColumn(st, i, r[i]);
      fitValue(r[i], cols[i]);
    }
    sink.row(r);
    if (++count % kRowsPerCancelCheck == 0 && stopNow()) raise(3617, 25, "cancelled");  // reported as the attention
  }
  if (rc != SQLITE_DONE) {
    SqlError e = rc == SQLITE_BUSY || rc == SQLITE_LOCKED
                     ? SqlError{1222, 16, 51, "Lock request time out period exceeded.", 1, false}
                     : mapSqliteError(s, sqlite3_errmsg(db_));
    throw SqlException{e};
  }
  statement.finished();
  sink.endRows();
  rowCount_ = (int64_t)count;
  sink.done(!nocount_, false, 0xC1, count);
  return true;
}

}  // namespace standin
