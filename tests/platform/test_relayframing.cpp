// What the Windows relay reads of the driver's and the server's streams:
// the pre-login's ENCRYPTION option found and changed only in a well-formed
// packet, TLS records sized within their bounds, the handshake's records
// carried in pre-login packets, and the refusals the relay words. Pure
// functions, the same on every platform.
#include <QTest>

#include "platform/adodb/prelogin.h"
#include "platform/adodb/relayframing.h"
#include "platform/adodb/relayoutcome.h"

namespace {

// One pre-login option: its token byte and its data bytes.
struct Option {
  unsigned char token;
  QByteArray data;
};

// A pre-login packet of `type` with these options, laid out as a driver
// lays them: the list, its end, then each option's data in order.
QByteArray prelogin(unsigned char type, const std::vector<Option> &options, unsigned char status = 0x01) {
  // The option list is built in `list` and the option data in `data`. Offsets are counted from the
  // first byte after the 8-byte header.
  QByteArray list, data;
  // Each entry takes 5 bytes (token, 2-byte offset, 2-byte length), and a 0xFF byte ends the list.
  // With driverOptions' 5 entries that is 26 bytes, so the first data lies at offset 26.
  const int listBytes = (int)options.size() * 5 + 1;
  for (const Option &o : options) {
    const int offset = listBytes + (int)data.size();
    // Offsets and lengths are written big-endian.
    list.append((char)o.token).append((char)(offset >> 8)).append((char)(offset & 0xFF));
    list.append((char)(o.data.size() >> 8)).append((char)(o.data.size() & 0xFF));
    data += o.data;
  }
  list.append((char)0xFF);
  // For driverOptions the data adds up to 6+1+12+4+1 = 24 bytes, so the packet is 8 + 26 + 24 = 58
  // bytes long.
  const int length = 8 + (int)(list.size() + data.size());
  QByteArray packet;
  // The header is the type, the status, a 2-byte big-endian length of the whole packet, and four
  // zero bytes. The default status 0x01 is the one the malformed rows clear to mean "not the last
  // packet".
  packet.append((char)type).append((char)status).append((char)(length >> 8)).append((char)(length & 0xFF));
  packet.append(4, '\0');
  return packet + list + data;
}

// A driver's pre-login as FreeTDS sends it: VERSION, ENCRYPTION (off),
// INSTOPT, THREADID, MARS.
std::vector<Option> driverOptions(unsigned char encryption = adodb::kEncryptOff) {
  return {{0x00, QByteArray::fromHex("0c000fa00000")},
          {0x01, QByteArray(1, (char)encryption)},
          {0x02, QByteArray("MSSQLServer", 12)},
          {0x03, QByteArray::fromHex("00001234")},
          {0x04, QByteArray(1, '\0')}};
}

// A packet of `type` around `payload`, its header's length right.
QByteArray raw(unsigned char type, const QByteArray &payload) {
  // Same header as prelogin(), but the payload is taken as given and not checked as an option
  // list.
  const int length = 8 + (int)payload.size();
  QByteArray packet;
  packet.append((char)type).append('\x01').append((char)(length >> 8)).append((char)(length & 0xFF));
  return packet.append(4, '\0') + payload;
}

// Takes the packet by value, so each row changes its own copy and `good` stays intact.
QByteArray withByte(QByteArray packet, qsizetype at, unsigned char value) {
  packet[at] = (char)value;
  return packet;
}

}  // namespace

// Calls the framing, fingerprint and wording functions directly on byte arrays, with no server or
// driver.
class TestRelayFraming : public QObject {
  Q_OBJECT

