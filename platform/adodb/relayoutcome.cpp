/*
 * Decides whether a presented server certificate may have the login, and picks the operator's text
 * for each outcome that refuses it. The wording for certificate and encryption refusals comes from
 * the loginfailure functions; the remaining outcomes get fixed texts here.
 */
#include "platform/adodb/relayoutcome.h"

#include "platform/adodb/loginfailure.h"

namespace adodb {

bool certificateTaken(const ServerCertificate &presented, const QByteArray &accepted) {
  // An accepted certificate replaces the trust judgement: only identical DER bytes pass. An empty
  // one falls back to the trusted flag.
  return accepted.isEmpty() ? presented.trusted : presented.der == accepted;
}

QString relayFailureText(RelayOutcome outcome, const std::optional<ServerCertificate> &presented,
                         const QByteArray &accepted) {
  switch (outcome) {
    case RelayOutcome::CertificateRefused:
      if (presented) return certificateRefusedText(*presented, accepted);
      // A refusal with no certificate to describe is told as a connection that was not
      // established.
      return loginFailureText(LoginFailure::NotEstablished);
    case RelayOutcome::ServerCannotEncrypt:
      return loginFailureText(LoginFailure::ServerCannotEncrypt);
    case RelayOutcome::HandshakeFailed:
      return loginFailureText(LoginFailure::EncryptionNotAgreed);
    case RelayOutcome::ServerUnreachable:
      return QStringLiteral("连接不上服务器，或者服务器没有按 SQL Server 的方式应答，没有登录，密码没有发送。");
    case RelayOutcome::NotThisProcess:
      return QStringLiteral("本机的另一个程序连接了本程序为登录打开的本机端口，已拒绝连接，没有登录，密码没有发送。");
    case RelayOutcome::DriverMisbehaved:
      return QStringLiteral("ODBC 驱动程序没有按预期开始连接，已断开，没有登录，密码没有发送。");
    case RelayOutcome::Waiting:
    case RelayOutcome::Relayed:
    case RelayOutcome::DriverNeverCame:
      break;
  }
  return QString();
}

}  // namespace adodb
