#include "support/standin_process.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>

QString StandinProcess::binary() { return QStringLiteral(STANDIN_BIN); }
QString StandinProcess::fixture(const QString &name) { return QStringLiteral(FIXTURES_DIR "/") + name; }

StandinProcess::StandinProcess(const QStringList &fixtures, const QStringList &extraArgs, const QString &password)
    : password_(password) {
  QStringList args{QStringLiteral("--port"), QStringLiteral("0")};
  for (const QString &f : fixtures) args << QStringLiteral("--init") << fixture(f);
  args << extraArgs;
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
  if (m.hasMatch()) port_ = m.captured(1).toInt();
  else error_ = QStringLiteral("stand-in did not start: ") + QString::fromUtf8(process_.readAllStandardError());
}

StandinProcess::~StandinProcess() {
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

QStringList readTrace(const QString &file) {
  QFile f(file);
  QStringList out;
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
    out << QString::fromUtf8(all.mid(nl + 1, len));
    pos = nl + 1 + len + 1;
  }
  return out;
}
