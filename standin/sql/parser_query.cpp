// T-SQL parser: SELECT: queries, their FROM clauses and table names.
#include <algorithm>

#include "sql/parser_internal.h"

namespace standin::parse {

StmtPtr Parser::selectStatement() {
  auto s = newStmt(Stmt::Query);
  cur_ = s.get();
  Query q = query(false);
  if (!q.into.empty()) {
    s->kind = Stmt::Sql;
    s->sql = "CREATE TABLE " + q.into + " AS " + q.sql;
    s->countsRows = true;
    s->doneCmd = 0xC1;
  } else {
    s->sql = q.sql;
    s->columnHints = q.hints;
    s->probeSql = q.probeSql;
    s->columnNames = q.names;
    s->namesKnown = q.namesKnown;
    s->assignVars = q.assignVars;
    s->doneCmd = 0xC1;
  }
  finish(*s);
  return s;
}

// ---- queries -------------------------------------------------------------
std::string Parser::topClause() {
  if (!acceptKw("TOP")) return "";
  std::string n;
  if (acceptOp("(")) {
    n = expr().sql;
    expectOp(")");
  } else {
    const Token &t = next();
    if (t.kind != Tok::Number && t.kind != Tok::Variable) syntaxError(t);
    n = t.kind == Tok::Number ? t.text : "?" + std::to_string(paramIndex(useVariable(t.text)));
  }
  if (peek().kind == Tok::Ident && upper(peek().text) == "PERCENT")
    raise(102, 15, "Incorrect syntax near 'PERCENT'.", true);
  if (acceptKw("WITH")) next();
  return " LIMIT " + n;
}

Query Parser::query(bool scalar) {
  DepthGuard guard(*this);
  Query q;
  std::vector<SelectCore> cores;
  std::vector<std::string> ops;
  cores.push_back(selectCore());
  while (isKw(peek(), "UNION") || isKw(peek(), "EXCEPT") || isKw(peek(), "INTERSECT")) {
    std::string op = upper(next().text);
    if (op == "UNION" && acceptKw("ALL")) op += " ALL";
    ops.push_back(op);
    cores.push_back(selectCore());
    if (cur_) cur_->outerJoin = true;
  }
  std::string order;
  if (acceptKw("ORDER")) {
    expectKw("BY");
    // the types of columns in ORDER BY's arithmetic, read from the FROM of
    // a query of one core (a name of the select list is no column there:
    // its type is not known and its value is left as it is)
    std::vector<std::pair<size_t, std::string>> probes;
    auto *outerProbes = coreProbes_;
    if (cores.size() == 1) coreProbes_ = &probes;
    struct Restore {
      std::vector<std::pair<size_t, std::string>> *&slot, *value;
      ~Restore() { slot = value; }
    } restore{coreProbes_, outerProbes};
    std::vector<std::string> items;
    do {
      std::string e = expr().sql;
      if (acceptKw("DESC"))
        e += " DESC";
      else
        acceptKw("ASC");
      items.push_back(e);
    } while (acceptOp(","));
    order = " ORDER BY " + join(items, ",");
    for (auto &p : probes)
      if (cur_ && p.first < cur_->typeProbes.size()) cur_->typeProbes[p.first] = "SELECT " + p.second + cores[0].from;
  }
  SelectCore &first = cores[0];
  bool simple = cores.size() == 1 && first.groupBy.empty() && !first.aggregate && !first.distinct &&
                first.top.empty() && first.items.size() == 1 && !first.hasStar;
  if (scalar && simple) first.items[0] = "tsql_single(" + first.items[0] + ")";
  std::string sql;
  for (size_t i = 0; i < cores.size(); i++) {
    const SelectCore &c = cores[i];
    if (i > 0) sql += " " + ops[i - 1] + " ";
    std::vector<std::string> items;
    for (size_t k = 0; k < c.items.size(); k++)
      items.push_back(c.items[k] + (c.aliases[k].empty() ? "" : " AS " + quoteIdent(c.aliases[k])));
    sql += std::string("SELECT ") + (c.distinct ? "DISTINCT " : "") + join(items, ",") + c.from + c.where + c.groupBy +
           c.having;
  }
  sql += order + first.top;
  q.sql = sql;
  q.names = first.names;
  if (cores.size() == 1 && !first.hasStar && first.hints.size() == first.items.size()) {
    q.hints = first.hints;
    std::vector<std::string> probes;
    bool any = false;
    for (auto &h : first.hints) {
      probes.push_back(h.probe.empty() ? "NULL" : h.probe);
      any = any || !h.probe.empty();
    }
    if (any) q.probeSql = "SELECT " + join(probes, ",") + first.from;
  }
  q.namesKnown = !first.hasStar;
  q.assignVars = first.assignVars;
  q.into = first.into;
  q.columns = (int)first.items.size();
  if (scalar && !first.assignVars.empty()) syntaxError(peek());
  return q;
}

SelectCore Parser::selectCore() {
  SelectCore c;
  if (acceptOp("(")) {  // parenthesised query term
    Query inner = query(false);
    expectOp(")");
    c.items.push_back("*");
    c.aliases.push_back("");
    c.names.push_back("");
    c.hasStar = true;
    c.from = " FROM (" + inner.sql + ")";
    return c;
  }
  expectKw("SELECT");
  std::vector<std::pair<size_t, std::string>> probes;
  auto *outerProbes = coreProbes_;
  coreProbes_ = &probes;
  struct Restore {
    std::vector<std::pair<size_t, std::string>> *&slot, *value;
    ~Restore() { slot = value; }
  } restore{coreProbes_, outerProbes};
  if (acceptKw("DISTINCT"))
    c.distinct = true;
  else
    acceptKw("ALL");
  c.top = topClause();
  do {
    if (acceptOp("*")) {
      c.items.push_back("*");
      c.aliases.push_back("");
      c.names.push_back("");
      c.hasStar = true;
      continue;
    }
    if (peek().kind == Tok::Ident && isOp(peek(1), ".") && isOp(peek(2), "*")) {
      std::string t = next().text;
      next();
      next();
      c.items.push_back(quoteIdent(t) + ".*");
      c.aliases.push_back("");
      c.names.push_back("");
      c.hasStar = true;
      continue;
    }
    if (peek().kind == Tok::Variable && isOp(peek(1), "=")) {
      std::string key = useVariable(next().text);
      next();
      Ex e = expr();
      c.aggregate |= e.aggregate;
      c.items.push_back(e.sql);
      c.aliases.push_back("");
      c.names.push_back("");
      c.assignVars.push_back(key);
      continue;
    }
    std::string alias;
    if ((peek().kind == Tok::Ident && !isReserved(peek())) && isOp(peek(1), "=")) {
      alias = next().text;
      next();
    }
    Ex e = expr();
    c.aggregate |= e.aggregate;
    if (alias.empty()) {
      if (acceptKw("AS")) {
        const Token &a = next();
        if (a.kind != Tok::Ident && a.kind != Tok::String) syntaxError(a);
        alias = a.text;
      } else if ((peek().kind == Tok::Ident && !isReserved(peek())) || peek().kind == Tok::String) {
        alias = next().text;
      }
    }
    c.items.push_back(e.sql);
    c.aliases.push_back(alias);
    c.names.push_back(alias.empty() ? e.name : alias);
    ColumnHint h;
    h.typed = e.typed && e.shape != Ex::Column;
    h.notNull = e.shape == Ex::NumberLit || e.shape == Ex::StringLit;
    if (!h.typed) h.typeSql = e.typeSql;
    h.type = e.type;
    if (!h.typed && e.shape != Ex::Column) h.probe = e.probe;
    c.hints.push_back(h);
  } while (acceptOp(","));
  if (!c.assignVars.empty() && c.assignVars.size() != c.items.size())
    raise(141, 15,
          "A SELECT statement that assigns a value to a variable must not be combined with data-retrieval operations.",
          true);
  if (acceptKw("INTO")) {
    TableName tn = tableName();
    c.into = tableRef(tn).tableSql;
  }
  if (acceptKw("FROM")) c.from = " FROM " + fromClause().sql;
  // columns of this query whose declared types ISNULL needs (select list and
  // FROM so far; WHERE and the rest add theirs below)
  auto registerProbes = [&] {
    for (auto &p : probes)
      if (cur_ && p.first < cur_->typeProbes.size()) cur_->typeProbes[p.first] = "SELECT " + p.second + c.from;
    probes.clear();
  };
  registerProbes();
  if (acceptKw("WHERE")) c.where = " WHERE " + expr().sql;
  if (acceptKw("GROUP")) {
    expectKw("BY");
    std::vector<std::string> items;
    do items.push_back(expr().sql);
    while (acceptOp(","));
    c.groupBy = " GROUP BY " + join(items, ",");
  }
  if (acceptKw("HAVING")) {
    Ex h = expr();
    c.having = " HAVING " + h.sql;
  }
  registerProbes();
  return c;
}

FromClause Parser::fromClause() {
  FromClause f;
  f.sql = tableSource(f);
  while (true) {
    if (acceptOp(",")) {
      f.sql += "," + tableSource(f);
      continue;
    }
    std::string join;
    if (acceptKw("CROSS")) {
      expectKw("JOIN");
      f.sql += " CROSS JOIN " + tableSource(f);
      continue;
    }
    if (acceptKw("INNER"))
      join = " JOIN ";
    else if (acceptKw("LEFT")) {
      acceptKw("OUTER");
      join = " LEFT JOIN ";
      if (cur_) cur_->outerJoin = true;
    } else if (acceptKw("RIGHT")) {
      acceptKw("OUTER");
      join = " RIGHT JOIN ";
      if (cur_) cur_->outerJoin = true;
    } else if (acceptKw("FULL")) {
      acceptKw("OUTER");
      join = " FULL JOIN ";
      if (cur_) cur_->outerJoin = true;
    } else if (isKw(peek(), "JOIN"))
      join = " JOIN ";
    else
      break;
    expectKw("JOIN");
    std::string src = tableSource(f);
    expectKw("ON");
    f.sql += join + src + " ON " + expr().sql;
  }
  return f;
}

std::string Parser::tableSource(FromClause &f) {
  Source src;
  std::string sql;
  if (acceptOp("(")) {
    Query q = query(false);
    expectOp(")");
    acceptKw("AS");
    std::string alias = identName();
    src.alias = lower(alias);
    src.ref = quoteIdent(alias);
    sql = "(" + q.sql + ") AS " + quoteIdent(alias);
    f.sources.push_back(src);
    return sql;
  }
  TableName tn = tableName();
  src = tableRef(tn);
  sql = src.tableSql;
  bool hasAlias = false;
  if (acceptKw("AS")) hasAlias = true;
  if (hasAlias || (peek().kind == Tok::Ident && !isReserved(peek()) && !isJoinWord(peek()))) {
    std::string alias = identName();
    src.alias = lower(alias);
    src.ref = quoteIdent(alias);
    sql += " AS " + quoteIdent(alias);
  }
  if (isKw(peek(), "WITH") && isOp(peek(1), "(")) {  // table hints
    next();
    next();
    TableHint hints{src.tableSql, TableHint::None};
    while (!acceptOp(")")) {
      if (peek().kind == Tok::End) syntaxError(peek());
      hints.kind = std::max(hints.kind, lockHintKind(next()));
    }
    if (cur_ && hints.kind != TableHint::None) cur_->tableHints.push_back(hints);
  }
  f.sources.push_back(src);
  return sql;
}

// What a table hint says about locks; None for the others (ROWLOCK,
// INDEX(...), commas).
TableHint::Kind Parser::lockHintKind(const Token &hint) const {
  if (hint.kind != Tok::Ident) return TableHint::None;
  std::string h = upper(hint.text);
  if (h == "XLOCK" || h == "TABLOCKX") return TableHint::ExclusiveLock;
  if (h == "UPDLOCK") return TableHint::UpdLock;
  if (h == "HOLDLOCK" || h == "SERIALIZABLE" || h == "REPEATABLEREAD") return TableHint::HoldLock;
  if (h == "NOLOCK" || h == "READUNCOMMITTED") return TableHint::NoLock;
  return TableHint::None;
}

bool Parser::isJoinWord(const Token &t) const {
  static const char *words[] = {"LEFT", "RIGHT", "INNER", "FULL", "CROSS", "JOIN", "OUTER", "ON", "WHERE"};
  for (auto w : words)
    if (isKw(t, w)) return true;
  return false;
}

const Source *Parser::findTarget(const FromClause &from, const TableName &target) {
  std::string t = lower(target.table);
  if (target.db.empty() && target.schema.empty())
    for (auto &s : from.sources)
      if (s.alias == t) return &s;
  for (auto &s : from.sources)
    if (s.table == t) return &s;
  raise(208, 16, "Invalid object name '" + target.written + "'.", true);
}

// A table name with up to three parts: db.schema.table, db..table, schema.table.
TableName Parser::tableName() {
  std::vector<std::string> parts;
  std::string written;
  const Token &first = peek();
  if (first.kind != Tok::Ident || isReserved(first)) syntaxError(first);
  size_t begin = first.begin;
  parts.push_back(next().text);
  while (isOp(peek(), ".")) {
    next();
    if (isOp(peek(), ".")) {
      parts.push_back("");
      continue;
    }
    if (peek().kind != Tok::Ident) syntaxError(peek());
    parts.push_back(next().text);
  }
  written = src_.substr(begin, toks_[pos_ - 1].end - begin);
  if (parts.size() > 3) syntaxError(toks_[pos_ - 1]);
  TableName tn;
  tn.written = written;
  tn.table = parts.back();
  if (parts.size() >= 2) tn.schema = parts[parts.size() - 2];
  if (parts.size() == 3) tn.db = parts[0];
  if (tn.table.empty()) syntaxError(toks_[pos_ - 1]);
  return tn;
}

Source Parser::tableRef(const TableName &tn) {
  Source s;
  s.table = lower(tn.table);
  s.ref = quoteIdent(tn.table);
  std::string db = tn.db;
  std::string table = tn.table;
  if (lower(tn.schema) == "sys" && lower(tn.table) == "databases") {
    db = "master";
    table = "sys.databases";
    s.table = "sys.databases";
  } else if (tn.db.empty() && tn.schema.empty() && lower(tn.table) == "sysdatabases") {
    db = "master";
  } else if (lower(tn.schema) == "sys" && lower(tn.table) == "columns") {
    s.table = "sys.columns";
    if (cur_) cur_->tableNames[s.table] = tn.written;
    s.tableSql = systemColumns(db.empty() ? std::string(1, kCurrentDb) : kNamedDbOpen + db + kNamedDbClose);
    return s;
  }
  if (cur_) cur_->tableNames[s.table] = tn.written;
  if (table[0] == '#')
    s.tableSql = "temp." + quoteIdent(table);
  else if (db.empty())
    s.tableSql = std::string(1, kCurrentDb) + "." + quoteIdent(table);
  else
    s.tableSql = std::string(1, kNamedDbOpen) + db + kNamedDbClose + "." + quoteIdent(table);
  return s;
}

// sys.columns of a database: every column of its tables, with the
// properties SQL Server's catalogue gives them.
std::string Parser::systemColumns(const std::string &schema) {
  return "(SELECT m.rootpage AS object_id,x.name AS name,x.cid+1 AS column_id,NOT x.\"notnull\" AS is_nullable,"
         "coalesce(x.dflt_value LIKE 'tsql_identity(%',0) AS is_identity,x.hidden IN (2,3) AS is_computed FROM " +
         schema + ".sqlite_schema m," + schema +
         ".pragma_table_xinfo(m.name) x WHERE m.type='table' AND m.name NOT LIKE 'sqlite%')";
}

std::vector<std::string> Parser::qualifiedName() {
  std::vector<std::string> parts;
  parts.push_back(identName());
  while (isOp(peek(), ".") && peek(1).kind == Tok::Ident) {
    next();
    parts.push_back(next().text);
  }
  return parts;
}

}  // namespace standin::parse
