#include "sql/parser.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <set>

namespace standin {

namespace {

std::string upper(std::string s) {
  for (auto &c : s) c = (char)std::toupper((unsigned char)c);
  return s;
}
std::string lower(std::string s) {
  for (auto &c : s) c = (char)std::tolower((unsigned char)c);
  return s;
}

const std::set<std::string> &reservedWords() {
  static const std::set<std::string> words = {
      "ADD", "ALL", "ALTER", "AND", "ANY", "AS", "ASC", "BEGIN", "BETWEEN", "BREAK", "BY", "CASE", "CHECK",
      "CLUSTERED", "COLLATE", "COMMIT", "CONSTRAINT", "CONTINUE", "CREATE", "CROSS", "DATABASE", "DECLARE",
      "DEFAULT", "DELETE", "DESC", "DISTINCT", "DROP", "ELSE", "END", "EXCEPT", "EXEC", "EXECUTE", "EXISTS",
      "FOREIGN", "FROM", "FULL", "GOTO", "GROUP", "HAVING", "IDENTITY", "IF", "IN", "INDEX", "INNER", "INSERT",
      "INTERSECT", "INTO", "IS", "JOIN", "KEY", "LEFT", "LIKE", "NONCLUSTERED", "NOT", "NULL", "OF", "ON",
      "OR", "ORDER", "OUTER", "PRIMARY", "PRINT", "RAISERROR", "REFERENCES", "RETURN", "RIGHT", "ROLLBACK",
      "SAVE", "SELECT", "SET", "TABLE", "THEN", "TOP", "TRAN", "TRANSACTION", "TRUNCATE", "UNION", "UNIQUE",
      "UPDATE", "USE", "VALUES", "WHEN", "WHERE", "WHILE", "WITH"};
  return words;
}

struct Ex {
  enum Shape { Other, Column, StringLit, NumberLit, Null };
  std::string sql;
  Shape shape = Other;
  bool aggregate = false;
  std::string name;  // column name a select item gets from it
  // The result type where the expression fixes it (literals, variables,
  // CAST); `probe` is a column whose declared type the result takes
  // (ISNULL's first argument), found when the statement runs.
  bool typed = false;
  TypeSpec type;
  std::string probe;
  std::string literal;  // NumberLit: the number as written
};

struct TableName {
  std::string db, schema, table, written;
};

struct Source {
  std::string alias;  // lower-case alias, or empty
  std::string table;  // lower-case bare table name, empty for derived tables
  std::string ref;    // how to reference its columns in SQLite (alias or table)
  std::string tableSql;  // the table as SQLite names it
};

struct FromClause {
  std::string sql;
  std::vector<Source> sources;
};

struct SelectCore {
  bool distinct = false;
  std::string top;
  std::vector<std::string> items;  // expression text without alias
  std::vector<std::string> aliases;
  std::vector<std::string> names;
  std::vector<ColumnHint> hints;
  bool hasStar = false;
  std::vector<std::string> assignVars;
  std::string into;
  std::string from, where, groupBy, having;
  bool aggregate = false;
};

struct Query {
  std::string sql;
  std::vector<ColumnHint> hints;
  std::string probeSql;
  std::vector<std::string> names;
  bool namesKnown = true;
  std::vector<std::string> assignVars;
  std::string into;
  int columns = 0;
};

class Parser {
 public:
  Parser(const std::string &sql, const ParseOptions &opts) : src_(sql), opts_(opts) {
    toks_ = tokenize(sql);
    for (auto &t : toks_)
      if (t.kind == Tok::Illegal) syntaxError(t);
    declared_ = opts.predeclared;
  }

  Batch parse() {
    Batch b;
    while (peek().kind != Tok::End) {
      if (acceptOp(";")) continue;
      b.statements.push_back(statement());
    }
    b.variables = declared_;
    return b;
  }

 private:
  const std::string &src_;
  ParseOptions opts_;
  std::vector<Token> toks_;
  size_t pos_ = 0;
  std::map<std::string, TypeSpec> declared_;
  Stmt *cur_ = nullptr;
  int depth_ = 0;
  int aliasCounter_ = 0;

  // ---- token helpers -------------------------------------------------------
  const Token &peek(size_t k = 0) const { return toks_[std::min(pos_ + k, toks_.size() - 1)]; }
  const Token &next() {
    const Token &t = peek();
    if (pos_ < toks_.size() - 1) pos_++;
    return t;
  }
  bool isKw(const Token &t, const char *kw) const {
    return t.kind == Tok::Ident && !t.quoted && upper(t.text) == kw;
  }
  bool isReserved(const Token &t) const {
    return t.kind == Tok::Ident && !t.quoted && reservedWords().count(upper(t.text));
  }
  bool acceptKw(const char *kw) {
    if (isKw(peek(), kw)) { next(); return true; }
    return false;
  }
  void expectKw(const char *kw) {
    if (!acceptKw(kw)) syntaxError(peek());
  }
  bool isOp(const Token &t, const char *op) const { return t.kind == Tok::Op && t.text == op; }
  bool acceptOp(const char *op) {
    if (isOp(peek(), op)) { next(); return true; }
    return false;
  }
  void expectOp(const char *op) {
    if (!acceptOp(op)) syntaxError(peek());
  }
  [[noreturn]] void syntaxError(const Token &t) {
    if (t.kind == Tok::End) {
      const Token &last = pos_ > 0 ? toks_[pos_ - 1] : t;
      std::string near = last.kind == Tok::End ? "" : src_.substr(last.begin, last.end - last.begin);
      raise(102, 15, "Incorrect syntax near '" + near + "'.", true);
    }
    if (isReserved(t)) raise(156, 15, "Incorrect syntax near the keyword '" + t.text + "'.", true);
    std::string near = t.kind == Tok::String ? t.text : src_.substr(t.begin, t.end - t.begin);
    if (t.kind == Tok::Illegal && near.size() > 40) near = near.substr(0, 40);
    raise(102, 15, "Incorrect syntax near '" + near + "'.", true);
  }
  std::string identName() {
    const Token &t = peek();
    if (t.kind != Tok::Ident || isReserved(t)) syntaxError(t);
    next();
    return t.text;
  }

