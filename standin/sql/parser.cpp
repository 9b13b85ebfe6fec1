/*
 * Holds the parser's entry points and statement dispatch. parseBatch builds a Parser over the
 * text; its loop hands each statement to statement(), which picks a family from the upper-cased
 * first word and calls the matching statement method. The returned Batch carries the declared_
 * variables and the reusable_ value gathered while parsing. Also here are the quoting helpers used
 * to build SQLite text, the rule for variable keys, and parseParamDecls, which reads a parameter
 * declaration list straight from tokens.
 */
#include <map>

#include "sql/parser_internal.h"

namespace standin {

namespace parse {

// Works byte by byte; the unsigned char cast keeps bytes above 127 from reaching toupper and
// tolower as negative values.
std::string upper(std::string s) {
  for (auto &c : s) c = (char)std::toupper((unsigned char)c);
  return s;
}
std::string lower(std::string s) {
  for (auto &c : s) c = (char)std::tolower((unsigned char)c);
  return s;
}

const std::set<std::string> &reservedWords() {
  // Entries are upper-case, so a word must be upper-cased before it is looked up; the set is built
  // once, on first call.
  static const std::set<std::string> words = {
      "ADD",        "ALL",    "ALTER",       "AND",      "ANY",       "AS",      "ASC",     "BEGIN",        "BETWEEN",
      "BREAK",      "BY",     "CASE",        "CHECK",    "CLUSTERED", "COLLATE", "COMMIT",  "CONSTRAINT",   "CONTINUE",
      "CREATE",     "CROSS",  "DATABASE",    "DECLARE",  "DEFAULT",   "DELETE",  "DESC",    "DISTINCT",     "DROP",
      "ELSE",       "END",    "EXCEPT",      "EXEC",     "EXECUTE",   "EXISTS",  "FOREIGN", "FROM",         "FULL",
      "GOTO",       "GROUP",  "HAVING",      "IDENTITY", "IF",        "IN",      "INDEX",   "INNER",        "INSERT",
      "INTERSECT",  "INTO",   "IS",          "JOIN",     "KEY",       "LEFT",    "LIKE",    "NONCLUSTERED", "NOT",
      "NULL",       "OF",     "ON",          "OR",       "ORDER",     "OUTER",   "PRIMARY", "PRINT",        "RAISERROR",
      "REFERENCES", "RETURN", "RIGHT",       "ROLLBACK", "SAVE",      "SELECT",  "SET",     "TABLE",        "THEN",
      "TOP",        "TRAN",   "TRANSACTION", "TRUNCATE", "UNION",     "UNIQUE",  "UPDATE",  "USE",          "VALUES",
      "WAITFOR",    "WHEN",   "WHERE",       "WHILE",    "WITH"};
  return words;
}

Batch Parser::parse() {
  Batch b;
  // Stray semicolons between statements are skipped; the loop stops at the Tok::End that ends
  // every token list.
  while (peek().kind != Tok::End) {
    if (acceptOp(";")) continue;
    b.statements.push_back(statement());
  }
  // Declarations from anywhere in the batch are returned together, keyed by variableKey.
  b.variables = declared_;
  b.reusable = reusable_;
  return b;
}

StmtPtr Parser::newStmt(Stmt::Kind k) {
  auto s = std::make_unique<Stmt>();
  s->kind = k;
  // A statement starts at the current token, so this must be called before its first word is
  // consumed.
  s->line = peek().line;
  s->begin = peek().begin;
  return s;
}

void Parser::finish(Stmt &s) {
  // The statement ends at the last token consumed; std::max keeps end from falling before begin.
  size_t last = pos_ > 0 ? pos_ - 1 : 0;
  s.end = std::max(s.begin, toks_[last].end);
}

// The first word of a statement decides its family.
enum class Lead {
  None,
  Select,
  Insert,
  Update,
  Delete,
  Truncate,
  Create,
  Drop,
  Use,
  Declare,
  Set,
  If,
  While,
  Begin,
  Commit,
  Rollback,
  Print,
  Raiserror,
  Return,
  Break,
  Continue,
  Waitfor
};

// Expects an upper-cased word; any word not listed gives Lead::None, which statement() turns into
// a syntax error.
static Lead leadOf(const std::string &word) {
  static const std::map<std::string, Lead> leads = {
      {"SELECT", Lead::Select},
      {"INSERT", Lead::Insert},
      {"UPDATE", Lead::Update},
      {"DELETE", Lead::Delete},
      {"TRUNCATE", Lead::Truncate},
      {"CREATE", Lead::Create},
      {"DROP", Lead::Drop},
      {"USE", Lead::Use},
      {"DECLARE", Lead::Declare},
      {"SET", Lead::Set},
      {"IF", Lead::If},
      {"WHILE", Lead::While},
      {"BEGIN", Lead::Begin},
      {"COMMIT", Lead::Commit},
      {"ROLLBACK", Lead::Rollback},
      {"PRINT", Lead::Print},
      {"RAISERROR", Lead::Raiserror},
      {"RETURN", Lead::Return},
      {"BREAK", Lead::Break},
      {"CONTINUE", Lead::Continue},
      {"WAITFOR", Lead::Waitfor},
  };
  auto it = leads.find(word);
  return it == leads.end() ? Lead::None : it->second;
}

StmtPtr Parser::statement() {
  // statement() recurses through IF, WHILE and BEGIN bodies, so the guard is taken here as well as
  // in expr().
  DepthGuard guard(*this);
  const Token &t = peek();
  // A statement must open with an unquoted word; [SELECT] or a string literal is a syntax error.
  if (t.kind != Tok::Ident || t.quoted) syntaxError(t);
  StmtPtr s;
  // Statement methods point cur_ at themselves so variables in their expressions become their
  // parameters; restoring it gives a nested body's caller its own cur_ back.
  Stmt *saved = cur_;
  switch (leadOf(upper(t.text))) {
    case Lead::Select:
      s = selectStatement();
      break;
    case Lead::Insert:
      s = insertStatement();
      break;
    case Lead::Update:
      s = updateStatement();
      break;
    case Lead::Delete:
      s = deleteStatement();
      break;
    case Lead::Truncate:
      s = truncateStatement();
      break;
    case Lead::Create:
      s = createStatement();
      break;
    case Lead::Drop:
      s = dropStatement();
      break;
    case Lead::Use:
      s = useStatement();
      break;
    case Lead::Declare:
      s = declareStatement();
      break;
    case Lead::Set:
      s = setStatement();
      break;
    case Lead::If:
      s = ifStatement();
      break;
    case Lead::While:
      s = whileStatement();
      break;
    case Lead::Begin:
      s = beginStatement();
      break;
    case Lead::Commit:
      s = endTranStatement(true);
      break;
    case Lead::Rollback:
      s = endTranStatement(false);
      break;
    case Lead::Print:
      s = printStatement();
      break;
    case Lead::Raiserror:
      s = raiserrorStatement();
      break;
    case Lead::Return:
      s = wordStatement(Stmt::Return);
      break;
    case Lead::Break:
      s = wordStatement(Stmt::Break);
      break;
    case Lead::Continue:
      s = wordStatement(Stmt::Continue);
      break;
    case Lead::Waitfor:
      s = waitforStatement();
      break;
    case Lead::None:
      syntaxError(t);
  }
  cur_ = saved;
  // At most one semicolon is taken as part of the statement.
  acceptOp(";");
  return s;
}

}  // namespace parse

using parse::lower;
using parse::Parser;
using parse::upper;

// Doubles each embedded double quote: a"b becomes "a""b".
std::string quoteIdent(const std::string &name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Doubles each embedded single quote: it's becomes 'it''s'.
std::string quoteLiteral(const std::string &text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

std::string variableKey(const std::string &name, bool caseSensitive) {
  // @Total and @total share one key unless case matters.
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
  // Reports error 102 near the offending token, or near the whole list when it ended too early.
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
    // A parenthesised part such as (50) is skipped token by token; end then marks the ), so the
    // type text is cut from the source with its spacing as written.
    if (toks[i].kind == Tok::Op && toks[i].text == "(") {
      while (toks[i].kind != Tok::End && !(toks[i].kind == Tok::Op && toks[i].text == ")")) i++;
      if (toks[i].kind == Tok::End) bad(i);
      end = toks[i].end;
      i++;
    }
    // Error 2715 numbers the parameter from 1, counting the ones already accepted.
    if (!parseTypeSpec(decls.substr(begin, end - begin), d.type))
      raise(2715, 16,
            "Column, parameter, or variable #" + std::to_string(out.size() + 1) + ": Cannot find data type " +
                decls.substr(begin, end - begin) + ".",
            true);
    // OUTPUT and OUT may repeat; each one only sets the flag.
    while (toks[i].kind == Tok::Ident && (upper(toks[i].text) == "OUTPUT" || upper(toks[i].text) == "OUT")) {
      d.output = true;
      i++;
    }
    out.push_back(std::move(d));
    // Parameters are separated by commas; any other token before the end is a syntax error.
    if (toks[i].kind == Tok::Op && toks[i].text == ",")
      i++;
    else if (toks[i].kind != Tok::End)
      bad(i);
    // The count is checked after each parameter is added, so the 2101st raises error 8003.
    if (out.size() > 2100)
      raise(8003, 16, "The incoming request has too many parameters. The server supports a maximum of 2100 parameters.",
            true);
  }
  return out;
}

}  // namespace standin
