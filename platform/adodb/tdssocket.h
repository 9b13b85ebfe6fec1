// A TCP connection of our own to a server's TDS port, for the short talks
// before any login (the pre-login question, the certificate probe): every
// step waits no longer than a deadline. Closed when it goes.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <memory>

#include "platform/connstring/connectionstring.h"

namespace adodb {

class TdsSocket {
 public:
  ~TdsSocket();
  TdsSocket(const TdsSocket &) = delete;
  TdsSocket &operator=(const TdsSocket &) = delete;

  // Connected to one of the host's addresses before the deadline; null when
  // none answers (or sockets cannot be used at all).
  static std::unique_ptr<TdsSocket> connect(const connstring::TcpEndpoint &endpoint, const QDeadlineTimer &deadline);
  // Takes over a connected socket (one accepted by a listener of ours).
  static std::unique_ptr<TdsSocket> adopt(qintptr socket);

  // Sends every byte; false on an error or at the deadline.
  bool sendAll(const QByteArray &bytes, const QDeadlineTimer &deadline);
  // Exactly `count` bytes appended to `into`; false at the end of the
  // stream, on an error or at the deadline.
  bool receive(QByteArray &into, int count, const QDeadlineTimer &deadline);
  // One whole TDS packet (header included) appended to `into`: false as
  // receive, or when its length is below a header or above `maxBytes`.
  bool receivePacket(QByteArray &into, int maxBytes, const QDeadlineTimer &deadline);
  // Whatever has arrived, at most `maxBytes`, appended to `into`, waiting
  // no longer than the deadline for the first byte: false at the end of the
  // stream, on an error or at the deadline.
  bool receiveSome(QByteArray &into, int maxBytes, const QDeadlineTimer &deadline);
  // The socket itself, for waiting on two at once.
  qintptr handle() const { return s_; }

 private:
  explicit TdsSocket(qintptr s) : s_(s) {}
  qintptr s_;
};

// The length a TDS packet's header gives (bytes 2 and 3, big-endian).
int tdsPacketLength(const QByteArray &packet, qsizetype at = 0);

constexpr int kTdsHeaderBytes = 8;

// During a TLS handshake carried in pre-login packets (the certificate
// probe's, the relay's): the records of the server's next packet appended
// to `records`, `received` counting the handshake's bytes so far. False
// when none came before the deadline, it is neither a pre-login nor an
// answer packet, or the handshake grows beyond any server's.
bool receiveHandshakeRecords(TdsSocket &socket, const QDeadlineTimer &deadline, QByteArray &records,
                             qsizetype &received);

}  // namespace adodb