  struct DepthGuard {
    Parser &p;
    explicit DepthGuard(Parser &pp) : p(pp) {
      if (++p.depth_ > 200) raise(191, 15, "Some part of your SQL statement is nested too deeply. Rewrite the query or break it up into smaller queries.", true);
    }
    ~DepthGuard() { p.depth_--; }
  };

  // ---- statements ----------------------------------------------------------
  StmtPtr newStmt(Stmt::Kind k) {
    auto s = std::make_unique<Stmt>();
    s->kind = k;
    s->line = peek().line;
    s->begin = peek().begin;
    return s;
  }
  void finish(Stmt &s) {
    size_t last = pos_ > 0 ? pos_ - 1 : 0;
    s.end = std::max(s.begin, toks_[last].end);
  }

  StmtPtr statement() {
    DepthGuard guard(*this);
    const Token &t = peek();
    if (t.kind != Tok::Ident || t.quoted) syntaxError(t);
    std::string kw = upper(t.text);
    StmtPtr s;
    Stmt *saved = cur_;
    if (kw == "SELECT") s = selectStatement();
    else if (kw == "INSERT") s = insertStatement();
    else if (kw == "UPDATE") s = updateStatement();
    else if (kw == "DELETE") s = deleteStatement();
    else if (kw == "TRUNCATE") s = truncateStatement();
    else if (kw == "CREATE") s = createStatement();
    else if (kw == "DROP") s = dropStatement();
    else if (kw == "USE") {
      s = newStmt(Stmt::Use);
      next();
      s->name = identName();
      finish(*s);
    } else if (kw == "DECLARE") s = declareStatement();
    else if (kw == "SET") s = setStatement();
    else if (kw == "IF") s = ifStatement();
    else if (kw == "WHILE") s = whileStatement();
    else if (kw == "BEGIN") s = beginStatement();
    else if (kw == "COMMIT" || kw == "ROLLBACK") s = endTranStatement(kw == "COMMIT");
    else if (kw == "PRINT") {
      s = newStmt(Stmt::Print);
      cur_ = s.get();
      next();
      s->sql = "SELECT " + expr().sql;
      finish(*s);
    } else if (kw == "RAISERROR") s = raiserrorStatement();
    else if (kw == "RETURN") {
      s = newStmt(Stmt::Return);
      next();
      finish(*s);
    } else if (kw == "BREAK" || kw == "CONTINUE") {
      s = newStmt(kw == "BREAK" ? Stmt::Break : Stmt::Continue);
      next();
      finish(*s);
    } else syntaxError(t);
    cur_ = saved;
    acceptOp(";");
    return s;
  }

  StmtPtr selectStatement() {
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

  StmtPtr insertStatement() {
    auto s = newStmt(Stmt::Sql);
    cur_ = s.get();
    next();
    acceptKw("INTO");
    std::string table = tableRef(tableName()).tableSql;
    std::string cols;
    if (isOp(peek(), "(") && !isKw(peek(1), "SELECT")) {
      next();
      std::vector<std::string> names;
      do names.push_back(quoteIdent(lastPart(qualifiedName()))); while (acceptOp(","));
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
          if (acceptKw("DEFAULT")) vals.push_back("NULL");
          else vals.push_back(expr().sql);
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
    } else syntaxError(peek());
    s->sql = "INSERT INTO " + table + cols + body;
    s->doneCmd = 0xC3;
    s->countsRows = true;
    finish(*s);
    return s;
  }

  StmtPtr updateStatement() {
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
      if (op.text == "+=") value = "tsql_add(" + qcol + "," + value + ")";
      else if (op.text == "-=") value = "tsql_arith('-'," + qcol + "," + value + ")";
      else if (op.text != "=") syntaxError(op);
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

  StmtPtr deleteStatement() {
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

  StmtPtr truncateStatement() {
    auto s = newStmt(Stmt::Sql);
    cur_ = s.get();
    next();
    expectKw("TABLE");
    s->sql = "DELETE FROM " + tableRef(tableName()).tableSql;
    finish(*s);
    return s;
  }

  StmtPtr createStatement() {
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
      if (acceptKw("DESC")) c += " DESC";
      else acceptKw("ASC");
      cols.push_back(c);
    } while (acceptOp(","));
    expectOp(")");
    std::string schema = t.tableSql.substr(0, t.tableSql.find('.'));
    s->sql = std::string("CREATE ") + (unique ? "UNIQUE " : "") + "INDEX " + schema + "." +
             quoteIdent(tn.table + "$" + index) + " ON " + quoteIdent(tn.table) + " (" + join(cols, ",") + ")";
    finish(*s);
    return s;
  }

  StmtPtr createTable() {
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
        if (acceptKw("NOT")) { expectKw("NULL"); def += " NOT NULL"; }
        else if (acceptKw("NULL")) {}
        else if (acceptKw("CONSTRAINT")) identName();
        else if (acceptKw("DEFAULT")) {
          Ex d = primary();
          if (d.sql == "tsql_getdate()") d.sql = "CURRENT_TIMESTAMP";
          def += " DEFAULT (" + d.sql + ")";
        } else if (acceptKw("PRIMARY")) {
          expectKw("KEY");
          if (!acceptKw("CLUSTERED")) acceptKw("NONCLUSTERED");
          def += " PRIMARY KEY";
        } else if (acceptKw("UNIQUE")) def += " UNIQUE";
        else if (acceptKw("IDENTITY")) {
          if (acceptOp("(")) { next(); expectOp(","); next(); expectOp(")"); }
        } else if (acceptKw("COLLATE")) identName();
        else break;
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
        when = ty.isNational() ? "length(" + nv + ")<" + std::to_string(ty.length) : nv + " IS NOT " + value + " COLLATE BINARY";
      } else {
        value = "tsql_cast(" + nv + "," + quoteLiteral(ty.sqlName()) + ")";
        if (ty.isIntegral()) when = "typeof(" + nv + ") IN ('text','real')";
        else if (ty.base == TypeSpec::Float) when = "typeof(" + nv + ")='text'";
        else when = nv + " IS NOT " + value + " COLLATE BINARY";  // TSQL would find 1.5 = 1.50
      }
      for (const char *kind : {"INSERT", "UPDATE"}) {
        std::string ev = std::string(kind) == "INSERT" ? "INSERT" : "UPDATE OF " + qc;
        std::string trig = quoteIdent("pad$" + tn.table + "$" + p.first + "$" + std::to_string(aliasCounter_++));
        s->extraSql.push_back(std::string("CREATE ") + (temp ? "TEMP TRIGGER " + trig : "TRIGGER " + schema + "." + trig) +
                              " AFTER " + ev + " ON " + qt + " FOR EACH ROW WHEN " + when + " BEGIN UPDATE " + qt +
                              " SET " + qc + "=" + value + " WHERE rowid=NEW.rowid; END");
      }
    }
    finish(*s);
    return s;
  }

