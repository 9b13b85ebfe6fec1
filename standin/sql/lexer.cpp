/*
 * Turns T-SQL text into tokens, each with its kind, text, span and line. The list always ends with
 * an End token. Text that cannot form a token becomes Illegal rather than stopping the scan,
 * except an unclosed block comment, which ends it. splitBatches separately cuts a script into
 * batches at lines holding only GO.
 */
#include "sql/lexer.h"

#include <cctype>

namespace standin {

static bool identStart(unsigned char c) {
  // Any byte of 0x80 or more counts as a letter, so UTF-8 letters pass whole.
  return std::isalpha(c) || c == '_' || c == '#' || c >= 0x80;
}
static bool identPart(unsigned char c) {
  return std::isalnum(c) || c == '_' || c == '#' || c == '$' || c == '@' || c >= 0x80;
}

// Reads the body of a 'string', [identifier] or "identifier" from just after
// its opening character up to `close`, where a doubled `close` stands for
// one. Returns whether the closing character came (`i` then after it, else
// at the end); `value` holds the text between, `line` counts its newlines.
static bool readDelimited(const std::string &sql, size_t &i, char close, int &line, std::string &value) {
  // For example, with `close` a quote, it's'' s' reads up to the final quote and yields it's s.
  size_t n = sql.size();
  while (i < n) {
    if (sql[i] == close) {
      if (i + 1 < n && sql[i + 1] == close) {
        value += close;
        i += 2;
        continue;
      }
      i++;
      return true;
    }
    if (sql[i] == '\n') line++;
    value += sql[i++];
  }
  return false;
}

std::vector<Token> tokenize(const std::string &sql) {
  std::vector<Token> out;
  size_t i = 0, n = sql.size();
  int line = 1;
  auto countLines = [&](size_t from, size_t to) {
    for (size_t k = from; k < to; k++)
      if (sql[k] == '\n') line++;
  };
  while (true) {
    // blanks and comments
    while (i < n) {
      unsigned char c = (unsigned char)sql[i];
      if (std::isspace(c)) {
        if (c == '\n') line++;
        i++;
      } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
        while (i < n && sql[i] != '\n') i++;
      } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
        int depth = 0;
        size_t start = i;
        do {
          if (sql.compare(i, 2, "/*") == 0) {
            depth++;
            i += 2;
          } else if (sql.compare(i, 2, "*/") == 0) {
            depth--;
            i += 2;
          } else
            i++;
        } while (depth > 0 && i < n);
        countLines(start, i);
        // An unclosed comment gives an Illegal token followed by End, and scanning stops.
        if (depth > 0) {
          Token t{Tok::Illegal, "/*", start, n, line};
          out.push_back(t);
          out.push_back(Token{Tok::End, "", n, n, line});
          return out;
        }
      } else
        break;
    }
    Token t;
    t.begin = i;
    t.line = line;
    if (i >= n) {
      t.kind = Tok::End;
      t.end = n;
      out.push_back(t);
      return out;
    }
    unsigned char c = (unsigned char)sql[i];
    // In N'...' the token's span starts at the N, but its text is only the string's body.
    if ((c == 'N' || c == 'n') && i + 1 < n && sql[i + 1] == '\'') {
      t.national = true;
      i++;
      c = '\'';
    }
    if (c == '\'' || c == '[' || c == '"') {
      bool isString = c == '\'';
      i++;
      std::string v;
      bool closed = readDelimited(sql, i, c == '[' ? ']' : (char)c, line, v);
      t.kind = !closed ? Tok::Illegal : isString ? Tok::String : Tok::Ident;
      t.quoted = !isString;
      // Unclosed, the token's text is the raw input from the opening character to the end.
      t.text = closed ? v : sql.substr(t.begin, i - t.begin);
    } else if (c == '@') {
      size_t j = i + 1;
      bool sys = j < n && sql[j] == '@';
      if (sys) j++;
      while (j < n && identPart((unsigned char)sql[j])) j++;
      t.kind = sys ? Tok::SysVariable : Tok::Variable;
      t.text = sql.substr(i, j - i);
      // A bare '@' or '@@' with no name after it is Illegal.
      if (j == i + (sys ? 2 : 1)) t.kind = Tok::Illegal;
      i = j;
    } else if (std::isdigit(c) || (c == '.' && i + 1 < n && std::isdigit((unsigned char)sql[i + 1]))) {
      size_t j = i;
      while (j < n && std::isdigit((unsigned char)sql[j])) j++;
      if (j < n && sql[j] == '.') {
        j++;
        while (j < n && std::isdigit((unsigned char)sql[j])) j++;
      }
      // The exponent is taken only when digits follow it. So "1e" reads as the Number 1 followed
      // by the Ident e.
      if (j < n && (sql[j] == 'e' || sql[j] == 'E')) {
        size_t k = j + 1;
        if (k < n && (sql[k] == '+' || sql[k] == '-')) k++;
        if (k < n && std::isdigit((unsigned char)sql[k])) {
          while (k < n && std::isdigit((unsigned char)sql[k])) k++;
          j = k;
        }
      }
      t.kind = Tok::Number;
      t.text = sql.substr(i, j - i);
      i = j;
    } else if (identStart(c)) {
      size_t j = i;
      while (j < n && identPart((unsigned char)sql[j])) j++;
      t.kind = Tok::Ident;
      t.text = sql.substr(i, j - i);
      i = j;
    } else {
      static const char *twoChar[] = {"<>", "!=", "<=", ">=", "!<", "!>", "+=", "-=", "*=", "/="};
      t.kind = Tok::Op;
      t.text = std::string(1, (char)c);
      // No two of these share a first two characters, so at most one matches. "<=" then becomes a
      // single token.
      for (auto op : twoChar)
        if (sql.compare(i, 2, op) == 0) t.text = op;
      // Any other character is Illegal, but it is still consumed, so the scan moves on.
      if (std::string("+-*/%=<>(),.;&|^~!").find((char)c) == std::string::npos) t.kind = Tok::Illegal;
      i += t.text.size();
    }
    t.end = i;
    out.push_back(t);
  }
}

// GO counts only when it is alone on its line, in any case, with blanks allowed around it. Each GO
// closes the current batch, even an empty one: "GO\nGO" gives two empty batches.
std::vector<std::string> splitBatches(const std::string &script) {
  std::vector<std::string> batches;
  std::string current;
  size_t i = 0;
  // The loop runs while i <= size, so text after the last newline is handled as a last line. i = e
  // + 1 then moves past the end.
  while (i <= script.size()) {
    size_t e = script.find('\n', i);
    if (e == std::string::npos) e = script.size();
    std::string line = script.substr(i, e - i);
    // blanks at the ends only: "G O" is no separator
    size_t first = line.find_first_not_of(" \t\r\f\v"), last = line.find_last_not_of(" \t\r\f\v");
    std::string trimmed = first == std::string::npos ? "" : line.substr(first, last - first + 1);
    for (auto &ch : trimmed) ch = (char)std::toupper((unsigned char)ch);
    if (trimmed == "GO") {
      batches.push_back(current);
      current.clear();
    } else {
      current += line;
      // A newline is added back only where the script had one.
      if (e < script.size()) current += '\n';
    }
    i = e + 1;
  }
  bool blank = true;
  for (char ch : current)
    if (!std::isspace((unsigned char)ch)) blank = false;
  // A trailing batch is kept only if it has something other than whitespace.
  if (!blank) batches.push_back(current);
  return batches;
}

}  // namespace standin
