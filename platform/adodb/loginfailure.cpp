/*
 * Turns a failed encrypted connection into one LoginFailure case, and gives the operator's text
 * for each case and for a refused certificate. worthAskingServer decides from the driver's records
 * whether the server's pre-login answer is needed. classifyLoginFailure applies the same gate
 * again, then uses that answer and the FreeTDS records to decide. The certificate texts are built
 * apart from these cases, from SHA-256 fingerprints.
 */
#include "platform/adodb/loginfailure.h"

namespace adodb {

bool worthAskingServer(const FailureRecords &records, bool microsoftDriver) {
  // The server's own error, an unreachable host or a timeout already says why it failed, and a
  // timed-out server would make the probe wait as well.
  if (records.serverSpoke || records.unreachable || records.timedOut) return false;
  // For Microsoft's driver the server is asked whenever none of the flags above is set; for
  // FreeTDS, only after its 20002 "connection failed".
  return microsoftDriver || records.connectionFailed;
}

LoginFailure classifyLoginFailure(const FailureRecords &records, ServerEncryption answer, bool microsoftDriver) {
  // The same gate as worthAskingServer, so an answer given for records that did not call for it
  // changes nothing.
  if (!worthAskingServer(records, microsoftDriver)) return LoginFailure::Other;
  if (answer == ServerEncryption::CannotEncrypt) return LoginFailure::ServerCannotEncrypt;
  // Past a server that cannot encrypt, Microsoft's records are not told apart.
  if (microsoftDriver) return LoginFailure::Other;
  if (records.serverClosed) return LoginFailure::ServerEnded;
  // The server can encrypt and did not hang up: the client's TLS library
  // gave up on the handshake (no version or cipher in common).
  if (answer == ServerEncryption::CanEncrypt) return LoginFailure::EncryptionNotAgreed;
  // Any other answer: the server offered no usable verdict, so only the failure to set up
  // encryption is known.
  return LoginFailure::NotEstablished;
}

QString loginFailureText(LoginFailure failure) {
  switch (failure) {
    case LoginFailure::ServerCannotEncrypt:
      return QStringLiteral("服务器不能加密连接，没有登录，密码没有发送。");
    case LoginFailure::EncryptionNotAgreed:
      return QStringLiteral(
          "无法与服务器商定加密（TLS）：服务器提供的 TLS 版本或加密算法本机不接受，没有登录，密码没有发送。");
    case LoginFailure::ServerEnded:
      return QStringLiteral("服务器在登录完成之前断开了连接。");
    case LoginFailure::NotEstablished:
      return QStringLiteral("加密连接没有建立起来，没有登录。");
    case LoginFailure::Other:
      break;
  }
  return QString();
}

QString certificateChangedText(const QString &acceptedFingerprint, const QString &presentedFingerprint) {
  return QStringLiteral(
             "服务器的证书与以前接受的证书不同，已拒绝连接，没有登录，密码没有发送。\n"
             "以前接受的证书 SHA-256 指纹：%1\n"
             "服务器这次出示的证书 SHA-256 指纹：%2")
      .arg(acceptedFingerprint, presentedFingerprint);
}

QString certificateUntrustedText(const QString &why, const QString &presentedFingerprint) {
  return QStringLiteral(
             "服务器的证书不受信任（%1），已拒绝连接，没有登录，密码没有发送。\n"
             "服务器出示的证书 SHA-256 指纹：%2")
      .arg(why, presentedFingerprint);
}

QString certificateRefusedText(const ServerCertificate &presented, const QByteArray &accepted) {
  const QString presentedFingerprint = sha256Fingerprint(presented.der);
  // A non-empty accepted certificate means the connection was held to it, so the mismatch is told
  // against its fingerprint; otherwise the trust failure's reason is shown.
  if (!accepted.isEmpty()) return certificateChangedText(sha256Fingerprint(accepted), presentedFingerprint);
  return certificateUntrustedText(presented.whyNotTrusted, presentedFingerprint);
}

}  // namespace adodb
