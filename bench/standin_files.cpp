#include "standin_files.h"

#include <QDir>
#include <algorithm>
#include <cstring>

QString fileWithTable(const QString &dataDir, const char *table, const char *column) {
  for (const QString &name : QDir(dataDir).entryList({QStringLiteral("db*.sqlite")}, QDir::Files)) {
    QString path = dataDir + QLatin1Char('/') + name;
    sqlite3 *db = nullptr;
    bool has = false;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
      has = sqlite3_table_column_metadata(db, nullptr, table, column, nullptr, nullptr, nullptr, nullptr, nullptr) ==
            SQLITE_OK;
    sqlite3_close(db);
    if (has) return path;
  }
  return QString();
}

namespace {

// The stand-in's collation name, as byte order: SQLite needs one to read
// or change a file whose text columns name it. The benches compare no
// text under it.
int byteOrder(void *, int n1, const void *a, int n2, const void *b) {
  int c = std::memcmp(a, b, (size_t)std::min(n1, n2));
  return c != 0 ? c : n1 - n2;
}

}  // namespace

sqlite3 *openWithCollation(const QString &file) {
  sqlite3 *db = nullptr;
  // one thread uses the connection: no mutex around each call, as the
  // stand-in's sessions read theirs
  if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_create_collation(db, "TSQL", SQLITE_UTF8, nullptr, byteOrder);
  sqlite3_busy_timeout(db, 10000);  // the stand-in may be checkpointing its log
  return db;
}