  StmtPtr dropStatement() {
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
    if (acceptKw("IF")) { expectKw("EXISTS"); ifExists = true; }
    s->sql = std::string("DROP TABLE ") + (ifExists ? "IF EXISTS " : "") + tableRef(tableName()).tableSql;
    finish(*s);
    return s;
  }

  StmtPtr declareStatement() {
    size_t begin = peek().begin;
    int line = peek().line;
    next();
    auto block = newStmt(Stmt::Block);
    block->begin = begin;
    block->line = line;
    do {
      auto s = newStmt(Stmt::Declare);
      if (block->body.empty()) s->begin = begin;  // the first one's text includes DECLARE
      const Token &v = peek();
      if (v.kind != Tok::Variable) syntaxError(v);
      next();
      acceptKw("AS");
      if (isKw(peek(), "TABLE")) raise(102, 15, "Incorrect syntax near 'TABLE'.", true);
      s->varType = typeSpec();
      s->varKey = variableKey(v.text, opts_.caseSensitive);
      if (declared_.count(s->varKey) && !opts_.predeclared.count(s->varKey))
        raise(134, 15, "The variable name '" + v.text + "' has already been declared. Variable names must be unique within a query batch or stored procedure.", true);
      declared_[s->varKey] = s->varType;
      if (acceptOp("=")) {
        cur_ = s.get();
        s->sql = "SELECT " + expr().sql;
      }
      finish(*s);
      block->body.push_back(std::move(s));
    } while (acceptOp(","));
    finish(*block);
    if (block->body.size() == 1) return std::move(block->body[0]);
    return block;
  }

  StmtPtr setStatement() {
    auto s = newStmt(Stmt::SetVar);
    next();
    if (peek().kind == Tok::Variable) {
      cur_ = s.get();
      std::string var = next().text;
      std::string key = useVariable(var);
      const Token &op = next();
      if (op.kind != Tok::Op) syntaxError(op);
      std::string value = expr().sql;
      if (op.text == "+=") value = "tsql_add(?" + std::to_string(paramIndex(key)) + "," + value + ")";
      else if (op.text == "-=") value = "tsql_arith('-',?" + std::to_string(paramIndex(key)) + "," + value + ")";
      else if (op.text != "=") syntaxError(op);
      s->sql = "SELECT " + value;
      s->assignVars.push_back(key);
      finish(*s);
      return s;
    }
    s->kind = Stmt::SetOption;
    std::string option;
    if (acceptKw("TRANSACTION")) {
      expectKw("ISOLATION");
      // LEVEL READ COMMITTED and the like: words up to the end of the statement
      while (peek().kind == Tok::Ident && !isReserved(peek()) && peek().line == s->line) next();
      s->name = "ISOLATION";
      finish(*s);
      return s;
    }
    std::vector<std::string> options;
    do options.push_back(upper(identName())); while (acceptOp(","));
    const Token &v = next();
    if (isKw(v, "ON")) s->optionOn = true;
    else if (v.kind == Tok::Ident && upper(v.text) == "OFF") s->optionOn = false;
    else if (v.kind == Tok::Number || v.kind == Tok::String || (v.kind == Tok::Ident && !isReserved(v))) s->optionOn = true;
    else if (v.kind == Tok::Op && v.text == "-" && peek().kind == Tok::Number) next();
    else syntaxError(v);
    s->name = join(options, ",");
    finish(*s);
    return s;
  }

  StmtPtr ifStatement() {
    auto s = newStmt(Stmt::If);
    cur_ = s.get();
    next();
    s->sql = "SELECT CASE WHEN " + expr().sql + " THEN 1 ELSE 0 END";
    finish(*s);
    cur_ = nullptr;
    s->body.push_back(statement());
    if (acceptKw("ELSE")) s->elseBody.push_back(statement());
    return s;
  }

