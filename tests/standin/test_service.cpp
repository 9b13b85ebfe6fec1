// The stand-in as a service: a limit on sessions at once, with a clear
// refusal beyond it, and a time limit for a client that stops in the middle
// of a message; the server goes on answering everyone else.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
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

// The stand-in started with a resource limit of its own (set in the child
// before it runs), for the cases where the machine refuses it something.
class LimitedStandin {
 public:
  LimitedStandin(int resource, rlim_t limit, const QStringList &args) {
    process_.setChildProcessModifier([resource, limit] {
      rlimit r{limit, limit};
      setrlimit(resource, &r);
    });
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("STANDIN_SA_PASSWORD"), QStringLiteral("Test#pw1"));
    process_.setProcessEnvironment(env);
    process_.start(StandinProcess::binary(), QStringList{QStringLiteral("--port"), QStringLiteral("0")} + args);
    static const QRegularExpression listening(QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)"));
    QDeadlineTimer deadline(30000);
    while (port_ == 0 && !deadline.hasExpired() && process_.state() != QProcess::NotRunning) {
      if (!process_.canReadLine() && !process_.waitForReadyRead(200)) continue;
      auto m = listening.match(QString::fromUtf8(process_.readLine()));
      if (m.hasMatch()) port_ = m.captured(1).toInt();
    }
  }
  ~LimitedStandin() {
    process_.terminate();
    if (!process_.waitForFinished(10000)) process_.kill();
  }
  int port() const { return port_; }
  qint64 pid() const { return process_.processId(); }
  QString connectionString() const {
    return QStringLiteral("driver={sql server};server=127.0.0.1,%1;uid=sa;pwd=Test#pw1;database=master").arg(port_);
  }
  // What it has written to its standard error so far.
  QString errors() {
    errors_ += QString::fromUtf8(process_.readAllStandardError());
    return errors_;
  }
  // Waits up to `ms` for `text` on its standard error.
  bool saysWithin(const QString &text, int ms) {
    QDeadlineTimer deadline(ms);
    while (!errors().contains(text)) {
      if (deadline.hasExpired()) return false;
      process_.waitForReadyRead(100);
    }
    return true;
  }

 private:
  QProcess process_;
  int port_ = 0;
  QString errors_;
};

// CPU seconds (user and system) that process `pid` has used so far.
double cpuSeconds(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  QByteArray stat = f.readAll();
  // the fields after the name in parentheses: utime and stime are the 12th and 13th
  QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) return -1;
  return (fields[11].toDouble() + fields[12].toDouble()) / (double)sysconf(_SC_CLK_TCK);
}

// The address space a process has mapped now, in bytes.
qint64 mappedBytes(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray &line : f.readAll().split('\n'))
    if (line.startsWith("VmSize:")) return line.mid(7).trimmed().split(' ').first().toLongLong() * 1024;
  return -1;
}

// Whether a new login is served within a few seconds (a session ends a
// moment after its client goes).
bool servedSoon(const QString &connectionString) {
  for (int i = 0; i < 50; i++) {
    OdbcConnection next(connectionString);
    if (next.open() && next.run(QStringLiteral("select 'again'")) == QStringLiteral("again")) return true;
    QTest::qWait(100);
  }
  return false;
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

  // At the process's file limit the listener cannot accept: it pauses
  // between tries instead of spinning (a spin would take a whole core over
  // the seconds watched, a pause a few hundredths), and once clients leave
  // the next login is served.
  void atTheFileLimitTheListenerPauses() {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers check each new thread's object by writing it to a pipe
    // of their own: with no descriptor left for it they report the object
    // as unreadable (a false error, which ends the stand-in). The normal
    // build runs this case.
    QSKIP("a sanitizer build needs spare descriptors at the limit");
#endif
    LimitedStandin server(RLIMIT_NOFILE, 48, {QStringLiteral("--read-timeout"), QStringLiteral("600")});
    QVERIFY2(server.port() > 0, qPrintable(server.errors()));
    std::vector<int> idle;  // clients that never log in, each holding one of its descriptors
    for (int i = 0; i < 60 && !server.errors().contains(QLatin1String("cannot accept a client")); i++) {
      int fd = connectTo(server.port());
      QVERIFY(fd >= 0);
      idle.push_back(fd);
      QTest::qWait(20);
    }
    QVERIFY2(server.saysWithin(QStringLiteral("cannot accept a client"), 5000) &&
                 server.errors().contains(QLatin1String("pausing")),
             qPrintable(server.errors()));
    double before = cpuSeconds(server.pid());
    QTest::qWait(3000);
    double used = cpuSeconds(server.pid()) - before;
    QVERIFY2(before >= 0 && used < 0.5, qPrintable(QStringLiteral("%1 s of CPU in 3 s at the limit").arg(used)));
    for (int fd : idle) ::close(fd);
    QVERIFY(servedSoon(server.connectionString()));
  }

  // A session whose thread cannot start (here: no room for its stack) is
  // refused alone; the session that runs goes on, and once it has ended
  // the next client is served.
  void aThreadThatCannotStartRefusesThatClientOnly() {
    const rlim_t stack = rlim_t(1) << 30;  // each session thread's stack then reserves 1 GiB
    LimitedStandin server(RLIMIT_STACK, stack, {});
    QVERIFY2(server.port() > 0, qPrintable(server.errors()));
    qint64 mapped = mappedBytes(server.pid());
    QVERIFY(mapped > 0);
    // room for one more stack and some, not for two
    rlimit room{rlim_t(mapped) + stack + stack / 2, rlim_t(mapped) + stack + stack / 2};
    QCOMPARE(prlimit((pid_t)server.pid(), RLIMIT_AS, &room, nullptr), 0);
    auto first = std::make_unique<OdbcConnection>(server.connectionString());
    QVERIFY2(first->open(), qPrintable(first->connectError()));
    {
      OdbcConnection second(server.connectionString());
      QVERIFY(!second.open());
    }
    QVERIFY2(server.saysWithin(QStringLiteral("cannot start its thread"), 5000), qPrintable(server.errors()));
    QCOMPARE(first->run(QStringLiteral("select 6 * 7")), QStringLiteral("42"));
    first.reset();
    QVERIFY(servedSoon(server.connectionString()));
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
