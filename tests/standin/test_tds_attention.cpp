// Work that ends early: an attention during a batch or a lock wait, a client
// that vanishes, and SIGTERM during a long batch.
#include "standin/wire.h"

using namespace wire;

class TestTdsAttention : public WireTest {
  Q_OBJECT

 private slots:
  void initTestCase() { QVERIFY2(startServer(), qPrintable(server_->error())); }

  // ATTENTION during a batch stops it inside the loop; the statements after
  // the loop never run, and the reply ends in DONE with the attention bit.
  void attentionStopsARunningBatch() {
    int fd = session();
    QVERIFY(fd >= 0);
    Bytes b =
        batch(QStringLiteral("create table #n (i int) declare @i int = 0 "
                             "while @i < 100000000 set @i = @i + 1 insert into #n values (@i)"));
    ::send(fd, b.constData(), b.size(), MSG_NOSIGNAL);
    QTest::qWait(300);
    Bytes attention = Bytes::fromHex("0601000800000100");
    bool closed;
    Bytes reply = ask(fd, attention, closed, 5000);
    QVERIFY(!closed);
    QVERIFY2(reply.right(13).startsWith(Bytes::fromHex("FD2000")), reply.toHex().constData());
    reply = ask(fd, batch(QStringLiteral("select count(*) from #n")), closed);
    QVERIFY2(reply.contains(Bytes::fromHex("D10400000000")), reply.toHex().constData());
    ::close(fd);
  }

  // ATTENTION while a statement waits on another session's write
  // transaction is confirmed at once; the session goes on with its own
  // transaction as it was, and the writer's transaction is untouched.
  void attentionDuringALockWait() {
    int writer = session(), reader = session();
    QVERIFY(writer >= 0 && reader >= 0);
    bool closed;
    ask(writer, batch(QStringLiteral("create table locked (a int) insert into locked values (1)")), closed);
    Bytes r = ask(writer, batch(QStringLiteral("begin tran update locked set a = 2")), closed);
    QVERIFY2(!r.contains(Bytes::fromHex("AA")), r.toHex().constData());
    r = ask(reader, batch(QStringLiteral("create table #mine (a int) begin tran insert into #mine values (1)")),
            closed);
    QVERIFY2(!r.contains(Bytes::fromHex("AA")), r.toHex().constData());
    Bytes read = batch(QStringLiteral("select a from locked"));
    ::send(reader, read.constData(), read.size(), MSG_NOSIGNAL);
    r = readReply(reader, closed, 500);
    QVERIFY2(r.isEmpty(), r.toHex().constData());  // waiting on the writer
    QElapsedTimer t;
    t.start();
    r = ask(reader, Bytes::fromHex("0601000800000100"), closed, 3000);
    QVERIFY(!closed);
    QVERIFY2(r.right(13).startsWith(Bytes::fromHex("FD2000")), r.toHex().constData());
    QVERIFY2(!r.contains(Bytes::fromHex("AA")), r.toHex().constData());  // no lock time-out reported
    QVERIFY2(t.elapsed() < 2500, qPrintable(QString::number(t.elapsed())));
    r = ask(reader, batch(QStringLiteral("select @@trancount, count(*) from #mine")), closed);
    QVERIFY2(r.contains(Bytes::fromHex("D104010000000401000000")), r.toHex().constData());
    ask(reader, batch(QStringLiteral("rollback")), closed);
    r = ask(writer, batch(QStringLiteral("select @@trancount, a from locked")), closed);
    QVERIFY2(r.contains(Bytes::fromHex("D104010000000402000000")), r.toHex().constData());
    ask(writer, batch(QStringLiteral("rollback drop table locked")), closed);
    ::close(reader);
    ::close(writer);
  }

  // A session whose client has gone stops its work: a loop that would run
  // for minutes stops within moments of the client closing the connection.
  void aVanishedClientStopsItsWork() {
    int fd = session();
    QVERIFY(fd >= 0);
    bool closed;
    ask(fd, batch(QStringLiteral("create table beat (n int) insert into beat values (0)")), closed);
    Bytes loop = batch(QStringLiteral("while 1 = 1 update beat set n = n + 1"));
    ::send(fd, loop.constData(), loop.size(), MSG_NOSIGNAL);
    QTest::qWait(300);
    ::close(fd);
    QTest::qWait(500);
    fd = session();
    QVERIFY(fd >= 0);
    auto beats = [&] {
      Bytes r = ask(fd, batch(QStringLiteral("select n from beat")), closed);
      int at = r.indexOf(Bytes::fromHex("D104"));
      return at < 0 ? -1 : int(qFromLittleEndian<qint32>(r.constData() + at + 2));
    };
    int first = beats();
    QVERIFY(first > 0);
    QTest::qWait(700);
    QCOMPARE(beats(), first);
    ask(fd, batch(QStringLiteral("drop table beat")), closed);
    ::close(fd);
  }

  // SIGTERM ends the server at once, also while a session runs a long loop
  // for a client that is still connected.
  void sigtermEndsTheServerDuringALongBatch() {
    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("STANDIN_SA_PASSWORD"), QStringLiteral("pw"));
    server.setProcessEnvironment(env);
    server.start(StandinProcess::binary(), {QStringLiteral("--port"), QStringLiteral("0")});
    QVERIFY(server.waitForStarted(10000));
    QVERIFY(server.waitForReadyRead(10000));
    static const QRegularExpression re(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    auto m = re.match(QString::fromUtf8(server.readLine()));
    QVERIFY(m.hasMatch());
    int fd = connectTo(m.captured(1).toInt());
    Bytes l = packet(0x10, login7(QStringLiteral("sa"), QStringLiteral("pw"), QStringLiteral("master")));
    bool closed;
    QVERIFY(ask(fd, l, closed).contains(Bytes::fromHex("AD")));
    Bytes loop = batch(QStringLiteral("declare @i int = 0 while @i < 1000000000 set @i = @i + 1"));
    ::send(fd, loop.constData(), loop.size(), MSG_NOSIGNAL);
    QTest::qWait(300);
    QElapsedTimer t;
    t.start();
    server.terminate();
    QVERIFY2(server.waitForFinished(10000), "the server did not end on SIGTERM");
    QVERIFY2(t.elapsed() < 5000, qPrintable(QStringLiteral("it took %1 ms").arg(t.elapsed())));
    QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    ::close(fd);
  }
};

QTEST_GUILESS_MAIN(TestTdsAttention)
#include "test_tds_attention.moc"
