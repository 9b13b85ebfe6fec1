// The relay's work on its one connection: the pre-login exchanged and
// rewritten, the handshake and the judgement of the certificate, then the
// session carried, encrypted towards the server and decrypted towards the
// driver.
#include <winsock2.h>

#include "platform/adodb/relayframing.h"
#include "platform/adodb/schannel_session.h"
#include "platform/adodb/sockets.h"
#include "platform/adodb/tdsrelay_shared.h"

namespace adodb {

namespace {

constexpr int kPollMs = 200;
constexpr int kChunkBytes = 16384;
// A side that takes nothing for this long is gone.
constexpr qint64 kSendMs = 60000;

// The driver's pre-login, asking the server for encryption: nothing, with
// the outcome decided, when the driver's first packet is not a pre-login.
std::optional<QByteArray> driverPrelogin(RelayShared &shared, TdsSocket &driver, const QDeadlineTimer &deadline) {
  QByteArray prelogin;
  std::optional<QByteArray> asked;
  if (driver.receivePacket(prelogin, kMaxPreloginBytes, deadline))
    asked = withEncryptionOption(prelogin, kPreloginPacket, kEncryptOn);
  if (!asked) shared.decide(RelayOutcome::DriverMisbehaved);
  return asked;
}

// The server's answer to `asked`: empty, with the outcome decided, when it
// offers no whole-session encryption or is no server's answer.
QByteArray serverAnswer(RelayShared &shared, TdsSocket &server, const QByteArray &asked,
                        const QDeadlineTimer &deadline) {
  QByteArray answer;
  if (!server.sendAll(asked, deadline) || !server.receivePacket(answer, kMaxPreloginBytes, deadline)) {
    shared.decide(RelayOutcome::ServerUnreachable);
    return QByteArray();
  }
  const auto offered = encryptionOption(answer, kReplyPacket);
  if (offered == kEncryptOn || offered == kEncryptRequired) return answer;
  shared.decide(encryptionInAnswer(answer) == ServerEncryption::CannotEncrypt ? RelayOutcome::ServerCannotEncrypt
                                                                              : RelayOutcome::ServerUnreachable);
  return QByteArray();
}

// What the driver sent, encrypted to the server; false when either side is
// done.
bool driverToServer(TdsSocket &driver, TdsSocket &server, SchannelSession &tls) {
  QByteArray plain, records;
  return driver.receiveSome(plain, kChunkBytes, QDeadlineTimer(0)) && tls.encrypt(plain, records) &&
         server.sendAll(records, QDeadlineTimer(kSendMs));
}

// What the server sent, decrypted to the driver once whole records are in;
// false when either side is done or the server's bytes are not records of
// this session.
bool serverToDriver(TdsSocket &server, TdsSocket &driver, SchannelSession &tls, QByteArray &pending) {
  if (!server.receiveSome(pending, kChunkBytes, QDeadlineTimer(0))) return false;
  QByteArray plain;
  bool closed = false;
  if (!tls.decrypt(pending, plain, closed)) return false;
  // decrypt takes every whole record: what stays is less than one.
  if (pending.size() >= kMaxTlsRecordBytes) return false;
  if (!plain.isEmpty() && !driver.sendAll(plain, QDeadlineTimer(kSendMs))) return false;
  return !closed;
}

// Carries the session until either side closes or the relay stops.
void pump(RelayShared &shared, TdsSocket &driver, TdsSocket &server, SchannelSession &tls) {
  QByteArray pending = tls.takeLeftover();
  using namespace sockets;
  for (bool open = true; open && !shared.stopping;) {
    PollFd sides[2] = {{(Socket)driver.handle(), kReadable, 0}, {(Socket)server.handle(), kReadable, 0}};
    const int ready = pollSockets(sides, 2, kPollMs);
    if (ready < 0) break;
    if (ready == 0) continue;
    if (sides[0].revents) open = driverToServer(driver, server, tls);
    if (open && sides[1].revents) open = serverToDriver(server, driver, tls, pending);
  }
}

}  // namespace

void carryConnection(RelayShared &shared, TdsSocket &driver, const connstring::TcpEndpoint &serverEndpoint,
                     const QByteArray &accepted, const QDeadlineTimer &deadline) {
  const auto asked = driverPrelogin(shared, driver, deadline);
  if (!asked) return;
  const auto server = TdsSocket::connect(serverEndpoint, deadline);
  if (!server) {
    shared.decide(RelayOutcome::ServerUnreachable);
    return;
  }
  const QByteArray answer = serverAnswer(shared, *server, *asked, deadline);
  if (answer.isEmpty()) return;
  SchannelSession tls(serverEndpoint.host);
  if (!tls.handshake(*server, deadline)) {
    shared.decide(RelayOutcome::HandshakeFailed);
    return;
  }
  const auto certificate = tls.certificate();
  if (!certificate || !certificateTaken(*certificate, accepted)) {
    shared.decide(RelayOutcome::CertificateRefused, certificate);
    return;
  }
  // The driver is told the server cannot encrypt, so that it talks to us
  // in clear; the server was told the opposite.
  const auto told = withEncryptionOption(answer, kReplyPacket, kEncryptNotSupported);
  if (!told || !driver.sendAll(*told, deadline)) {
    shared.decide(RelayOutcome::DriverMisbehaved, certificate);
    return;
  }
  shared.decide(RelayOutcome::Relayed, certificate);
  pump(shared, driver, *server, tls);
}

}  // namespace adodb
