// Result columns typed: one of a table by its declared type, an expression
// by what the parser knows of it (its hint), anything else by its values,
// which are converted to the type chosen.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "engine/engine.h"
#include "sql/typerules.h"
#include "storage/sqlite_values.h"

namespace standin {

namespace {

// What the values of one result column hold, for typing it by its values.
struct ColumnSurvey {
  bool anyText = false, anyReal = false, bigInt = false, longText = false, anyDecimal = false;
  int maxScale = 0;
};

ColumnSurvey surveyColumn(const std::vector<Row> &rows, size_t c) {
  ColumnSurvey out;
  for (auto &r : rows) {
    const Value &v = r[c];
    if (v.kind == Value::Text) {
      out.anyText = true;
      if (utf8Length(v.s) > 4000) out.longText = true;
    } else if (v.kind == Value::Real)
      out.anyReal = true;
    else if (v.kind == Value::Decimal) {
      out.anyDecimal = true;
      out.maxScale = std::max(out.maxScale, v.scale);
    } else if (v.kind == Value::Int) {
      if (v.i < INT32_MIN || v.i > INT32_MAX) out.bigInt = true;
    }
  }
  return out;
}

// Whether a text value is longer than the text type's length, in UTF-16
// units for the national types and in code page 936 bytes for the others.
bool longerThan(const Value &v, const TypeSpec &t) {
  return (int)(t.isNational() ? utf8Length(v.s) : gbkLength(v.s)) > t.length;
}

// A text type's length given up (-1) when some value of the column is longer.
void dropLengthIfExceeded(const std::vector<Row> &rows, size_t c, TypeSpec &t) {
  for (auto &r : rows)
    if (!r[c].isNull() && t.length > 0 && longerThan(r[c], t)) t.length = -1;
}

// Converts the column's values to `t`; false when one does not convert
// (the others stay converted).
bool convertColumn(std::vector<Row> &rows, size_t c, const TypeSpec &t) {
  bool ok = true;
  for (auto &r : rows) {
    try {
      if (!r[c].isNull()) r[c] = convertTo(r[c], t);
    } catch (const SqlException &) {
      ok = false;
    }
  }
  return ok;
}

// Fits the values to a declared type other than text: dates stay text,
// integers come from text, reals and decimals (an int column widens to
// bigint for a value outside its range), anything else converts. False
// when some value does not fit.
bool fitDeclaredType(std::vector<Row> &rows, size_t c, TypeSpec &t) {
  bool ok = true;
  for (auto &r : rows) {
    Value &v = r[c];
    if (v.isNull()) continue;
    if (t.base == TypeSpec::DateTime) {
      if (v.kind != Value::Text) ok = false;
      continue;
    }
    if (t.isIntegral()) {
      if (v.kind == Value::Text) {
        Value n;
        if (textToNumber(v.s, n))
          v = n;
        else
          ok = false;
      }
      if (v.kind == Value::Real) v = Value::integer((int64_t)std::trunc(v.r));
      if (v.kind == Value::Decimal) v = convertTo(v, TypeSpec{TypeSpec::BigInt});
      if (v.kind == Value::Int && t.base == TypeSpec::Int && (v.i < INT32_MIN || v.i > INT32_MAX))
        t.base = TypeSpec::BigInt;
      continue;
    }
    try {
      v = convertTo(v, t);
    } catch (const SqlException &) {
      ok = false;
    }
  }
  return ok;
}

// Fits the values to a declared text type: every value as text; the length
// given up for text, values over 4000 characters or longer than the length,
// and then a fixed-length type becomes the varying one.
TypeSpec fitDeclaredText(std::vector<Row> &rows, size_t c, TypeSpec t, bool longText) {
  if (longText || t.base == TypeSpec::Text) t.length = -1;
  for (auto &r : rows) {
    Value &v = r[c];
    if (!v.isNull() && v.kind != Value::Text) v = Value::text(valueToText(v));
  }
  dropLengthIfExceeded(rows, c, t);
  if (t.length < 0 && t.isFixedText()) t.base = t.isNational() ? TypeSpec::NVarChar : TypeSpec::VarChar;
  return t;
}

// The type of an untyped column by its values: nvarchar if any is text,
// else float if any is real, else decimal(38, the largest scale), else int
// or bigint; the values converted to it.
TypeSpec inferColumnType(std::vector<Row> &rows, size_t c, const ColumnSurvey &seen) {
  TypeSpec inferred;
  if (seen.anyText) {
    inferred.base = TypeSpec::NVarChar;
    inferred.length = seen.longText ? -1 : 4000;
    for (auto &r : rows)
      if (!r[c].isNull() && r[c].kind != Value::Text) r[c] = Value::text(valueToText(r[c]));
  } else if (seen.anyReal) {
    inferred.base = TypeSpec::Float;
    for (auto &r : rows)
      if (r[c].isNumber())
        r[c] = Value::real(r[c].kind == Value::Int       ? (double)r[c].i
                           : r[c].kind == Value::Decimal ? decimalToDouble(r[c])
                                                         : r[c].r);
  } else if (seen.anyDecimal) {
    inferred.base = TypeSpec::Decimal;
    inferred.precision = 38;
    inferred.scale = seen.maxScale;
    for (auto &r : rows)
      if (!r[c].isNull()) r[c] = convertTo(r[c], inferred);
  } else {
    inferred.base = seen.bigInt ? TypeSpec::BigInt : TypeSpec::Int;
  }
  return inferred;
}

}  // namespace

// The declared types of the columns a statement's probe names (ISNULL's
// first arguments), read by preparing it.
std::vector<std::string> Engine::probeTypes(const Stmt &s) {
  std::vector<std::string> out;
  if (s.probeSql.empty()) return out;
  std::string sql = resolve(s, s.probeSql);
  sqlite3_stmt *st = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), (int)sql.size(), &st, nullptr) == SQLITE_OK) {
    for (int i = 0; i < sqlite3_column_count(st); i++) {
      const char *d = sqlite3_column_decltype(st, i);
      out.push_back(d ? d : "");
    }
  }
  sqlite3_finalize(st);
  return out;
}

