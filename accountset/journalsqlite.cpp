/*
 * Turns failed SQLite calls on the journal into platform::Error, reporting a locked file apart
 * from other failures, and quotes names for SQL text.
 */
#include "accountset/journalsqlite.h"

#include "platform/error.h"

using platform::kJournalError;

namespace accountset {

void journalFailure(sqlite3 *db, const QString &what) {
  // The low byte of an extended code is its primary code, so extended busy and locked codes count
  // as busy too.
  const int code = db ? (sqlite3_extended_errcode(db) & 0xff) : SQLITE_ERROR;
  if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
    throw platform::Error(kJournalError, QStringLiteral("日志文件正被另一个程序使用，请稍后再试"));
  throw platform::Error(
      kJournalError, QStringLiteral("日志文件%1失败：%2").arg(what, QString::fromUtf8(db ? sqlite3_errmsg(db) : "")));
}

QString sqliteName(const QString &name) {
  return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

}  // namespace accountset
