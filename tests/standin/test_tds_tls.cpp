// Encryption as TDS negotiates it: the pre-login answer by the server's
// setting and the client's wish, and TLS handshakes carried in pre-login
// packets.
#include "standin/wire.h"

using namespace wire;

class TestTdsTls : public WireTest {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // The stand-ins here show the certificate they make themselves, or one
    // a test gives: not the one the other tests are given to trust.
    qunsetenv("ICREVERSE_TEST_CERTS");
    QVERIFY2(startServer(), qPrintable(server_->error()));
  }

  // The pre-login answer by the server's setting and the client's wish, as
  // SQL Server gives it: login-only encryption when both are off, the whole
  // session when either insists, a refusal when one must and the other cannot.
  void encryptionNegotiation_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("clientHasOption");
    QTest::addColumn<int>("client");
    QTest::addColumn<int>("reply");
    QTest::addColumn<int>("encryption");
    using standin::Encryption;
    using standin::EncryptMode;
    struct Row {
      const char *name;
      EncryptMode mode;
      bool has;
      int client, reply;
      Encryption encryption;
    };
    const Row rows[] = {
        {"login / client off: login only", EncryptMode::Login, true, 0x00, 0x00, Encryption::LoginOnly},
        {"login / client on: whole session", EncryptMode::Login, true, 0x01, 0x01, Encryption::Session},
        {"login / client required: whole session", EncryptMode::Login, true, 0x03, 0x01, Encryption::Session},
        {"login / client cannot: clear", EncryptMode::Login, true, 0x02, 0x02, Encryption::None},
        {"login / no option: clear", EncryptMode::Login, false, 0x00, 0x02, Encryption::None},
        {"login / client certificate bit", EncryptMode::Login, true, 0x80, 0x00, Encryption::LoginOnly},
        {"off / client off: clear", EncryptMode::Off, true, 0x00, 0x02, Encryption::None},
        {"off / client on: the client gives up", EncryptMode::Off, true, 0x01, 0x02, Encryption::None},
        {"on / client off: whole session", EncryptMode::On, true, 0x00, 0x01, Encryption::Session},
        {"on / client cannot: refused", EncryptMode::On, true, 0x02, 0x01, Encryption::Refuse},
        {"required / client off: whole session", EncryptMode::Required, true, 0x00, 0x03, Encryption::Session},
        {"required / client on: whole session", EncryptMode::Required, true, 0x01, 0x03, Encryption::Session},
        {"required / client cannot: refused", EncryptMode::Required, true, 0x02, 0x03, Encryption::Refuse},
        {"required / no option: refused", EncryptMode::Required, false, 0x00, 0x03, Encryption::Refuse},
    };
    for (const Row &r : rows) QTest::newRow(r.name) << int(r.mode) << r.has << r.client << r.reply << int(r.encryption);
  }

  void encryptionNegotiation() {
    QFETCH(int, mode);
    QFETCH(bool, clientHasOption);
    QFETCH(int, client);
    QFETCH(int, reply);
    QFETCH(int, encryption);
    standin::EncryptionAnswer a =
        standin::answerEncryption(standin::EncryptMode(mode), clientHasOption, uint8_t(client));
    QCOMPARE(int(a.reply), reply);
    QCOMPARE(int(a.encryption), encryption);
  }

  // The handshake in pre-login packets, by hand: the server shows its
  // certificate (the one made at start, or the one given with --cert and
  // --key), agrees on TLS 1.2 at most, reads the login inside TLS and answers
  // in clear under login-only encryption, inside TLS when the whole session
  // is encrypted.
  void tlsHandshakeInPreloginPackets_data() {
    QTest::addColumn<QString>("encrypt");
    QTest::addColumn<bool>("ownCertificate");
    QTest::addColumn<int>("reply");  // the ENCRYPTION byte answered
    QTest::addColumn<bool>("sessionEncrypted");
    QTest::newRow("default: login only") << QString() << false << 0x00 << false;
    QTest::newRow("required: whole session") << QStringLiteral("required") << false << 0x03 << true;
    QTest::newRow("on, own certificate") << QStringLiteral("on") << true << 0x01 << true;
  }

  void tlsHandshakeInPreloginPackets() {
    QFETCH(QString, encrypt);
    QFETCH(bool, ownCertificate);
    QFETCH(int, reply);
    QFETCH(bool, sessionEncrypted);
    QTemporaryDir dir;
    QStringList args;
    if (!encrypt.isEmpty()) args << QStringLiteral("--encrypt") << encrypt;
    if (ownCertificate) {
      QString cert = dir.filePath(QStringLiteral("cert.pem")), key = dir.filePath(QStringLiteral("key.pem"));
      QVERIFY(writeCertificate(cert, key, "icreverse-test"));
      args << QStringLiteral("--cert") << cert << QStringLiteral("--key") << key;
    }
    StandinProcess server({}, args);
    QVERIFY2(server.started(), qPrintable(server.error()));
    int fd = connectTo(server.port());
    bool closed;
    Bytes answer = ask(fd, packet(0x12, kPrelogin), closed);
    QCOMPARE(int(uint8_t(answer.right(1)[0])), reply);
    TlsClient tls(fd);
    QVERIFY(tls.handshake());
    QCOMPARE(tls.version(), QStringLiteral("TLSv1.2"));
    QCOMPARE(tls.peerName(), ownCertificate ? QStringLiteral("icreverse-test") : QStringLiteral("localhost"));
    tls.send(packet(0x10, login7(QStringLiteral("sa"), server.password(), QStringLiteral("master"))));
    Bytes loginReply = sessionEncrypted ? tls.receive() : readReply(fd, closed);
    QVERIFY2(loginReply.contains(Bytes::fromHex("AD")), loginReply.toHex().constData());  // LOGINACK
    Bytes b = batch(QStringLiteral("select 6 * 7"));
    Bytes rows;
    if (sessionEncrypted) {
      tls.send(b);
      rows = tls.receive();
    } else {
      rows = ask(fd, b, closed);
    }
    QVERIFY2(rows.contains(Bytes::fromHex("D1042A000000")), rows.toHex().constData());
    ::close(fd);
  }

  // On the wire: a client that cannot encrypt gets ENCRYPT_NOT_SUP and logs
  // in in clear; one that offers ENCRYPT_OFF gets ENCRYPT_OFF, and then the
  // server expects the TLS handshake.
  void preloginAnswersEncryption() {
    int fd = connectTo(server_->port());
    Bytes request = packet(0x12, Bytes::fromHex("00000B0006010011000"
                                                "1FF09000000000002"));
    ::send(fd, request.constData(), request.size(), MSG_NOSIGNAL);
    bool closed;
    Bytes reply = readReply(fd, closed, 2000);
    QVERIFY(!closed);
    QCOMPARE(uint8_t(reply[0]), uint8_t(0x04));
    QCOMPARE(reply.mid(8), Bytes::fromHex("00000B000601001100"
                                          "01FF100003E80000"
                                          "02"));
    Bytes l = packet(0x10, login7(QStringLiteral("sa"), server_->password(), QStringLiteral("master")));
    reply = ask(fd, l, closed);
    ::close(fd);
    QVERIFY2(reply.contains(Bytes::fromHex("AD")), reply.toHex().constData());  // LOGINACK

    fd = connectTo(server_->port());
    request = packet(0x12, Bytes::fromHex("00000B0006010011000"
                                          "1FF09000000000000"));
    reply = ask(fd, request, closed);
    QVERIFY(!closed);
    QCOMPARE(reply.mid(8), Bytes::fromHex("00000B000601001100"
                                          "01FF100003E80000"
                                          "00"));
    ::close(fd);
  }
};

QTEST_GUILESS_MAIN(TestTdsTls)
#include "test_tds_tls.moc"