 private slots:
  void encryptionIsRewrittenInWellFormedPackets_data() {
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("before");
    QTest::newRow("driver's pre-login") << prelogin(0x12, driverOptions()) << 0x12 << (int)adodb::kEncryptOff;
    QTest::newRow("driver asking for encryption")
        << prelogin(0x12, driverOptions(adodb::kEncryptOn)) << 0x12 << (int)adodb::kEncryptOn;
    QTest::newRow("server requiring encryption")
        << prelogin(0x04, {{0x00, QByteArray::fromHex("0f0010000000")}, {0x01, QByteArray(1, '\x03')}}) << 0x04
        << (int)adodb::kEncryptRequired;
    QTest::newRow("ENCRYPTION first, an empty option after")
        << prelogin(0x04, {{0x01, QByteArray(1, '\x01')}, {0x04, QByteArray()}}) << 0x04 << (int)adodb::kEncryptOn;
    QTest::newRow("the program's own question") << adodb::preloginQuestion() << 0x12 << (int)adodb::kEncryptOn;
  }
  void encryptionIsRewrittenInWellFormedPackets() {
    QFETCH(QByteArray, packet);
    QFETCH(int, type);
    QFETCH(int, before);
    // 0xEE stands for "not found": it matches no row's expected value, so a missing option fails
    // the comparison.
    QCOMPARE((int)adodb::encryptionOption(packet, (unsigned char)type).value_or(0xEE), before);
    // Every row is rewritten to kEncryptNotSupported, and the result is read back with the same
    // function.
    const auto changed = adodb::withEncryptionOption(packet, (unsigned char)type, adodb::kEncryptNotSupported);
    QVERIFY(changed.has_value());
    QCOMPARE((int)adodb::encryptionOption(*changed, (unsigned char)type).value_or(0xEE),
             (int)adodb::kEncryptNotSupported);
    // Exactly the option's byte changed, nothing else.
    QCOMPARE(changed->size(), packet.size());
    // Counts the bytes that differ between the two packets: exactly one, the option's data byte,
    // unless the value was already the one written.
    int differing = 0;
    for (qsizetype i = 0; i < packet.size(); i++) differing += (*changed)[i] != packet[i];
    QCOMPARE(differing, before == adodb::kEncryptNotSupported ? 0 : 1);
  }

  void malformedPacketsAreRefused_data() {
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<int>("type");
    const QByteArray good = prelogin(0x12, driverOptions());
    QTest::newRow("empty") << QByteArray() << 0x12;
    // Seven bytes are less than the 8-byte header.
    QTest::newRow("a header only, cut short") << good.left(7) << 0x12;
    // A well-formed driver packet, but asked for as a server answer (0x04), so the type alone
    // refuses it.
    QTest::newRow("another type") << good << 0x04;
    QTest::newRow("a LOGIN7") << withByte(good, 0, 0x10) << 0x12;
    QTest::newRow("not the last packet") << withByte(good, 1, 0x00) << 0x12;
    // Only the low length byte is changed, since the 58-byte packet's high byte is 0.
    QTest::newRow("header says longer") << withByte(good, 3, (unsigned char)(good.size() + 1)) << 0x12;
    QTest::newRow("header says shorter") << withByte(good, 3, (unsigned char)(good.size() - 1)) << 0x12;
    QTest::newRow("cut short") << good.left(good.size() - 1) << 0x12;
    // Ten zero bytes read as two entries and no 0xFF, so the list never ends.
    QTest::newRow("a list with no end") << raw(0x12, QByteArray(10, '\0')) << 0x12;
    // A 2-byte entry, where 5 bytes are needed.
    QTest::newRow("an entry cut by the end of the packet") << raw(0x12, QByteArray("\x01\x00", 2)) << 0x12;
    // 8 + 5 + 2 is the low offset byte of the second entry, ENCRYPTION. 0xF0 (240) points past the
    // 58-byte packet.
    QTest::newRow("data past the end") << withByte(good, 8 + 5 + 2, 0xF0) << 0x12;
    // An offset of 2 points into the 26-byte option list itself.
    QTest::newRow("data inside the option list") << withByte(good, 8 + 5 + 2, 0x02) << 0x12;
    QTest::newRow("ENCRYPTION of two bytes") << prelogin(0x12, {{0x01, QByteArray(2, '\0')}}) << 0x12;
    QTest::newRow("ENCRYPTION of no bytes") << prelogin(0x12, {{0x01, QByteArray()}}) << 0x12;
    QTest::newRow("no ENCRYPTION") << prelogin(0x12, {{0x00, QByteArray::fromHex("0c000fa00000")}}) << 0x12;
    QTest::newRow("ENCRYPTION twice") << prelogin(0x12, {{0x01, QByteArray(1, '\0')}, {0x01, QByteArray(1, '\x01')}})
                                      << 0x12;
    // 8 + 11 + 1 + 4100 = 4120 bytes, over the 4096 a packet may carry.
    QTest::newRow("larger than any pre-login")
        << prelogin(0x12, {{0x01, QByteArray(1, '\0')}, {0x05, QByteArray(4100, 'x')}}) << 0x12;
  }
  void malformedPacketsAreRefused() {
    QFETCH(QByteArray, packet);
    QFETCH(int, type);
    // Both the position lookup and the rewrite must refuse, so the relay never rewrites a packet
    // it cannot read.
    QVERIFY(!adodb::encryptionOptionAt(packet, (unsigned char)type));
    QVERIFY(!adodb::withEncryptionOption(packet, (unsigned char)type, adodb::kEncryptOn));
  }