// A "type:N" parameter: the declared type of the column that the
// statement's N-th type probe selects, or NULL when it has none.
Value Engine::probedType(const Stmt &s, const std::string &key) {
  size_t n = std::strtoul(key.c_str() + 5, nullptr, 10);
  if (n >= s.typeProbes.size() || s.typeProbes[n].empty()) return Value::null();
  std::string sql = resolve(s, s.typeProbes[n]);
  sqlite3_stmt *st = nullptr;
  Value out;
  if (sqlite3_prepare_v2(db_, sql.c_str(), (int)sql.size(), &st, nullptr) == SQLITE_OK &&
      sqlite3_column_count(st) > 0) {
    const char *d = sqlite3_column_decltype(st, 0);
    if (d) out = Value::text(d);
  }
  sqlite3_finalize(st);
  return out;
}

// The types of a query's arithmetic on columns, worked out by the type
// SQL of its hints with the statement's parameters (probes included).
std::vector<std::string> Engine::hintTypes(const Stmt &s) {
  std::vector<std::string> items, out(s.columnHints.size());
  for (auto &h : s.columnHints) items.push_back(h.typeSql.empty() ? "NULL" : h.typeSql);
  std::string sql = "SELECT ";
  for (size_t i = 0; i < items.size(); i++) sql += (i ? "," : "") + items[i];
  sqlite3_stmt *st = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), (int)sql.size(), &st, nullptr) == SQLITE_OK) {
    int bound = sqlite3_bind_parameter_count(st);
    for (size_t i = 0; i < s.params.size() && (int)i < bound; i++) {
      const std::string &key = s.params[i];
      bindValue(st, (int)i + 1, key.compare(0, 5, "type:") == 0 ? probedType(s, key) : paramValue(key));
    }
    if (sqlite3_step(st) == SQLITE_ROW)
      for (size_t c = 0; c < out.size(); c++) {
        const unsigned char *t = sqlite3_column_text(st, (int)c);
        if (t) out[c] = (const char *)t;
      }
  }
  sqlite3_finalize(st);
  return out;
}

// The type a column's hint gives it: the parser's own type, the declared
// type of the column its probe names, or the type its type SQL works out
// (whose integer values must then fit it). False when the hint gives none.
bool Engine::hintedType(const Stmt &s, size_t c, std::vector<Row> &rows, HintedTypes &read, TypeSpec &t) {
  const ColumnHint &h = s.columnHints[c];
  if (h.typed) {
    t = h.type;
    return true;
  }
  if (!h.probe.empty()) {
    if (!read.probedRead) read.probed = probeTypes(s), read.probedRead = true;
    return c < read.probed.size() && !read.probed[c].empty() && parseTypeSpec(read.probed[c], t);
  }
  if (h.typeSql.empty()) return false;
  if (!read.hintedRead) read.hinted = hintTypes(s), read.hintedRead = true;
  if (read.hinted[c].empty() || !parseTypeSpec(read.hinted[c], t)) return false;
  for (auto &r : rows) r[c] = fitResult(r[c], t);  // the values of integer arithmetic must fit its type
  return true;
}

// One result column's type, its values converted to it.
TypeSpec Engine::columnType(const Stmt &s, size_t c, std::vector<Row> &rows, sqlite3_stmt *st, HintedTypes &read) {
  const char *decl = sqlite3_column_decltype(st, (int)c);
  TypeSpec t;
  if (!decl || !parseTypeSpec(decl, t)) {
    if (c < s.columnHints.size() && hintedType(s, c, rows, read, t) && convertColumn(rows, c, t)) {
      if (t.isText()) dropLengthIfExceeded(rows, c, t);
      return t;
    }
    return inferColumnType(rows, c, surveyColumn(rows, c));
  }
  ColumnSurvey seen = surveyColumn(rows, c);
  if (t.isText()) return fitDeclaredText(rows, c, t, seen.longText);
  if (fitDeclaredType(rows, c, t)) return t;
  seen.anyText = true;  // values that do not fit the declared type are shown as text
  return inferColumnType(rows, c, seen);
}

// Types the result columns: a table column by its declared type, an
// expression by what the parser knows of it, anything else by its values.
void Engine::finishColumns(const Stmt &s, std::vector<ResultColumn> &cols, std::vector<Row> &rows, sqlite3_stmt *st) {
  HintedTypes read;
  for (size_t c = 0; c < cols.size(); c++) cols[c].type = columnType(s, c, rows, st, read);
}

}  // namespace standin
