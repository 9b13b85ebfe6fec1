// What the relay's thread and its owner share, and the thread's work once
// the driver's connection is taken. Internal to platform/adodb.
#pragma once

#include <QDeadlineTimer>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "platform/adodb/relayoutcome.h"
#include "platform/adodb/tdssocket.h"
#include "platform/connstring/connectionstring.h"

namespace adodb {

struct RelayShared {
  std::atomic<bool> stopping{false};
  quint16 port = 0;
  std::mutex mutex;
  std::condition_variable decided;
  RelayOutcome outcome = RelayOutcome::Waiting;
  std::optional<ServerCertificate> presented;

  // The outcome, once (later calls change nothing), with the certificate
  // the server presented when there was one.
  void decide(RelayOutcome o, const std::optional<ServerCertificate> &certificate = std::nullopt);
};

// The driver's pre-login passed on asking for encryption, the TLS handshake
// with the server, the certificate judged, and only then the server's
// answer to the driver (saying it cannot encrypt, so that the driver talks
// in clear to us); then the session is carried both ways until either side
// closes or the relay stops. Every step before the carrying waits no longer
// than `deadline`.
void carryConnection(RelayShared &shared, TdsSocket &driver, const connstring::TcpEndpoint &server,
                     const QByteArray &accepted, const QDeadlineTimer &deadline);

}  // namespace adodb
