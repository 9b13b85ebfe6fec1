#include "platform/adodb/servercertificate.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QStringList>

namespace adodb {

ServerProbe probeServer(const QString &server, int timeoutSeconds) {
  const auto endpoint = serverEndpoint(server, timeoutSeconds);
  if (!endpoint) return ServerProbe{};
  return probeServer(*endpoint, timeoutSeconds);
}

QString sha256Fingerprint(const QByteArray &der) {
  const QByteArray hex = QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex().toUpper();
  QStringList pairs;
  for (qsizetype i = 0; i < hex.size(); i += 2) pairs << QString::fromLatin1(hex.mid(i, 2));
  return pairs.join(QLatin1Char(':'));
}

std::optional<QString> canonicalFingerprint(const QString &typed) {
  QString hex = typed.trimmed();
  hex.remove(QLatin1Char(':'));
  static const QRegularExpression sha256Hex(QStringLiteral("^[0-9A-Fa-f]{64}$"));
  if (!sha256Hex.match(hex).hasMatch()) return std::nullopt;
  QStringList pairs;
  for (qsizetype i = 0; i < hex.size(); i += 2) pairs << hex.mid(i, 2).toUpper();
  return pairs.join(QLatin1Char(':'));
}

QByteArray certificatePem(const QByteArray &der) {
  const QByteArray base64 = der.toBase64();
  QByteArray pem = "-----BEGIN CERTIFICATE-----\n";
  for (qsizetype i = 0; i < base64.size(); i += 64) pem += base64.mid(i, 64) + '\n';
  return pem + "-----END CERTIFICATE-----\n";
}

}  // namespace adodb
