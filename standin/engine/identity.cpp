// Identity and computed columns: what an INSERT may name, the counters that
// number new rows, SET IDENTITY_INSERT, and the column flags of a result.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>

#include "engine/engine.h"
#include "sql/parser.h"
#include "storage/sqlite_values.h"

namespace standin {

static std::string lowerText(std::string s) {
  for (auto &c : s) c = (char)std::tolower((unsigned char)c);
  return s;
}

static std::string joinNames(const std::vector<std::string> &names) {
  std::string out;
  for (auto &n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

static bool containsName(const std::vector<std::string> &names, const std::string &name) {
  for (auto &n : names)
    if (lowerText(n) == lowerText(name)) return true;
  return false;
}

// Reads "tsql_identity('token',seed,increment)", the default an identity
// column carries; false for any other default.
static bool parseIdentityDefault(const std::string &text, TableShape &out) {
  static const char prefix[] = "tsql_identity('";
  if (text.compare(0, sizeof prefix - 1, prefix) != 0) return false;
  size_t close = text.find('\'', sizeof prefix - 1);
  if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ',') return false;
  out.token = text.substr(sizeof prefix - 1, close - (sizeof prefix - 1));
  char *end = nullptr;
  out.seed = std::strtoll(text.c_str() + close + 2, &end, 10);
  if (*end != ',') return false;
  out.increment = std::strtoll(end + 1, nullptr, 10);
  return true;
}

// The table's columns as its definition gives them; `exists` stays false
// when there is no such table (the statement then fails as it would anyway).
TableShape Engine::tableShape(const Stmt &s, const std::string &tableSql) {
  TableShape shape;
  std::string resolved = resolve(s, tableSql);
  size_t dot = resolved.find('.');
  if (dot == std::string::npos) return shape;
  shape.schema = resolved.substr(0, dot);
  shape.table = resolved.substr(dot + 1);
  std::string sql = "PRAGMA " + shape.schema + ".table_xinfo(" + shape.table + ")";
  sqlite3_stmt *st = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return shape;
  }
  while (sqlite3_step(st) == SQLITE_ROW) {
    shape.exists = true;
    std::string name = (const char *)sqlite3_column_text(st, 1);
    const unsigned char *dflt = sqlite3_column_text(st, 4);
    int hidden = sqlite3_column_int(st, 6);
    if (hidden == 2 || hidden == 3)
      shape.computed.push_back(lowerText(name));
    else if (dflt && parseIdentityDefault((const char *)dflt, shape))
      shape.identity = name;
    else
      shape.insertable.push_back(name);
  }
  sqlite3_finalize(st);
  return shape;
}

// A single value a query returns, as a whole number; none for NULL or no row.
std::optional<int64_t> Engine::scalarInt(const std::string &sql) {
  sqlite3_stmt *st = nullptr;
  std::optional<int64_t> out;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
    Value v = columnValue(st, 0);
    if (!v.isNull()) out = convertTo(v, TypeSpec{TypeSpec::BigInt}).i;
  }
  sqlite3_finalize(st);
  return out;
}

// Checks an INSERT against the table's identity and computed columns as
// SQL Server does (544, 545, 8101, 271) and, when the statement lists no
// columns, names the ones that take values.
InsertPlan Engine::planInsert(const Stmt &s) {
  InsertPlan plan;
  plan.sql = s.sql;
  TableShape &shape = plan.shape;
  shape = tableShape(s, s.insert.tableSql);
  if (!shape.exists) return plan;
  const std::string &table = s.insert.bare;
  bool on = !identityInsert_.empty() && identityInsert_ == lowerText(shape.schema + "." + shape.table);
  for (auto &c : s.insert.columns)
    if (containsName(shape.computed, c))
      raise(271, 16,
            "The column \"" + c +
                "\" cannot be modified because it is either a computed column or is the result of a UNION operator.",
            true);
  if (shape.identity.empty()) return plan;
  if (!s.insert.columns.empty()) {
    plan.explicitIdentity = containsName(s.insert.columns, shape.identity);
    if (plan.explicitIdentity && !on)
      raise(544, 16,
            "Cannot insert explicit value for identity column in table '" + table +
                "' when IDENTITY_INSERT is set to OFF.");
    if (!plan.explicitIdentity && on)
      raise(545, 16,
            "Explicit value must be specified for identity column in table '" + table +
                "' either when IDENTITY_INSERT is set to ON or when a replication user is inserting into a NOT FOR "
                "REPLICATION identity column.");
  } else if (on) {
    raise(8101, 16,
          "An explicit value for the identity column in table '" + table +
              "' can only be specified when a column list is used and IDENTITY_INSERT is ON.");
  } else if (s.insert.body != " DEFAULT VALUES") {
    std::vector<std::string> cols;
    for (auto &c : shape.insertable) cols.push_back(quoteIdent(c));
    plan.sql = "INSERT INTO " + s.insert.tableSql + " (" + joinNames(cols) + ")" + s.insert.body;
  }
  if (!ctx_.catalog->identityKnown(shape.token)) {
    // first use since the server started: go on from the table's rows
    std::string extreme = shape.increment > 0 ? "tsql_max" : "tsql_min";
    ctx_.catalog->setIdentity(shape.token, scalarInt("SELECT " + extreme + "(" + quoteIdent(shape.identity) +
                                                     ") FROM " + shape.schema + "." + shape.table));
  }
  return plan;
}

