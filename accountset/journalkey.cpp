#include "accountset/journalkey.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryFile>

#include "accountset/journal.h"
#include "accountset/privatefile.h"
#include "platform/error.h"

namespace accountset {

namespace {

constexpr qsizetype kKeyBytes = 32;

[[noreturn]] void refuse(const QString &text) {
  throw platform::Error(kJournalError, text);
}

// Reads an existing key file; refuses a link, a file of another user and a
// file of the wrong size.
QByteArray readKey(const QString &path) {
  if (isLink(path)) refuse(QStringLiteral("日志密钥 %1 是一个链接，不会读取").arg(path));
  if (!FileLock::open(path)->ownedByThisUser())
    refuse(QStringLiteral("日志密钥 %1 不属于当前用户，不会使用").arg(path));
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) refuse(QStringLiteral("无法读取日志密钥 %1：%2").arg(path, f.errorString()));
  QByteArray key = f.read(kKeyBytes + 1);
  if (key.size() != kKeyBytes) refuse(QStringLiteral("日志密钥 %1 已损坏（长度不对）").arg(path));
  return key;
}

// Makes the key: written whole to a private temporary file, then given its
// name only if no other program made the key meanwhile.
QByteArray makeKey(const QString &path) {
  makePrivateFolder(QFileInfo(path).path(), false);
  QByteArray key(kKeyBytes, '\0');
  QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(key.data()),
                                       reinterpret_cast<quint32 *>(key.data() + kKeyBytes));
  QTemporaryFile temp(path + QStringLiteral(".XXXXXX"));
  if (!temp.open() || temp.write(key) != kKeyBytes || !temp.flush())
    refuse(QStringLiteral("无法写入日志密钥 %1：%2").arg(path, temp.errorString()));
  temp.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  temp.close();
  // rename never replaces an existing file: a key made at the same moment
  // by another program wins, and this one is dropped.
  if (temp.rename(path)) {
    temp.setAutoRemove(false);
    return key;
  }
  if (QFileInfo::exists(path)) return readKey(path);
  refuse(QStringLiteral("无法写入日志密钥 %1：%2").arg(path, temp.errorString()));
}

}  // namespace

QString journalKeyPath() {
  QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  if (base.isEmpty()) refuse(QStringLiteral("找不到存放日志密钥的用户配置文件夹"));
  return base + QStringLiteral("/icreverse/journal.key");
}

QByteArray journalKey() {
  // Read once per process and path (the tests point the folder elsewhere).
  static QMutex mutex;
  static QString cachedPath;
  static QByteArray cached;
  const QString path = journalKeyPath();
  QMutexLocker lock(&mutex);
  if (path == cachedPath && !cached.isEmpty()) return cached;
  QByteArray key = (QFileInfo::exists(path) || isLink(path)) ? readKey(path) : makeKey(path);
  cachedPath = path;
  cached = key;
  return key;
}

QString journalKeyId(const QByteArray &key) {
  return QString::fromLatin1(JournalDigest::hash("icreverse journal key", key).toHex().left(16));
}

}  // namespace accountset
