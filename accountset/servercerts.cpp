#include "accountset/servercerts.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>
#include <utility>
#include <vector>

#include "accountset/privatefile.h"
#include "platform/connstring/connectionstring.h"
#include "platform/error.h"
#include "platform/text.h"

namespace accountset {

namespace {

using Entry = std::pair<QString, QByteArray>;  // server as given, certificate (DER)

// No list of a few servers comes near this; a larger file is not ours.
constexpr qint64 kMaxListBytes = 4 << 20;
constexpr qsizetype kMaxCertificateBytes = 64 << 10;

std::vector<Entry> &acceptedThisRun() {
  static std::vector<Entry> entries;
  return entries;
}

std::optional<QByteArray> find(const std::vector<Entry> &entries, const QString &server) {
  for (const Entry &e : entries)
    if (connstring::sameServer(e.first, server)) return e.second;
  return std::nullopt;
}

// One line of the list read back: a server name and one whole certificate.
std::optional<Entry> parseLine(const QByteArray &line) {
  const qsizetype space = line.indexOf(' ');
  if (space <= 0) return std::nullopt;
  const QString server = QUrl::fromPercentEncoding(line.left(space));
  const auto decoded =
      QByteArray::fromBase64Encoding(line.mid(space + 1).trimmed(), QByteArray::AbortOnBase64DecodingErrors);
  if (platform::isBlank(server) || !decoded || decoded.decoded.size() > kMaxCertificateBytes ||
      !adodb::isCertificate(decoded.decoded))
    return std::nullopt;
  return Entry{server, decoded.decoded};
}

// The kept entries: none when there is no list; nothing when the list is
// there but a link, not this user's private file, too large or unreadable.
std::optional<std::vector<Entry>> keptEntries() {
  const QString path = acceptedCertificatesPath();
  if (path.isEmpty() || (!QFileInfo::exists(path) && !isLink(path))) return std::vector<Entry>{};
  if (isLink(path) || !QFileInfo(path).isFile()) return std::nullopt;
  QByteArray bytes;
  try {
    // Checked and read through one handle: the path is not looked up again.
    const auto file = FileLock::open(path);
    if (!file->privateToThisUser()) return std::nullopt;
    bytes = file->readUpTo(kMaxListBytes);
  } catch (const platform::Error &) {
    return std::nullopt;
  }
  if (bytes.size() > kMaxListBytes) return std::nullopt;
  std::vector<Entry> entries;
  for (const QByteArray &line : bytes.split('\n'))
    if (const auto entry = parseLine(line.trimmed())) entries.push_back(*entry);
  return entries;
}

[[noreturn]] void refuse(const QString &path, const QString &why) {
  throw platform::Error(platform::kInvalidPropertyValue, QStringLiteral("无法保存设置 %1：%2").arg(path, why));
}

// Writes the kept list with `server` holding `der`. Throws platform::Error
// when it cannot.
void keep(const QString &server, const QByteArray &der) {
  const QString path = acceptedCertificatesPath();
  if (path.isEmpty()) refuse(path, QStringLiteral("找不到用户配置文件夹"));
  if (isLink(path)) refuse(path, QStringLiteral("它是一个链接"));
  // A list that is there but not ours to read is not overwritten: the
  // certificates kept in it would be lost without a word.
  std::optional<std::vector<Entry>> kept = keptEntries();
  if (!kept) refuse(path, QStringLiteral("它不是本用户私有的文件（应为本用户所有、权限 0600），或无法读取"));
  std::vector<Entry> entries;
  for (Entry &e : *kept)
    if (!connstring::sameServer(e.first, server)) entries.push_back(std::move(e));
  entries.push_back({platform::trimSpaces(server), der});
  makePrivateFolder(QFileInfo(path).path(), false);
  // Written whole and then put in place, readable by this user alone.
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly)) refuse(path, f.errorString());
  if (!f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) refuse(path, f.errorString());
  for (const Entry &e : entries) f.write(QUrl::toPercentEncoding(e.first) + ' ' + e.second.toBase64() + '\n');
  if (!f.commit()) refuse(path, f.errorString());
}

}  // namespace

QString acceptedCertificatesPath() {
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return base.isEmpty() ? QString() : base + QStringLiteral("/icreverse/server-certificates");
}

std::optional<QByteArray> acceptedCertificate(const QString &server) {
  if (platform::isBlank(server)) return std::nullopt;
  if (auto thisRun = find(acceptedThisRun(), server)) return thisRun;
  const auto kept = keptEntries();
  return kept ? find(*kept, server) : std::nullopt;
}

void acceptCertificate(const QString &server, const QByteArray &der) {
  auto &thisRun = acceptedThisRun();
  std::erase_if(thisRun, [&](const Entry &e) { return connstring::sameServer(e.first, server); });
  thisRun.push_back({platform::trimSpaces(server), der});
  keep(server, der);
}

QString CertificateJudgement::presentedFingerprint() const {
  return probe.certificate ? adodb::sha256Fingerprint(probe.certificate->der) : QString();
}

QString CertificateJudgement::acceptedFingerprint() const {
  return accepted ? adodb::sha256Fingerprint(*accepted) : QString();
}

CertificateVerdict verdictOn(const adodb::ServerProbe &probe, const std::optional<QByteArray> &accepted) {
  if (!probe.certificate) return CertificateVerdict::Unchecked;
  if (accepted) return *accepted == probe.certificate->der ? CertificateVerdict::Accepted : CertificateVerdict::Changed;
  return probe.certificate->trusted ? CertificateVerdict::Trusted : CertificateVerdict::NotYetTrusted;
}

CertificateJudgement judgeServerCertificate(const QString &server, int timeoutSeconds) {
  CertificateJudgement j;
  j.probe = adodb::probeServer(server, timeoutSeconds);
  j.accepted = acceptedCertificate(server);
  j.verdict = verdictOn(j.probe, j.accepted);
  return j;
}

}  // namespace accountset
