// Packets, logins and messages on the wire: broken input closes only its own
// connection, every request is answered, and the server keeps serving
// everyone else.
#include "standin/wire.h"

using namespace wire;

class TestTdsFraming : public WireTest {
  Q_OBJECT

 private slots:
  // The server is started once for the whole class; a case that needs another option, such as a
  // shorter --read-timeout, starts its own StandinProcess so the shared server keeps its defaults.
  void initTestCase() { QVERIFY2(startServer(), qPrintable(server_->error())); }

  void brokenInputClosesOnlyThatConnection_data() {
    QTest::addColumn<Bytes>("bytes");
    QTest::addColumn<bool>("expectClose");
    QTest::addColumn<QString>("logged");  // what the server says about it, where it matters
    // Rows with expectClose true want the server to hang up within the 2 s read; rows with false
    // want it still waiting for the rest of an incomplete message when that read gives up.
    QTest::newRow("garbage") << Bytes("GET / HTTP/1.1\r\nHost: x\r\n\r\n") << true << QString();
    QTest::newRow("length below the header") << Bytes::fromHex("1201000400000000") << true << QString();
    QTest::newRow("TDS 5.0 login") << packet(0x02, Bytes(512 + 107, 'x')) << true << QString();
    QTest::newRow("login before prelogin, truncated fields")
        << packet(0x10, Bytes::fromHex("5E000000")) << true << QString();
    // Two bytes of an otherwise valid login are overwritten so that one of its fields no longer
    // fits inside the message, as the row name says; the lambda's result becomes the row's bytes.
    QTest::newRow("login field out of range") << [] {
      Bytes l = login7(QStringLiteral("sa"), QString(), QStringLiteral("master"));
      l[40] = char(0xF0);
      l[41] = char(0x7F);
      return packet(0x10, l);
    }() << true << QString();
    QTest::newRow("prelogin option out of range") << packet(0x12, Bytes::fromHex("00FFF00006FF")) << true << QString();
    // Twenty packets of 4000 bytes with status 0x00, so none ends the message; the login only
    // grows, and the server has to refuse it by its size rather than wait for its end.
    QTest::newRow("oversized login message") << [] {
      Bytes all;
      for (int i = 0; i < 20; i++) all += packet(0x10, Bytes(4000, 'A'), 0x00);
      return all;
    }() << true << QString();
    QTest::newRow("batch before login") << packet(0x01, utf16(QStringLiteral("select 1"))) << true << QString();
    // The pre-login is cut to 20 bytes and nothing follows, so the server can only wait; within
    // the 2 s read it does not close.
    QTest::newRow("truncated packet then silence") << packet(0x12, kPrelogin).left(20) << false << QString();
    // After ENCRYPT_OFF the server waits for a TLS handshake in pre-login packets.
    QTest::newRow("handshake: a clear login instead")
        << packet(0x12, kPrelogin) + packet(0x10, login7(QStringLiteral("sa"), QString(), QStringLiteral("master")))
        << true
        << QStringLiteral("TLS handshake failed (expected a pre-login packet with handshake records, got type 0x10");
    // The TLS record bytes go out bare instead of inside a 0x12 packet, so the server reads their
    // first byte as a packet type, which is the 0x16 named in the expected log line.
    QTest::newRow("handshake: records outside the packets")
        << packet(0x12, kPrelogin) + Bytes::fromHex("160301002F0100002B0303") + Bytes(40, 'x') << true
        << QStringLiteral("TLS handshake failed (expected a pre-login packet with handshake records, got type 0x16");
    QTest::newRow("handshake: garbage in a pre-login packet") << packet(0x12, kPrelogin) + packet(0x12, Bytes(64, 'x'))
                                                              << true << QStringLiteral("TLS handshake failed (error:");
    // The ClientHello is cut short, so the handshake waits for more and the connection stays open
    // within the 2 s read.
    QTest::newRow("handshake: a truncated ClientHello, then the end")
        << packet(0x12, kPrelogin) + packet(0x12, Bytes::fromHex("16030100FF01")) << false << QString();
    QTest::newRow("handshake: an empty pre-login packet")
        << packet(0x12, kPrelogin) + packet(0x12, Bytes()) << true
        << QStringLiteral(
               "TLS handshake failed (expected a pre-login packet with handshake records, got type 0x12, length 8");
    QTest::newRow("handshake: an alert") << packet(0x12, kPrelogin) + packet(0x12, Bytes::fromHex("15030100020228"))
                                         << true << QStringLiteral("TLS handshake failed (error:");
    QTest::newRow("prelogin: empty ENCRYPTION option")
        << packet(0x12, Bytes::fromHex("0100060000FF")) << true
        << QStringLiteral("malformed message: PRELOGIN ENCRYPTION option is empty");
  }

