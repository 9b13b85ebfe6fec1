// The servers' certificates the operator accepted, and the judgement of a
// server's certificate that both programs act on. A certificate that chains
// to an authority this machine trusts and names the server needs nothing;
// any other is accepted by the operator once per server (after seeing its
// SHA-256 fingerprint) and kept in the user's own settings, a file readable
// by the user alone. A certificate that differs from the kept one is
// refused until the operator accepts the new one explicitly.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "platform/adodb/servercertificate.h"

namespace accountset {

// Where the accepted certificates are kept: icreverse/server-certificates in
// the user's configuration folder ($XDG_CONFIG_HOME or ~/.config here,
// %LOCALAPPDATA% on Windows): one server a line, its name percent-encoded,
// a space, its certificate in base64 (DER).
QString acceptedCertificatesPath();

// The certificate accepted for `server` (connstring::sameServer), in this
// run or kept from an earlier one; nothing when none was. A kept list that
// is a link, another user's file or unreadable keeps nothing; a line that is
// not a server name and one whole certificate is passed over.
std::optional<QByteArray> acceptedCertificate(const QString &server);

// Accepts `der` for `server`, in place of any accepted before, for this run
// and in the kept list. Throws platform::Error when it cannot be kept (it
// then holds for this run only).
void acceptCertificate(const QString &server, const QByteArray &der);

enum class CertificateVerdict {
  Trusted,        // chains to a trusted authority and names the server: go on silently
  Accepted,       // the one the operator accepted for this server
  NotYetTrusted,  // neither, and none accepted yet: the operator is asked
  Changed,        // differs from the one accepted: refused, both fingerprints shown
  Unchecked,      // no certificate was read (the server cannot encrypt, or did not answer)
};

struct CertificateJudgement {
  CertificateVerdict verdict = CertificateVerdict::Unchecked;
  adodb::ServerProbe probe;              // what the server said, its certificate
  std::optional<QByteArray> accepted;    // the one accepted before, if any
  QString presentedFingerprint() const;  // the server's certificate's, empty without one
  QString acceptedFingerprint() const;   // the accepted one's, empty without one
};

// Reads the certificate of `server` (as typed) and judges it; sends nothing
// past the TLS handshake. Waits no longer than `timeoutSeconds` a step.
CertificateJudgement judgeServerCertificate(const QString &server, int timeoutSeconds);
// The verdict on a certificate read with `probe`, with `accepted` kept for
// the server. An accepted certificate stands before a trusted authority:
// a server once accepted by its certificate keeps being held to it.
CertificateVerdict verdictOn(const adodb::ServerProbe &probe, const std::optional<QByteArray> &accepted);

}  // namespace accountset
