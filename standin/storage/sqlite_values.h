// Values and errors across the boundary with SQLite: a value read from a
// result or a function argument, a value bound to a parameter, and the
// server's errors carried through SQLite as messages.
#pragma once

#include <sqlite3.h>

#include <string>

#include "sql/value.h"

namespace standin {

Value fromSqlite(sqlite3_value *v);
Value columnValue(sqlite3_stmt *st, int i);
// The same into `out`, which keeps its text's storage: a streamed result
// reads every row into one set of values. Only for a statement of a
// connection that one thread uses alone.
void readColumn(sqlite3_stmt *st, int i, Value &out);
void bindValue(sqlite3_stmt *st, int i, const Value &v);

// Errors raised inside functions travel through SQLite as messages of this form.
std::string encodeError(const SqlError &e);
// Reads an error back from such a message; false when it is SQLite's own.
bool decodeError(const std::string &message, SqlError &out);

}  // namespace standin
