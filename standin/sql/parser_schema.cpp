// T-SQL parser: CREATE and DROP: databases, tables, indexes.
#include "sql/parser_internal.h"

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
  std::vector<std::string> defs;
  std::vector<std::pair<std::string, TypeSpec>> coerced;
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
      defs.push_back(std::string(pk ? "PRIMARY KEY" : "UNIQUE") + " (" + join(cols, ",") + ")");
      continue;
    }
    std::string col = identName();
    TypeSpec type = typeSpec();
    std::string def = quoteIdent(col) + " " + type.storageName();
    if (type.isText() || type.isExact()) def += " COLLATE TSQL";  // decimals sort as numbers
    if (type.isFixedText() || !type.isText()) coerced.push_back({col, type});
    while (true) {
      if (acceptKw("NOT")) {
        expectKw("NULL");
        def += " NOT NULL";
      } else if (acceptKw("NULL")) {
      } else if (acceptKw("CONSTRAINT"))
        identName();
      else if (acceptKw("DEFAULT")) {
        Ex d = primary();
        if (d.sql == "tsql_getdate()") d.sql = "CURRENT_TIMESTAMP";
        def += " DEFAULT (" + d.sql + ")";
      } else if (acceptKw("PRIMARY")) {
        expectKw("KEY");
        if (!acceptKw("CLUSTERED")) acceptKw("NONCLUSTERED");
        def += " PRIMARY KEY";
      } else if (acceptKw("UNIQUE"))
        def += " UNIQUE";
      else if (acceptKw("IDENTITY")) {
        if (acceptOp("(")) {
          next();
          expectOp(",");
          next();
          expectOp(")");
        }
      } else if (acceptKw("COLLATE"))
        identName();
      else
        break;
    }
    defs.push_back(def);
  } while (acceptOp(","));
  expectOp(")");
  s->sql = "CREATE TABLE " + t.tableSql + " (" + join(defs, ",") + ")";
  bool temp = tn.table[0] == '#';
  std::string schema = t.tableSql.substr(0, t.tableSql.find('.'));
  // Stored values take the column's type as SQL Server's would: char(n)
  // padded to n bytes (nchar(n) to n characters), decimals at their scale,
  // datetimes in one canonical form, text in number columns converted.
  for (auto &p : coerced) {
    const TypeSpec &ty = p.second;
    std::string qt = quoteIdent(tn.table), qc = quoteIdent(p.first), nv = "NEW." + qc;
    std::string value, when;
    if (ty.isFixedText()) {
      value = "tsql_pad(" + nv + "," + std::to_string(ty.length) + (ty.isNational() ? "" : ",1") + ")";
      when = ty.isNational() ? "length(" + nv + ")<" + std::to_string(ty.length)
                             : nv + " IS NOT " + value + " COLLATE BINARY";
    } else {
      value = "tsql_cast(" + nv + "," + quoteLiteral(ty.sqlName()) + ")";
      if (ty.isIntegral())
        when = "typeof(" + nv + ") IN ('text','real')";
      else if (ty.base == TypeSpec::Float)
        when = "typeof(" + nv + ")='text'";
      else
        when = nv + " IS NOT " + value + " COLLATE BINARY";  // TSQL would find 1.5 = 1.50
    }
    for (const char *kind : {"INSERT", "UPDATE"}) {
      std::string ev = std::string(kind) == "INSERT" ? "INSERT" : "UPDATE OF " + qc;
      std::string trig = quoteIdent("pad$" + tn.table + "$" + p.first + "$" + std::to_string(aliasCounter_++));
      s->extraSql.push_back(std::string("CREATE ") +
                            (temp ? "TEMP TRIGGER " + trig : "TRIGGER " + schema + "." + trig) + " AFTER " + ev +
                            " ON " + qt + " FOR EACH ROW WHEN " + when + " BEGIN UPDATE " + qt + " SET " + qc + "=" +
                            value + " WHERE rowid=NEW.rowid; END");
    }
  }
  finish(*s);
  return s;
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
