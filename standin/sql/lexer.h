// T-SQL tokenizer: one function over a cursor that returns the next token.
#pragma once

#include <string>
#include <vector>

namespace standin {

enum class Tok {
  End,
  Ident,        // plain or [bracketed] or "quoted" identifier; text holds the name
  Variable,     // @name; text holds the name with its @
  SysVariable,  // @@name
  Number,       // 12, 1.5, 1e3
  String,       // 'text' or N'text'; text holds the value
  Op,           // punctuation and operators; text holds them
  Illegal,      // a character that starts no token, or an unterminated literal
};

struct Token {
  Tok kind = Tok::End;
  std::string text;
  size_t begin = 0, end = 0;  // byte offsets in the source
  int line = 1;
  bool quoted = false;    // identifier written in brackets or double quotes
  bool national = false;  // N'...'
};

// Splits T-SQL text into tokens, skipping blanks and -- and /* */ comments.
// The last token is always Tok::End; bad input yields Tok::Illegal.
std::vector<Token> tokenize(const std::string &sql);

// Splits a script into batches at lines that hold only GO.
std::vector<std::string> splitBatches(const std::string &script);

}  // namespace standin
