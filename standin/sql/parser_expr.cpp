// T-SQL parser: Expressions, data types and variables, translated to SQLite text.
#include "sql/parser_internal.h"
#include "sql/typerules.h"

namespace standin::parse {

// Reads a type name and its parenthesised arguments, then hands the exact source text, such as
// decimal(10, 2), to parseTypeSpec.
TypeSpec Parser::typeSpec() {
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
  // The text runs from the name to the last token consumed, the ) when there is one.
  std::string text = src_.substr(begin, toks_[pos_ - 1].end - begin);
  // PRECISION is consumed after the text is cut, so DOUBLE PRECISION reaches parseTypeSpec as
  // DOUBLE.
  if (t.kind == Tok::Ident && (upper(t.text) == "DOUBLE") && isKw(peek(), "PRECISION")) next();
  TypeSpec spec;
  if (!parseTypeSpec(text, spec)) {
    std::string name = t.text;
    // Here error 2715 always numbers the item #1.
    raise(2715, 16, "Column, parameter, or variable #1: Cannot find data type " + name + ".", true);
  }
  return spec;
}

// ---- variables -----------------------------------------------------------
std::string Parser::useVariable(const std::string &name) {
  std::string key = variableKey(name, opts_.caseSensitive);
  // Using an undeclared variable fails the whole batch with 137 while it is parsed.
  if (!declared_.count(key)) raise(137, 15, "Must declare the scalar variable \"" + name + "\".", true);
  return key;
}

// Gives each distinct key one 1-based ?N slot in the current statement's params; a second use of
// @x in one statement reuses its number. With no current statement nothing can be bound, which is
// error 102.
int Parser::paramIndex(const std::string &key) {
  if (!cur_) raise(102, 15, "Incorrect syntax near '" + key + "'.", true);
  auto &p = cur_->params;
  auto it = std::find(p.begin(), p.end(), key);
  if (it != p.end()) return (int)(it - p.begin()) + 1;
  p.push_back(key);
  return (int)p.size();
}

// ---- expressions ---------------------------------------------------------
Ex Parser::expr() {
  // Precedence descends OR, AND, NOT, comparisons and predicates, then + - & | ^, then * / %, then
  // unary signs; each level calls the next.
  DepthGuard guard(*this);
  Ex l = andExpr();
  while (acceptKw("OR")) {
    Ex r = andExpr();
    l = combine("(" + l.sql + " OR " + r.sql + ")", l, r);
  }
  return l;
}

Ex Parser::andExpr() {
  Ex l = notExpr();
  while (acceptKw("AND")) {
    Ex r = notExpr();
    l = combine("(" + l.sql + " AND " + r.sql + ")", l, r);
  }
  return l;
}

Ex Parser::notExpr() {
  if (acceptKw("NOT")) {
    DepthGuard guard(*this);
    Ex e = notExpr();
    e.sql = "(NOT " + e.sql + ")";
    // Shape Other keeps a negated column from being treated as a bare column by compare, IN or
    // typeNameOf.
    e.shape = Ex::Other;
    return e;
  }
  return predicate();
}

// Only the SQL text and the aggregate flag carry over; type, shape, name and probe keep Ex's
// defaults.
Ex Parser::combine(std::string sql, const Ex &a, const Ex &b) {
  Ex e;
  e.sql = std::move(sql);
  e.aggregate = a.aggregate || b.aggregate;
  return e;
}

// An arithmetic operator's result, typed from its operands' types by SQL
// Server's rules: when the parser knows both, an integer result is checked
// against its type's range (8115); when a column's type is needed, the type
// is worked out when the statement runs.
Ex Parser::arithmetic(std::string sql, char op, const Ex &a, const Ex &b) {
  Ex e = combine(std::move(sql), a, b);
  // The type is fixed now only when both sides are typed and neither is a column, unless a column
  // scope has given the columns their types.
  if (a.typed && b.typed && (a.shape != Ex::Column || columnScope_) && (b.shape != Ex::Column || columnScope_)) {
    e.typed = arithmeticType(op, a.type, b.type, e.type);
    // Integral results other than bit are wrapped in tsql_fit with the type name, so int + int is
    // checked against int's range.
    if (e.typed && e.type.isIntegral() && e.type.base != TypeSpec::Bit)
      e.sql = "tsql_fit(" + e.sql + "," + quoteLiteral(e.type.sqlName()) + ")";
    return e;
  }
  // Otherwise each side's type comes as SQL evaluated when the statement runs and tsql_optype
  // works out the result there; if either side's type is unknown, no check is added.
  std::string ta = runtimeTypeOf(a), tb = runtimeTypeOf(b);
  if (ta != "NULL" && tb != "NULL") {
    e.typeSql = "tsql_optype('" + std::string(1, op) + "'," + ta + "," + tb + ")";
    // wherever it stands (select list, WHERE, ORDER BY), an integer result
    // must fit the type the operands give it
    e.sql = "tsql_fit(" + e.sql + "," + e.typeSql + ")";
  }
  return e;
}

// SQL giving an operand's type name when the statement runs, or NULL.
std::string Parser::runtimeTypeOf(const Ex &x) {
  // A type already given as SQL is reused.
  if (!x.typeSql.empty()) return x.typeSql;
  if (x.shape == Ex::NumberLit || x.shape == Ex::StringLit || x.shape == Ex::Column || x.typed) return typeNameOf(x);
  return "NULL";
}

Ex Parser::compare(const Ex &a, std::string op, const Ex &b) {
  // !=, !< and !> are rewritten as the operators SQLite knows.
  if (op == "!=") op = "<>";
  if (op == "!<") op = ">=";
  if (op == "!>") op = "<=";
  // Column against column or string literal compares natively under the TSQL collation; every
  // other pair goes through tsql_cmp against 0, so a = 1 becomes (tsql_cmp("a",1)=0).
  bool native = (a.shape == Ex::Column && (b.shape == Ex::Column || b.shape == Ex::StringLit)) ||
                (a.shape == Ex::StringLit && b.shape == Ex::Column);
  if (native) return combine("(" + a.sql + op + b.sql + " COLLATE TSQL)", a, b);
  return combine("(tsql_cmp(" + a.sql + "," + b.sql + ")" + op + "0)", a, b);
}

Ex Parser::predicate() {
  if (acceptKw("EXISTS")) {
    expectOp("(");
    Query q = query(false);
    expectOp(")");
    Ex e;
    // EXISTS yields a fresh Ex with no aggregate flag.
    e.sql = "EXISTS (" + q.sql + ")";
    return e;
  }
  Ex l = additive();
  // Comparisons and predicates chain left to right: a = b = c compares the result of a = b with c.
  while (true) {
    const Token &t = peek();
    if (t.kind == Tok::Op && (t.text == "=" || t.text == "<>" || t.text == "!=" || t.text == "<" || t.text == ">" ||
                              t.text == "<=" || t.text == ">=" || t.text == "!<" || t.text == "!>")) {
      std::string op = next().text;
      Ex r = additive();
      l = compare(l, op, r);
      continue;
    }
    bool neg = false;
    // NOT here negates only LIKE, IN or BETWEEN; a NOT anywhere else is left for notExpr.
    if (isKw(t, "NOT") && (isKw(peek(1), "LIKE") || isKw(peek(1), "IN") || isKw(peek(1), "BETWEEN"))) {
      next();
      neg = true;
    }
    if (acceptKw("LIKE")) {
      Ex p = additive();
      std::string esc;
      if (peek().kind == Tok::Ident && upper(peek().text) == "ESCAPE") {
        next();
        // The escape expression becomes tsql_like's third argument.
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
        do items.push_back(expr());
        while (acceptOp(","));
        expectOp(")");
        // A column against only string literals uses SQLite's IN under the TSQL collation; any
        // other list becomes an OR of tsql_cmp tests, so x IN (1,2) gives ((tsql_cmp("x",1)=0 OR
        // tsql_cmp("x",2)=0)).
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
      // Both bounds are tested with tsql_cmp, so the left side's SQL appears twice.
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
      // IS [NOT] NULL maps directly onto SQLite.
      e.sql = "(" + l.sql + (isNot ? " IS NOT NULL)" : " IS NULL)");
      e.aggregate = l.aggregate;
      l = e;
    } else {
      return l;
    }
  }
}

Ex Parser::additive() {
  Ex l = multiplicative();
  while (true) {
    const Token &t = peek();
    // Operators chain left to right: a - b - c becomes tsql_arith('-',tsql_arith('-',a,b),c).
    if (t.kind != Tok::Op) return l;
    std::string op = t.text;
    if (op == "+") {
      next();
      Ex r = multiplicative();
      l = arithmetic("tsql_add(" + l.sql + "," + r.sql + ")", '+', l, r);
    } else if (op == "-") {
      next();
      Ex r = multiplicative();
      l = arithmetic("tsql_arith('-'," + l.sql + "," + r.sql + ")", '-', l, r);
    } else if (op == "&" || op == "|" || op == "^") {
      next();
      Ex r = multiplicative();
      // SQLite has no XOR operator, so ^ is built as (a|b)-(a&b).
      l = combine(
          op == "^" ? "((" + l.sql + "|" + r.sql + ")-(" + l.sql + "&" + r.sql + "))" : "(" + l.sql + op + r.sql + ")",
          l, r);
    } else
      return l;
  }
}

Ex Parser::multiplicative() {
  Ex l = unary();
  while (peek().kind == Tok::Op && (peek().text == "*" || peek().text == "/" || peek().text == "%")) {
    std::string op = next().text;
    Ex r = unary();
    // op[0] is the operator character that arithmetic types by.
    l = arithmetic("tsql_arith('" + op + "'," + l.sql + "," + r.sql + ")", op[0], l, r);
  }
  return l;
}

Ex Parser::unary() {
  if (isOp(peek(), "-") || isOp(peek(), "+") || isOp(peek(), "~")) {
    DepthGuard guard(*this);
    std::string op = next().text;
    Ex e = unary();
    // Unary plus returns the operand untouched, shape and type included.
    if (op == "+") return e;
    if (op == "~") {
      e.sql = "(~" + e.sql + ")";
      e.shape = Ex::Other;
      return e;
    }
    // A minus on a number literal is folded in and the literal retyped, so -2147483648 is an int
    // while 2147483648 alone is a decimal.
    if (e.shape == Ex::NumberLit) {
      numberLiteral("-" + e.literal, e);
      return e;
    }
    // Any other operand is negated as 0 minus it.
    e.sql = "tsql_arith('-',0," + e.sql + ")";
    e.shape = Ex::Other;
    return e;
  }
  return primary();
}

Ex Parser::primary() {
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
      e.literal = t.text;
      e.typed = true;
      e.type.base = t.national ? TypeSpec::NVarChar : TypeSpec::VarChar;
      // Length counts characters for N'...' and GBK bytes otherwise, at least 1, so '' is
      // varchar(1); above 4000 or 8000 it is set to -1.
      e.type.length = std::max<int>(1, (int)(t.national ? utf8Length(t.text) : gbkLength(t.text)));
      if (e.type.length > (t.national ? 4000 : 8000)) e.type.length = -1;
      return e;
    case Tok::Variable: {
      next();
      std::string key = useVariable(t.text);
      // Variables are passed as numbered parameters and typed by their declaration.
      e.sql = "?" + std::to_string(paramIndex(key));
      e.name = "";
      e.typed = true;
      e.type = declared_[key];
      return e;
    }
    case Tok::SysVariable: {
      next();
      std::string n = lower(t.text);
      static const std::set<std::string> known = {"@@rowcount", "@@trancount", "@@spid",
                                                  "@@error",    "@@identity",  "@@servername",
                                                  "@@language", "@@version",   "@@lock_timeout"};
      // Only the listed system variables exist; any other @@name is error 137, as an undeclared
      // variable is. Each is bound under its lower-cased name.
      if (!known.count(n)) raise(137, 15, "Must declare the scalar variable \"" + t.text + "\".", true);
      e.sql = "?" + std::to_string(paramIndex(n));
      if (n == "@@identity") {
        e.typed = true;
        e.type = identityValueType();
      } else if (n == "@@version") {
        e.typed = true;
        e.type.base = TypeSpec::NVarChar;
        e.type.length = 300;
      }
      return e;
    }
    case Tok::Op:
      if (t.text == "(") {
        next();
        // A parenthesised SELECT is a scalar subquery and must return one column, else error 116.
        if (isKw(peek(), "SELECT")) {
          Query q = query(true);
          expectOp(")");
          if (q.columns != 1)
            raise(116, 16,
                  "Only one expression can be specified in the select list when the subquery is not introduced with "
                  "EXISTS.",
                  true);
          e.sql = "(" + q.sql + ")";
          return e;
        }
        Ex inner = expr();
        expectOp(")");
        inner.sql = "(" + inner.sql + ")";
        // A parenthesised column keeps its type but no longer counts as a column, so (col) = 'x'
        // goes through tsql_cmp rather than the native comparison.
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
    if (word == "NULL") {
      next();
      e.sql = "NULL";
      e.shape = Ex::Null;
      return e;
    }
    if (word == "CASE") return caseExpr();
    if ((word == "CAST" || word == "CONVERT") && isOp(peek(1), "(")) return castExpr(word == "CAST");
    // Reserved words cannot be column names; LEFT and RIGHT pass because they also name functions.
    if (isReserved(t) && !(word == "LEFT" || word == "RIGHT")) syntaxError(t);
  }
  // An unquoted word before ( is a function call; a quoted one is read as a column.
  if (isOp(peek(1), "(") && !t.quoted) return functionCall();
  std::vector<std::string> parts = qualifiedName();
  std::vector<std::string> quoted;
  // Only the last two parts are kept, so db.dbo.t.c becomes "t"."c".
  size_t from = parts.size() > 2 ? parts.size() - 2 : 0;
  for (size_t i = from; i < parts.size(); i++) quoted.push_back(quoteIdent(parts[i]));
  e.sql = join(quoted, ".");
  e.shape = Ex::Column;
  e.name = parts.back();
  // Inside a column scope an unqualified name must be one of its columns, looked up lower-cased
  // (error 207), and takes that column's type.
  if (columnScope_ && parts.size() == 1) {
    auto it = columnScope_->find(lower(e.name));
    if (it == columnScope_->end()) raise(207, 16, "Invalid column name '" + e.name + "'.", true);
    e.typed = true;
    e.type = it->second;
  }
  return e;
}

// 12 is an int, 12.50 a decimal(4,2) kept exact, 5000000000 a
// decimal(10,0), 1e3 a float.
void Parser::numberLiteral(std::string text, Ex &e) {
  e.shape = Ex::NumberLit;
  // literal keeps the text as written, which unary minus prefixes with a minus sign.
  e.literal = text;
  e.typed = true;
  bool neg = text[0] == '-';
  std::string body = neg ? text.substr(1) : text;
  // A leading dot gets a zero: .5 becomes 0.5.
  if (body[0] == '.') body = "0" + body;
  text = (neg ? "-" : "") + body;
  Value d;
  if (body.find_first_of("eE") != std::string::npos) {
    e.sql = text;
    e.type.base = TypeSpec::Float;
  } else if (body.find('.') == std::string::npos && body.size() <= 10 &&
             std::strtoll(text.c_str(), nullptr, 10) >= INT32_MIN &&
             std::strtoll(text.c_str(), nullptr, 10) <= INT32_MAX) {
    e.sql = text;
    e.type.base = TypeSpec::Int;
  } else if (parseDecimal(text, d)) {  // beyond int: numeric(p,0), as SQL Server reads 5000000000
    // The decimal is passed as the quoted text from encodeDecimal.
    e.sql = quoteLiteral(encodeDecimal(d));
    int digits = 0;
    for (char c : body)
      if (std::isdigit((unsigned char)c)) digits++;
    e.type.base = TypeSpec::Decimal;
    e.type.scale = d.scale;
    // Precision is the digit count, capped at 38 and at least the scale and 1: 12.50 has four
    // digits and scale 2, giving decimal(4,2).
    e.type.precision = std::max(std::min(digits, 38), std::max(d.scale, 1));
  } else {
    // A number that parseDecimal rejects is error 1007.
    raise(1007, 15, "The number '" + text + "' is out of the range for numeric representation (maximum precision 38).",
          true);
  }
}

Ex Parser::caseExpr() {
  next();
  Ex result;
  std::string sql = "CASE";
  // With no WHEN right after CASE it is a simple CASE: CASE x WHEN 1 THEN 'a' END becomes CASE
  // WHEN tsql_cmp("x",1)=0 THEN 'a' END, repeating the subject in each WHEN.
  bool simple = !isKw(peek(), "WHEN");
  Ex subject;
  if (simple) subject = expr();
  // At least one WHEN is required.
  if (!isKw(peek(), "WHEN")) syntaxError(peek());
  while (acceptKw("WHEN")) {
    Ex w = expr();
    expectKw("THEN");
    Ex v = expr();
    result.aggregate |= w.aggregate || v.aggregate;
    sql += simple ? " WHEN tsql_cmp(" + subject.sql + "," + w.sql + ")=0 THEN " + v.sql
                  : " WHEN " + w.sql + " THEN " + v.sql;
  }
  if (acceptKw("ELSE")) {
    Ex v = expr();
    result.aggregate |= v.aggregate;
    sql += " ELSE " + v.sql;
  }
  expectKw("END");
  // The result has no type; only its parts' aggregate flags carry over.
  result.sql = sql + " END";
  result.aggregate |= subject.aggregate;
  return result;
}

Ex Parser::castExpr(bool isCast) {
  next();
  expectOp("(");
  Ex value, style;
  TypeSpec type;
  // char, varchar, nchar and nvarchar without a length are 30 long here
  auto castType = [&] {
    TypeSpec t = typeSpec();
    // A length was given when the type's last token is ).
    bool sized = isOp(toks_[pos_ - 1], ")");
    if (!sized && (t.base == TypeSpec::Char || t.base == TypeSpec::VarChar || t.base == TypeSpec::NChar ||
                   t.base == TypeSpec::NVarChar))
      t.length = 30;
    return t;
  };
  if (isCast) {
    value = expr();
    expectKw("AS");
    type = castType();
  } else {
    type = castType();
    expectOp(",");
    value = expr();
    if (acceptOp(",")) style = expr();
  }
  expectOp(")");
  Ex e;
  e.sql = "tsql_cast(" + value.sql + "," + quoteLiteral(type.sqlName()) + ")";
  // CONVERT reads a style after a second comma; with one, tsql_convert also gets the value's type
  // name.
  if (!style.sql.empty())
    e.sql = "tsql_convert(" + value.sql + "," + quoteLiteral(type.sqlName()) + "," + style.sql + "," +
            typeNameOf(value) + ")";
  else if ((type.isText() || type.isIntegral() || type.isExact() || type.isFloat()) &&
           (!value.typed || value.shape == Ex::Column || value.type.base == TypeSpec::DateTime ||
            value.type.base == TypeSpec::SmallDateTime || value.type.isMoney() || value.type.isFloat()))
    // by the value's type: a number from a datetime counts days from
    // 1900-01-01, money and float have text forms of their own, money
    // rounds to an integer
    // datetime and smalldatetime become text in style 0 ("Jan  1 2024 12:00AM")
    e.sql = "tsql_convert(" + value.sql + "," + quoteLiteral(type.sqlName()) + ",NULL," + typeNameOf(value) + ")";
  e.aggregate = value.aggregate;
  // The result is typed as the target type.
  e.typed = true;
  e.type = type;
  return e;
}

Ex Parser::functionCall() {
  std::string name = lower(next().text);
  expectOp("(");
  Ex e;
  std::vector<Ex> args;
  bool distinct = false;
  // COUNT(*) is handled before any argument is read.
  if (name == "count" && acceptOp("*")) {
    expectOp(")");
    e.sql = "count(*)";
    e.aggregate = true;
    return e;
  }
  // DISTINCT is accepted only by the five aggregates; before any other function it is a syntax
  // error.
  if (acceptKw("DISTINCT")) distinct = true;
  if (!acceptOp(")")) {
    do args.push_back(expr());
    while (acceptOp(","));
    expectOp(")");
  }
  std::vector<std::string> a;
  for (auto &x : args) {
    a.push_back(x.sql);
    e.aggregate |= x.aggregate;
  }
  auto need = [&](size_t lo, size_t hi) {
    // need raises 174 when the count falls outside lo..hi; the message quotes only lo.
    if (a.size() < lo || a.size() > hi)
      raise(174, 15, "The " + name + " function requires " + std::to_string(lo) + " argument(s).", true);
  };
  static const std::set<std::string> aggregates = {"count", "sum", "min", "max", "avg"};
  if (aggregates.count(name)) {
    need(1, 1);
    // count stays SQLite's own; sum, min, max and avg go to their tsql_ versions.
    e.sql = (name == "count" ? name : "tsql_" + name) + "(" + (distinct ? "DISTINCT " : "") + a[0] + ")";
    e.aggregate = true;
    return e;
  }
  if (distinct) syntaxError(toks_[pos_ - 1]);
  if (name == "isnull") {
    // the result has the first argument's type: isnull(char(255) column, '') is 255 blanks
    need(2, 2);
    std::string type = typeNameOf(args[0]);
    // When the first argument's type is known, the second is cast to it, so the result keeps that
    // type.
    e.sql = type == "NULL" ? "coalesce(" + a[0] + "," + a[1] + ")"
                           : "coalesce(" + a[0] + ",tsql_cast(" + a[1] + "," + type + "))";
    // An untyped first argument whose type is found when the statement runs passes that SQL on as
    // the result's typeSql.
    if (!args[0].typed && type != "NULL") e.typeSql = type;
    e.typed = args[0].typed;
    e.type = args[0].type;
    e.probe = args[0].shape == Ex::Column ? args[0].sql : args[0].probe;
  } else if (name == "coalesce") {
    need(1, 100);
    e.sql = a.size() == 1 ? a[0] : "coalesce(" + join(a, ",") + ")";
  } else if (name == "ltrim") {
    need(1, 1);
    // Only blanks are trimmed, not tabs or line breaks.
    e.sql = "ltrim(" + a[0] + ",' ')";
  } else if (name == "rtrim") {
    need(1, 1);
    e.sql = "rtrim(" + a[0] + ",' ')";
  } else if (name == "len") {
    need(1, 1);
    e.sql = "tsql_len(" + a[0] + ")";
  } else if (name == "datalength") {
    need(1, 1);
    e.sql = "tsql_datalength(" + a[0] + "," + typeNameOf(args[0]) + ")";
  } else if (name == "upper" || name == "lower") {
    need(1, 1);
    e.sql = name + "(" + a[0] + ")";
  } else if (name == "getdate" || name == "current_timestamp") {
    need(0, 0);
    e.sql = "tsql_getdate()";
  } else if (name == "scope_identity") {
    need(0, 0);
    // SCOPE_IDENTITY(), DB_NAME() and system variables are bound as named parameters rather than
    // computed in SQL.
    e.sql = "?" + std::to_string(paramIndex("scope_identity()"));
    e.typed = true;
    e.type = identityValueType();
  } else if (name == "char") {
    need(1, 1);
    e.sql = "tsql_char(" + a[0] + ")";
    e.typed = true;
    e.type.base = TypeSpec::Char;
    e.type.length = 1;
  } else if (name == "object_id") {
    need(1, 2);
    e.sql = objectId(args[0]);
  } else if (name == "columnproperty") {
    need(3, 3);
    e.sql = "(SELECT CASE lower(" + a[2] +
            ") WHEN 'isidentity' THEN coalesce(x.dflt_value LIKE 'tsql_identity(%',0) WHEN 'iscomputed' THEN x.hidden "
            "IN (2,3) "
            "WHEN 'allowsnull' THEN NOT x.\"notnull\" END FROM " +
            std::string(1, kCurrentDb) + ".sqlite_schema m," + std::string(1, kCurrentDb) +
            ".pragma_table_xinfo(m.name) x WHERE m.type='table' AND m.rootpage=" + a[0] + " AND x.name=" + a[1] +
            " COLLATE TSQL)";
  } else if (name == "serverproperty") {
    // answered by the engine for the release it plays; NULL for a name it does not know
    need(1, 1);
    e.sql = "tsql_serverproperty(" + a[0] + ")";
    e.typed = true;
    e.type.base = TypeSpec::SqlVariant;
  } else if (name == "db_name") {
    need(0, 1);
    e.sql = "?" + std::to_string(paramIndex("db_name()"));
  } else if (name == "substring") {
    need(3, 3);
    e.sql = "substr(" + join(a, ",") + ")";
  } else if (name == "left") {
    need(2, 2);
    e.sql = "substr(" + a[0] + ",1," + a[1] + ")";
  } else if (name == "right") {
    need(2, 2);
    e.sql = "tsql_right(" + a[0] + "," + a[1] + ")";
  } else if (name == "charindex") {
    need(2, 2);
    // CHARINDEX(find, within) becomes instr(within, find), its arguments swapped.
    e.sql = "instr(" + a[1] + "," + a[0] + ")";
  } else if (name == "replace") {
    need(3, 3);
    e.sql = "replace(" + join(a, ",") + ")";
  } else if (name == "abs") {
    need(1, 1);
    e.sql = "tsql_abs(" + a[0] + ")";
  } else if (name == "round") {
    need(2, 3);
    e.sql = "tsql_round(" + a[0] + "," + a[1] + ")";
  } else if (name == "floor" || name == "ceiling") {
    need(1, 1);
    e.sql = "tsql_" + name + "(" + a[0] + ")";
  } else if (name == "year" || name == "month" || name == "day") {
    need(1, 1);
    const char *f = name == "year" ? "%Y" : name == "month" ? "%m" : "%d";
    // YEAR, MONTH and DAY read strftime's digits back as an integer.
    e.sql = std::string("CAST(strftime('") + f + "'," + a[0] + ") AS INTEGER)";
  } else
    raise(195, 15, "'" + name + "' is not a recognized built-in function name.", true);
  return e;
}

// SQL text giving an expression's type name: fixed by the parser, or a
// column's declared type, which the statement's probe finds when it runs
// (the column must belong to a SELECT's FROM); NULL when neither knows.
std::string Parser::typeNameOf(const Ex &x) {
  // A typed expression that is not a column gives its type as a literal.
  if (x.typed && x.shape != Ex::Column) return quoteLiteral(x.type.sqlName());
  // Without a probe list or a current statement, a column's type stays NULL.
  if (x.shape != Ex::Column || !coreProbes_ || !cur_) return "NULL";
  size_t probe = cur_->typeProbes.size();
  // A column gets an empty slot in cur_'s typeProbes and an entry in coreProbes_ pairing that slot
  // with its SQL; the result is the parameter for key type:N, so the first probed column uses
  // type:0.
  cur_->typeProbes.push_back("");
  coreProbes_->push_back({probe, x.sql});
  return "?" + std::to_string(paramIndex("type:" + std::to_string(probe)));
}

// SCOPE_IDENTITY() and @@IDENTITY: numeric(38,0).
TypeSpec Parser::identityValueType() {
  TypeSpec t;
  t.base = TypeSpec::Decimal;
  t.precision = 38;
  t.scale = 0;
  return t;
}

// OBJECT_ID('[db.][schema.]table'): the table's id in its database (its
// first page, which no other table of that database shares), or NULL.
std::string Parser::objectId(const Ex &arg) {
  // A string literal is split at dots, with [brackets] removed; a # name is looked up in temp, a
  // three-part name in the named database, any other in the current one. A non-literal argument is
  // matched as given in the current database.
  std::string schema(1, kCurrentDb), table = arg.sql;
  if (arg.shape == Ex::StringLit) {
    std::vector<std::string> parts;
    std::string name = arg.literal;
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); i++)
      if (i == name.size() || name[i] == '.') {
        std::string part = name.substr(start, i - start);
        if (part.size() >= 2 && part.front() == '[' && part.back() == ']') part = part.substr(1, part.size() - 2);
        parts.push_back(part);
        start = i + 1;
      }
    table = quoteLiteral(parts.back());
    if (!parts.back().empty() && parts.back()[0] == '#')
      schema = "temp";
    else if (parts.size() == 3 && !parts[0].empty())
      schema = std::string(1, kNamedDbOpen) + parts[0] + kNamedDbClose;
  }
  return "(SELECT rootpage FROM " + schema + ".sqlite_schema WHERE type='table' AND name=" + table + " COLLATE TSQL)";
}

std::string Parser::join(const std::vector<std::string> &v, const std::string &sep) {
  // The separator goes only between items; an empty vector gives an empty string.
  std::string out;
  for (size_t i = 0; i < v.size(); i++) {
    if (i) out += sep;
    out += v[i];
  }
  return out;
}

}  // namespace standin::parse
