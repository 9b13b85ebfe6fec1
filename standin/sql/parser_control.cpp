// T-SQL parser: DECLARE, SET, IF, WHILE, BEGIN ... END, transactions and RAISERROR.
#include "sql/parser_internal.h"
#include "sql/temporal.h"

namespace standin::parse {

StmtPtr Parser::useStatement() {
  auto s = newStmt(Stmt::Use);
  next();
  s->name = identName();
  finish(*s);
  return s;
}

StmtPtr Parser::printStatement() {
  auto s = newStmt(Stmt::Print);
  // cur_ points here so variables in the message become this statement's parameters.
  cur_ = s.get();
  next();
  // The message is kept as a one-column SELECT for the executor to evaluate.
  s->sql = "SELECT " + expr().sql;
  finish(*s);
  return s;
}

// RETURN, BREAK and CONTINUE: the word is the whole statement.
StmtPtr Parser::wordStatement(Stmt::Kind kind) {
  auto s = newStmt(kind);
  next();
  finish(*s);
  return s;
}

// WAITFOR DELAY 'time_to_pass' and WAITFOR TIME 'time_to_execute', each
// with a string or a variable. A string that is no time of day is error 148
// before the batch runs; a variable's value is checked when it runs.
StmtPtr Parser::waitforStatement() {
  auto s = newStmt(Stmt::Waitfor);
  cur_ = s.get();
  next();
  const Token &word = peek();
  if (!isKw(word, "DELAY") && !isKw(word, "TIME")) syntaxError(word);
  // name holds DELAY or TIME, upper-cased.
  s->name = upper(next().text);
  const Token &v = peek();
  if (v.kind == Tok::String) {
    int64_t units = 0;
    // The literal is only checked here and the parsed units are dropped; the token is still
    // unread, so expr() below consumes it as the statement's value.
    if (!parseTimeOfDay(v.text, units))
      raise(148, 15, "Incorrect time syntax in time string '" + v.text + "' used with WAITFOR.", true);
  } else if (v.kind != Tok::Variable) {
    syntaxError(v);
  }
  s->sql = "SELECT " + expr().sql;
  finish(*s);
  return s;
}

StmtPtr Parser::declareStatement() {
  size_t begin = peek().begin;
  int line = peek().line;
  next();
  // A DECLARE of several variables becomes a Block holding one Declare per variable; with only one
  // the Block is dropped and that Declare returned.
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
    // Table variables are rejected with error 102.
    if (isKw(peek(), "TABLE")) raise(102, 15, "Incorrect syntax near 'TABLE'.", true);
    s->varType = typeSpec();
    s->varKey = variableKey(v.text, opts_.caseSensitive);
    // Redeclaring a name is error 134, except for a predeclared parameter name, which the DECLARE
    // takes over with its new type.
    if (declared_.count(s->varKey) && !opts_.predeclared.count(s->varKey))
      raise(134, 15,
            "The variable name '" + v.text +
                "' has already been declared. Variable names must be unique within a query batch or stored procedure.",
            true);
    declared_[s->varKey] = s->varType;
    // Only an initialiser needs cur_: its variables become this Declare's parameters.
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

StmtPtr Parser::setStatement() {
  auto s = newStmt(Stmt::SetVar);
  next();
  // SET @var assigns a variable; any other SET sets a session option.
  if (peek().kind == Tok::Variable) {
    cur_ = s.get();
    std::string var = next().text;
    std::string key = useVariable(var);
    const Token &op = next();
    if (op.kind != Tok::Op) syntaxError(op);
    std::string value = expr().sql;
    // += and -= read the variable back as a parameter: SET @n += 1 gives SELECT tsql_add(?1,1)
    // when @n appears nowhere else in the statement.
    if (op.text == "+=")
      value = "tsql_add(?" + std::to_string(paramIndex(key)) + "," + value + ")";
    else if (op.text == "-=")
      value = "tsql_arith('-',?" + std::to_string(paramIndex(key)) + "," + value + ")";
    else if (op.text != "=")
      syntaxError(op);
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
    std::vector<std::string> words;
    // Words are taken only while unreserved and on the SET's own line, plus READ, so LEVEL READ
    // COMMITTED gives the value READ COMMITTED once LEVEL is dropped.
    while ((peek().kind == Tok::Ident && !isReserved(peek()) && peek().line == s->line) || isKw(peek(), "READ"))
      words.push_back(upper(next().text));
    if (!words.empty() && words[0] == "LEVEL") words.erase(words.begin());
    s->name = "ISOLATION";
    s->optionValue = join(words, " ");
    finish(*s);
    return s;
  }
  // SET IDENTITY_INSERT table ON or OFF; OFF is consumed and leaves optionOn untouched here.
  if (acceptKw("IDENTITY_INSERT")) {
    s->kind = Stmt::IdentityInsert;
    cur_ = s.get();
    TableName tn = tableName();
    s->insert.tableSql = tableRef(tn).tableSql;
    s->insert.written = tn.written;
    s->insert.bare = tn.table;
    if (acceptKw("ON"))
      s->optionOn = true;
    else if (peek().kind == Tok::Ident && upper(peek().text) == "OFF")
      next();
    else
      syntaxError(peek());
    finish(*s);
    return s;
  }
  // Several option names may share one value; they are kept joined by commas.
  std::vector<std::string> options;
  do options.push_back(upper(identName()));
  while (acceptOp(","));
  const Token &v = next();
  s->optionValue = upper(v.text);
  // ON, OFF, a number, a string or an unreserved word is a value; a minus before a number is
  // folded into the text, so SET LOCK_TIMEOUT -1 keeps -1.
  if (isKw(v, "ON"))
    s->optionOn = true;
  else if (v.kind == Tok::Ident && upper(v.text) == "OFF")
    s->optionOn = false;
  else if (v.kind == Tok::Number || v.kind == Tok::String || (v.kind == Tok::Ident && !isReserved(v)))
    s->optionOn = true;
  else if (v.kind == Tok::Op && v.text == "-" && peek().kind == Tok::Number)
    s->optionValue = "-" + next().text;
  else
    syntaxError(v);
  s->name = join(options, ",");
  finish(*s);
  return s;
}

StmtPtr Parser::conditionAndBody(Stmt::Kind kind) {
  auto s = newStmt(kind);
  cur_ = s.get();
  next();
  // The condition is wrapped in CASE so the executor gets 1 or 0; a NULL condition gives 0.
  s->sql = "SELECT CASE WHEN " + expr().sql + " THEN 1 ELSE 0 END";
  finish(*s);
  // Cleared so the body's statements never add parameters to the condition's statement; each one
  // sets cur_ for itself.
  cur_ = nullptr;
  s->body.push_back(statement());
  return s;
}

StmtPtr Parser::ifStatement() {
  StmtPtr s = conditionAndBody(Stmt::If);
  // An ELSE right after the body binds to this IF, the innermost one still open.
  if (acceptKw("ELSE")) s->elseBody.push_back(statement());
  return s;
}

StmtPtr Parser::whileStatement() {
  return conditionAndBody(Stmt::While);
}

StmtPtr Parser::beginStatement() {
  // BEGIN TRAN is told apart from a BEGIN ... END block by the following token; a transaction name
  // is consumed only on the same line.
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
    // Reaching the end of the batch before END is a syntax error.
    if (peek().kind == Tok::End) syntaxError(peek());
    if (acceptOp(";")) continue;
    s->body.push_back(statement());
  }
  // Consumes END.
  next();
  finish(*s);
  return s;
}

StmtPtr Parser::endTranStatement(bool commit) {
  auto s = newStmt(commit ? Stmt::CommitTran : Stmt::RollbackTran);
  next();
  // COMMIT and ROLLBACK take an optional TRAN, TRANSACTION or WORK; a name after that word is
  // consumed only on the same line.
  if (acceptKw("TRAN") || acceptKw("TRANSACTION") ||
      (peek().kind == Tok::Ident && upper(peek().text) == "WORK" && (next(), true))) {
    if (peek().kind == Tok::Ident && !isReserved(peek()) && peek().line == s->line) next();
  }
  finish(*s);
  return s;
}

StmtPtr Parser::raiserrorStatement() {
  auto s = newStmt(Stmt::Raiserror);
  cur_ = s.get();
  next();
  expectOp("(");
  std::vector<std::string> args;
  do args.push_back(expr().sql);
  while (acceptOp(","));
  expectOp(")");
  // Fewer than three arguments is a syntax error reported at the closing ).
  if (args.size() < 3) syntaxError(toks_[pos_ - 1]);
  // WITH options are read and dropped.
  if (acceptKw("WITH")) {
    do identName();
    while (acceptOp(","));
  }
  s->sql = "SELECT " + join(args, ",");
  finish(*s);
  return s;
}

}  // namespace standin::parse
