#include "login/clearlogin.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>

#include "accountset/privatefile.h"
#include "platform/connstring/connectionstring.h"
#include "platform/error.h"
#include "platform/text.h"

namespace login {

namespace {

// Allowed in this run where the list could not keep them.
QStringList &allowedThisRun() {
  static QStringList servers;
  return servers;
}

bool listed(const QStringList &servers, const QString &server) {
  for (const QString &s : servers)
    if (connstring::sameServer(s, server)) return true;
  return false;
}

// The names kept in the list; none when it is missing, a link, not this
// user's own, or unreadable.
QStringList keptServers() {
  const QString path = clearLoginListPath();
  if (path.isEmpty() || accountset::isLink(path) || !QFileInfo(path).isFile()) return {};
  try {
    if (!accountset::FileLock::open(path)->ownedByThisUser()) return {};
  } catch (const platform::Error &) {
    return {};
  }
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QStringList servers;
  for (const QByteArray &line : f.readAll().split('\n'))
    if (!line.trimmed().isEmpty()) servers << QUrl::fromPercentEncoding(line.trimmed());
  return servers;
}

[[noreturn]] void refuse(const QString &path, const QString &why) {
  throw platform::Error(platform::kInvalidPropertyValue, QStringLiteral("无法保存设置 %1：%2").arg(path, why));
}

}  // namespace

QString clearLoginListPath() {
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return base.isEmpty() ? QString() : base + QStringLiteral("/icreverse/clear-login-servers");
}

bool clearLoginAllowed(const QString &server) {
  if (platform::isBlank(server)) return false;
  return listed(allowedThisRun(), server) || listed(keptServers(), server);
}

namespace {

// Adds `server` to the kept list. Throws platform::Error when it cannot.
void keep(const QString &server) {
  const QString path = clearLoginListPath();
  if (path.isEmpty()) refuse(path, QStringLiteral("找不到用户配置文件夹"));
  if (accountset::isLink(path)) refuse(path, QStringLiteral("它是一个链接"));
  QStringList servers = keptServers();
  if (listed(servers, server)) return;
  servers << platform::trimSpaces(server);
  accountset::makePrivateFolder(QFileInfo(path).path(), false);
  // Written whole and then put in place, readable by this user alone.
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly)) refuse(path, f.errorString());
  f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  for (const QString &s : servers) f.write(QUrl::toPercentEncoding(s) + '\n');
  if (!f.commit()) refuse(path, f.errorString());
}

}  // namespace

void allowClearLogin(const QString &server) {
  try {
    keep(server);
  } catch (const platform::Error &) {
    allowedThisRun() << platform::trimSpaces(server);
    throw;
  }
}

}  // namespace login
