// A SQL Server Browser of the tests' own: it answers on UDP port 1434 of a
// loopback address of its own (127.x.y.z, so that tests and other programs
// on this machine do not meet), for one instance, with the TCP port it is
// given, as the service on a server with named instances does. A relay
// listening on the same address (TcpRelay) takes the connections there to
// a stand-in.
#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

class InstanceBrowser {
 public:
  // Answers questions for `instance` with `tcpPort`; questions for any
  // other instance get no answer, as the service gives none. With
  // `silent`, nothing is answered at all (a host without the service, or a
  // firewall that drops the datagrams).
  InstanceBrowser(const QString &instance, bool silent = false);
  ~InstanceBrowser();
  InstanceBrowser(const InstanceBrowser &) = delete;
  InstanceBrowser &operator=(const InstanceBrowser &) = delete;

  // The loopback address it answers on; empty when it found none free.
  QString address() const { return address_; }
  // The port its answers give; set before the first question is asked.
  void answerWith(int tcpPort) { tcpPort_ = tcpPort; }
  // Every datagram asked so far.
  std::vector<QByteArray> questions() const;

 private:
  void serve();
  QByteArray answerFor(const QByteArray &question) const;

  QString instance_;
  bool silent_;
  std::atomic<int> tcpPort_{0};
  int socket_ = -1;
  QString address_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<QByteArray> questions_;
  std::thread server_;
};
