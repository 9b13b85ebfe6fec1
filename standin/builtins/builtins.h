// T-SQL's operators, built-in functions and collation, given to SQLite so
// that translated statements keep SQL Server's semantics: text compares
// without regard to case and trailing spaces, numbers in text convert
// implicitly, LIKE with [...] sets, CAST/CONVERT, exact decimals.
#pragma once

#include <sqlite3.h>

namespace standin {

// Registers the TSQL collation and the tsql_* functions on a connection.
void registerFunctions(sqlite3 *db, bool caseSensitive);

}  // namespace standin
