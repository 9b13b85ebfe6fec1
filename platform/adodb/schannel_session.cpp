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

// Not in MinGW's wincrypt.h: the SSL policy leaves a weak hash or key in the
// chain to the caller.
#ifndef CERT_CHAIN_POLICY_IGNORE_WEAK_SIGNATURE_FLAG
#define CERT_CHAIN_POLICY_IGNORE_WEAK_SIGNATURE_FLAG 0x08000000
#endif

namespace adodb {

namespace {

constexpr DWORD kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;

bool selfSigned(PCCERT_CONTEXT cert) {
  return CertCompareCertificateName(X509_ASN_ENCODING, &cert->pCertInfo->Subject, &cert->pCertInfo->Issuer);
}

// The SSL policy's verdict on the certificate's chain, built in the
// system's stores with what the server sent: `error` 0 when it chains to a
// trusted authority, is meant for servers and names `host`; else why not.
// A hash or key Windows counts as weak is no error here (`weak` says there
// was one): how current the server's TLS is, is judged apart
// (judgeCertificate), so that it is told once and does not hide an
// untrusted issuer.
struct PolicyVerdict {
  DWORD error = 0;
  bool weak = false;
};

PolicyVerdict sslPolicyVerdict(PCCERT_CONTEXT cert, std::wstring host) {
  char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
  LPSTR usages[] = {serverAuth};
  CERT_CHAIN_PARA chainPara{};
  chainPara.cbSize = sizeof chainPara;
  chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
  chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
  chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!CertGetCertificateChain(nullptr, cert, nullptr, cert->hCertStore, &chainPara, 0, nullptr, &chain))
    return {(DWORD)CERT_E_CHAINING, false};
  HTTPSPolicyCallbackData https{};
  https.cbStruct = sizeof https;
  https.dwAuthType = AUTHTYPE_SERVER;
  https.pwszServerName = host.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.dwFlags = CERT_CHAIN_POLICY_IGNORE_WEAK_SIGNATURE_FLAG;
  policy.pvExtraPolicyPara = &https;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  const BOOL checked = CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status);
  PolicyVerdict verdict{checked ? status.dwError : (DWORD)CERT_E_CHAINING,
                        (chain->TrustStatus.dwErrorStatus & CERT_TRUST_HAS_WEAK_SIGNATURE) != 0};
  CertFreeCertificateChain(chain);
  return verdict;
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

// The chain's verdict as judgeCertificate takes it: empty when it holds. A
// weak hash or key is told here only where the server's own certificate
// does not already show one (judgeCertificate tells that as outdated TLS):
// an authority's, higher up the chain.
QString chainWhy(const PolicyVerdict &verdict, PCCERT_CONTEXT cert, const QString &host, const TlsStrength &strength) {
  if (verdict.error != 0) return whyNotTrusted(verdict.error, cert, host);
  if (!verdict.weak) return QString();
  TlsStrength certificateAlone = strength;
  certificateAlone.protocol = 0x0303;
  return outdatedTls(certificateAlone).isEmpty() ? QStringLiteral("证书链中有过时的密钥或签名算法") : QString();
}

// The TLS version of an SP_PROT_* flag, as on the wire (0x0301 TLS 1.0);
// 0 for none known.
int wireVersion(DWORD protocol) {
  if (protocol & SP_PROT_SSL3) return 0x0300;
  if (protocol & SP_PROT_TLS1_0) return 0x0301;
  if (protocol & SP_PROT_TLS1_1) return 0x0302;
  if (protocol & SP_PROT_TLS1_2) return 0x0303;
  if (protocol & SP_PROT_TLS1_3) return 0x0304;
  return 0;
}

// What an algorithm's OID is, by a table: RSA, EC or DSA for a key; the
// hash for a signature.
struct OidName {
  const char *oid;
  const char *name;
};

constexpr OidName kKeyAlgorithms[] = {
    {szOID_RSA_RSA, "RSA"},     {"1.2.840.113549.1.1.7", "RSA"} /* RSAES-OAEP */,
    {szOID_RSA_SSA_PSS, "RSA"}, {szOID_ECC_PUBLIC_KEY, "EC"},
    {szOID_X957_DSA, "DSA"},    {szOID_OIWSEC_dsa, "DSA"},
};

// RSA-PSS (1.2.840.113549.1.1.10) names its hash in its parameters, and is
// left out: no old server signs with it.
constexpr OidName kSignatureHashes[] = {
    {szOID_RSA_MD2RSA, "MD2"},
    {szOID_RSA_MD5RSA, "MD5"},
    {szOID_RSA_SHA1RSA, "SHA-1"},
    {szOID_OIWSEC_sha1RSASign, "SHA-1"},
    {"1.2.840.113549.1.1.14", "SHA-224"},
    {szOID_RSA_SHA256RSA, "SHA-256"},
    {szOID_RSA_SHA384RSA, "SHA-384"},
    {szOID_RSA_SHA512RSA, "SHA-512"},
    {szOID_ECDSA_SHA1, "SHA-1"},
    {"1.2.840.10045.4.3.1", "SHA-224"},
    {szOID_ECDSA_SHA256, "SHA-256"},
    {szOID_ECDSA_SHA384, "SHA-384"},
    {szOID_ECDSA_SHA512, "SHA-512"},
    {szOID_X957_SHA1DSA, "SHA-1"},
    {"1.3.14.3.2.27", "SHA-1"} /* OIW dsaWithSHA1 */,
    {"2.16.840.1.101.3.4.3.2", "SHA-256"} /* dsa-with-sha256 */,
};

// The name `oid` has in `table`, or the OID itself for one not there; empty
// for none.
template <size_t N>
QString nameOf(const OidName (&table)[N], const char *oid) {
  if (!oid) return QString();
  for (const OidName &entry : table)
    if (strcmp(entry.oid, oid) == 0) return QString::fromLatin1(entry.name);
  return QString::fromLatin1(oid);
}

// The key and the signature hash of `cert`, and `protocol` (SP_PROT_*) as
// the version agreed.
TlsStrength strengthOf(DWORD protocol, PCCERT_CONTEXT cert) {
  TlsStrength s;
  s.protocol = wireVersion(protocol);
  CERT_PUBLIC_KEY_INFO &key = cert->pCertInfo->SubjectPublicKeyInfo;
  s.keyAlgorithm = nameOf(kKeyAlgorithms, key.Algorithm.pszObjId);
  s.keyBits = (int)CertGetPublicKeyLength(X509_ASN_ENCODING, &key);
  s.signatureHash = nameOf(kSignatureHashes, cert->pCertInfo->SignatureAlgorithm.pszObjId);
  return s;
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
  // TLS 1.0 up to 1.2, the most a pre-login handshake carries. The old
  // versions are asked for by name, on these credentials only: SQL Server
  // 2005 to 2014 without their TLS 1.2 update speak TLS 1.0 alone, and a
  // system that turns TLS 1.0 and 1.1 off by default still lets a program
  // that names them have them. Whether a server's TLS is current is judged
  // afterwards (certificate()): an outdated one is never trusted silently.
  // The key and signature sizes Schannel takes are the system's; SCHANNEL_CRED
  // can only narrow them, and a 1024-bit RSA key with a SHA-1 signature is
  // within them.
  cred.grbitEnabledProtocols = SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT | SP_PROT_TLS1_2_CLIENT;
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
  SecPkgContext_ConnectionInfo connection{};
  if (QueryContextAttributesW(&s.context, SECPKG_ATTR_CONNECTION_INFO, &connection) != SEC_E_OK)
    connection.dwProtocol = 0;
  ServerCertificate c;
  c.der = QByteArray(reinterpret_cast<const char *>(cert->pbCertEncoded), (qsizetype)cert->cbCertEncoded);
  c.strength = strengthOf(connection.dwProtocol, cert);
  judgeCertificate(c, chainWhy(sslPolicyVerdict(cert, s.host), cert, s.hostName, c.strength));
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
