// A TCP relay on loopback between a client and a server, recording every
// byte that passes each way, per connection: what anyone on the network
// between them would see.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TcpRelay {
 public:
  // What passed on one connection.
  struct Passed {
    QByteArray fromClient, fromServer;
  };

  // Relays connections to 127.0.0.1:targetPort, listening on
  // `listenAddress` (a loopback IPv4 address); port() is 0 when it could
  // not listen. When nothing answers there, it keeps what the client sends
  // first and hangs up, as a server that fails before its answer.
  explicit TcpRelay(int targetPort, const QString &listenAddress = QStringLiteral("127.0.0.1"));
  ~TcpRelay();
  TcpRelay(const TcpRelay &) = delete;
  TcpRelay &operator=(const TcpRelay &) = delete;

  int port() const { return port_; }
  QString server() const { return QStringLiteral("%1,%2").arg(address_).arg(port_); }
  // Every connection so far, in the order they were accepted.
  std::vector<Passed> passed() const;
  // Whether `bytes` passed from the client (or from the server) on any
  // connection.
  bool clientSent(const QByteArray &bytes) const;
  bool serverSent(const QByteArray &bytes) const;

 private:
  void acceptLoop();
  void pump(qintptr client, size_t index);

  int targetPort_;
  QString address_;
  qintptr listener_ = -1;  // a socket (Winsock's are not ints)
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<Passed> passed_;
  std::vector<std::thread> pumps_;
  std::thread acceptor_;
};

// The types of the TDS packets of a stream sent in clear, in order; a
// stream that stops being whole packets (TLS records after the handshake)
// ends the list with -1.
std::vector<int> tdsPacketTypes(const QByteArray &stream);

// Whether a client's stream carried anything past the pre-login and the TLS
// handshake: a LOGIN7 or any TDS packet in clear after the pre-login, or a
// TLS record of application data (what a login sent over TLS is), whether
// inside pre-login packets or after them.
bool sentPastHandshake(const QByteArray &clientStream);
// Whether that holds for any connection through the relay.
bool anySentPastHandshake(const TcpRelay &relay);

// Text as TDS carries it: UTF-16LE.
QByteArray utf16Bytes(const QString &text);
