// The backup file of a run: an SQLite database holding, per account set, the
// module's settings before and after and every row each committed pass
// deleted, every column as text beside its server type. Readable with the
// sqlite3 shell; it never holds the password.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <array>
#include <memory>
#include <vector>

#include "cli/accountset.h"

struct sqlite3;

namespace cli {

// The columns of one balance table as the server described them.
struct TableShape {
  QStringList names, types;
};

// Whether the backup can carry a column of this server type exactly as text
// and put it back; the types it cannot carry refuse the run before it starts.
bool backupCarries(const QString &type);

struct BackedUpSet {
  qint64 id = 0;
  QString database, name;
  QVariant beforeYear, beforePeriod, afterYear, afterPeriod;
  qint64 passes = 0;
  std::array<TableShape, kTableCount> shapes;
};

class BackupFile {
 public:
  BackupFile() = default;
  ~BackupFile();
  BackupFile(const BackupFile &) = delete;
  BackupFile &operator=(const BackupFile &) = delete;

  // Creates a new file; refuses (throws platform::Error) when it exists.
  void create(const QString &path, const QString &server);
  // Opens an existing file written by create. Throws when it is not one.
  void open(const QString &path);

  // Records an account set before its first pass; returns its id.
  qint64 addAccountSet(const QString &database, const QString &name, const Settings &settings,
                       const std::array<TableShape, kTableCount> &shapes);

  // One pass: begin, add the rows read inside the pass's transaction, then
  // either commit (after the server committed) or abandon. Nothing of an
  // abandoned pass stays in the file.
  void beginPass(qint64 accountSet, qint64 number, const Pass &pass);
  void addRows(qint64 accountSet, int table, adodb::Recordset &rows);
  void commitPass(qint64 accountSet, const QVariant &afterYear, const QVariant &afterPeriod);
  void abandonPass();

  QString server() const;
  std::vector<BackedUpSet> accountSets() const;
  // Every row of one table of an account set, oldest pass first; NULL as a
  // null QVariant.
  std::vector<std::vector<QVariant>> rows(qint64 accountSet, int table) const;
  void markRestored(qint64 accountSet);

 private:
  void exec(const QString &sql);
  sqlite3 *db_ = nullptr;
  qint64 passNumber_ = 0;
  std::array<qint64, kTableCount> counts_{};
};

}  // namespace cli
