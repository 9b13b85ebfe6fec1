// SQLite functions and the collation that give translated T-SQL SQL Server's
// semantics: text compares without regard to case and trailing spaces,
// numbers in text convert implicitly, LIKE with [...] sets, CAST/CONVERT.
#pragma once

#include <sqlite3.h>

#include <string>

#include "sql/value.h"

namespace standin {

// Registers the TSQL collation and the tsql_* functions on a connection.
void registerFunctions(sqlite3 *db, bool caseSensitive);

// Compares two texts as the server's collation does (trailing spaces ignored).
int collateCompare(const std::string &a, const std::string &b, bool caseSensitive);

// T-SQL LIKE (% _ [set] [^set], optional escape character).
bool likeMatch(const std::string &value, const std::string &pattern, bool caseSensitive, int escape = -1);

Value fromSqlite(sqlite3_value *v);
Value columnValue(sqlite3_stmt *st, int i);
void bindValue(sqlite3_stmt *st, int i, const Value &v);

// Errors raised inside functions travel through SQLite as messages of this form.
std::string encodeError(const SqlError &e);
bool decodeError(const std::string &message, SqlError &out);

}  // namespace standin
