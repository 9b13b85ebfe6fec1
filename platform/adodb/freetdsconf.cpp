#include "platform/adodb/freetdsconf.h"

#include <QFile>
#include <QRegularExpression>
#include <atomic>
#include <mutex>

#include "platform/adodb/servercertificate.h"
#include "platform/connstring/connectionstring.h"
#include "platform/error.h"

namespace adodb {

namespace {

// Longest value the section holds: FreeTDS reads each line of its file into
// 256 bytes.
constexpr qsizetype kMaxValueLength = 200;

// Where the server is, as the section says it; parsed from the driver's
// server= value.
struct SectionTarget {
  QString host;
  QString port;      // empty with an instance
  QString instance;  // empty with a port
};

[[noreturn]] void refuse(const QString &why) {
  throw platform::Error(platform::kProviderError, QStringLiteral("无法为驱动程序准备证书检查：%1").arg(why));
}

// Only these characters reach the file: nothing typed can start a line,
// a section or a comment of its own there.
SectionTarget sectionTarget(const QString &server) {
  static const QRegularExpression hostChars(QStringLiteral("^[A-Za-z0-9._:-]+$"));
  static const QRegularExpression instanceChars(QStringLiteral("^[A-Za-z0-9_$#-]+$"));
  SectionTarget target;
  const qsizetype slash = server.indexOf(QLatin1Char('\\'));
  if (slash >= 0) {
    target.host = server.left(slash).trimmed();
    target.instance = server.mid(slash + 1).trimmed();
    if (!instanceChars.match(target.instance).hasMatch())
      refuse(QStringLiteral("实例名“%1”含有不能使用的字符").arg(target.instance));
  } else if (const auto endpoint = connstring::tcpEndpoint(server)) {
    target.host = endpoint->host;
    target.port = QString::number(endpoint->port);
  }
  // FreeTDS reads a line of its file into 256 bytes: a longer value would be
  // cut short, and name another host.
  if (!hostChars.match(target.host).hasMatch() || target.host.size() > kMaxValueLength ||
      target.instance.size() > kMaxValueLength)
    refuse(QStringLiteral("服务器名称“%1”含有不能使用的字符，或者太长").arg(server));
  return target;
}

// A new file of this user alone in the private folder.
QString writePrivate(const QTemporaryDir &folder, const QString &name, const QByteArray &bytes) {
  const QString path = folder.filePath(name);
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
      !f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || f.write(bytes) != bytes.size() ||
      !f.flush())
    refuse(QStringLiteral("%1：%2").arg(path, f.errorString()));
  return path;
}

QByteArray trustedAuthorities() {
  const QString path = trustedAuthoritiesFile();
  QFile f(path);
  if (path.isEmpty() || !f.open(QIODevice::ReadOnly))
    refuse(QStringLiteral("读不到受信任的证书颁发机构文件 %1").arg(path));
  return f.readAll();
}

std::mutex &configLock() {
  static std::mutex lock;
  return lock;
}

QString nextSectionName() {
  static std::atomic<int> counter{0};
  return QStringLiteral("icreverse-%1").arg(++counter);
}

}  // namespace

DriverCertificateCheck::DriverCertificateCheck(const QString &driverString, const QByteArray &acceptedCertificate) {
  const SectionTarget target =
      sectionTarget(connstring::value(driverString, QStringLiteral("server")).value_or(QString()).trimmed());
  if (!folder_.isValid()) refuse(folder_.errorString());
  // The authorities are copied, so that the driver reads what was checked.
  const bool pinned = !acceptedCertificate.isEmpty();
  const QString caFile = writePrivate(folder_, QStringLiteral("ca.pem"),
                                      pinned ? certificatePem(acceptedCertificate) : trustedAuthorities());
  // FreeTDS ends a value at ";" or "#" and folds runs of blanks: a path
  // with any of them (from TMPDIR) would name another file.
  static const QRegularExpression pathChars(QStringLiteral("^[A-Za-z0-9/._-]+$"));
  if (!pathChars.match(caFile).hasMatch() || caFile.size() > kMaxValueLength)
    refuse(QStringLiteral("临时文件夹的路径 %1 不能写进驱动程序的配置（只能含字母、数字和 /._-，不超过 %2 个字符）")
               .arg(caFile)
               .arg(kMaxValueLength));
  const QString section = nextSectionName();
  QByteArray conf = "[" + section.toUtf8() + "]\n";
  conf += "\thost = " + target.host.toUtf8() + "\n";
  conf += target.instance.isEmpty() ? "\tport = " + target.port.toUtf8() + "\n"
                                    : "\tinstance = " + target.instance.toUtf8() + "\n";
  conf += "\tencryption = require\n";
  // TDS 7.4 only: on a connection that fails before the server's answer,
  // FreeTDS's automatic choice tries again with TDS 5.0, which has no TLS
  // and would hand the password to whoever answered.
  conf += "\ttds version = 7.4\n";
  conf += "\tca file = " + caFile.toUtf8() + "\n";
  conf += pinned ? "\tcheck certificate hostname = no\n" : "\tcheck certificate hostname = yes\n";
  // A server held to the one certificate the operator accepted may be an
  // old one that speaks TLS 1.0 only: this connection takes it (the driver
  // takes TLS 1.1 up to 1.3 anyway). One vouched for by an authority is
  // never taken over TLS 1.0, whatever the driver's default.
  conf += pinned ? "\tenable tls v1 = yes\n" : "\tenable tls v1 = no\n";
  configuration_ = conf;
  configPath_ = writePrivate(folder_, QStringLiteral("freetds.conf"), conf);
  QString cs = connstring::withoutKey(driverString, QStringLiteral("server"));
  while (cs.endsWith(QLatin1Char(';'))) cs.chop(1);
  connectionString_ = cs + QStringLiteral(";servername=") + section;
}

DriverCertificateCheck::~DriverCertificateCheck() = default;

void DriverCertificateCheck::whileNamed(const std::function<void()> &connect) const {
  std::lock_guard<std::mutex> one(configLock());
  const bool wasSet = qEnvironmentVariableIsSet("FREETDSCONF");
  const QByteArray before = qgetenv("FREETDSCONF");
  qputenv("FREETDSCONF", QFile::encodeName(configPath_));
  struct PutBack {
    bool wasSet;
    QByteArray before;
    ~PutBack() {
      if (wasSet)
        qputenv("FREETDSCONF", before);
      else
        qunsetenv("FREETDSCONF");
    }
  } putBack{wasSet, before};
  connect();
}

}  // namespace adodb
