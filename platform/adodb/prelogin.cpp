/*
 * Asks a server, before any login, whether it can encrypt. preloginQuestion builds the pre-login
 * packet, askForEncryption connects, sends it and reads one answer packet, and encryptionInAnswer
 * reads the ENCRYPTION option out of that answer within its bounds. askServerEncryption drops the
 * socket and keeps only the verdict, and serverEndpoint first turns a typed server name into a
 * host and port, asking the browser service for a named instance's port.
 */
#include "platform/adodb/prelogin.h"

#include <QDeadlineTimer>

#include "platform/adodb/relayframing.h"
#include "platform/adodb/serverbrowser.h"
#include "platform/adodb/tdssocket.h"

namespace adodb {

namespace {

constexpr unsigned char kEncryptionOption = 0x01;

}  // namespace

QByteArray preloginQuestion() {
  // Options VERSION (6 bytes at 11) and ENCRYPTION (1 byte at 17), then
  // their data: version 9.0.0.0, ENCRYPT_ON.
  static const unsigned char options[] = {0x00, 0x00, 0x0B, 0x00, 0x06, 0x01, 0x00, 0x11, 0x00,
                                          0x01, 0xFF, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
  return inPreloginPackets(QByteArray(reinterpret_cast<const char *>(options), sizeof options));
}

ServerEncryption encryptionInAnswer(const QByteArray &packet) {
  // Only a reply packet whose header length equals the bytes received is read; a short, partial or
  // foreign packet is Unknown rather than guessed at.
  if (packet.size() < kTdsHeaderBytes || (unsigned char)packet[0] != kReplyPacket) return ServerEncryption::Unknown;
  if (tdsPacketLength(packet) != packet.size()) return ServerEncryption::Unknown;
  const QByteArray options = packet.mid(kTdsHeaderBytes);
  // The option list: token, offset and length (big-endian, from the start of
  // the options), ended by 0xFF.
  for (qsizetype at = 0; at < options.size();) {
    const unsigned char token = (unsigned char)options[at];
    if (token == 0xFF) return ServerEncryption::CannotEncrypt;  // no ENCRYPTION: a server that has none
    if (at + 5 > options.size()) return ServerEncryption::Unknown;
    const int offset = ((unsigned char)options[at + 1] << 8) | (unsigned char)options[at + 2];
    const int length = ((unsigned char)options[at + 3] << 8) | (unsigned char)options[at + 4];
    if (token == kEncryptionOption) {
      // The value byte must lie inside the options: offset 17 and length 1 need at least 18 option
      // bytes, or the answer is Unknown.
      if (length < 1 || offset + length > options.size()) return ServerEncryption::Unknown;
      const unsigned char value = (unsigned char)options[offset];
      if (value == kEncryptNotSupported) return ServerEncryption::CannotEncrypt;
      // Off, on and required all mean the server has TLS; a value above required is not a known
      // answer.
      return value <= kEncryptRequired ? ServerEncryption::CanEncrypt : ServerEncryption::Unknown;
    }
    at += 5;
  }
  return ServerEncryption::Unknown;
}

std::unique_ptr<TdsSocket> askForEncryption(const connstring::TcpEndpoint &endpoint, const QDeadlineTimer &deadline,
                                            ServerEncryption &encryption) {
  // Set first, so that a failed connect, send or read returns with Unknown.
  encryption = ServerEncryption::Unknown;
  auto socket = TdsSocket::connect(endpoint, deadline);
  if (!socket || !socket->sendAll(preloginQuestion(), deadline)) return nullptr;
  QByteArray answer;
  if (!socket->receivePacket(answer, kMaxPreloginBytes, deadline)) return nullptr;
  encryption = encryptionInAnswer(answer);
  // The socket is kept only for a server that can encrypt; otherwise it is destroyed here, which
  // closes the connection.
  if (encryption != ServerEncryption::CanEncrypt) return nullptr;
  return socket;
}

ServerEncryption askServerEncryption(const connstring::TcpEndpoint &endpoint, int timeoutSeconds) {
  ServerEncryption encryption;
  // One deadline covers connect, send and receive, and a timeout of 0 or less still waits 1
  // second; the returned socket is dropped at once.
  askForEncryption(endpoint, QDeadlineTimer(qMax(1, timeoutSeconds) * 1000LL), encryption);
  return encryption;
}

std::optional<connstring::TcpEndpoint> serverEndpoint(const QString &server, int timeoutSeconds) {
  // The server value FreeTDS is given: local names become 127.0.0.1.
  const QString mapped =
      connstring::value(connstring::forDriver(connstring::compose(server, QString()), false), QStringLiteral("server"))
          .value_or(QString());
  if (const auto instance = connstring::namedInstance(mapped)) {
    const auto port = askInstancePort(*instance, QDeadlineTimer(qMax(1, timeoutSeconds) * 1000));
    if (!port) return std::nullopt;
    return connstring::TcpEndpoint{instance->host, *port};
  }
  return connstring::tcpEndpoint(mapped);
}

ServerEncryption askServerEncryption(const QString &server, int timeoutSeconds) {
  const auto endpoint = serverEndpoint(server, timeoutSeconds);
  if (!endpoint) return ServerEncryption::Unknown;
  return askServerEncryption(*endpoint, timeoutSeconds);
}

}  // namespace adodb
