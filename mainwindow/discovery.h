// What a row of the list of databases stands for. A row shows the names so
// that spaces at their ends are seen (platform::visibleName) and keeps them
// as the server holds them, for the choice of the row (selection.cpp).
#pragma once

#include "platform/controls.h"

namespace discovery {

// Keeps the database and its account-set name (empty when the catalogue has
// none) with a new row that shows the database, and shows the account-set
// name in its second column.
void fillRow(platform::ListItem &row, const QString &database, const QString &accountSet);
// The database of a row, exactly as the server holds it.
QString databaseOf(const platform::ListItem &row);
// The account-set name of a row, exactly as the catalogue holds it.
QString accountSetOf(const platform::ListItem &row);

}  // namespace discovery
