// T-SQL parser: CREATE and DROP: databases, tables, indexes.
#include <atomic>
#include <ctime>
#include <random>

#include "sql/parser_internal.h"
#include "storage/sqlite_values.h"

namespace standin::parse {

StmtPtr Parser::createStatement() {
  next();
  if (acceptKw("DATABASE")) {
    auto s = newStmt(Stmt::CreateDatabase);
    s->begin = toks_[pos_ - 2].begin;
    s->name = identName();
    finish(*s);
    return s;
  }
  if (isKw(peek(), "TABLE")) return createTable();
  bool unique = acceptKw("UNIQUE");
  if (!acceptKw("CLUSTERED")) acceptKw("NONCLUSTERED");
  if (!isKw(peek(), "INDEX")) syntaxError(peek());
  next();
  auto s = newStmt(Stmt::Sql);
  cur_ = s.get();
  std::string index = identName();
  expectKw("ON");
  TableName tn = tableName();
  Source t = tableRef(tn);
  expectOp("(");
  std::vector<std::string> cols;
  do {
    std::string c = quoteIdent(identName());
    if (acceptKw("DESC"))
      c += " DESC";
    else
      acceptKw("ASC");
    cols.push_back(c);
  } while (acceptOp(","));
  expectOp(")");
  std::string schema = t.tableSql.substr(0, t.tableSql.find('.'));
  s->sql = std::string("CREATE ") + (unique ? "UNIQUE " : "") + "INDEX " + schema + "." +
           quoteIdent(tn.table + "$" + index) + " ON " + quoteIdent(tn.table) + " (" + join(cols, ",") + ")";
  finish(*s);
  return s;
}

StmtPtr Parser::createTable() {
  auto s = newStmt(Stmt::Sql);
  s->begin = toks_[pos_ - 1].begin;
  cur_ = s.get();
  next();
  TableName tn = tableName();
  Source t = tableRef(tn);
  expectOp("(");
  TableDef def;
  do {
    if (acceptKw("CONSTRAINT")) identName();
    if (acceptKw("PRIMARY") || acceptKw("UNIQUE")) {
      bool pk = upper(toks_[pos_ - 1].text) == "PRIMARY";
      if (pk) expectKw("KEY");
      if (!acceptKw("CLUSTERED")) acceptKw("NONCLUSTERED");
      expectOp("(");
      std::vector<std::string> cols;
      do {
        cols.push_back(quoteIdent(identName()));
        if (!acceptKw("ASC")) acceptKw("DESC");
      } while (acceptOp(","));
      expectOp(")");
      def.defs.push_back(std::string(pk ? "PRIMARY KEY" : "UNIQUE") + " (" + join(cols, ",") + ")");
      continue;
    }
    std::string col = identName();
    if (acceptKw("AS"))
      computedColumn(col, def);
    else
      storedColumn(tn, col, def);
  } while (acceptOp(","));
  expectOp(")");
  s->sql = "CREATE TABLE " + t.tableSql + " (" + join(def.defs, ",") + ")";
  bool temp = tn.table[0] == '#';
  std::string schema = t.tableSql.substr(0, t.tableSql.find('.'));
  std::string qt = quoteIdent(tn.table);
  auto triggerName = [&](const std::string &kind, const std::string &col) {
    std::string trig = quoteIdent(kind + "$" + tn.table + "$" + col + "$" + std::to_string(aliasCounter_++));
    return temp ? "TEMP TRIGGER " + trig : "TRIGGER " + schema + "." + trig;
  };
  // Stored values take the column's type as SQL Server's would: char(n)
  // padded to n bytes (nchar(n) to n characters), decimals at their scale,
  // datetimes in one canonical form, text in number columns converted.
  for (auto &p : def.coerced) {
    const TypeSpec &ty = p.second;
    std::string qc = quoteIdent(p.first), nv = "NEW." + qc;
    std::string value, when;
    if (ty.isFixedText()) {
      value = "tsql_pad(" + nv + "," + std::to_string(ty.length) + (ty.isNational() ? "" : ",1") + ")";
      when = ty.isNational() ? "length(" + nv + ")<" + std::to_string(ty.length)
                             : nv + " IS NOT " + value + " COLLATE BINARY";
    } else {
      value = "tsql_cast(" + nv + "," + quoteLiteral(ty.sqlName()) + ")";
      if (ty.isIntegral())
        when = "typeof(" + nv + ") IN ('text','real')" + integerRange(ty, nv);
      else if (ty.base == TypeSpec::Float)
        when = "typeof(" + nv + ")='text'";
      else
        when = nv + " IS NOT " + value + " COLLATE BINARY";  // TSQL would find 1.5 = 1.50
    }
    for (const char *kind : {"INSERT", "UPDATE"}) {
      std::string ev = std::string(kind) == "INSERT" ? "INSERT" : "UPDATE OF " + qc;
      s->extraSql.push_back("CREATE " + triggerName("pad", p.first) + " AFTER " + ev + " ON " + qt +
                            " FOR EACH ROW WHEN " + when + " BEGIN UPDATE " + qt + " SET " + qc + "=" + value +
                            " WHERE rowid=NEW.rowid; END");
    }
  }
  // Text longer than its column fails the statement (2628), as SQL Server
  // with compatibility level 150 reports it.
  std::string qualified = (tn.db.empty() ? std::string(1, kCurrentDbName) : tn.db) + ".dbo." + tn.table;
  if (temp) qualified = "tempdb.dbo." + tn.table;
  for (auto &p : def.limited) {
    const TypeSpec &ty = p.second;
    std::string qc = quoteIdent(p.first), nv = "NEW." + qc, n = std::to_string(ty.length);
    std::string when = ty.isNational() ? "length(" + nv + ")>" + n : "length(" + nv + ")*2>" + n;
    for (const char *kind : {"INSERT", "UPDATE"}) {
      std::string ev = std::string(kind) == "INSERT" ? "INSERT" : "UPDATE OF " + qc;
      s->extraSql.push_back("CREATE " + triggerName("length", p.first) + " BEFORE " + ev + " ON " + qt +
                            " FOR EACH ROW WHEN " + when + " BEGIN SELECT tsql_truncation(" + nv + "," + n + "," +
                            (ty.isNational() ? "1" : "0") + "," + quoteLiteral(qualified) + "," +
                            quoteLiteral(p.first) + "); END");
    }
  }
  // An identity column keeps its values: SQL Server refuses to update it
  // (storing a decimal identity at its scale changes no value).
  if (!def.identity.empty()) {
    SqlError e{8102, 16, 1, "Cannot update identity column '" + def.identity + "'.", 1, false};
    s->extraSql.push_back("CREATE " + triggerName("identity", def.identity) + " BEFORE UPDATE OF " +
                          quoteIdent(def.identity) + " ON " + qt + " FOR EACH ROW WHEN tsql_cmp(OLD." +
                          quoteIdent(def.identity) + ",NEW." + quoteIdent(def.identity) +
                          ")<>0 BEGIN SELECT RAISE(ABORT," + quoteLiteral(encodeError(e)) + "); END");
  }
  finish(*s);
  return s;
}

// The part of a trigger's condition that catches a value beyond an integer
// column's range (tsql_cast then reports it).
std::string Parser::integerRange(const TypeSpec &t, const std::string &value) {
  switch (t.base) {
    case TypeSpec::TinyInt:
      return " OR " + value + " NOT BETWEEN 0 AND 255";
    case TypeSpec::SmallInt:
      return " OR " + value + " NOT BETWEEN -32768 AND 32767";
    case TypeSpec::Int:
      return " OR " + value + " NOT BETWEEN -2147483648 AND 2147483647";
    default:
      return "";
  }
}

// A column with a stored value: its type, NULL or NOT NULL, DEFAULT,
// PRIMARY KEY, UNIQUE, IDENTITY(seed, increment), COLLATE.
void Parser::storedColumn(const TableName &tn, const std::string &col, TableDef &def) {
  TypeSpec type = typeSpec();
  def.columns[lower(col)] = type;
  std::string sql = quoteIdent(col) + " " + type.storageName();
  if (type.isText() || type.isExact()) sql += " COLLATE TSQL";  // decimals sort as numbers
  if (type.isFixedText() || !type.isText()) def.coerced.push_back({col, type});
  if (type.isText() && type.base != TypeSpec::Text && type.length > 0) def.limited.push_back({col, type});
  bool identity = false, notNull = false;
  while (true) {
    if (acceptKw("NOT")) {
      expectKw("NULL");
      notNull = true;
    } else if (acceptKw("NULL")) {
    } else if (acceptKw("CONSTRAINT"))
      identName();
    else if (acceptKw("DEFAULT")) {
      Ex d = primary();
      if (d.sql == "tsql_getdate()") d.sql = "CURRENT_TIMESTAMP";
      sql += " DEFAULT (" + d.sql + ")";
    } else if (acceptKw("PRIMARY")) {
      expectKw("KEY");
      if (!acceptKw("CLUSTERED")) acceptKw("NONCLUSTERED");
      sql += " PRIMARY KEY";
    } else if (acceptKw("UNIQUE"))
      sql += " UNIQUE";
    else if (acceptKw("IDENTITY")) {
      sql += identityDefault(tn, col, type, def);
      identity = true;
    } else if (acceptKw("COLLATE"))
      identName();
    else
      break;
  }
  if (notNull || identity) sql += " NOT NULL";
  def.defs.push_back(sql);
}

// IDENTITY [(seed, increment)]: the column's default draws the next value
// from the server's counter for this table (see tsql_identity).
std::string Parser::identityDefault(const TableName &tn, const std::string &col, const TypeSpec &type, TableDef &def) {
  std::string seed = "1", increment = "1";
  if (acceptOp("(")) {
    seed = signedInteger();
    expectOp(",");
    increment = signedInteger();
    expectOp(")");
  }
  if (!def.identity.empty())
    raise(2744, 16,
          "Multiple identity columns specified for table '" + tn.table +
              "'. Only one identity column per table is allowed.",
          true);
  if (!(type.isIntegral() && type.base != TypeSpec::Bit) && !(type.base == TypeSpec::Decimal && type.scale == 0))
    raise(2749, 16,
          "Identity column '" + col +
              "' must be of data type int, bigint, smallint, tinyint, or decimal or numeric with a scale of 0, and "
              "constrained to be nonnullable.",
          true);
  if (std::strtoll(increment.c_str(), nullptr, 10) == 0)
    raise(2748, 16, "Cannot specify the increment of identity column '" + col + "' as zero.", true);
  def.identity = col;
  return " DEFAULT (tsql_identity(" + quoteLiteral(identityToken()) + "," + seed + "," + increment + "))";
}

// A whole number as IDENTITY's seed and increment take it, sign included.
std::string Parser::signedInteger() {
  bool neg = acceptOp("-");
  if (!neg) acceptOp("+");
  const Token &t = next();
  if (t.kind != Tok::Number || t.text.find_first_not_of("0123456789") != std::string::npos || t.text.size() > 18)
    syntaxError(t);
  return (neg ? "-" : "") + t.text;
}

// name AS expression [PERSISTED [NOT NULL]]: SQLite computes it from the
// columns before it, with the type SQL Server gives the expression.
void Parser::computedColumn(const std::string &col, TableDef &def) {
  auto *outer = columnScope_;
  columnScope_ = &def.columns;
  Ex e = expr();
  columnScope_ = outer;
  bool persisted = acceptKw("PERSISTED");
  bool notNull = false;
  if (persisted && acceptKw("NOT")) {
    expectKw("NULL");
    notNull = true;
  }
  std::string sql = quoteIdent(col);
  std::string value = e.sql;
  if (e.typed) {
    def.columns[lower(col)] = e.type;
    sql += " " + e.type.storageName();
    if (e.type.isText() || e.type.isExact()) sql += " COLLATE TSQL";
    value = "tsql_cast(" + value + "," + quoteLiteral(e.type.sqlName()) + ")";
  }
  sql += " GENERATED ALWAYS AS (" + value + ")" + (persisted ? " STORED" : " VIRTUAL");
  if (notNull) sql += " NOT NULL";
  def.defs.push_back(sql);
}

// Identity counters are kept by the server under a name that no later table
// of the same name shares.
std::string Parser::identityToken() {
  reusable_ = false;
  static std::atomic<unsigned long> serial{0};
  static const unsigned long start = (unsigned long)std::random_device{}();
  return std::to_string(start) + "-" + std::to_string(std::time(nullptr)) + "-" + std::to_string(++serial);
}

StmtPtr Parser::dropStatement() {
  next();
  if (acceptKw("DATABASE")) {
    auto s = newStmt(Stmt::DropDatabase);
    s->begin = toks_[pos_ - 2].begin;
    s->name = identName();
    finish(*s);
    return s;
  }
  auto s = newStmt(Stmt::Sql);
  s->begin = toks_[pos_ - 1].begin;
  cur_ = s.get();
  if (acceptKw("INDEX")) {
    std::string idx = identName();
    expectKw("ON");
    TableName tn = tableName();
    Source t = tableRef(tn);
    std::string schema = t.tableSql.substr(0, t.tableSql.find('.'));
    s->sql = "DROP INDEX " + schema + "." + quoteIdent(tn.table + "$" + idx);
    finish(*s);
    return s;
  }
  expectKw("TABLE");
  bool ifExists = false;
  if (acceptKw("IF")) {
    expectKw("EXISTS");
    ifExists = true;
  }
  s->sql = std::string("DROP TABLE ") + (ifExists ? "IF EXISTS " : "") + tableRef(tableName()).tableSql;
  finish(*s);
  return s;
}

}  // namespace standin::parse
