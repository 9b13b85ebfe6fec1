// Schannel through SSPI: credentials that leave the certificate to us
// (manual validation), the InitializeSecurityContext loop, then
// EncryptMessage and DecryptMessage one record at a time.
#define SECURITY_WIN32
#include <windows.h>
// after windows.h, which it needs
#include <wincrypt.h>
// clang-format off
#include <security.h>
#include <schannel.h>
// clang-format on

#include <cstring>
#include <string>
#include <utility>

#include "platform/adodb/relayframing.h"
#include "platform/adodb/schannel_session.h"

namespace adodb {

namespace {

constexpr DWORD kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;

bool selfSigned(PCCERT_CONTEXT cert) {
  return CertCompareCertificateName(X509_ASN_ENCODING, &cert->pCertInfo->Subject, &cert->pCertInfo->Issuer);
}

// The SSL policy's verdict on the certificate's chain, built in the
// system's stores with what the server sent: 0 when it chains to a trusted
// authority, is meant for servers and names `host`; else why not.
DWORD sslPolicyVerdict(PCCERT_CONTEXT cert, std::wstring host) {
  char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
  LPSTR usages[] = {serverAuth};
  CERT_CHAIN_PARA chainPara{};
  chainPara.cbSize = sizeof chainPara;
  chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
  chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
  chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!CertGetCertificateChain(nullptr, cert, nullptr, cert->hCertStore, &chainPara, 0, nullptr, &chain))
    return (DWORD)CERT_E_CHAINING;
  HTTPSPolicyCallbackData https{};
  https.cbStruct = sizeof https;
  https.dwAuthType = AUTHTYPE_SERVER;
  https.pwszServerName = host.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &https;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  const BOOL checked = CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status);
  CertFreeCertificateChain(chain);
  return checked ? status.dwError : (DWORD)CERT_E_CHAINING;
}

QString whyNotTrusted(DWORD verdict, PCCERT_CONTEXT cert, const QString &host) {
  switch (verdict) {
    case 0:
      return QString();
    case (DWORD)CERT_E_CN_NO_MATCH:
      return QStringLiteral("证书上的名称不是 %1").arg(host);
    case (DWORD)CERT_E_UNTRUSTEDROOT:
    case (DWORD)CERT_E_CHAINING:
      return selfSigned(cert) ? QStringLiteral("证书是自签名的，没有本机信任的证书颁发机构为它担保")
                              : QStringLiteral("签发证书的机构不在本机信任的证书颁发机构之中");
    case (DWORD)CERT_E_EXPIRED:
      return QStringLiteral("证书已过期或尚未生效");
    default:
      return QStringLiteral("证书未通过验证（0x%1）").arg((qulonglong)verdict, 8, 16, QLatin1Char('0'));
  }
}

}  // namespace

struct SchannelSession::State {
  QString hostName;
  std::wstring host;
  CredHandle credentials{};
  CtxtHandle context{};
  bool haveCredentials = false, haveContext = false, established = false;
  SecPkgContext_StreamSizes sizes{};
  QByteArray leftover;

  // One call of InitializeSecurityContext with what the server sent (none
  // on the first): its token for the server is appended to `toServer`, and
  // what it did not use stays in `fromServer`.
  SECURITY_STATUS step(QByteArray &fromServer, QByteArray &toServer);
};

SECURITY_STATUS SchannelSession::State::step(QByteArray &fromServer, QByteArray &toServer) {
  const bool first = !haveContext;
  SecBuffer in[2] = {{(unsigned long)fromServer.size(), SECBUFFER_TOKEN, fromServer.data()},
                     {0, SECBUFFER_EMPTY, nullptr}};
  SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
  SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
  SecBufferDesc outDesc{SECBUFFER_VERSION, 1, out};
  unsigned long attributes = 0;
  const SECURITY_STATUS status =
      InitializeSecurityContextW(&credentials, first ? nullptr : &context, host.data(), kContextFlags, 0, 0,
                                 first ? nullptr : &inDesc, 0, &context, &outDesc, &attributes, nullptr);
  if (first) haveContext = status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK;
  if (out[0].pvBuffer) {
    toServer.append(static_cast<const char *>(out[0].pvBuffer), (qsizetype)out[0].cbBuffer);
    FreeContextBuffer(out[0].pvBuffer);
  }
  if (status == SEC_E_INCOMPLETE_MESSAGE || first) return status;  // nothing of fromServer used yet
  fromServer = in[1].BufferType == SECBUFFER_EXTRA ? fromServer.right((qsizetype)in[1].cbBuffer) : QByteArray();
  return status;
}

SchannelSession::SchannelSession(const QString &host) : state_(std::make_unique<State>()) {
  state_->hostName = host;
  state_->host = host.toStdWString();
  SCHANNEL_CRED cred{};
  cred.dwVersion = SCHANNEL_CRED_VERSION;
  // TLS 1.2, the most a pre-login handshake carries.
  cred.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
  // The certificate is judged by us once the handshake is done.
  cred.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_CRED_NO_SERVERNAME_CHECK;
  TimeStamp expiry;
  state_->haveCredentials =
      AcquireCredentialsHandleW(nullptr, const_cast<SEC_WCHAR *>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr, &cred,
                                nullptr, nullptr, &state_->credentials, &expiry) == SEC_E_OK;
}

