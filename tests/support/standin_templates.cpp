#include "support/standin_templates.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// Names the loaded state: the binary that loaded it and every script's bytes.
QString templateKey(const QString &binary, const QStringList &fixtures, const QStringList &initArgs) {
  QCryptographicHash h(QCryptographicHash::Sha256);
  const QFileInfo bin(binary);
  h.addData(binary.toUtf8());
  h.addData(QByteArray::number(bin.size()) + '/' + QByteArray::number(bin.lastModified().toMSecsSinceEpoch()));
  for (const QString &f : fixtures) {
    QFile file(f);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    h.addData(f.toUtf8() + '\0');
    h.addData(file.readAll() + '\0');
  }
  h.addData(initArgs.join(QLatin1Char('\n')).toUtf8());
  return QString::fromLatin1(h.result().toHex().left(32));
}

// Runs the stand-in on `data` with the scripts until it listens, then ends
// it the way a test does; true when it loaded them all and closed cleanly.
bool loadInto(const QString &data, const QString &binary, const QStringList &fixtures, const QStringList &initArgs) {
  QStringList args{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"), data};
  for (const QString &f : fixtures) args << QStringLiteral("--init") << f;
  args << initArgs;
  QProcess p;
  p.setProcessChannelMode(QProcess::SeparateChannels);
  p.start(binary, args);
  if (!p.waitForStarted(10000)) return false;
  QDeadlineTimer deadline(120000);
  QByteArray line;
  while (!deadline.hasExpired() && p.state() == QProcess::Running && !p.canReadLine()) p.waitForReadyRead(200);
  if (p.canReadLine()) line = p.readLine();
  if (!line.startsWith("listening on ")) {
    p.kill();
    p.waitForFinished(10000);
    return false;
  }
  p.terminate();
  if (!p.waitForFinished(30000)) {
    p.kill();
    p.waitForFinished(10000);
    return false;
  }
  return p.exitStatus() == QProcess::NormalExit;
}

}  // namespace

QString loadedFixtures(const QString &root, const QString &binary, const QStringList &fixtures,
                       const QStringList &initArgs) {
  const QString key = templateKey(binary, fixtures, initArgs);
  if (key.isEmpty() || !QDir().mkpath(root)) return QString();
  const QString done = root + QLatin1Char('/') + key;
  if (QFileInfo(done).isDir()) return done;
  // Made aside and renamed into place whole: a test beside this one making
  // the same folder either finds it complete or not at all.
  QTemporaryDir making(root + QStringLiteral("/making-XXXXXX"));
  if (!making.isValid()) return QString();
  const QString data = making.filePath(QStringLiteral("data"));
  if (!loadInto(data, binary, fixtures, initArgs)) return QString();
  if (!QDir().rename(data, done) && !QFileInfo(done).isDir()) return QString();
  return done;
}

bool copyDataFolder(const QString &from, const QString &into) {
  const QFileInfoList files = QDir(from).entryInfoList(QDir::Files | QDir::Hidden);
  if (files.isEmpty()) return false;
  for (const QFileInfo &f : files)
    if (!QFile::copy(f.filePath(), into + QLatin1Char('/') + f.fileName())) return false;
  return true;
}
