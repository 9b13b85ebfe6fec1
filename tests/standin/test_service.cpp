// The stand-in as a service: a limit on sessions at once, with a clear
// refusal beyond it, and a time limit for a client that stops in the middle
// of a message; the server goes on answering everyone else.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTest>
#include <memory>
#include <vector>

#include "standin/odbc_connection.h"
#include "standin/wire.h"
#include "support/standin_process.h"

namespace {

using wire::connectTo;

// Whether the server closes `fd` within `ms` (whatever it sends first).
bool closedWithin(int fd, int ms) {
  char buf[4096];
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    if (recv(fd, buf, sizeof buf, 0) <= 0) return true;
  }
}

}  // namespace

class TestService : public QObject {
  Q_OBJECT

 private slots:
  // Idle sessions up to the limit; the next login is refused with 17809 and
  // the server still answers those it has; once one leaves, a new login
  // is served again.
  void loginsBeyondTheLimitAreRefused() {
    StandinProcess server({}, {QStringLiteral("--max-connections"), QStringLiteral("3")});
    QVERIFY2(server.started(), qPrintable(server.error()));
    std::vector<std::unique_ptr<OdbcConnection>> idle;
    for (int i = 0; i < 3; i++) {
      idle.push_back(std::make_unique<OdbcConnection>(server.connectionString()));
      QVERIFY2(idle.back()->open(), qPrintable(idle.back()->connectError()));
    }
    for (int attempt = 0; attempt < 2; attempt++) {
      OdbcConnection refused(server.connectionString());
      QVERIFY(!refused.open());
      QVERIFY2(refused.connectError().contains(QLatin1String("(native 17809)")), qPrintable(refused.connectError()));
      QVERIFY2(refused.connectError().contains(QLatin1String("maximum number of '3' user connections")),
               qPrintable(refused.connectError()));
    }
    for (auto &c : idle) QCOMPARE(c->run(QStringLiteral("select 6 * 7")), QStringLiteral("42"));
    idle.pop_back();
    bool served = false;
    for (int i = 0; i < 50 && !served; i++) {  // the session ends a moment after its client goes
      OdbcConnection next(server.connectionString());
      served = next.open() && next.run(QStringLiteral("select 'again'")) == QStringLiteral("again");
      if (!served) QTest::qWait(100);
    }
    QVERIFY(served);
  }

  // A client that sends half a packet before its login, or says nothing at
  // all, is dropped after --read-timeout; meanwhile others are served.
  void aClientThatStopsHalfWayIsDropped_data() {
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("nothing") << QByteArray();
    QTest::newRow("half a header") << QByteArray::fromHex("12010058");
    QTest::newRow("a header without its body") << QByteArray::fromHex("1201005800000100");
  }
  void aClientThatStopsHalfWayIsDropped() {
    QFETCH(QByteArray, sent);
    StandinProcess server({}, {QStringLiteral("--read-timeout"), QStringLiteral("1")});
    QVERIFY2(server.started(), qPrintable(server.error()));
    int fd = connectTo(server.port());
    QVERIFY(fd >= 0);
    if (!sent.isEmpty()) QCOMPARE(::send(fd, sent.constData(), sent.size(), MSG_NOSIGNAL), ssize_t(sent.size()));
    OdbcConnection other(server.connectionString());
    QVERIFY(other.open());
    QCOMPARE(other.run(QStringLiteral("select 1 + 1")), QStringLiteral("2"));
    QVERIFY2(closedWithin(fd, 10000), "the server kept the connection");
    ::close(fd);
    QCOMPARE(other.run(QStringLiteral("select 2 + 2")), QStringLiteral("4"));
  }

  // A logged-in session may stay idle as long as it likes: the time limit
  // is for a message begun, not for the wait between messages.
  void anIdleSessionIsKept() {
    StandinProcess server({}, {QStringLiteral("--read-timeout"), QStringLiteral("1")});
    QVERIFY2(server.started(), qPrintable(server.error()));
    OdbcConnection c(server.connectionString());
    QVERIFY(c.open());
    QTest::qWait(2500);
    QCOMPARE(c.run(QStringLiteral("select 'awake'")), QStringLiteral("awake"));
  }
};

QTEST_GUILESS_MAIN(TestService)
#include "test_service.moc"