  void brokenInputClosesOnlyThatConnection() {
    QFETCH(Bytes, bytes);
    QFETCH(bool, expectClose);
    QFETCH(QString, logged);
    int fd = connectTo(server_->port());
    QVERIFY(fd >= 0);
    ::send(fd, bytes.constData(), bytes.size(), MSG_NOSIGNAL);
    bool closed = false;
    // The reply is ignored; only whether the server closed the socket within 2 s matters here.
    readReply(fd, closed, 2000);
    QCOMPARE(closed, expectClose);
    ::close(fd);
    // QTRY_VERIFY2 retries, because the server may write its log line a moment after it closes the
    // socket; on failure the last 500 characters of its output are shown.
    if (!logged.isEmpty()) QTRY_VERIFY2(server_->output().contains(logged), qPrintable(server_->output().right(500)));
    stillServes();
  }

  // A failed login must come back with the login-failed text and an AA token; a fresh connection
  // then logs in with the right password, and an attention sent while nothing runs is answered on
  // the still-open socket.
  void wrongPasswordAndAttentionWhenIdle() {
    int fd = connectTo(server_->port());
    Bytes l = packet(0x10, login7(QStringLiteral("sa"), QStringLiteral("bad"), QStringLiteral("master")));
    ::send(fd, l.constData(), l.size(), MSG_NOSIGNAL);
    bool closed;
    Bytes reply = readReply(fd, closed);
    QVERIFY(reply.contains(utf16(QStringLiteral("Login failed for user 'sa'."))));
    QVERIFY(reply.contains(Bytes::fromHex("AA")));
    ::close(fd);

    fd = connectTo(server_->port());
    l = packet(0x10, login7(QStringLiteral("sa"), server_->password(), QStringLiteral("master")));
    ::send(fd, l.constData(), l.size(), MSG_NOSIGNAL);
    reply = readReply(fd, closed);
    QVERIFY(!closed);
    QVERIFY(reply.contains(Bytes::fromHex("AD")));  // LOGINACK
    Bytes attention = Bytes::fromHex("0601000800000100");
    ::send(fd, attention.constData(), attention.size(), MSG_NOSIGNAL);
    reply = readReply(fd, closed);
    QVERIFY(!closed);
    // mid(8) skips the reply's packet header; what is left must be exactly the 13-byte DONE with
    // the attention bit, so nothing else may come back for an idle attention.
    QCOMPARE(reply.mid(8), Bytes::fromHex("FD2000000000000000000000000000").left(13));
    // a client vanishing in the middle of a batch message
    Bytes half = packet(0x01, Bytes(22, '\0') + utf16(QStringLiteral("select 1")), 0x00);
    ::send(fd, half.constData(), half.size(), MSG_NOSIGNAL);
    ::close(fd);
    stillServes();
  }

