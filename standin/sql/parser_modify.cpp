// T-SQL parser: INSERT, UPDATE, DELETE and TRUNCATE TABLE.
#include "sql/parser_internal.h"

namespace standin::parse {

StmtPtr Parser::insertStatement() {
  auto s = newStmt(Stmt::Sql);
  cur_ = s.get();
  next();
  acceptKw("INTO");
  TableName tn = tableName();
  std::string table = tableRef(tn).tableSql;
  s->isInsert = true;
  s->insert.tableSql = table;
  s->insert.written = tn.written;
  s->insert.bare = tn.table;
  std::string cols;
  if (isOp(peek(), "(") && !isKw(peek(1), "SELECT")) {
    next();
    std::vector<std::string> names;
    do {
      s->insert.columns.push_back(lastPart(qualifiedName()));
      names.push_back(quoteIdent(s->insert.columns.back()));
    } while (acceptOp(","));
    expectOp(")");
    cols = " (" + join(names, ",") + ")";
  }
  std::string body;
  if (acceptKw("VALUES")) {
    std::vector<std::string> rows;
    do {
      expectOp("(");
      std::vector<std::string> vals;
      do {
        if (acceptKw("DEFAULT"))
          vals.push_back("NULL");
        else
          vals.push_back(expr().sql);
      } while (acceptOp(","));
      expectOp(")");
      rows.push_back("(" + join(vals, ",") + ")");
    } while (acceptOp(","));
    body = " VALUES " + join(rows, ",");
  } else if (acceptKw("DEFAULT")) {
    expectKw("VALUES");
    body = " DEFAULT VALUES";
  } else if (isKw(peek(), "SELECT") || isOp(peek(), "(")) {
    Query q = query(false);
    body = " " + q.sql;
  } else
    syntaxError(peek());
  s->insert.body = body;
  s->sql = "INSERT INTO " + table + cols + body;
  s->doneCmd = 0xC3;
  s->countsRows = true;
  finish(*s);
  return s;
}

StmtPtr Parser::updateStatement() {
  auto s = newStmt(Stmt::Sql);
  cur_ = s.get();
  next();
  std::string top = topClause();
  TableName target = tableName();
  expectKw("SET");
  std::vector<std::pair<std::string, std::string>> sets;
  do {
    // SET @v = ... inside an UPDATE is not supported
    if (peek().kind == Tok::Variable) syntaxError(peek());
    std::string col = lastPart(qualifiedName());
    const Token &op = next();
    if (op.kind != Tok::Op) syntaxError(op);
    std::string value = expr().sql;
    std::string qcol = quoteIdent(col);
    if (op.text == "+=")
      value = "tsql_add(" + qcol + "," + value + ")";
    else if (op.text == "-=")
      value = "tsql_arith('-'," + qcol + "," + value + ")";
    else if (op.text != "=")
      syntaxError(op);
    sets.push_back({qcol, value});
  } while (acceptOp(","));
  if (acceptKw("FROM")) {
    FromClause from = fromClause();
    std::string where = acceptKw("WHERE") ? " WHERE " + expr().sql : "";
    const Source *src = findTarget(from, target);
    std::vector<std::string> values, assigns;
    for (size_t i = 0; i < sets.size(); i++) {
      values.push_back(sets[i].second + " AS v" + std::to_string(i));
      assigns.push_back(sets[i].first + "=__u.v" + std::to_string(i));
    }
    s->sql = "UPDATE " + src->tableSql + " AS __t SET " + join(assigns, ",") + " FROM (SELECT " + src->ref +
             ".rowid AS __rid," + join(values, ",") + " FROM " + from.sql + where + top +
             ") AS __u WHERE __t.rowid=__u.__rid";
  } else {
    Source t = tableRef(target);
    std::vector<std::string> assigns;
    for (auto &p : sets) assigns.push_back(p.first + "=" + p.second);
    std::string where = acceptKw("WHERE") ? " WHERE " + expr().sql : "";
    if (!top.empty()) where = " WHERE rowid IN (SELECT rowid FROM " + t.tableSql + where + top + ")";
    s->sql = "UPDATE " + t.tableSql + " SET " + join(assigns, ",") + where;
  }
  s->doneCmd = 0xC5;
  s->countsRows = true;
  finish(*s);
  return s;
}

StmtPtr Parser::deleteStatement() {
  auto s = newStmt(Stmt::Sql);
  cur_ = s.get();
  next();
  std::string top = topClause();
  acceptKw("FROM");
  TableName target = tableName();
  if (peek().kind == Tok::Ident && !isReserved(peek())) next();  // alias of the target
  if (acceptKw("FROM")) {
    FromClause from = fromClause();
    std::string where = acceptKw("WHERE") ? " WHERE " + expr().sql : "";
    const Source *src = findTarget(from, target);
    s->sql = "DELETE FROM " + src->tableSql + " WHERE rowid IN (SELECT " + src->ref + ".rowid FROM " + from.sql +
             where + top + ")";
  } else {
    Source t = tableRef(target);
    std::string where = acceptKw("WHERE") ? " WHERE " + expr().sql : "";
    if (!top.empty()) where = " WHERE rowid IN (SELECT rowid FROM " + t.tableSql + where + top + ")";
    s->sql = "DELETE FROM " + t.tableSql + where;
  }
  s->doneCmd = 0xC4;
  s->countsRows = true;
  finish(*s);
  return s;
}

StmtPtr Parser::truncateStatement() {
  auto s = newStmt(Stmt::Sql);
  cur_ = s.get();
  next();
  expectKw("TABLE");
  TableName tn = tableName();
  s->isTruncate = true;
  s->insert.tableSql = tableRef(tn).tableSql;
  s->insert.written = tn.written;
  s->insert.bare = tn.table;
  s->sql = "DELETE FROM " + s->insert.tableSql;
  finish(*s);
  return s;
}

}  // namespace standin::parse
