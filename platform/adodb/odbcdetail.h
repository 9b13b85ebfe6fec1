// The ODBC helpers the layer's classes share; not for use outside
// platform/adodb.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <memory>
#include <vector>

#include "platform/adodb/dbconnection.h"
#include "platform/adodb/values.h"

namespace adodb::detail {

bool ok(SQLRETURN rc);
// Every diagnostic record of a handle, as "[SQLSTATE] (native N) text" lines.
QString diagnostics(SQLSMALLINT type, SQLHANDLE handle, long *native = nullptr);
// Throws platform::Error carrying the handle's diagnostics.
[[noreturn]] void fail(SQLSMALLINT type, SQLHANDLE handle);
// The C type a value of `kind` is bound as, in a column or a parameter.
SQLSMALLINT cType(ValueKind kind);
// The columns of the statement's current result, `cols` of them.
std::vector<ColumnInfo> describeColumns(SQLHSTMT st, SQLSMALLINT cols);
// The rest of the current result, every value fetched as text. Throws the
// driver's error.
std::shared_ptr<Recordset> fetchAll(SQLHSTMT st, SQLSMALLINT cols);

}  // namespace adodb::detail