  // Requests SQL Server accepts, and ones it refuses with an error: none of
  // them closes the connection, and the session goes on.
  void requestsAnsweredNeverHungUp_data() {
    QTest::addColumn<Bytes>("request");
    QTest::addColumn<Bytes>("expect");    // bytes the reply holds
    QTest::addColumn<QString>("logged");  // what the server writes to stderr about it, if anything
    QTest::newRow("named begin transaction")
        << tmRequest(5, QStringLiteral("tx1"), true) << Bytes::fromHex("E30B0008") << QString();
    QTest::newRow("begin with a one-byte name")
        << tmRequest(5, QStringLiteral("t"), true) << Bytes::fromHex("E30B0008") << QString();
    QTest::newRow("save without a transaction")
        << tmRequest(9, QStringLiteral("sp1"), false)
        << utf16(QStringLiteral("Cannot issue SAVE TRANSACTION when there is no active transaction.")) << QString();
    QTest::newRow("commit without a transaction")
        << tmRequest(7, QString(), false) << Bytes::fromHex("AA") << QString();
    QTest::newRow("promote transaction") << tmRequest(6, QString(), false) << Bytes::fromHex("AA")
                                         << QStringLiteral(": Transaction manager request 6 is not supported");
    QTest::newRow("bulk load message")
        << packet(0x07, Bytes(16, 'x')) << Bytes::fromHex("AA")
        << QStringLiteral(": The incoming tabular data stream (TDS) protocol stream is incorrect. Message type 7");
    QTest::newRow("datetime2 parameter") << packet(0x03, kHeaders + Bytes::fromHex("FFFF0A000000") +
                                                             nvarcharParam(QStringLiteral("select @d")) +
                                                             nvarcharParam(QStringLiteral("@d nvarchar(40)")) +
                                                             Bytes::fromHex("00002A0708"
                                                                            "0010ACD153"
                                                                            "45460B"))
                                         << utf16(QStringLiteral("2024-01-01 10:00:00")) << QString();
    // The last four bytes, 63000000, are 99 in little-endian, which is the handle the expected
    // error names.
    QTest::newRow("execute of a handle never prepared")
        << packet(0x03, kHeaders + Bytes::fromHex("FFFF0C000000"
                                                  "0000260404"
                                                  "63000000"))
        << messageBody(8179, 1, 16, QStringLiteral("Could not find prepared statement with handle 99.")) << QString();
    QTest::newRow("execute without a handle")
        << packet(0x03, kHeaders + Bytes::fromHex("FFFF0C000000"))
        << messageBody(8179, 1, 16, QStringLiteral("Could not find prepared statement with handle 0.")) << QString();
    QTest::newRow("parameter of a type not supported")
        << packet(0x03, kHeaders + Bytes::fromHex("FFFF0A000000") + nvarcharParam(QStringLiteral("select 1")) +
                            Bytes::fromHex("0000F0"))
        << utf16(QStringLiteral("Data type 0xF0 is unknown.")) << QStringLiteral(": The incoming tabular data stream");
  }

  // Each row runs on a logged-in session; the request's reply must hold the expected bytes, and a
  // follow-up batch proves that the same connection still answers.
  void requestsAnsweredNeverHungUp() {
    QFETCH(Bytes, request);
    QFETCH(Bytes, expect);
    QFETCH(QString, logged);
    int fd = session();
    QVERIFY(fd >= 0);
    bool closed;
    Bytes reply = ask(fd, request, closed);
    QVERIFY(!closed);
    QVERIFY2(reply.contains(expect), reply.toHex().constData());
    reply = ask(fd, batch(QStringLiteral("select 6 * 7")), closed);
    QVERIFY(!closed);
    // 6 * 7 = 42 = 0x2A, so the row token holds the int 42 as four little-endian bytes.
    QVERIFY2(reply.contains(Bytes::fromHex("D1042A000000")), reply.toHex().constData());
    ::close(fd);
    // The log text is matched only right after a "standin: session <number>" prefix, so the line
    // must belong to a session.
    if (!logged.isEmpty())
      QTRY_VERIFY2(server_->output().contains(QRegularExpression(QStringLiteral("standin: session \\d+") +
                                                                 QRegularExpression::escape(logged))),
                   qPrintable(server_->output().right(500)));
  }