  StmtPtr whileStatement() {
    auto s = newStmt(Stmt::While);
    cur_ = s.get();
    next();
    s->sql = "SELECT CASE WHEN " + expr().sql + " THEN 1 ELSE 0 END";
    finish(*s);
    cur_ = nullptr;
    s->body.push_back(statement());
    return s;
  }

  StmtPtr beginStatement() {
    if (isKw(peek(1), "TRAN") || isKw(peek(1), "TRANSACTION")) {
      auto s = newStmt(Stmt::BeginTran);
      next();
      next();
      if (peek().kind == Tok::Ident && !isReserved(peek()) && peek().line == s->line) next();
      finish(*s);
      return s;
    }
    auto s = newStmt(Stmt::Block);
    next();
    while (!isKw(peek(), "END")) {
      if (peek().kind == Tok::End) syntaxError(peek());
      if (acceptOp(";")) continue;
      s->body.push_back(statement());
    }
    next();
    finish(*s);
    return s;
  }

  StmtPtr endTranStatement(bool commit) {
    auto s = newStmt(commit ? Stmt::CommitTran : Stmt::RollbackTran);
    next();
    if (acceptKw("TRAN") || acceptKw("TRANSACTION") || (peek().kind == Tok::Ident && upper(peek().text) == "WORK" && (next(), true))) {
      if (peek().kind == Tok::Ident && !isReserved(peek()) && peek().line == s->line) next();
    }
    finish(*s);
    return s;
  }

  StmtPtr raiserrorStatement() {
    auto s = newStmt(Stmt::Raiserror);
    cur_ = s.get();
    next();
    expectOp("(");
    std::vector<std::string> args;
    do args.push_back(expr().sql); while (acceptOp(","));
    expectOp(")");
    if (args.size() < 3) syntaxError(toks_[pos_ - 1]);
    if (acceptKw("WITH")) {
      do identName(); while (acceptOp(","));
    }
    s->sql = "SELECT " + join(args, ",");
    finish(*s);
    return s;
  }

  // ---- queries -------------------------------------------------------------
  std::string topClause() {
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
    if (peek().kind == Tok::Ident && upper(peek().text) == "PERCENT") raise(102, 15, "Incorrect syntax near 'PERCENT'.", true);
    if (acceptKw("WITH")) next();
    return " LIMIT " + n;
  }

  Query query(bool scalar) {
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
    }
    std::string order;
    if (acceptKw("ORDER")) {
      expectKw("BY");
      std::vector<std::string> items;
      do {
        std::string e = expr().sql;
        if (acceptKw("DESC")) e += " DESC";
        else acceptKw("ASC");
        items.push_back(e);
      } while (acceptOp(","));
      order = " ORDER BY " + join(items, ",");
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
      sql += std::string("SELECT ") + (c.distinct ? "DISTINCT " : "") + join(items, ",") + c.from + c.where +
             c.groupBy + c.having;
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

  SelectCore selectCore() {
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
    if (acceptKw("DISTINCT")) c.distinct = true;
    else acceptKw("ALL");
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
      h.type = e.type;
      if (!h.typed && e.shape != Ex::Column) h.probe = e.probe;
      c.hints.push_back(h);
    } while (acceptOp(","));
    if (!c.assignVars.empty() && c.assignVars.size() != c.items.size())
      raise(141, 15, "A SELECT statement that assigns a value to a variable must not be combined with data-retrieval operations.", true);
    if (acceptKw("INTO")) {
      TableName tn = tableName();
      c.into = tableRef(tn).tableSql;
    }
    if (acceptKw("FROM")) c.from = " FROM " + fromClause().sql;
    if (acceptKw("WHERE")) c.where = " WHERE " + expr().sql;
    if (acceptKw("GROUP")) {
      expectKw("BY");
      std::vector<std::string> items;
      do items.push_back(expr().sql); while (acceptOp(","));
      c.groupBy = " GROUP BY " + join(items, ",");
    }
    if (acceptKw("HAVING")) {
      Ex h = expr();
      c.having = " HAVING " + h.sql;
    }
    return c;
  }

  FromClause fromClause() {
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
      if (acceptKw("INNER")) join = " JOIN ";
      else if (acceptKw("LEFT")) { acceptKw("OUTER"); join = " LEFT JOIN "; }
      else if (acceptKw("RIGHT")) { acceptKw("OUTER"); join = " RIGHT JOIN "; }
      else if (acceptKw("FULL")) { acceptKw("OUTER"); join = " FULL JOIN "; }
      else if (isKw(peek(), "JOIN")) join = " JOIN ";
      else break;
      expectKw("JOIN");
      std::string src = tableSource(f);
      expectKw("ON");
      f.sql += join + src + " ON " + expr().sql;
    }
    return f;
  }

  std::string tableSource(FromClause &f) {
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
      while (!acceptOp(")")) {
        if (peek().kind == Tok::End) syntaxError(peek());
        next();
      }
    }
    f.sources.push_back(src);
    return sql;
  }

  bool isJoinWord(const Token &t) const {
    static const char *words[] = {"LEFT", "RIGHT", "INNER", "FULL", "CROSS", "JOIN", "OUTER", "ON", "WHERE"};
    for (auto w : words)
      if (isKw(t, w)) return true;
    return false;
  }

