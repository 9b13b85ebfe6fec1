/*
 * Decides before any login whether the server's TLS certificate may be used for the connection.
 * serverCertificateAccepted probes and judges the certificate, then by verdict accepts it,
 * compares it with the fingerprint given by --trust-fingerprint, asks on the terminal, or refuses
 * with a message on the error stream. An accepted certificate's DER goes into
 * credentials.acceptedCertificate for the connection that follows. Only a yes given on the
 * terminal also saves it for the server, and a false result means the caller must not connect.
 */
#include "cli/certificate.h"

#include <QDir>
#include <QRegularExpression>

#include "accountset/servercerts.h"
#include "cli/terminal.h"
#include "platform/adodb/loginfailure.h"
#include "platform/connstring/connectionstring.h"
#include "platform/error.h"

namespace cli {

namespace {

using accountset::CertificateJudgement;
using accountset::CertificateVerdict;

// How long the server may take for each step of the handshake.
constexpr int kProbeSeconds = 15;

void refuse(const QString &text) {
  err(QStringLiteral("icreverse-cli：%1\n").arg(text));
}

// The argument of --trust-fingerprint as a shell takes it whole: quoted
// when the server's name holds anything but letters, digits and .,:-_
// (spaces, a backslash, quotes).
QString trustArgument(const QString &server, const QString &fingerprint) {
  // Only the server part decides the quoting. "db1" with fingerprint F gives db1=F, while a name
  // containing a backslash gives 'name=F', with any single quote inside written as '\''.
  static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9.,:_-]+$"));
  const QString argument = server + QLatin1Char('=') + fingerprint;
  if (plain.match(server).hasMatch()) return argument;
  return QLatin1Char('\'') + QString(argument).replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
}

QString optionHint(const QString &server, const QString &fingerprint) {
  return QStringLiteral("向服务器的管理员核对指纹后，可以用 --trust-fingerprint %1 接受它。")
      .arg(trustArgument(server, fingerprint));
}

// The fingerprint given by --trust-fingerprint against the certificate.
bool acceptedByOption(const Options &options, const CertificateJudgement &judged, Credentials &credentials) {
  // Exact string equality with the fingerprint presented this time. A match goes into the
  // credentials only and is not saved.
  if (judged.presentedFingerprint() != options.trustFingerprint) {
    refuse(QStringLiteral("服务器的证书不是 --trust-fingerprint 给出的那一个，已拒绝连接，没有登录，密码没有发送。\n"
                          "--trust-fingerprint 给出的 SHA-256 指纹：%1\n"
                          "服务器这次出示的证书 SHA-256 指纹：%2")
               .arg(options.trustFingerprint, judged.presentedFingerprint()));
    return false;
  }
  credentials.acceptedCertificate = judged.probe.certificate->der;
  return true;
}

// The question on the terminal; a "yes" is kept for the server.
bool acceptedOnTerminal(const QString &server, const CertificateJudgement &judged, Credentials &credentials) {
  const QString fingerprint = judged.presentedFingerprint();
  const QString why = judged.probe.certificate->whyNotTrusted;
  QString advice = adodb::outdatedTlsAdvice(*judged.probe.certificate);
  if (!advice.isEmpty()) advice += QLatin1Char('\n');
  // Without a terminal on standard input no question can be asked, so the run is refused and the
  // message shows the option to use instead.
  if (!isTerminal(Stream::In)) {
    refuse(adodb::certificateUntrustedText(why, fingerprint) + QLatin1Char('\n') + advice +
           optionHint(server, fingerprint));
    return false;
  }
  // QString::arg with several arguments fills the placeholders by number, so `advice` lands in %4
  // even though %4 comes before %3 in the text.
  const QString question = QStringLiteral(
                               "服务器 %1 的证书不能直接信任：%2。\n"
                               "%4"
                               "证书的 SHA-256 指纹：%3\n"
                               "请向服务器的管理员核对这个指纹：如果它不是这个服务器的证书，信任它就会把 sa "
                               "的密码交给冒充者。\n"
                               "信任这个证书并记住它（以后连接这个服务器时只接受它）？输入 yes 继续：")
                               .arg(server, why, fingerprint, advice);
  if (!confirm(question)) {
    refuse(QStringLiteral("没有信任服务器的证书，没有登录，密码没有发送。"));
    return false;
  }
  // The certificate is put in the credentials before it is saved, so a failed save only prints the
  // error and this run still uses the certificate.
  credentials.acceptedCertificate = judged.probe.certificate->der;
  try {
    accountset::acceptCertificate(server, credentials.acceptedCertificate);
  } catch (const platform::Error &e) {
    err(e.Description() + QStringLiteral("\n这次仍信任这个证书。\n"));
  }
  return true;
}

}  // namespace

bool serverCertificateAccepted(const Options &options, Credentials &credentials) {
  const QString &server = credentials.server;
  // The option applies only to the server being connected. Given for another server, it prints a
  // warning and is otherwise ignored.
  const bool optionApplies = !options.trustServer.isEmpty() && connstring::sameServer(options.trustServer, server);
  if (!options.trustServer.isEmpty() && !optionApplies)
    err(QStringLiteral("icreverse-cli：--trust-fingerprint %1 不是所连接的服务器 %2，不起作用\n")
            .arg(options.trustServer, server));
  const CertificateJudgement judged = accountset::judgeServerCertificate(server, kProbeSeconds);
  switch (judged.verdict) {
    case CertificateVerdict::Trusted:
    case CertificateVerdict::Unchecked:  // cannot encrypt, or no answer: the connection says why
      return true;
    case CertificateVerdict::Accepted:
      // A certificate accepted earlier passes on its own, but when the option applies it must
      // match the option's fingerprint too.
      return !optionApplies || acceptedByOption(options, judged, credentials);
    case CertificateVerdict::Changed:
      if (optionApplies) return acceptedByOption(options, judged, credentials);
      refuse(adodb::certificateChangedText(judged.acceptedFingerprint(), judged.presentedFingerprint()) +
             QLatin1Char('\n') +
             QStringLiteral("如果服务器确实换了证书，向服务器的管理员核对新的指纹后，用 --trust-fingerprint "
                            "%1 接受它（不会保存），或从 %2 中删去这个服务器的那一行。")
                 .arg(trustArgument(server, judged.presentedFingerprint()),
                      QDir::toNativeSeparators(accountset::acceptedCertificatesPath())));
      return false;
    case CertificateVerdict::NotYetTrusted:
      if (optionApplies) return acceptedByOption(options, judged, credentials);
      return acceptedOnTerminal(server, judged, credentials);
  }
  // This is reached only for a verdict outside the cases above.
  return false;
}

}  // namespace cli
