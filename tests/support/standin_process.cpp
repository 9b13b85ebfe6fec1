#include "support/standin_process.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include "support/standin_templates.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/adodb/driverinfo.h"
#endif

namespace {

#ifdef _WIN32
using Socket = SOCKET;
void closeSocket(long long s) {
  closesocket((SOCKET)s);
}
#else
using Socket = int;
void closeSocket(long long s) {
  close((int)s);
}
#endif

// In the sanitizer build, the ODBC driver stays loaded for the life of the
// test. The driver manager unloads it when its last connection goes; the
// thread-local storage of an unloaded library then makes LeakSanitizer's
// own tracer die at the process's exit ("Tracer caught signal 11"), every
// time for some tests, with no leak found. The ordinary build loads and
// unloads the driver as the programs do.
void keepDriverLoadedUnderSanitizers() {
#if !defined(_WIN32) && defined(__SANITIZE_ADDRESS__)
  static const bool kept = [] {
    const QString file = adodb::sqlServerDriverFile();
    return !file.isEmpty() && dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_NODELETE) != nullptr;
  }();
  (void)kept;
#endif
}

}  // namespace

QString StandinProcess::binary() {
  return QStringLiteral(STANDIN_BIN);
}
QString StandinProcess::fixture(const QString &name) {
  return QStringLiteral(FIXTURES_DIR "/") + name;
}

StandinProcess::StandinProcess(const QStringList &fixtures, const QStringList &extraArgs, const QString &password)
    : password_(password) {
  keepDriverLoadedUnderSanitizers();
  QStringList args{QStringLiteral("--port"), QStringLiteral("0")};
  QString launcher = qEnvironmentVariable("ICREVERSE_STANDIN_LAUNCHER");
  if (launcher.isEmpty() && startFromLoadedFixtures(fixtures, extraArgs))
    args << QStringLiteral("--data") << data_->path();
  else
    for (const QString &f : fixtures) args << QStringLiteral("--init") << fixture(f);
  args << extraArgs;
  // The tests' own certificate, signed by the authority they trust
  // (ICREVERSE_TEST_CERTS), unless the test names one or has the stand-in
  // play a server version, which presents the one it makes for itself.
  const QString certs = qEnvironmentVariable("ICREVERSE_TEST_CERTS");
  if (!certs.isEmpty() && !extraArgs.contains(QStringLiteral("--cert")) &&
      !extraArgs.contains(QStringLiteral("--as-version")))
    args << QStringLiteral("--cert") << certs + QStringLiteral("/trusted.pem") << QStringLiteral("--key")
         << certs + QStringLiteral("/trusted.key");
  if (!launcher.isEmpty()) {
    startThroughLauncher(launcher, args);
    return;
  }
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("STANDIN_SA_PASSWORD"), password);
  process_.setProcessEnvironment(env);
  process_.setProcessChannelMode(QProcess::SeparateChannels);
  process_.start(binary(), args);
  if (!process_.waitForStarted(10000)) {
    error_ = QStringLiteral("cannot start ") + binary();
    return;
  }
  QDeadlineTimer deadline(60000);
  QByteArray line;
  while (!deadline.hasExpired()) {
    if (process_.canReadLine()) {
      line = process_.readLine();
      break;
    }
    if (process_.state() != QProcess::Running) break;
    process_.waitForReadyRead(200);
  }
  static const QRegularExpression re(QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)"));
  auto m = re.match(QString::fromUtf8(line));
  if (m.hasMatch())
    port_ = m.captured(1).toInt();
  else
    error_ = QStringLiteral("stand-in did not start: ") + QString::fromUtf8(process_.readAllStandardError());
}

