// T-SQL parser. It reads one batch and translates every statement that
// touches tables into SQLite text, keeping control flow and variables for the
// executor. Syntax errors and undeclared variables fail the whole batch, as
// SQL Server's compile step does.
#pragma once

#include <map>
#include <string>

#include "sql/ast.h"
#include "sql/lexer.h"

namespace standin {

struct ParseOptions {
  bool caseSensitive = false;                   // variable names compare with regard to case
  std::map<std::string, TypeSpec> predeclared;  // parameters of sp_executesql
};

// Parses a batch. Throws SqlException (102, 137, 156, ...) on bad input.
Batch parseBatch(const std::string &sql, const ParseOptions &options);

// Parses a parameter declaration list such as "@P1 int,@P2 nvarchar(50)".
// Throws SqlException on bad input.
struct ParamDecl {
  std::string name;  // with its @
  TypeSpec type;
  bool output = false;
};
std::vector<ParamDecl> parseParamDecls(const std::string &decls);

// The key under which a variable is kept: lower-cased unless case matters.
std::string variableKey(const std::string &name, bool caseSensitive);

std::string quoteIdent(const std::string &name);
std::string quoteLiteral(const std::string &text);

}  // namespace standin