  // Messages gathered from their packets, or refused: a header of a type no
  // client sends, a length below the header's, a type that changes within
  // the message or a message beyond the limit ends the connection, checked
  // before any body is read.
  void messagesFromPackets_data() {
    QTest::addColumn<Bytes>("input");
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<int>("type");
    QTest::addColumn<Bytes>("payload");
    QTest::addColumn<int>("status");     // the status bits of all its packets
    QTest::addColumn<int>("bytesRead");  // of the input, when the reader stops
    const Bytes ten(10, 'x');
    // bytesRead for a whole message is the sum of its packet lengths, each an 8-byte header plus
    // its body: "abc" gives 8 + 3 = 11, and two packets of 2 bytes give 10 + 10 = 20.
    QTest::newRow("one packet") << packet(0x01, "abc") << 100 << true << 0x01 << Bytes("abc") << 0x01 << 11;
    QTest::newRow("packets joined") << packet(0x03, "ab", 0x00) + packet(0x03, "cd") << 100 << true << 0x03
                                    << Bytes("abcd") << 0x01 << 20;
    // Statuses are ORed over the packets: 0x08 on the first and 0x01 on the last give 0x09.
    QTest::newRow("reset bit of the first packet kept")
        << packet(0x01, "a", 0x08) + packet(0x01, "b") << 100 << true << 0x01 << Bytes("ab") << 0x09 << 18;
    QTest::newRow("attention without a body") << packet(0x06, Bytes()) << 100 << true << 0x06 << Bytes() << 0x01 << 8;
    QTest::newRow("exactly the limit") << packet(0x01, ten) << 10 << true << 0x01 << ten << 0x01 << 18;
    // The body of 10 bytes exceeds the limit of 9, and the reader stops after the 8-byte header
    // without reading the body.
    QTest::newRow("beyond the limit") << packet(0x01, ten) << 9 << false << 0 << Bytes() << 0 << 8;
    // The first packet is read whole (9 bytes), then the second header (8), giving 17, and the
    // changed type ends the read there.
    QTest::newRow("type changes within the message")
        << packet(0x01, "a", 0x00) + packet(0x03, "b") << 100 << false << 0 << Bytes() << 0 << 17;
    QTest::newRow("a reply's type") << packet(0x04, "abc") << 100 << false << 0 << Bytes() << 0 << 8;
    QTest::newRow("length below the header")
        << Bytes::fromHex("0101000700000000") + "abc" << 100 << false << 0 << Bytes() << 0 << 8;
    // Only the 10 bytes of a packet without END_OF_MESSAGE arrive, and the input ends where the
    // next header should be.
    QTest::newRow("ends before the last packet") << packet(0x01, "ab", 0x00) << 100 << false << 0 << Bytes() << 0 << 10;
    QTest::newRow("body cut short") << packet(0x01, "abcd").left(10) << 100 << false << 0 << Bytes() << 0 << 8;
  }

  void messagesFromPackets() {
    QFETCH(Bytes, input);
    QFETCH(int, limit);
    QFETCH(bool, complete);
    QFETCH(int, type);
    QFETCH(Bytes, payload);
    QFETCH(int, status);
    QFETCH(int, bytesRead);
    MemoryStream in(input);
    uint8_t gotType = 0, gotStatus = 0;
    standin::tds::Bytes got;
    // readMessage returns whether a whole message was gathered within `limit` bytes of payload;
    // the stream's byte count then shows where it stopped.
    QCOMPARE(standin::tds::readMessage(in, gotType, got, size_t(limit), gotStatus), complete);
    QCOMPARE(int(in.bytesRead()), bytesRead);
    // For a refused message only the return value and the bytes consumed are checked, not what the
    // outputs hold.
    if (!complete) return;
    QCOMPARE(int(gotType), type);
    QCOMPARE(Bytes(reinterpret_cast<const char *>(got.data()), qsizetype(got.size())), payload);
    QCOMPARE(int(gotStatus), status);
  }