  // Whatever a byte is changed to, the option found lies inside the packet.
  void noChangedByteLeadsOutsideThePacket() {
    // All 58 bytes, each set to five values, give 290 variants. Wherever a variant still yields an
    // option, it must lie past the 8-byte header and the 26-byte list and inside the packet.
    const QByteArray good = prelogin(0x12, driverOptions());
    for (qsizetype at = 0; at < good.size(); at++)
      for (int value : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
        const QByteArray changed = withByte(good, at, (unsigned char)value);
        if (const auto found = adodb::encryptionOptionAt(changed, 0x12))
          QVERIFY2(*found >= 8 + 26 && *found < changed.size(), qPrintable(QString::number(at)));
      }
  }

  void tlsRecordsAreSizedWithinTheirBounds_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("size");
    // The 5-byte record header gives the body length, here 4, so the record takes 9 bytes.
    QTest::newRow("a whole handshake record") << QByteArray::fromHex("1603030004") + QByteArray(4, 'h') << 9;
    // Only the first record is sized. The byte after it is left for the next call.
    QTest::newRow("a record and the next one's start")
        << QByteArray::fromHex("1703030002") + QByteArray("ab") + QByteArray::fromHex("17") << 7;
    // 0 means "not enough bytes yet", for a cut header as well as a cut body.
    QTest::newRow("a header cut short") << QByteArray::fromHex("17030300") << 0;
    QTest::newRow("a body cut short") << QByteArray::fromHex("1703030010") + QByteArray(15, 'x') << 0;
    // A body of 0x4800 (18432) bytes is accepted, and one byte more is refused with -1.
    QTest::newRow("the largest record") << QByteArray::fromHex("1703034800") + QByteArray(0x4800, 'x') << 5 + 0x4800;
    QTest::newRow("one byte larger") << QByteArray::fromHex("1703034801") << -1;
    // -1 means "not a TLS record": a wrong content type or version, or a TDS header.
    QTest::newRow("a TDS packet") << QByteArray::fromHex("1201002f00000100") << -1;
    QTest::newRow("an unknown content type") << QByteArray::fromHex("1803030001") + QByteArray(1, 'x') << -1;
    QTest::newRow("version 2") << QByteArray::fromHex("1702000001") + QByteArray(1, 'x') << -1;
  }
  void tlsRecordsAreSizedWithinTheirBounds() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, size);
    QCOMPARE(adodb::tlsRecordSize(bytes), size);
  }

  void handshakeRecordsTravelInPreloginPackets() {
    QByteArray records;
    // 10000 bytes that vary from one to the next, so a lost or reordered chunk would show in the
    // comparison.
    for (int i = 0; i < 10000; i++) records.append((char)(i * 7));
    const QByteArray packets = adodb::inPreloginPackets(records);
    QByteArray carried;
    int count = 0;
    // Walks the packets by each header's length and collects their payloads.
    for (qsizetype at = 0; at < packets.size(); count++) {
      QVERIFY(at + 8 <= packets.size());
      QCOMPARE((unsigned char)packets[at], adodb::kPreloginPacket);
      QCOMPARE((unsigned char)packets[at + 1], 0x01);
      const int length = ((unsigned char)packets[at + 2] << 8) | (unsigned char)packets[at + 3];
      // A packet must carry some data, be at most 4096 bytes, and end inside the output.
      QVERIFY(length > 8 && length <= 4096 && at + length <= packets.size());
      carried += packets.mid(at + 8, length - 8);
      at += length;
    }
    // 4096 - 8 = 4088 bytes per packet: 4088 + 4088 + 1824 = 10000, so 3 packets.
    QCOMPARE(count, 3);
    QCOMPARE(carried, records);
    // No records give no packets at all, not an empty packet.
    QVERIFY(adodb::inPreloginPackets(QByteArray()).isEmpty());
  }

  void certificateIsTakenAsTheOperatorSaid_data() {
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<QByteArray>("accepted");
    QTest::addColumn<bool>("taken");
    QTest::newRow("trusted, none accepted") << true << QByteArray() << true;
    QTest::newRow("untrusted, none accepted") << false << QByteArray() << false;
    // A non-empty accepted certificate decides alone: the presented one is taken if it is the
    // same, whether trusted or not.
    QTest::newRow("untrusted, the accepted one") << false << QByteArray("server-der") << true;
    // Trust does not override an accepted certificate that differs from the one presented.
    QTest::newRow("trusted, another accepted") << true << QByteArray("other-der") << false;
  }
  void certificateIsTakenAsTheOperatorSaid() {
    QFETCH(bool, trusted);
    QFETCH(QByteArray, accepted);
    QFETCH(bool, taken);
    adodb::ServerCertificate presented{QByteArray("server-der"), trusted, QString()};
    QCOMPARE(adodb::certificateTaken(presented, accepted), taken);
  }

  void refusalsAreWordedAsOnOtherPlatforms_data() {
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QByteArray>("accepted");
    QTest::addColumn<QStringList>("words");
    using O = adodb::RelayOutcome;
    // The fingerprints of both certificates must appear in the mismatch text, so the operator can
    // compare them.
    const QString presented = adodb::sha256Fingerprint("server-der"), kept = adodb::sha256Fingerprint("kept-der");
    QTest::newRow("another certificate than the accepted one")
        << (int)O::CertificateRefused << QByteArray("kept-der")
        << QStringList{QStringLiteral("服务器的证书与以前接受的证书不同"), kept, presented};
    QTest::newRow("an untrusted certificate")
        << (int)O::CertificateRefused << QByteArray()
        << QStringList{QStringLiteral("服务器的证书不受信任（证书是自签名的"), presented};
    QTest::newRow("no encryption") << (int)O::ServerCannotEncrypt << QByteArray()
                                   << QStringList{QStringLiteral("服务器不能加密连接，没有登录，密码没有发送。")};
    QTest::newRow("no handshake") << (int)O::HandshakeFailed << QByteArray()
                                  << QStringList{QStringLiteral("无法与服务器商定加密（TLS）")};
    QTest::newRow("another program") << (int)O::NotThisProcess << QByteArray()
                                     << QStringList{QStringLiteral("另一个程序"), QStringLiteral("密码没有发送")};
    QTest::newRow("no server") << (int)O::ServerUnreachable << QByteArray()
                               << QStringList{QStringLiteral("连接不上服务器"), QStringLiteral("密码没有发送")};
    QTest::newRow("a driver that sent no pre-login")
        << (int)O::DriverMisbehaved << QByteArray() << QStringList{QStringLiteral("驱动程序")};
    QTest::newRow("carried: the driver tells") << (int)O::Relayed << QByteArray() << QStringList{};
    QTest::newRow("never came: the driver tells") << (int)O::DriverNeverCame << QByteArray() << QStringList{};
  }
  void refusalsAreWordedAsOnOtherPlatforms() {
    QFETCH(int, outcome);
    QFETCH(QByteArray, accepted);
    QFETCH(QStringList, words);
    // An untrusted certificate with a reason. The untrusted row checks that this reason appears in
    // the text.
    const adodb::ServerCertificate presented{QByteArray("server-der"), false,
                                             QStringLiteral("证书是自签名的，没有本机信任的证书颁发机构为它担保")};
    const QString text = adodb::relayFailureText((adodb::RelayOutcome)outcome, presented, accepted);
    // Relayed and DriverNeverCame give no text, which leaves the wording to the driver's own
    // error. Every other outcome must give text containing each listed phrase.
    QCOMPARE(text.isEmpty(), words.isEmpty());
    for (const QString &w : words) QVERIFY2(text.contains(w), qPrintable(text));
  }
};

// Runs the slots under a QCoreApplication, and on any platform, since the functions tested need no
// Windows call.
QTEST_GUILESS_MAIN(TestRelayFraming)
#include "test_relayframing.moc"