  const Source *findTarget(const FromClause &from, const TableName &target) {
    std::string t = lower(target.table);
    if (target.db.empty() && target.schema.empty())
      for (auto &s : from.sources)
        if (s.alias == t) return &s;
    for (auto &s : from.sources)
      if (s.table == t) return &s;
    raise(208, 16, "Invalid object name '" + target.written + "'.", true);
  }

  // A table name with up to three parts: db.schema.table, db..table, schema.table.
  TableName tableName() {
    std::vector<std::string> parts;
    std::string written;
    const Token &first = peek();
    if (first.kind != Tok::Ident || isReserved(first)) syntaxError(first);
    size_t begin = first.begin;
    parts.push_back(next().text);
    while (isOp(peek(), ".")) {
      next();
      if (isOp(peek(), ".")) { parts.push_back(""); continue; }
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

  Source tableRef(const TableName &tn) {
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
    }
    if (cur_) cur_->tableNames[s.table] = tn.written;
    if (table[0] == '#') s.tableSql = "temp." + quoteIdent(table);
    else if (db.empty()) s.tableSql = std::string(1, kCurrentDb) + "." + quoteIdent(table);
    else s.tableSql = std::string(1, kNamedDbOpen) + db + kNamedDbClose + "." + quoteIdent(table);
    return s;
  }

  std::vector<std::string> qualifiedName() {
    std::vector<std::string> parts;
    parts.push_back(identName());
    while (isOp(peek(), ".") && peek(1).kind == Tok::Ident) {
      next();
      parts.push_back(next().text);
    }
    return parts;
  }
  static std::string lastPart(const std::vector<std::string> &parts) { return parts.back(); }

  TypeSpec typeSpec() {
    const Token &t = peek();
    if (t.kind != Tok::Ident) syntaxError(t);
    size_t begin = t.begin;
    next();
    if (acceptOp("(")) {
      while (!acceptOp(")")) {
        if (peek().kind == Tok::End) syntaxError(peek());
        next();
      }
    }
    std::string text = src_.substr(begin, toks_[pos_ - 1].end - begin);
    if (t.kind == Tok::Ident && (upper(t.text) == "DOUBLE") && isKw(peek(), "PRECISION")) next();
    TypeSpec spec;
    if (!parseTypeSpec(text, spec)) {
      std::string name = t.text;
      raise(2715, 16, "Column, parameter, or variable #1: Cannot find data type " + name + ".", true);
    }
    return spec;
  }

  // ---- variables -----------------------------------------------------------
  std::string useVariable(const std::string &name) {
    std::string key = variableKey(name, opts_.caseSensitive);
    if (!declared_.count(key)) raise(137, 15, "Must declare the scalar variable \"" + name + "\".", true);
    return key;
  }
  int paramIndex(const std::string &key) {
    if (!cur_) raise(102, 15, "Incorrect syntax near '" + key + "'.", true);
    auto &p = cur_->params;
    auto it = std::find(p.begin(), p.end(), key);
    if (it != p.end()) return (int)(it - p.begin()) + 1;
    p.push_back(key);
    return (int)p.size();
  }

  // ---- expressions ---------------------------------------------------------
  Ex expr() {
    DepthGuard guard(*this);
    Ex l = andExpr();
    while (acceptKw("OR")) {
      Ex r = andExpr();
      l = combine("(" + l.sql + " OR " + r.sql + ")", l, r);
    }
    return l;
  }
  Ex andExpr() {
    Ex l = notExpr();
    while (acceptKw("AND")) {
      Ex r = notExpr();
      l = combine("(" + l.sql + " AND " + r.sql + ")", l, r);
    }
    return l;
  }
  Ex notExpr() {
    if (acceptKw("NOT")) {
      DepthGuard guard(*this);
      Ex e = notExpr();
      e.sql = "(NOT " + e.sql + ")";
      e.shape = Ex::Other;
      return e;
    }
    return predicate();
  }
  static Ex combine(std::string sql, const Ex &a, const Ex &b) {
    Ex e;
    e.sql = std::move(sql);
    e.aggregate = a.aggregate || b.aggregate;
    return e;
  }

  Ex compare(const Ex &a, std::string op, const Ex &b) {
    if (op == "!=") op = "<>";
    if (op == "!<") op = ">=";
    if (op == "!>") op = "<=";
    bool native = (a.shape == Ex::Column && (b.shape == Ex::Column || b.shape == Ex::StringLit)) ||
                  (a.shape == Ex::StringLit && b.shape == Ex::Column);
    if (native) return combine("(" + a.sql + op + b.sql + " COLLATE TSQL)", a, b);
    return combine("(tsql_cmp(" + a.sql + "," + b.sql + ")" + op + "0)", a, b);
  }

  Ex predicate() {
    if (acceptKw("EXISTS")) {
      expectOp("(");
      Query q = query(false);
      expectOp(")");
      Ex e;
      e.sql = "EXISTS (" + q.sql + ")";
      return e;
    }
    Ex l = additive();
    while (true) {
      const Token &t = peek();
      if (t.kind == Tok::Op && (t.text == "=" || t.text == "<>" || t.text == "!=" || t.text == "<" ||
                                t.text == ">" || t.text == "<=" || t.text == ">=" || t.text == "!<" ||
                                t.text == "!>")) {
        std::string op = next().text;
        Ex r = additive();
        l = compare(l, op, r);
        continue;
      }
      bool neg = false;
      if (isKw(t, "NOT") && (isKw(peek(1), "LIKE") || isKw(peek(1), "IN") || isKw(peek(1), "BETWEEN"))) {
        next();
        neg = true;
      }
      if (acceptKw("LIKE")) {
        Ex p = additive();
        std::string esc;
        if (peek().kind == Tok::Ident && upper(peek().text) == "ESCAPE") {
          next();
          esc = "," + additive().sql;
        }
        l = combine(std::string(neg ? "(NOT " : "(") + "tsql_like(" + l.sql + "," + p.sql + esc + "))", l, p);
      } else if (acceptKw("IN")) {
        expectOp("(");
        if (isKw(peek(), "SELECT")) {
          Query q = query(false);
          expectOp(")");
          Ex e;
          e.sql = "(" + l.sql + " COLLATE TSQL " + (neg ? "NOT IN (" : "IN (") + q.sql + "))";
          e.aggregate = l.aggregate;
          l = e;
        } else {
          std::vector<Ex> items;
          do items.push_back(expr()); while (acceptOp(","));
          expectOp(")");
          bool allStrings = l.shape == Ex::Column;
          for (auto &i : items) allStrings = allStrings && i.shape == Ex::StringLit;
          std::string sql;
          if (allStrings) {
            std::vector<std::string> s;
            for (auto &i : items) s.push_back(i.sql);
            sql = "(" + l.sql + " COLLATE TSQL " + (neg ? "NOT IN (" : "IN (") + join(s, ",") + "))";
          } else {
            std::vector<std::string> s;
            for (auto &i : items) s.push_back("tsql_cmp(" + l.sql + "," + i.sql + ")=0");
            sql = std::string(neg ? "(NOT (" : "((") + join(s, " OR ") + "))";
          }
          Ex e;
          e.sql = sql;
          e.aggregate = l.aggregate;
          l = e;
        }
      } else if (acceptKw("BETWEEN")) {
        Ex lo = additive();
        expectKw("AND");
        Ex hi = additive();
        Ex e = combine(std::string(neg ? "(NOT " : "(") + "(tsql_cmp(" + l.sql + "," + lo.sql + ")>=0 AND tsql_cmp(" +
                           l.sql + "," + hi.sql + ")<=0))",
                       l, lo);
        l = e;
      } else if (neg) {
        syntaxError(peek());
      } else if (acceptKw("IS")) {
        bool isNot = acceptKw("NOT");
        expectKw("NULL");
        Ex e;
        e.sql = "(" + l.sql + (isNot ? " IS NOT NULL)" : " IS NULL)");
        e.aggregate = l.aggregate;
        l = e;
      } else {
        return l;
      }
    }
  }

  Ex additive() {
    Ex l = multiplicative();
    while (true) {
      const Token &t = peek();
      if (t.kind != Tok::Op) return l;
      std::string op = t.text;
      if (op == "+") { next(); Ex r = multiplicative(); l = combine("tsql_add(" + l.sql + "," + r.sql + ")", l, r); }
      else if (op == "-") { next(); Ex r = multiplicative(); l = combine("tsql_arith('-'," + l.sql + "," + r.sql + ")", l, r); }
      else if (op == "&" || op == "|" || op == "^") {
        next();
        Ex r = multiplicative();
        l = combine(op == "^" ? "((" + l.sql + "|" + r.sql + ")-(" + l.sql + "&" + r.sql + "))" : "(" + l.sql + op + r.sql + ")", l, r);
      } else return l;
    }
  }
  Ex multiplicative() {
    Ex l = unary();
    while (peek().kind == Tok::Op && (peek().text == "*" || peek().text == "/" || peek().text == "%")) {
      std::string op = next().text;
      Ex r = unary();
      l = combine("tsql_arith('" + op + "'," + l.sql + "," + r.sql + ")", l, r);
    }
    return l;
  }
  Ex unary() {
    if (isOp(peek(), "-") || isOp(peek(), "+") || isOp(peek(), "~")) {
      DepthGuard guard(*this);
      std::string op = next().text;
      Ex e = unary();
      if (op == "+") return e;
      if (op == "~") { e.sql = "(~" + e.sql + ")"; e.shape = Ex::Other; return e; }
      if (e.shape == Ex::NumberLit) { numberLiteral("-" + e.literal, e); return e; }
      e.sql = "tsql_arith('-',0," + e.sql + ")";
      e.shape = Ex::Other;
      return e;
    }
    return primary();
  }

  Ex primary() {
    const Token &t = peek();
    Ex e;
    switch (t.kind) {
      case Tok::Number:
        next();
        numberLiteral(t.text, e);
        return e;
      case Tok::String:
        next();
        e.sql = quoteLiteral(t.text);
        e.shape = Ex::StringLit;
        e.typed = true;
        e.type.base = t.national ? TypeSpec::NVarChar : TypeSpec::VarChar;
        e.type.length = std::max<int>(1, (int)(t.national ? utf8Length(t.text) : gbkLength(t.text)));
        if (e.type.length > (t.national ? 4000 : 8000)) e.type.length = -1;
        return e;
      case Tok::Variable: {
        next();
        std::string key = useVariable(t.text);
        e.sql = "?" + std::to_string(paramIndex(key));
        e.name = "";
        e.typed = true;
        e.type = declared_[key];
        return e;
      }
      case Tok::SysVariable: {
        next();
        std::string n = lower(t.text);
        if (n == "@@version") {
          e.sql = quoteLiteral("Microsoft SQL Server 2019 (RTM) - 15.0.2000.5 (X64) (standin-sqlserver)");
          return e;
        }
        static const std::set<std::string> known = {"@@rowcount", "@@trancount", "@@spid", "@@error", "@@identity",
                                                    "@@servername", "@@language"};
        if (!known.count(n)) raise(137, 15, "Must declare the scalar variable \"" + t.text + "\".", true);
        e.sql = "?" + std::to_string(paramIndex(n));
        return e;
      }
      case Tok::Op:
        if (t.text == "(") {
          next();
          if (isKw(peek(), "SELECT")) {
            Query q = query(true);
            expectOp(")");
            if (q.columns != 1) raise(116, 16, "Only one expression can be specified in the select list when the subquery is not introduced with EXISTS.", true);
            e.sql = "(" + q.sql + ")";
            return e;
          }
          Ex inner = expr();
          expectOp(")");
          inner.sql = "(" + inner.sql + ")";
          if (inner.shape == Ex::Column) inner.shape = Ex::Other;
          return inner;
        }
        syntaxError(t);
      case Tok::Ident:
        break;
      default:
        syntaxError(t);
    }
    std::string word = upper(t.text);
    if (!t.quoted) {
      if (word == "NULL") { next(); e.sql = "NULL"; e.shape = Ex::Null; return e; }
      if (word == "CASE") return caseExpr();
      if ((word == "CAST" || word == "CONVERT") && isOp(peek(1), "(")) return castExpr(word == "CAST");
      if (isReserved(t) && !(word == "LEFT" || word == "RIGHT") ) syntaxError(t);
    }
    if (isOp(peek(1), "(") && !t.quoted) return functionCall();
    std::vector<std::string> parts = qualifiedName();
    std::vector<std::string> quoted;
    size_t from = parts.size() > 2 ? parts.size() - 2 : 0;
    for (size_t i = from; i < parts.size(); i++) quoted.push_back(quoteIdent(parts[i]));
    e.sql = join(quoted, ".");
    e.shape = Ex::Column;
    e.name = parts.back();
    return e;
  }

  // 12 is an int, 12.50 a decimal(4,2) kept exact, 5000000000 a
  // decimal(10,0), 1e3 a float.
  static void numberLiteral(std::string text, Ex &e) {
    e.shape = Ex::NumberLit;
    e.literal = text;
    e.typed = true;
    bool neg = text[0] == '-';
    std::string body = neg ? text.substr(1) : text;
    if (body[0] == '.') body = "0" + body;
    text = (neg ? "-" : "") + body;
    Value d;
    if (body.find_first_of("eE") != std::string::npos) {
      e.sql = text;
      e.type.base = TypeSpec::Float;
    } else if (body.find('.') == std::string::npos && body.size() <= 10 &&
               std::strtoll(text.c_str(), nullptr, 10) >= INT32_MIN && std::strtoll(text.c_str(), nullptr, 10) <= INT32_MAX) {
      e.sql = text;
      e.type.base = TypeSpec::Int;
    } else if (parseDecimal(text, d)) {  // beyond int: numeric(p,0), as SQL Server reads 5000000000
      e.sql = quoteLiteral(encodeDecimal(d));
      int digits = 0;
      for (char c : body)
        if (std::isdigit((unsigned char)c)) digits++;
      e.type.base = TypeSpec::Decimal;
      e.type.scale = d.scale;
      e.type.precision = std::max(std::min(digits, 38), std::max(d.scale, 1));
    } else {
      raise(1007, 15, "The number '" + text + "' is out of the range for numeric representation (maximum precision 38).", true);
    }
  }

  Ex caseExpr() {
    next();
    Ex result;
    std::string sql = "CASE";
    bool simple = !isKw(peek(), "WHEN");
    Ex subject;
    if (simple) subject = expr();
    if (!isKw(peek(), "WHEN")) syntaxError(peek());
    while (acceptKw("WHEN")) {
      Ex w = expr();
      expectKw("THEN");
      Ex v = expr();
      result.aggregate |= w.aggregate || v.aggregate;
      sql += simple ? " WHEN tsql_cmp(" + subject.sql + "," + w.sql + ")=0 THEN " + v.sql : " WHEN " + w.sql + " THEN " + v.sql;
    }
    if (acceptKw("ELSE")) {
      Ex v = expr();
      result.aggregate |= v.aggregate;
      sql += " ELSE " + v.sql;
    }
    expectKw("END");
    result.sql = sql + " END";
    result.aggregate |= subject.aggregate;
    return result;
  }

  Ex castExpr(bool isCast) {
    next();
    expectOp("(");
    Ex value;
    TypeSpec type;
    if (isCast) {
      value = expr();
      expectKw("AS");
      type = typeSpec();
    } else {
      type = typeSpec();
      expectOp(",");
      value = expr();
      if (acceptOp(",")) expr();  // style: the forms we convert are style-independent
    }
    expectOp(")");
    Ex e;
    e.sql = "tsql_cast(" + value.sql + "," + quoteLiteral(type.sqlName()) + ")";
    e.aggregate = value.aggregate;
    e.typed = true;
    e.type = type;
    return e;
  }

  Ex functionCall() {
    std::string name = lower(next().text);
    expectOp("(");
    Ex e;
    std::vector<Ex> args;
    bool distinct = false;
    if (name == "count" && acceptOp("*")) {
      expectOp(")");
      e.sql = "count(*)";
      e.aggregate = true;
      return e;
    }
    if (acceptKw("DISTINCT")) distinct = true;
    if (!acceptOp(")")) {
      do args.push_back(expr()); while (acceptOp(","));
      expectOp(")");
    }
    std::vector<std::string> a;
    for (auto &x : args) {
      a.push_back(x.sql);
      e.aggregate |= x.aggregate;
    }
    auto need = [&](size_t lo, size_t hi) {
      if (a.size() < lo || a.size() > hi)
        raise(174, 15, "The " + name + " function requires " + std::to_string(lo) + " argument(s).", true);
    };
    static const std::set<std::string> aggregates = {"count", "sum", "min", "max", "avg"};
    if (aggregates.count(name)) {
      need(1, 1);
      e.sql = (name == "count" ? name : "tsql_" + name) + "(" + (distinct ? "DISTINCT " : "") + a[0] + ")";
      e.aggregate = true;
      return e;
    }
    if (distinct) syntaxError(toks_[pos_ - 1]);
    if (name == "isnull") {
      // the result has the first argument's type: isnull(char(255) column, '') is 255 blanks
      need(2, 2);
      e.sql = "coalesce(" + a[0] + "," + a[1] + ")";
      e.typed = args[0].typed;
      e.type = args[0].type;
      e.probe = args[0].shape == Ex::Column ? args[0].sql : args[0].probe;
    }
    else if (name == "coalesce") { need(1, 100); e.sql = a.size() == 1 ? a[0] : "coalesce(" + join(a, ",") + ")"; }
    else if (name == "ltrim") { need(1, 1); e.sql = "ltrim(" + a[0] + ",' ')"; }
    else if (name == "rtrim") { need(1, 1); e.sql = "rtrim(" + a[0] + ",' ')"; }
    else if (name == "len") { need(1, 1); e.sql = "tsql_len(" + a[0] + ")"; }
    else if (name == "datalength") { need(1, 1); e.sql = "tsql_datalength(" + a[0] + ")"; }
    else if (name == "upper" || name == "lower") { need(1, 1); e.sql = name + "(" + a[0] + ")"; }
    else if (name == "getdate" || name == "current_timestamp") { need(0, 0); e.sql = "tsql_getdate()"; }
    else if (name == "db_name") { need(0, 1); e.sql = "?" + std::to_string(paramIndex("db_name()")); }
    else if (name == "substring") { need(3, 3); e.sql = "substr(" + join(a, ",") + ")"; }
    else if (name == "left") { need(2, 2); e.sql = "substr(" + a[0] + ",1," + a[1] + ")"; }
    else if (name == "right") { need(2, 2); e.sql = "tsql_right(" + a[0] + "," + a[1] + ")"; }
    else if (name == "charindex") { need(2, 2); e.sql = "instr(" + a[1] + "," + a[0] + ")"; }
    else if (name == "replace") { need(3, 3); e.sql = "replace(" + join(a, ",") + ")"; }
    else if (name == "abs") { need(1, 1); e.sql = "tsql_abs(" + a[0] + ")"; }
    else if (name == "round") { need(2, 3); e.sql = "tsql_round(" + a[0] + "," + a[1] + ")"; }
    else if (name == "floor" || name == "ceiling") { need(1, 1); e.sql = "tsql_" + name + "(" + a[0] + ")"; }
    else if (name == "year" || name == "month" || name == "day") {
      need(1, 1);
      const char *f = name == "year" ? "%Y" : name == "month" ? "%m" : "%d";
      e.sql = std::string("CAST(strftime('") + f + "'," + a[0] + ") AS INTEGER)";
    } else raise(195, 15, "'" + name + "' is not a recognized built-in function name.", true);
    return e;
  }

  static std::string join(const std::vector<std::string> &v, const std::string &sep) {
    std::string out;
    for (size_t i = 0; i < v.size(); i++) {
      if (i) out += sep;
      out += v[i];
    }
    return out;
  }
};

}  // namespace

