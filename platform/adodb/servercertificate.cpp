/*
 * Judges and formats a server's certificate. outdatedTls lists what is old in the handshake's
 * strength; judgeCertificate folds that list and the chain's verdict into the trusted flag and its
 * reason, and outdatedTlsAdvice turns the same list into advice for the operator. The other
 * helpers render the DER as a SHA-256 fingerprint or as PEM, and bring a typed fingerprint into
 * the same colon-joined form so the two compare as plain strings.
 */
#include "platform/adodb/servercertificate.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QStringList>

namespace adodb {

// With no TCP endpoint for the name, the probe returns its defaults: encryption Unknown, no
// certificate, handshakeFailed false.
ServerProbe probeServer(const QString &server, int timeoutSeconds) {
  const auto endpoint = serverEndpoint(server, timeoutSeconds);
  if (!endpoint) return ServerProbe{};
  return probeServer(*endpoint, timeoutSeconds);
}

QString tlsProtocolName(int protocol) {
  switch (protocol) {
    case 0x0300:
      return QStringLiteral("SSL 3.0");
    case 0x0301:
      return QStringLiteral("TLS 1.0");
    case 0x0302:
      return QStringLiteral("TLS 1.1");
    case 0x0303:
      return QStringLiteral("TLS 1.2");
    case 0x0304:
      return QStringLiteral("TLS 1.3");
    default:
      // Any other value shows as four hex digits with zero fill, e.g. 0x0200 gives "0x0200".
      return QStringLiteral("0x%1").arg(protocol, 4, 16, QLatin1Char('0'));
  }
}

QStringList outdatedTls(const TlsStrength &s) {
  QStringList outdated;
  if (s.protocol < 0x0303) outdated << tlsProtocolName(s.protocol);
  const bool ec = s.keyAlgorithm == QLatin1String("EC");
  // keyBits 0 means the key was not read, so nothing is listed; an EC key of 256 bits passes, an
  // RSA key of 1024 is listed.
  if (s.keyBits > 0 && s.keyBits < (ec ? 224 : 2048))
    outdated << QStringLiteral("%1 %2 位密钥").arg(s.keyAlgorithm).arg(s.keyBits);
  if (s.signatureHash == QLatin1String("SHA-1") || s.signatureHash == QLatin1String("MD5"))
    outdated << QStringLiteral("%1 签名").arg(s.signatureHash);
  return outdated;
}

void judgeCertificate(ServerCertificate &c, const QString &chainWhy) {
  QStringList why;
  if (!chainWhy.isEmpty()) why << chainWhy;
  if (!outdatedTls(c.strength).isEmpty()) why << QStringLiteral("服务器的 TLS 已过时");
  // Trust needs both an empty chain verdict and nothing outdated, so a valid chain never lifts an
  // old TLS.
  c.trusted = why.isEmpty();
  c.whyNotTrusted = why.join(QStringLiteral("；"));
}

QString outdatedTlsAdvice(const ServerCertificate &c) {
  const QStringList outdated = outdatedTls(c.strength);
  if (outdated.isEmpty()) return QString();
  const TlsStrength &s = c.strength;
  return QStringLiteral(
             "服务器的 TLS 已过时（%1）：它用 %2，证书是 %3 %4 位密钥、%5 签名。"
             "接受这个证书之后，整个连接仍然加密，而且只接受这一个证书；"
             "但请服务器的管理员为 SQL Server 和 Windows 安装 TLS 1.2 更新，"
             "或者为它配一个由公司自己的证书颁发机构签发的证书（RSA 2048 位以上，SHA-256 签名）。")
      .arg(outdated.join(QStringLiteral("、")), tlsProtocolName(s.protocol), s.keyAlgorithm, QString::number(s.keyBits),
           s.signatureHash);
}

QString sha256Fingerprint(const QByteArray &der) {
  const QByteArray hex = QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex().toUpper();
  QStringList pairs;
  // The 32-byte hash gives 64 hex characters, hence 32 pairs.
  for (qsizetype i = 0; i < hex.size(); i += 2) pairs << QString::fromLatin1(hex.mid(i, 2));
  return pairs.join(QLatin1Char(':'));
}

std::optional<QString> canonicalFingerprint(const QString &typed) {
  QString hex = typed.trimmed();
  // Only the outer whitespace and the colons go; a space inside fails the 64-hex match.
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
  // Base64 is cut into lines of at most 64 characters, each ending in a newline.
  for (qsizetype i = 0; i < base64.size(); i += 64) pem += base64.mid(i, 64) + '\n';
  return pem + "-----END CERTIFICATE-----\n";
}

}  // namespace adodb