// The fixtures come loaded already (standin_templates.h) into a data folder
// of this stand-in's own, unless the test chose the data folder or scripts
// itself.
bool StandinProcess::startFromLoadedFixtures(const QStringList &fixtures, const QStringList &extraArgs) {
  if (fixtures.isEmpty() || extraArgs.contains(QStringLiteral("--data")) ||
      extraArgs.contains(QStringLiteral("--init")))
    return false;
  // What changes how the scripts load.
  QStringList initArgs;
  if (extraArgs.contains(QStringLiteral("--case-sensitive"))) initArgs << QStringLiteral("--case-sensitive");
  QStringList paths;
  for (const QString &f : fixtures) paths << fixture(f);
  const QString loaded = loadedFixtures(QStringLiteral(STANDIN_TEMPLATES_DIR), binary(), paths, initArgs);
  if (loaded.isEmpty()) return false;
  data_ = std::make_unique<QTemporaryDir>();
  if (data_->isValid() && copyDataFolder(loaded, data_->path())) return true;
  data_.reset();
  return false;
}

// Asks the launcher at "host:port" for a stand-in with these arguments; the
// port comes from the stand-in's first line, as when it is started here.
bool StandinProcess::startThroughLauncher(const QString &launcher, const QStringList &args) {
#ifdef _WIN32
  static const bool wsa = [] {
    WSADATA d;
    return WSAStartup(MAKEWORD(2, 2), &d) == 0;
  }();
  (void)wsa;
#endif
  const qsizetype colon = launcher.lastIndexOf(QLatin1Char(':'));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons((unsigned short)launcher.mid(colon + 1).toUInt());
  inet_pton(AF_INET, launcher.left(colon).toLatin1().constData(), &addr.sin_addr);
  Socket s = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(s, (sockaddr *)&addr, sizeof addr) != 0) {
    closeSocket((long long)s);
    error_ = QStringLiteral("cannot reach the stand-in launcher at ") + launcher;
    return false;
  }
  launcherSocket_ = (long long)s;
  QByteArray request = (QStringList{password_} + args).join(QLatin1Char('\t')).toUtf8() + '\n';
  send(s, request.constData(), (int)request.size(), 0);
  QByteArray line;
  char c;
  while (recv(s, &c, 1, 0) == 1 && c != '\n') line += c;
  static const QRegularExpression re(QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)"));
  auto m = re.match(QString::fromUtf8(line));
  if (m.hasMatch())
    port_ = m.captured(1).toInt();
  else
    error_ = QStringLiteral("stand-in did not start: ") + QString::fromUtf8(line);
  return port_ > 0;
}

StandinProcess::~StandinProcess() {
  if (launcherSocket_ >= 0) closeSocket(launcherSocket_);
  if (process_.state() == QProcess::Running) {
    process_.terminate();
    if (!process_.waitForFinished(10000)) process_.kill();
  }
}

QString StandinProcess::connectionString(const QString &database) const {
  return QStringLiteral("driver={sql server};server=%1;uid=sa;pwd=%2;database=%3").arg(server(), password_, database);
}

QString StandinProcess::output() const {
  output_ += QString::fromUtf8(const_cast<QProcess &>(process_).readAllStandardOutput());
  output_ += QString::fromUtf8(const_cast<QProcess &>(process_).readAllStandardError());
  return output_;
}

std::vector<TracedStatement> readTraceStatements(const QString &file) {
  QFile f(file);
  std::vector<TracedStatement> out;
  if (!f.open(QIODevice::ReadOnly)) return out;
  QByteArray all = f.readAll();
  qsizetype pos = 0;
  static const QRegularExpression header(QStringLiteral("^-- session (\\d+) (\\w+) (\\d+)$"));
  while (pos < all.size()) {
    qsizetype nl = all.indexOf('\n', pos);
    if (nl < 0) break;
    auto m = header.match(QString::fromUtf8(all.mid(pos, nl - pos)));
    if (!m.hasMatch()) break;
    qsizetype len = m.captured(3).toLongLong();
    out.push_back({m.captured(1).toInt(), QString::fromUtf8(all.mid(nl + 1, len))});
    pos = nl + 1 + len + 1;
  }
  return out;
}

QStringList readTrace(const QString &file) {
  QStringList out;
  for (const TracedStatement &s : readTraceStatements(file)) out << s.text;
  return out;
}
