// The T-SQL parser's own declarations, shared by its files: parser.cpp reads
// a batch and dispatches each statement by its first word to the file of its
// family (parser_query.cpp, parser_modify.cpp, parser_schema.cpp,
// parser_control.cpp); parser_expr.cpp translates expressions and types.
#pragma once

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "sql/parser.h"

namespace standin::parse {

std::string upper(std::string s);
std::string lower(std::string s);
const std::set<std::string> &reservedWords();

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
  std::string literal;  // NumberLit: the number as written; StringLit: the text
  std::string typeSql;  // untyped arithmetic on columns: SQL giving its type's name at run time
};

struct TableName {
  std::string db, schema, table, written;
};

struct Source {
  std::string alias;     // lower-case alias, or empty
  std::string table;     // lower-case bare table name, empty for derived tables
  std::string ref;       // how to reference its columns in SQLite (alias or table)
  std::string tableSql;  // the table as SQLite names it
};

// A CREATE TABLE's columns as they are read.
struct TableDef {
  std::vector<std::string> defs;                          // SQLite column and constraint definitions
  std::vector<std::pair<std::string, TypeSpec>> coerced;  // columns whose stored values take their type
  std::map<std::string, TypeSpec> columns;                // lower-case name -> type, for computed columns
  std::string identity;                                   // the identity column, if any
  std::vector<std::pair<std::string, TypeSpec>> limited;  // text columns with a length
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

  Batch parse();

 private:
  const std::string &src_;
  ParseOptions opts_;
  std::vector<Token> toks_;
  size_t pos_ = 0;
  std::map<std::string, TypeSpec> declared_;
  Stmt *cur_ = nullptr;
  int depth_ = 0;
  int aliasCounter_ = 0;
  bool reusable_ = true;
  // ISNULL columns of the SELECT being read: (index in Stmt::typeProbes, column)
  std::vector<std::pair<size_t, std::string>> *coreProbes_ = nullptr;
  // The columns a computed column's expression may name, with their types.
  const std::map<std::string, TypeSpec> *columnScope_ = nullptr;

  // ---- token helpers -------------------------------------------------------
  const Token &peek(size_t k = 0) const { return toks_[std::min(pos_ + k, toks_.size() - 1)]; }
  const Token &next() {
    const Token &t = peek();
    if (pos_ < toks_.size() - 1) pos_++;
    return t;
  }
  bool isKw(const Token &t, const char *kw) const { return t.kind == Tok::Ident && !t.quoted && upper(t.text) == kw; }
  bool isReserved(const Token &t) const {
    return t.kind == Tok::Ident && !t.quoted && reservedWords().count(upper(t.text));
  }
  bool acceptKw(const char *kw) {
    if (isKw(peek(), kw)) {
      next();
      return true;
    }
    return false;
  }
  void expectKw(const char *kw) {
    if (!acceptKw(kw)) syntaxError(peek());
  }
  bool isOp(const Token &t, const char *op) const { return t.kind == Tok::Op && t.text == op; }
  bool acceptOp(const char *op) {
    if (isOp(peek(), op)) {
      next();
      return true;
    }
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
      if (++p.depth_ > 200)
        raise(191, 15,
              "Some part of your SQL statement is nested too deeply. Rewrite the query or break it up into smaller "
              "queries.",
              true);
    }
    ~DepthGuard() { p.depth_--; }
  };

  // parser.cpp: statements and their dispatch
  StmtPtr newStmt(Stmt::Kind k);
  void finish(Stmt &s);
  StmtPtr statement();

  // parser_query.cpp
  StmtPtr selectStatement();
  std::string topClause();
  Query query(bool scalar);
  SelectCore selectCore();
  FromClause fromClause();
  std::string tableSource(FromClause &f);
  bool isJoinWord(const Token &t) const;
  TableHint::Kind lockHintKind(const Token &hint) const;
  const Source *findTarget(const FromClause &from, const TableName &target);
  TableName tableName();
  Source tableRef(const TableName &tn);
  static std::string systemColumns(const std::string &schema);
  std::vector<std::string> qualifiedName();
  static std::string lastPart(const std::vector<std::string> &parts) { return parts.back(); }

  // parser_modify.cpp
  StmtPtr insertStatement();
  StmtPtr updateStatement();
  StmtPtr deleteStatement();
  StmtPtr truncateStatement();

  // parser_schema.cpp
  StmtPtr createStatement();
  StmtPtr createTable();
  void storedColumn(const TableName &tn, const std::string &col, TableDef &def);
  void computedColumn(const std::string &col, TableDef &def);
  std::string identityDefault(const TableName &tn, const std::string &col, const TypeSpec &type, TableDef &def);
  std::string signedInteger();
  static std::string integerRange(const TypeSpec &t, const std::string &value);
  std::string identityToken();  // makes the batch not reusable
  StmtPtr dropStatement();

  // parser_control.cpp
  StmtPtr useStatement();
  StmtPtr printStatement();
  StmtPtr wordStatement(Stmt::Kind kind);
  StmtPtr waitforStatement();
  StmtPtr declareStatement();
  StmtPtr setStatement();
  // IF and WHILE: the keyword, the condition as a query, one statement.
  StmtPtr conditionAndBody(Stmt::Kind kind);
  StmtPtr ifStatement();
  StmtPtr whileStatement();
  StmtPtr beginStatement();
  StmtPtr endTranStatement(bool commit);
  StmtPtr raiserrorStatement();

  // parser_expr.cpp
  TypeSpec typeSpec();
  std::string useVariable(const std::string &name);
  int paramIndex(const std::string &key);
  Ex expr();
  Ex andExpr();
  Ex notExpr();
  static Ex combine(std::string sql, const Ex &a, const Ex &b);
  Ex arithmetic(std::string sql, char op, const Ex &a, const Ex &b);
  Ex compare(const Ex &a, std::string op, const Ex &b);
  Ex predicate();
  Ex additive();
  Ex multiplicative();
  Ex unary();
  Ex primary();
  static void numberLiteral(std::string text, Ex &e);
  Ex caseExpr();
  Ex castExpr(bool isCast);
  Ex functionCall();
  static TypeSpec identityValueType();
  std::string typeNameOf(const Ex &x);
  std::string runtimeTypeOf(const Ex &x);
  std::string objectId(const Ex &arg);
  static std::string join(const std::vector<std::string> &v, const std::string &sep);
};

}  // namespace standin::parse
