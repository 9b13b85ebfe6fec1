// The backup file in a build without SQLite: every use is refused before
// anything is done, so a run with --backup never starts.
#include "cli/backup.h"
#include "platform/error.h"

namespace cli {

namespace {
[[noreturn]] void unavailable() {
  throw platform::Error(9001, QStringLiteral("这个版本没有备份功能（编译时未带 SQLite）：--backup 和 restore 不可用"));
}
}  // namespace

bool backupCarries(const QString &) {
  return false;
}
BackupFile::~BackupFile() = default;
void BackupFile::create(const QString &, const QString &) {
  unavailable();
}
void BackupFile::open(const QString &) {
  unavailable();
}
qint64 BackupFile::addAccountSet(const QString &, const QString &, const Settings &,
                                 const std::array<TableShape, kTableCount> &) {
  unavailable();
}
void BackupFile::beginPass(qint64, qint64, const Pass &) {
  unavailable();
}
void BackupFile::addRows(qint64, int, adodb::Recordset &) {
  unavailable();
}
void BackupFile::commitPass(qint64, const QVariant &, const QVariant &) {
  unavailable();
}
void BackupFile::abandonPass() {}
QString BackupFile::server() const {
  unavailable();
}
std::vector<BackedUpSet> BackupFile::accountSets() const {
  unavailable();
}
std::vector<std::vector<QVariant>> BackupFile::rows(qint64, int) const {
  unavailable();
}
void BackupFile::markRestored(qint64) {
  unavailable();
}
void BackupFile::exec(const QString &) {
  unavailable();
}

}  // namespace cli