SchannelSession::~SchannelSession() {
  if (state_->haveContext) DeleteSecurityContext(&state_->context);
  if (state_->haveCredentials) FreeCredentialsHandle(&state_->credentials);
}

bool SchannelSession::handshake(TdsSocket &socket, const QDeadlineTimer &deadline) {
  State &s = *state_;
  if (!s.haveCredentials || s.haveContext) return false;
  QByteArray fromServer, toServer;
  qsizetype received = 0;
  SECURITY_STATUS status = s.step(fromServer, toServer);
  while (!deadline.hasExpired()) {
    if (!toServer.isEmpty() && !socket.sendAll(inPreloginPackets(toServer), deadline)) return false;
    toServer.clear();
    if (status == SEC_E_OK) {
      s.leftover = fromServer;
      s.established = QueryContextAttributesW(&s.context, SECPKG_ATTR_STREAM_SIZES, &s.sizes) == SEC_E_OK &&
                      s.sizes.cbMaximumMessage > 0;
      return s.established;
    }
    if (status != SEC_I_CONTINUE_NEEDED && status != SEC_E_INCOMPLETE_MESSAGE) return false;
    if ((status == SEC_E_INCOMPLETE_MESSAGE || fromServer.isEmpty()) &&
        !receiveHandshakeRecords(socket, deadline, fromServer, received))
      return false;
    status = s.step(fromServer, toServer);
  }
  return false;
}

std::optional<ServerCertificate> SchannelSession::certificate() const {
  State &s = *state_;
  if (!s.established) return std::nullopt;
  PCCERT_CONTEXT cert = nullptr;
  if (QueryContextAttributesW(&s.context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert) != SEC_E_OK || !cert)
    return std::nullopt;
  ServerCertificate c;
  c.der = QByteArray(reinterpret_cast<const char *>(cert->pbCertEncoded), (qsizetype)cert->cbCertEncoded);
  const DWORD verdict = sslPolicyVerdict(cert, s.host);
  c.trusted = verdict == 0;
  c.whyNotTrusted = whyNotTrusted(verdict, cert, s.hostName);
  CertFreeCertificateContext(cert);
  return c;
}

bool SchannelSession::encrypt(const QByteArray &plain, QByteArray &records) {
  State &s = *state_;
  if (!s.established) return false;
  const SecPkgContext_StreamSizes &z = s.sizes;
  for (qsizetype at = 0; at < plain.size(); at += z.cbMaximumMessage) {
    const qsizetype n = qMin<qsizetype>(plain.size() - at, (qsizetype)z.cbMaximumMessage);
    QByteArray record(z.cbHeader + n + z.cbTrailer, '\0');
    memcpy(record.data() + z.cbHeader, plain.constData() + at, (size_t)n);
    SecBuffer b[4] = {{z.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
                      {(unsigned long)n, SECBUFFER_DATA, record.data() + z.cbHeader},
                      {z.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + z.cbHeader + n},
                      {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc d{SECBUFFER_VERSION, 4, b};
    if (EncryptMessage(&s.context, 0, &d, 0) != SEC_E_OK) return false;
    const qsizetype used = (qsizetype)b[0].cbBuffer + b[1].cbBuffer + b[2].cbBuffer;
    if (used > record.size()) return false;
    records.append(record.constData(), used);
  }
  return true;
}

bool SchannelSession::decrypt(QByteArray &records, QByteArray &plain, bool &closed) {
  State &s = *state_;
  if (!s.established) return false;
  while (!closed) {
    const int size = tlsRecordSize(records);
    if (size < 0) return false;
    if (size == 0) return true;
    // One whole record at a time: nothing of it is left over.
    QByteArray record = records.left(size);
    records.remove(0, size);
    SecBuffer b[4] = {{(unsigned long)size, SECBUFFER_DATA, record.data()},
                      {0, SECBUFFER_EMPTY, nullptr},
                      {0, SECBUFFER_EMPTY, nullptr},
                      {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc d{SECBUFFER_VERSION, 4, b};
    const SECURITY_STATUS status = DecryptMessage(&s.context, &d, 0, nullptr);
    if (status == SEC_I_CONTEXT_EXPIRED) {
      closed = true;
      return true;
    }
    if (status != SEC_E_OK) return false;  // also a renegotiation, which nothing here asks for
    for (const SecBuffer &x : b) {
      if (x.BufferType == SECBUFFER_EXTRA) return false;
      if (x.BufferType != SECBUFFER_DATA || !x.pvBuffer) continue;
      const char *from = static_cast<const char *>(x.pvBuffer);
      if (from < record.constData() || from + x.cbBuffer > record.constData() + record.size()) return false;
      plain.append(from, (qsizetype)x.cbBuffer);
    }
  }
  return true;
}

QByteArray SchannelSession::takeLeftover() {
  return std::exchange(state_->leftover, QByteArray());
}

}  // namespace adodb
