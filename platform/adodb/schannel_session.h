// A TLS client session with Windows' Schannel (SSPI), for the certificate
// probe and the relay: the handshake runs with its records carried in TDS
// pre-login packets (type 0x12), as a driver carries them; afterwards the
// session's bytes are TLS records straight on the connection. The server's
// certificate is judged by us after the handshake (manual validation):
// Schannel itself checks nothing. Windows only.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <memory>
#include <optional>

#include "platform/adodb/servercertificate.h"
#include "platform/adodb/tdssocket.h"

namespace adodb {

class SchannelSession {
 public:
  // A client for the server `host` (its name or IP address as typed, which
  // its certificate must name to be trusted), taking TLS 1.0 up to 1.2 on
  // its own credentials.
  explicit SchannelSession(const QString &host);
  ~SchannelSession();
  SchannelSession(const SchannelSession &) = delete;
  SchannelSession &operator=(const SchannelSession &) = delete;

  // Runs the handshake over `socket` to its end: false when it fails,
  // stalls past the deadline, or the server sends what is not a pre-login
  // packet or more than a handshake needs.
  bool handshake(TdsSocket &socket, const QDeadlineTimer &deadline);

  // The server's certificate, judged: it chains to an authority in the
  // system's trusted store and names the host (the SSL policy), and the TLS
  // agreed is current (judgeCertificate: an old version, a small key or a
  // SHA-1 signature is told and never trusted); with the strength read from
  // the handshake and the certificate. Nothing before a handshake that
  // ended.
  std::optional<ServerCertificate> certificate() const;

  // `plain` as TLS records appended to `records`; false when Schannel
  // refuses.
  bool encrypt(const QByteArray &plain, QByteArray &records);

  // Decrypts the whole records at the front of `records` (taking them off
  // it) and appends their text to `plain`. False on anything that is not a
  // well-formed record of this session or a request to renegotiate;
  // `closed` is set when the server said the session ends.
  bool decrypt(QByteArray &records, QByteArray &plain, bool &closed);

  // What the server sent past the handshake's last record, to decrypt.
  QByteArray takeLeftover();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace adodb
