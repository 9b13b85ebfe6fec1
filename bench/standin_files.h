// The stand-in's database files, for benches that let SQLite work on the
// very file the stand-in serves (or a copy of it) beside the stand-in.
#pragma once

#include <sqlite3.h>

#include <QString>

// The file in the stand-in's --data folder whose table `table` has column
// `column`; empty when there is none.
QString fileWithTable(const QString &dataDir, const char *table, const char *column);
// Opens `file` for one thread, with the stand-in's collation name known as
// byte order; null when it cannot be opened.
sqlite3 *openWithCollation(const QString &file);