std::string quoteIdent(const std::string &name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string quoteLiteral(const std::string &text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

std::string variableKey(const std::string &name, bool caseSensitive) {
  return caseSensitive ? name : lower(name);
}

Batch parseBatch(const std::string &sql, const ParseOptions &options) {
  Parser p(sql, options);
  return p.parse();
}

std::vector<ParamDecl> parseParamDecls(const std::string &decls) {
  std::vector<ParamDecl> out;
  auto toks = tokenize(decls);
  // toks ends with Tok::End; every step below stops there instead of passing it.
  size_t i = 0;
  auto bad = [&](size_t at) {
    raise(102, 15, "Incorrect syntax near '" + (toks[at].kind == Tok::End ? decls : toks[at].text) + "'.", true);
  };
  while (toks[i].kind != Tok::End) {
    if (toks[i].kind != Tok::Variable) bad(i);
    ParamDecl d;
    d.name = toks[i].text;
    i++;
    if (toks[i].kind != Tok::Ident) bad(i);
    size_t begin = toks[i].begin, end = toks[i].end;
    i++;
    if (toks[i].kind == Tok::Op && toks[i].text == "(") {
      while (toks[i].kind != Tok::End && !(toks[i].kind == Tok::Op && toks[i].text == ")")) i++;
      if (toks[i].kind == Tok::End) bad(i);
      end = toks[i].end;
      i++;
    }
    if (!parseTypeSpec(decls.substr(begin, end - begin), d.type))
      raise(2715, 16, "Column, parameter, or variable #" + std::to_string(out.size() + 1) + ": Cannot find data type " +
                          decls.substr(begin, end - begin) + ".", true);
    while (toks[i].kind == Tok::Ident && (upper(toks[i].text) == "OUTPUT" || upper(toks[i].text) == "OUT")) {
      d.output = true;
      i++;
    }
    out.push_back(std::move(d));
    if (toks[i].kind == Tok::Op && toks[i].text == ",") i++;
    else if (toks[i].kind != Tok::End) bad(i);
    if (out.size() > 2100) raise(8003, 16, "The incoming request has too many parameters. The server supports a maximum of 2100 parameters.", true);
  }
  return out;
}

}  // namespace standin
