// Windows: the driver ("SQL Server", SQLSRV32) can check a server's
// certificate only against the system's store, never against the one
// certificate the operator accepted. So the program stands between them:
// the driver is handed 127.0.0.1 and a port of ours, without encryption,
// and one relay in this process takes its connection, does the TLS
// handshake with the real server itself (Schannel, schannel_session.h),
// judges the certificate before anything of the login goes out, and then
// carries the whole session encrypted to the server. Only the loopback leg
// inside this process's own connection is in clear.
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <thread>

#include "platform/adodb/relayoutcome.h"
#include "platform/connstring/connectionstring.h"

namespace adodb {

struct RelayShared;  // tdsrelay_shared.h

// Whether Windows builds hold the driver to the judged certificate through
// the relay (and so read certificates themselves: certificateProbeAvailable).
bool certificateRelayAvailable();

class TdsRelay {
 public:
  using Outcome = RelayOutcome;

  // Listens on 127.0.0.1 (an ephemeral port) for one connection of this
  // process, to be carried to `server` (whose host, as typed, its
  // certificate must name to be trusted). `accepted` (DER): the certificate the
  // operator accepted, which the server must present byte for byte; empty:
  // one that chains to a trusted authority and names the host. The
  // listener closes once the connection is taken or after `timeoutSeconds`
  // (at least 1). Null when it cannot listen.
  static std::unique_ptr<TdsRelay> start(const connstring::TcpEndpoint &server, const QByteArray &accepted,
                                         int timeoutSeconds);
  // Stops carrying (both sides closed) and waits for the relay's thread.
  ~TdsRelay();
  TdsRelay(const TdsRelay &) = delete;
  TdsRelay &operator=(const TdsRelay &) = delete;

  quint16 port() const;
  // How the connection went: Relayed, or why not; Waiting when it is not
  // decided within `waitMs`.
  Outcome outcome(int waitMs) const;
  // The certificate the server presented, once the handshake was done.
  std::optional<ServerCertificate> presented() const;

  using Shared = RelayShared;

 private:
  TdsRelay();
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace adodb
