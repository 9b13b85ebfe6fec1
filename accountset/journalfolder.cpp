#include "accountset/journalfolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "accountset/journal.h"
#include "accountset/privatefile.h"
#include "platform/error.h"

namespace accountset {

namespace {

const char *kSuffix = ".icreverse-journal";

// A part of a file name: what could change the path or trouble a file
// system becomes "_", and it stays short.
QString namePart(const QString &text) {
  QString out;
  for (QChar c : text) out += (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('.')) ? c : QChar('_');
  while (out.startsWith(QLatin1Char('.'))) out[0] = QLatin1Char('_');
  return out.left(40);
}

QString defaultFolder() {
  QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  return base.isEmpty() ? QString() : base + QStringLiteral("/icreverse/journals");
}

}  // namespace

QString journalFolder() {
  const QString setting = qEnvironmentVariable("ICREVERSE_JOURNAL");
  if (setting.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0) return QString();
  if (!setting.isEmpty()) return setting;
  return defaultFolder();
}

QString newJournalPath(const QString &folder, const QString &server, const QString &database, const QDateTime &at) {
  // Our own folder is made private even when an older version made it open
  // to others; a folder the user named is left as it is.
  makePrivateFolder(folder, folder == defaultFolder());
  const QString stem = at.toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")) + QLatin1Char('_') + namePart(server) +
                       QLatin1Char('_') + namePart(database);
  QString path = QDir(folder).filePath(stem + QLatin1String(kSuffix));
  for (int n = 2; QFile::exists(path) || isLink(path); n++)
    path = QDir(folder).filePath(stem + QStringLiteral("-%1").arg(n) + QLatin1String(kSuffix));
  return path;
}

QStringList journalsIn(const QString &folder) {
  QStringList names = QDir(folder).entryList({QStringLiteral("*") + QLatin1String(kSuffix)}, QDir::Files, QDir::Name);
  QStringList paths;
  for (const QString &n : names) paths << QDir(folder).filePath(n);
  return paths;
}

QString latestJournal(const QString &folder, QStringList &skipped) {
  QString latest, latestAt;
  for (const QString &path : journalsIn(folder)) {
    try {
      auto journal = Journal::open(path);
      const QString at = journal->createdAt();
      // ISO 8601 in UTC with milliseconds: text order is time order; the
      // name breaks a tie.
      if (at >= latestAt) latest = path, latestAt = at;
    } catch (const platform::Error &e) {
      skipped << e.Description();
    }
  }
  return latest;
}

}  // namespace accountset