  // A message written as packets of at most the packet size: each header
  // with the type, the length, the SPID and the next packet id, END_OF_MESSAGE
  // on the last only; read back, the same message.
  void messagesRoundTripThroughPackets_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("packets");
    // A packet of 512 bytes carries 504 bytes of payload after its 8-byte header: 504 fits in one
    // packet, 505 needs two, and 2000 needs four (3 × 504 = 1512, leaving 488 for the fourth); an
    // empty message still takes one packet.
    QTest::newRow("empty") << 0 << 1;
    QTest::newRow("one byte") << 1 << 1;
    QTest::newRow("one full packet") << 504 << 1;
    QTest::newRow("one byte more") << 505 << 2;
    QTest::newRow("several") << 2000 << 4;
  }

  void messagesRoundTripThroughPackets() {
    QFETCH(int, size);
    QFETCH(int, packets);
    standin::tds::Bytes message(static_cast<size_t>(size));
    // The pattern i * 7, cut to a byte, makes any reordered or dropped byte show in the final
    // comparison.
    for (int i = 0; i < size; i++) message[size_t(i)] = uint8_t(i * 7);
    MemoryStream out;
    // Arguments are the type 0x04, the payload, a packet size of 512 and the SPID 53 that each
    // header must carry.
    QVERIFY(standin::tds::writeMessage(out, 0x04, message, 512, 53));
    const Bytes &w = out.written;
    int at = 0;
    for (int k = 1; k <= packets; k++) {
      QVERIFY2(at + 8 <= w.size(), qPrintable(QStringLiteral("packet %1 missing").arg(k)));
      // The length is big-endian in bytes 2 and 3 and counts the 8-byte header too, so adding it
      // to `at` moves to the next packet.
      int len = uint8_t(w[at + 2]) << 8 | uint8_t(w[at + 3]);
      QCOMPARE(int(uint8_t(w[at])), 0x04);
      QCOMPARE(int(uint8_t(w[at + 1])), k == packets ? 0x01 : 0x00);
      QVERIFY(len >= 8 && len <= 512);
      QCOMPARE(uint8_t(w[at + 4]) << 8 | uint8_t(w[at + 5]), 53);
      // Byte 6 is the packet id, counting 1, 2, … across the message.
      QCOMPARE(int(uint8_t(w[at + 6])), k);
      at += len;
    }
    // Without this, bytes written after the last packet would go unnoticed.
    QCOMPARE(at, int(w.size()));
    // The client's answer to it, in the same packets, reads back whole.
    Bytes asRequest = w;
    // The loop steps through the packets by their own lengths and sets each type to 0x01, because
    // readMessage refuses a reply's type 0x04 (row "a reply's type").
    for (int p = 0; p < asRequest.size(); p += uint8_t(asRequest[p + 2]) << 8 | uint8_t(asRequest[p + 3]))
      asRequest[p] = char(0x01);
    MemoryStream in(asRequest);
    uint8_t type = 0, status = 0;
    standin::tds::Bytes back;
    // The 1 MiB limit lies far above the 2000-byte largest row, so the limit never decides here.
    QVERIFY(standin::tds::readMessage(in, type, back, 1 << 20, status));
    QCOMPARE(int(type), 0x01);
    QVERIFY(back == message);
  }

  // IGNORE drops the message and is answered by a single DONE with
  // DONE_ERROR, also when the message came in several packets;
  // RESETCONNECTION starts the session afresh.
  void ignoreAndReset() {
    int fd = session();
    QVERIFY(fd >= 0);
    bool closed;
    Bytes reply = ask(fd, batch(QStringLiteral("create table #t (a int)")), closed);
    // No AA token means #t was created, so the later counts read a table that exists.
    QVERIFY(!reply.contains(Bytes::fromHex("AA")));
    // DONE: status DONE_ERROR, command 0, count 0 (8 bytes)
    const Bytes ignoredDone = Bytes::fromHex(
        "FD"
        "0200"
        "0000"
        "0000000000000000");
    // Status 0x03 is END_OF_MESSAGE plus IGNORE, so the drop is thrown away and only the DONE with
    // DONE_ERROR comes back.
    reply = ask(fd, batch(QStringLiteral("drop table #t"), 0x03), closed, 2000);
    QVERIFY(!closed);
    QCOMPARE(reply.mid(8).toHex(), ignoredDone.toHex());
    QCOMPARE(uint8_t(reply[0]), uint8_t(0x04));
    // The IGNORE bit is set only on the last packet, yet the whole message, the first packet
    // included, must be dropped.
    Bytes twoPackets = packet(0x01, kHeaders + utf16(QStringLiteral("drop ")), 0x00) +
                       packet(0x01, utf16(QStringLiteral("table #t")), 0x03);
    reply = ask(fd, twoPackets, closed, 2000);
    QCOMPARE(reply.mid(8).toHex(), ignoredDone.toHex());
    reply = ask(fd, batch(QStringLiteral("select count(*) from #t")), closed);
    // A count of 0 rows shows that neither ignored drop ran.
    QVERIFY2(reply.contains(Bytes::fromHex("D10400000000")), reply.toHex().constData());  // #t still there
    // Status 0x09 is END_OF_MESSAGE plus RESETCONNECTION; after the reset #t is gone, so the same
    // query now fails with an invalid object name.
    reply = ask(fd, batch(QStringLiteral("select count(*) from #t"), 0x09), closed);
    QVERIFY(reply.contains(Bytes::fromHex("E303001200")));  // reset done
    QVERIFY(reply.contains(utf16(QStringLiteral("Invalid object name '#t'."))));
    ::close(fd);
  }

  // After the login, a client that begins a message and stops half-way
  // (in the header, or after the header) is dropped after --read-timeout;
  // the idle wait before a message has no limit.
  void aSessionStoppedHalfWayIsDropped_data() {
    QTest::addColumn<Bytes>("partial");
    QTest::newRow("half a header") << Bytes::fromHex("0101");
    QTest::newRow("a header and part of the body") << batch(QStringLiteral("select 1")).left(20);
  }

  void aSessionStoppedHalfWayIsDropped() {
    QFETCH(Bytes, partial);
    // A server of its own with a one-second read limit, so the wait stays short and the shared
    // server's setting is left alone.
    StandinProcess server({}, {QStringLiteral("--read-timeout"), QStringLiteral("1")});
    QVERIFY2(server.started(), qPrintable(server.error()));
    int fd = connectTo(server.port());
    Bytes l = packet(0x10, login7(QStringLiteral("sa"), server.password(), QStringLiteral("master")));
    bool closed;
    QVERIFY(ask(fd, l, closed).contains(Bytes::fromHex("AD")));
    // 1.5 s is longer than the 1 s limit, yet the next batch is still served, because waiting
    // between messages is not timed.
    QTest::qWait(1500);  // idle, longer than the limit: still served
    QVERIFY(ask(fd, batch(QStringLiteral("select 1")), closed).contains(Bytes::fromHex("D1")));
    ::send(fd, partial.constData(), partial.size(), MSG_NOSIGNAL);
    // The partial message is never completed, so the server must close the socket within the 10 s
    // read; any bytes it sent first are printed on failure.
    Bytes rest = readReply(fd, closed, 10000);
    QVERIFY2(closed, rest.toHex().constData());
    ::close(fd);
  }

  void anUnknownDatabaseFailsTheLogin() {
    int fd = connectTo(server_->port());
    Bytes l = packet(0x10, login7(QStringLiteral("sa"), server_->password(), QStringLiteral("nodb")));
    ::send(fd, l.constData(), l.size(), MSG_NOSIGNAL);
    bool closed;
    Bytes reply = readReply(fd, closed);
    ::close(fd);
    QVERIFY(reply.contains(
        utf16(QStringLiteral("Cannot open database \"nodb\" requested by the login. The login failed."))));
    // No LOGINACK token: the unknown database fails the login outright instead of falling back to
    // another database.
    QVERIFY(!reply.contains(Bytes::fromHex("AD")));
  }
};

QTEST_GUILESS_MAIN(TestTdsFraming)
#include "test_tds_framing.moc"
