// Conversion: CAST, CONVERT with a style, and the truncation check of a
// value stored into a text column.
#include <cctype>

#include "builtins/internal.h"
#include "sql/collation.h"
#include "sql/number_styles.h"
#include "sql/styles.h"
#include "sql/temporal.h"
#include "sql/typerules.h"

namespace standin::builtins {

void fnCast(sqlite3_context *ctx, int, sqlite3_value **argv) {
  Value v = fromSqlite(argv[0]);
  TypeSpec t;
  const char *type = (const char *)sqlite3_value_text(argv[1]);
  if (!type || !parseTypeSpec(type, t)) {  // a type not known: the value as it is
    sqlite3_result_value(ctx, argv[0]);
    return;
  }
  try {
    result(ctx, convertTo(v, t));
  } catch (const SqlException &e) {
    std::string m = encodeError(e.error);
    sqlite3_result_error(ctx, m.c_str(), (int)m.size());
  }
}

// Digits after the decimal point of a time in text.
static int fractionDigits(const std::string &s) {
  size_t dot = s.rfind('.');
  if (dot == std::string::npos || s.find(':') == std::string::npos || dot < s.find(':')) return 0;
  int n = 0;
  while (dot + 1 + n < s.size() && std::isdigit((unsigned char)s[dot + 1 + n])) n++;
  return n;
}

// A datetime or smalldatetime (as text) as a number of type `t`: days since
// 1900-01-01 and the part of the day; an integer type takes the nearest
// day (noon rounds up), as SQL Server converts it.
static Value numberFromDateTime(const std::string &text, const TypeSpec &t) {
  int32_t days;
  uint32_t ticks;
  if (!parseDateTime(text, days, ticks))
    raise(241, 16, "Conversion failed when converting date and/or time from character string.", true);
  double value = days + ticks / (300.0 * 86400.0);
  if (t.isIntegral()) return convertTo(Value::integer(days + (ticks >= 150u * 86400u ? 1 : 0)), t);
  return convertTo(Value::real(value), t);
}

// tsql_convert(value, type, style, type of the value or NULL): CONVERT with
// a style: dates and times written or read in that style, anything else
// as CAST converts it. A NULL style is the default one (CAST, and CONVERT
// without a style).
void fnConvert(sqlite3_context *ctx, int, sqlite3_value **argv) {
  Value v = fromSqlite(argv[0]);
  TypeSpec t, src;
  const char *type = (const char *)sqlite3_value_text(argv[1]);
  const char *from = (const char *)sqlite3_value_text(argv[3]);
  if (v.isNull() || !type || !parseTypeSpec(type, t)) {
    sqlite3_result_value(ctx, argv[0]);
    return;
  }
  bool srcKnown = from && parseTypeSpec(from, src);
  int style = sqlite3_value_type(argv[2]) == SQLITE_NULL ? 0 : sqlite3_value_int(argv[2]);
  try {
    // no style given: style 0 for datetime and smalldatetime into text, CAST for anything else
    bool oldDateTime = srcKnown && (src.base == TypeSpec::DateTime || src.base == TypeSpec::SmallDateTime);
    bool toNumber = t.isIntegral() || t.isExact() || t.isFloat();
    if (oldDateTime && toNumber && v.kind == Value::Text) {
      result(ctx, numberFromDateTime(v.s, t));
      return;
    }
    if (srcKnown && src.isMoney() && v.kind == Value::Decimal) {
      std::string text;
      if (t.isText() && moneyText(v, style, text)) {
        result(ctx, convertTo(Value::text(text), t));
        return;
      }
      if (t.isIntegral()) {  // money rounds to an integer where a decimal is cut
        __int128 whole = 0;
        rescale(v.d, v.scale, 0, whole);
        result(ctx, convertTo(Value::decimal(whole, 0), t));
        return;
      }
    }
    if (srcKnown && src.isFloat() && v.kind == Value::Real && t.isText() && style == 0) {
      result(ctx, convertTo(Value::text(floatText(v.r)), t));
      return;
    }
    if (sqlite3_value_type(argv[2]) == SQLITE_NULL && !(t.isText() && oldDateTime)) {
      result(ctx, convertTo(v, t));
      return;
    }
    bool srcTemporal =
        srcKnown ? src.isTemporal() || src.base == TypeSpec::DateTime : v.kind == Value::Text && storedDateTime(v.s);
    Temporal x;
    if (t.isText() && srcTemporal && v.kind == Value::Text && parseTemporal(v.s, x)) {
      int fraction = !srcKnown                        ? fractionDigits(v.s)
                     : src.base == TypeSpec::DateTime ? 3
                     : src.isTemporal() && src.base != TypeSpec::Date && src.base != TypeSpec::SmallDateTime ? src.scale
                                                                                                             : 0;
      std::string out;
      if (!styledText(x, style, fraction, !(srcKnown && src.base == TypeSpec::Time), out))
        raise(281, 16,
              std::to_string(style) + " is not a valid style number when converting from " +
                  (srcKnown ? src.sqlName() : std::string("datetime")) + " to a character string.");
      result(ctx, convertTo(Value::text(out), t));
      return;
    }
    if ((t.isTemporal() || t.base == TypeSpec::DateTime) && v.kind == Value::Text) {
      std::string canonical;
      if (!readStyled(v.s, style, canonical))
        raise(241, 16, "Conversion failed when converting date and/or time from character string.", true);
      result(ctx, convertTo(Value::text(canonical), t));
      return;
    }
    result(ctx, convertTo(v, t));
  } catch (const SqlException &e) {
    fail(ctx, e.error.number, e.error.message, e.error.abortsBatch);
  }
}

// tsql_truncation(value, length, national, table, column): 0 when the value
// fits a column of that length (trailing blanks may go), else error 2628.
void fnTruncation(sqlite3_context *ctx, int, sqlite3_value **argv) {
  Value v = fromSqlite(argv[0]);
  if (v.isNull() || v.kind != Value::Text) {
    sqlite3_result_int(ctx, 0);
    return;
  }
  int length = sqlite3_value_int(argv[1]);
  bool national = sqlite3_value_int(argv[2]) != 0;
  std::string s = v.s;
  size_t end = s.find_last_not_of(' ');
  std::string kept = end == std::string::npos ? "" : s.substr(0, end + 1);
  if ((int)(national ? utf8Length(kept) : gbkLength(kept)) <= length) {
    sqlite3_result_int(ctx, 0);
    return;
  }
  TypeSpec t{national ? TypeSpec::NVarChar : TypeSpec::VarChar};
  t.length = length;
  std::string truncated = convertTo(v, t).s;
  const unsigned char *table = sqlite3_value_text(argv[3]);
  const unsigned char *column = sqlite3_value_text(argv[4]);
  fail(ctx, 2628,
       "String or binary data would be truncated in table '" + std::string(table ? (const char *)table : "") +
           "', column '" + std::string(column ? (const char *)column : "") + "'. Truncated value: '" + truncated +
           "'.");
}

}  // namespace standin::builtins