// After an INSERT: @@IDENTITY and SCOPE_IDENTITY() take the last row's
// identity value (NULL when the table has none); explicit values move the
// counter on.
void Engine::finishInsert(const InsertPlan &plan, int64_t changes) {
  const TableShape &shape = plan.shape;
  if (!shape.exists) return;
  if (shape.identity.empty()) {
    lastIdentity_ = Value::null();
    return;
  }
  if (changes <= 0) return;
  std::string from = " FROM " + shape.schema + "." + shape.table;
  std::string col = quoteIdent(shape.identity);
  if (auto v = scalarInt("SELECT " + col + from + " WHERE rowid=last_insert_rowid()"))
    lastIdentity_ = Value::decimal(*v, 0);
  if (plan.explicitIdentity) {
    std::string extreme = shape.increment > 0 ? "tsql_max" : "tsql_min";
    if (auto v = scalarInt("SELECT " + extreme + "(" + col + ")" + from))
      ctx_.catalog->advanceIdentity(shape.token, *v, shape.increment);
  }
}

// TRUNCATE TABLE starts the identity counter again at its seed.
void Engine::resetIdentity(const Stmt &s) {
  TableShape shape = tableShape(s, s.insert.tableSql);
  if (!shape.identity.empty()) ctx_.catalog->setIdentity(shape.token, std::nullopt);
}

// SET IDENTITY_INSERT table ON|OFF: one table of the session at a time.
void Engine::setIdentityInsert(const Stmt &s) {
  TableShape shape = tableShape(s, s.insert.tableSql);
  if (!shape.exists)
    raise(1088, 16,
          "Cannot find the object \"" + s.insert.written +
              "\" because it does not exist or you do not have permissions.");
  if (shape.identity.empty())
    raise(8106, 16,
          "Table '" + s.insert.written + "' does not have the identity property. Cannot perform SET operation.");
  std::string key = lowerText(shape.schema + "." + shape.table);
  if (!s.optionOn) {
    if (identityInsert_ == key) identityInsert_.clear();
    return;
  }
  if (!identityInsert_.empty() && identityInsert_ != key)
    raise(8107, 16,
          "IDENTITY_INSERT is already ON for table '" + identityInsertWritten_ +
              "'. Cannot perform SET operation for table '" + s.insert.written + "'.");
  identityInsert_ = key;
  identityInsertWritten_ = currentName_ + ".dbo." + s.insert.bare;
}

// Nullability, identity and computed flags of a result's columns: a table
// column's as declared (an outer join or UNION may make any column NULL),
// a literal never NULL, anything else nullable.
void Engine::describeColumns(const Stmt &s, std::vector<ResultColumn> &cols, sqlite3_stmt *st) {
  std::map<std::string, std::map<std::string, std::pair<bool, int>>> tables;  // notnull, 0/1 identity/2 computed
  for (size_t c = 0; c < cols.size(); c++) {
    const char *table = sqlite3_column_table_name(st, (int)c);
    const char *schema = sqlite3_column_database_name(st, (int)c);
    const char *origin = sqlite3_column_origin_name(st, (int)c);
    if (!table || !schema || !origin) {
      if (c < s.columnHints.size() && s.columnHints[c].notNull) cols[c].nullable = false;
      continue;
    }
    std::string key = quoteIdent(schema) + "." + quoteIdent(table);
    if (!tables.count(key)) {
      auto &found = tables[key];
      std::string sql = "PRAGMA " + quoteIdent(schema) + ".table_xinfo(" + quoteIdent(table) + ")";
      sqlite3_stmt *p = nullptr;
      if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &p, nullptr) == SQLITE_OK) {
        while (sqlite3_step(p) == SQLITE_ROW) {
          TableShape ignored;
          const unsigned char *dflt = sqlite3_column_text(p, 4);
          int hidden = sqlite3_column_int(p, 6);
          int kind = hidden == 2 || hidden == 3 ? 2 : dflt && parseIdentityDefault((const char *)dflt, ignored) ? 1 : 0;
          found[lowerText((const char *)sqlite3_column_text(p, 1))] = {sqlite3_column_int(p, 3) != 0, kind};
        }
      }
      sqlite3_finalize(p);
    }
    auto &props = tables[key];
    auto it = props.find(lowerText(origin));
    if (it == props.end()) continue;
    cols[c].nullable = !it->second.first || s.outerJoin;
    cols[c].identity = it->second.second == 1;
    cols[c].computed = it->second.second == 2;
  }
}

}  // namespace standin
