// The tests' certificates (make_test_certs.sh, in ICREVERSE_TEST_CERTS):
// stand-in arguments that present one, and what it is by the openssl
// command, which shares no code with the program.
#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

// "trusted" (signed by the trusted test authority for 127.0.0.1 and
// localhost), "othername" (signed by it for db.example.org), "selfsigned",
// "changed" (another self-signed one).
inline QString testCertFile(const QString &name, const char *ext = "pem") {
  return qEnvironmentVariable("ICREVERSE_TEST_CERTS") + QLatin1Char('/') + name + QLatin1Char('.') + QLatin1String(ext);
}

// The stand-in's arguments that make it present `name`.
inline QStringList presenting(const QString &name) {
  return {QStringLiteral("--cert"), testCertFile(name), QStringLiteral("--key"), testCertFile(name, "key")};
}

#ifdef _WIN32
// The Windows builds run under Wine, where no openssl command is at hand:
// the certificate is read from its PEM file here (the base64 between its
// lines) and hashed with Qt, still apart from the program's own code.
inline QByteArray opensslDer(const QString &name) {
  QFile f(testCertFile(name));
  if (!f.open(QIODevice::ReadOnly)) return QByteArray();
  QByteArray base64;
  for (const QByteArray &line : f.readAll().split('\n'))
    if (!line.startsWith("-----")) base64 += line.trimmed();
  return QByteArray::fromBase64(base64);
}

inline QString opensslFingerprint(const QString &name) {
  return QString::fromLatin1(
      QCryptographicHash::hash(opensslDer(name), QCryptographicHash::Sha256).toHex(':').toUpper());
}
#else
// openssl's own SHA-256 fingerprint of the certificate ("AB:CD:...").
inline QString opensslFingerprint(const QString &name) {
  QProcess p;
  p.start(QStringLiteral("openssl"),
          {QStringLiteral("x509"), QStringLiteral("-in"), testCertFile(name), QStringLiteral("-noout"),
           QStringLiteral("-fingerprint"), QStringLiteral("-sha256")});
  p.waitForFinished(30000);
  const QString line = QString::fromLatin1(p.readAllStandardOutput()).trimmed();
  return line.mid(line.indexOf(QLatin1Char('=')) + 1);
}

// The certificate as DER, by openssl.
inline QByteArray opensslDer(const QString &name) {
  QProcess p;
  p.start(QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-in"), testCertFile(name),
                                      QStringLiteral("-outform"), QStringLiteral("DER")});
  p.waitForFinished(30000);
  return p.readAllStandardOutput();
}
#endif
