// The SQL Server releases the stand-in plays (--as-version), seen on the
// wire: the version in the pre-login answer and the LOGINACK, the TDS version
// agreed with new and old clients and the token formats that follow from it,
// @@VERSION and SERVERPROPERTY, and the TLS each release offers with the
// certificate it makes for itself.
#include <map>
#include <memory>

#include "standin/wire.h"

using namespace wire;

namespace {

// The bytes of a reply's token stream, read in order.
class TokenStream {
 public:
  TokenStream(Bytes bytes, bool tds72) : b_(std::move(bytes)), tds72_(tds72) {}
  bool atEnd() const { return at_ >= b_.size(); }
  bool failed() const { return failed_; }
  uint8_t u8() { return need(1) ? uint8_t(b_[at_++]) : 0; }
  uint16_t u16() {
    uint16_t lo = u8();
    return uint16_t(lo | (u8() << 8));
  }
  uint32_t u32() {
    uint32_t lo = u16();
    return lo | (uint32_t(u16()) << 16);
  }
  Bytes take(qsizetype n) {
    if (!need(n)) return Bytes();
    Bytes out = b_.mid(at_, n);
    at_ += n;
    return out;
  }
  bool tds72() const { return tds72_; }

 private:
  bool need(qsizetype n) {
    if (at_ + n <= b_.size()) return true;
    failed_ = true;
    at_ = b_.size();
    return false;
  }
  Bytes b_;
  bool tds72_;
  qsizetype at_ = 0;
  bool failed_ = false;
};

QString fromUtf16(const Bytes &b) {
  return QString(reinterpret_cast<const QChar *>(b.constData()), b.size() / 2);
}

// What LOGINACK says: the TDS version (as the token carries it, big-endian
// on the wire), the server's name and its version bytes.
struct LoginAck {
  bool found = false;
  uint32_t tdsVersion = 0;
  QString progName;
  Bytes progVersion;
};

LoginAck readLoginAck(const Bytes &reply) {
  TokenStream s(payload(reply), true);
  LoginAck ack;
  while (!s.atEnd() && !s.failed()) {
    uint8_t token = s.u8();
    if (token == 0xFD) {
      s.take(12);
      continue;
    }
    Bytes body = s.take(s.u16());  // ENVCHANGE, INFO, ERROR, LOGINACK
    if (token != 0xAD || body.size() < 10) continue;
    ack.found = true;
    ack.tdsVersion = qFromBigEndian<quint32>(body.constData() + 1);
    int chars = uint8_t(body[5]);
    ack.progName = fromUtf16(body.mid(6, chars * 2));
    ack.progVersion = body.mid(6 + chars * 2, 4);
  }
  return ack;
}

// One column of a result: its type and the TYPE_INFO bytes after it.
struct Column {
  uint8_t type = 0;
  Bytes info;
};

// A value as these tests read it: text as a string, a sql_variant as its
// value (a string or an integer), NULL as a null QVariant; other types as
// their bytes after the length.
QVariant readVariant(const Bytes &v) {
  if (v.isEmpty()) return QVariant();
  uint8_t base = uint8_t(v[0]), props = uint8_t(v[1]);
  Bytes data = v.mid(2 + props);
  if (base == 0xE7) return fromUtf16(data);
  if (base == 0x38) return qFromLittleEndian<qint32>(data.constData());
  if (base == 0x7F) return qFromLittleEndian<qint64>(data.constData());
  return data;
}

QVariant readValue(TokenStream &s, const Column &c) {
  switch (c.type) {
    case 0xE7:
    case 0xEF:
    case 0xA7:
    case 0xAF: {
      uint16_t n = s.u16();
      if (n == 0xFFFF) return QVariant();
      Bytes data = s.take(n);
      return c.type == 0xE7 || c.type == 0xEF ? QVariant(fromUtf16(data)) : QVariant(data);
    }
    case 0x62:
      return readVariant(s.take(s.u32()));
    default: {
      uint8_t n = s.u8();
      return n == 0 ? QVariant() : QVariant(s.take(n));
    }
  }
}

// The first result of a reply: its columns and rows, or nothing when the
// stream holds none or a token these tests do not know.
struct Result {
  QList<Column> columns;
  QList<QVariantList> rows;
};

Column readColumn(TokenStream &s) {
  s.take(s.tds72() ? 4 : 2);  // user type
  s.u16();                    // flags
  Column c;
  c.type = s.u8();
  switch (c.type) {
    case 0xE7:
    case 0xEF:
    case 0xA7:
    case 0xAF:
      c.info = s.take(7);
      break;
    case 0x62:
      c.info = s.take(4);
      break;
    case 0x28:
      break;
    case 0x6A:
    case 0x6C:
      c.info = s.take(3);
      break;
    default:
      c.info = s.take(1);
  }
  s.take(s.u8() * 2);  // the column's name
  return c;
}

Result firstResult(const Bytes &reply, bool tds72) {
  TokenStream s(payload(reply), tds72);
  Result r;
  while (!s.atEnd() && !s.failed()) {
    uint8_t token = s.u8();
    if (token == 0x81) {
      if (!r.columns.isEmpty()) break;
      for (int n = s.u16(); n > 0; n--) r.columns << readColumn(s);
    } else if (token == 0xD1) {
      QVariantList row;
      for (const Column &c : r.columns) row << readValue(s, c);
      r.rows << row;
    } else if (token == 0xFD || token == 0xFE || token == 0xFF) {
      s.take(tds72 ? 12 : 8);
      if (!r.columns.isEmpty()) break;
    } else if (token == 0xE3 || token == 0xAA || token == 0xAB) {
      s.take(s.u16());
    } else {
      break;
    }
  }
  return r;
}

// The pre-login of a client that cannot encrypt: its login goes in clear.
Bytes clearPrelogin() {
  Bytes p = kPrelogin;
  p[32] = char(0x02);  // ENCRYPTION: not supported
  return packet(0x12, p);
}

constexpr uint32_t kTds71 = 0x71000001, kTds72 = 0x72090002, kTds73 = 0x730B0003, kTds74 = 0x74000004;

}  // namespace

class TestTdsVersions : public QObject {
  Q_OBJECT

  // One stand-in per release, started when a test first asks for it; ""
  // is the stand-in without --as-version.
  std::map<QString, std::unique_ptr<StandinProcess>> servers_;

  StandinProcess *server(const QString &version) {
    auto &s = servers_[version];
    if (!s) {
      QStringList args;
      if (!version.isEmpty()) args << QStringLiteral("--as-version") << version;
      s = std::make_unique<StandinProcess>(QStringList(), args);
    }
    return s->started() ? s.get() : nullptr;
  }

  // Logs in in clear as a client of TDS `tds`; the socket (-1 when the
  // server closed it), with the pre-login's and the login's answers.
  int loginInClear(const StandinProcess &s, uint32_t tds, Bytes *preloginReply, Bytes *loginReply) {
    int fd = connectTo(s.port());
    bool closed = false;
    *preloginReply = ask(fd, clearPrelogin(), closed);
    if (!closed)
      *loginReply =
          ask(fd, packet(0x10, login7(QStringLiteral("sa"), s.password(), QStringLiteral("master"), tds)), closed);
    if (closed) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // Runs `sql` on a session of TDS `agreed` and reads its first result.
  Result query(int fd, uint32_t agreed, const QString &sql) {
    bool closed = false;
    bool tds72 = agreed >= kTds72;
    Bytes reply = ask(fd, tds72 ? batch(sql) : batch71(sql), closed);
    return firstResult(reply, tds72);
  }

 private slots:
  void initTestCase() {
    // the stand-ins here show the certificates they make themselves
    qunsetenv("ICREVERSE_TEST_CERTS");
  }

  // Each release as a client sees it: the VERSION of the pre-login answer,
  // LOGINACK's TDS version and build for a client asking 7.4 and for one
  // asking 7.1, and @@VERSION and SERVERPROPERTY('ProductVersion') on the
  // session agreed. Without --as-version the stand-in is SQL Server 2022.
  void identityOnTheWire_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<Bytes>("preloginVersion");  // major, minor, build (big-endian), sub-build
    QTest::addColumn<uint>("tdsFor74");          // LOGINACK's TDS version for a 7.4 client
    QTest::addColumn<QString>("firstLine");      // @@VERSION up to its line break
    QTest::addColumn<QString>("productVersion");
    struct Row {
      const char *name, *version, *prelogin;
      uint tds;
      const char *firstLine, *productVersion;
    };
    const Row rows[] = {
        {"2000 SP4: TDS 7.1", "2000", "080007F70000", kTds71, "Microsoft SQL Server  2000 - 8.00.2039 (Intel X86)",
         "8.00.2039"},
        {"2005 SP4: TDS 7.2", "2005", "090013880000", kTds72, "Microsoft SQL Server 2005 - 9.00.5000.00 (X64)",
         "9.00.5000.00"},
        {"2008 R2 SP3: TDS 7.3", "2008R2", "0A3217700000", kTds73,
         "Microsoft SQL Server 2008 R2 (SP3) - 10.50.6000.34 (X64)", "10.50.6000.34"},
        {"2012 SP4: TDS 7.4", "2012", "0B001B590000", kTds74,
         "Microsoft SQL Server 2012 (SP4) (KB4018073) - 11.0.7001.0 (X64)", "11.0.7001.0"},
        {"2014 SP3: TDS 7.4", "2014", "0C0017880000", kTds74,
         "Microsoft SQL Server 2014 (SP3) (KB4022619) - 12.0.6024.0 (X64)", "12.0.6024.0"},
        {"2016 SP2: TDS 7.4", "2016", "0D0013A20000", kTds74,
         "Microsoft SQL Server 2016 (SP2) (KB4052908) - 13.0.5026.0 (X64)", "13.0.5026.0"},
        {"2019 RTM: TDS 7.4", "2019", "0F0007D00000", kTds74, "Microsoft SQL Server 2019 (RTM) - 15.0.2000.5 (X64)",
         "15.0.2000.5"},
        {"2022 RTM: TDS 7.4", "2022", "100003E80000", kTds74, "Microsoft SQL Server 2022 (RTM) - 16.0.1000.6 (X64)",
         "16.0.1000.6"},
        {"no --as-version: 2022 RTM", "", "100003E80000", kTds74, "Microsoft SQL Server 2022 (RTM) - 16.0.1000.6 (X64)",
         "16.0.1000.6"},
    };
    for (const Row &r : rows)
      QTest::newRow(r.name) << QString::fromLatin1(r.version) << Bytes::fromHex(r.prelogin) << r.tds
                            << QString::fromLatin1(r.firstLine) << QString::fromLatin1(r.productVersion);
  }

  void identityOnTheWire() {
    QFETCH(QString, version);
    QFETCH(Bytes, preloginVersion);
    QFETCH(uint, tdsFor74);
    QFETCH(QString, firstLine);
    QFETCH(QString, productVersion);
    StandinProcess *s = server(version);
    QVERIFY(s);

    for (uint32_t asked : {kTds74, kTds71}) {
      Bytes prelogin, login;
      int fd = loginInClear(*s, asked, &prelogin, &login);
      QVERIFY2(fd >= 0, login.toHex().constData());
      // VERSION at offset 11 of the answer's options, ENCRYPT_NOT_SUP at 17
      QCOMPARE(payload(prelogin).mid(11, 7), preloginVersion + Bytes(1, char(0x02)));
      LoginAck ack = readLoginAck(login);
      QVERIFY2(ack.found, login.toHex().constData());
      uint32_t agreed = asked == kTds71 ? kTds71 : tdsFor74;
      QCOMPARE(ack.tdsVersion, agreed);
      QCOMPARE(ack.progName, QStringLiteral("Microsoft SQL Server"));
      QCOMPARE(ack.progVersion, preloginVersion.left(4));

      Result r = query(fd, agreed, QStringLiteral("select @@VERSION, SERVERPROPERTY('ProductVersion')"));
      ::close(fd);
      QCOMPARE(r.rows.size(), 1);
      QCOMPARE(r.columns.size(), 2);
      QCOMPARE(int(r.columns[0].type), 0xE7);  // nvarchar(300)
      QCOMPARE(r.columns[0].info.left(2), Bytes::fromHex("5802"));
      QCOMPARE(int(r.columns[1].type), 0x62);  // sql_variant
      QString text = r.rows[0][0].toString();
      QVERIFY2(text.startsWith(firstLine + QStringLiteral(" \n\t")), qPrintable(text));
      QVERIFY2(text.endsWith(QLatin1Char('\n')), qPrintable(text));
      QCOMPARE(r.rows[0][1], QVariant(productVersion));
    }
  }

  // SERVERPROPERTY as each release knows its properties: a sql_variant of
  // the property's base type, NULL for one the release does not have.
  void serverProperties_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QVariant>("expected");
    auto row = [](const char *name, const char *version, const char *property, QVariant expected) {
      QTest::newRow(name) << QString::fromLatin1(version)
                          << QStringLiteral("select SERVERPROPERTY('%1')").arg(QLatin1String(property)) << expected;
    };
    row("2000: ProductLevel", "2000", "ProductLevel", QStringLiteral("SP4"));
    row("2000: Edition without 64-bit", "2000", "Edition", QStringLiteral("Standard Edition"));
    row("2005: the name in any case", "2005", "productversion", QStringLiteral("9.00.5000.00"));
    row("2008 R2: Edition", "2008R2", "Edition", QStringLiteral("Standard Edition (64-bit)"));
    row("2008 R2: no ProductMajorVersion yet", "2008R2", "ProductMajorVersion", QVariant());
    row("2012: ProductMajorVersion", "2012", "ProductMajorVersion", QStringLiteral("11"));
    row("2012: ProductMinorVersion", "2012", "ProductMinorVersion", QStringLiteral("0"));
    row("2012: no ProductBuild yet", "2012", "ProductBuild", QVariant());
    row("2014: ProductBuild", "2014", "ProductBuild", QStringLiteral("6024"));
    row("2016: ProductUpdateReference of SP2", "2016", "ProductUpdateReference", QStringLiteral("KB4052908"));
    row("2019: ProductLevel", "2019", "ProductLevel", QStringLiteral("RTM"));
    row("2022: no update reference at RTM", "2022", "ProductUpdateReference", QVariant());
    row("2022: EngineEdition is an int", "2022", "EngineEdition", 2);
    row("2022: ProductMajorVersion", "2022", "ProductMajorVersion", QStringLiteral("16"));
    row("2022: InstanceName of a default instance", "2022", "InstanceName", QVariant());
    row("a name it does not know", "2016", "NoSuchProperty", QVariant());
    row("ServerName", "2014", "ServerName", QStringLiteral("STANDIN"));
    QTest::newRow("the name in a variable")
        << QStringLiteral("2005")
        << QStringLiteral("declare @p nvarchar(128) = N'ProductLevel' select SERVERPROPERTY(@p)")
        << QVariant(QStringLiteral("SP4"));
  }

  void serverProperties() {
    QFETCH(QString, version);
    QFETCH(QString, sql);
    QFETCH(QVariant, expected);
    StandinProcess *s = server(version);
    QVERIFY(s);
    Bytes prelogin, login;
    int fd = loginInClear(*s, kTds74, &prelogin, &login);
    QVERIFY(fd >= 0);
    uint32_t agreed = readLoginAck(login).tdsVersion;
    Result r = query(fd, agreed, sql);
    ::close(fd);
    QCOMPARE(r.rows.size(), 1);
    QCOMPARE(int(r.columns[0].type), 0x62);
    QCOMPARE(r.rows[0][0], expected);
  }

  // date, time, datetime2 and datetimeoffset came with TDS 7.3: a session
  // agreed at 7.2 or 7.1 (the client's choice or the server's) gets them as
  // SQL Server sends them to such a client, nvarchar of their literal, as
  // long as the type's longest; 7.3 and 7.4 get the types themselves.
  void dateTypesByTdsVersion_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<uint>("asked");
    QTest::addColumn<bool>("asText");
    QTest::newRow("7.1 client, 2022") << QString() << uint(kTds71) << true;
    QTest::newRow("7.2 client, 2022") << QString() << uint(kTds72) << true;
    QTest::newRow("7.3 client, 2022") << QString() << uint(kTds73) << false;
    QTest::newRow("7.4 client, 2022") << QString() << uint(kTds74) << false;
    QTest::newRow("7.4 client, 2005 (7.2)") << QStringLiteral("2005") << uint(kTds74) << true;
    QTest::newRow("7.4 client, 2008 R2 (7.3)") << QStringLiteral("2008R2") << uint(kTds74) << false;
  }

  void dateTypesByTdsVersion() {
    QFETCH(QString, version);
    QFETCH(uint, asked);
    QFETCH(bool, asText);
    StandinProcess *s = server(version);
    QVERIFY(s);
    Bytes prelogin, login;
    int fd = loginInClear(*s, asked, &prelogin, &login);
    QVERIFY(fd >= 0);
    uint32_t agreed = readLoginAck(login).tdsVersion;
    Result r = query(fd, agreed,
                     QStringLiteral("select cast('2024-01-31' as date), cast('10:30:15.1234567' as time), "
                                    "cast('2024-01-31 10:30:15.123' as datetime2(3)), "
                                    "cast('2024-01-31 10:30:15 +08:00' as datetimeoffset(0)), "
                                    "cast(null as date)"));
    ::close(fd);
    QCOMPARE(r.columns.size(), 5);
    QCOMPARE(r.rows.size(), 1);
    if (asText) {
      const int chars[] = {10, 16, 23, 26, 10};
      for (int i = 0; i < 5; i++) {
        QCOMPARE(int(r.columns[i].type), 0xE7);
        QCOMPARE(qFromLittleEndian<quint16>(r.columns[i].info.constData()), quint16(2 * chars[i]));
      }
      QCOMPARE(r.rows[0], (QVariantList{QStringLiteral("2024-01-31"), QStringLiteral("10:30:15.1234567"),
                                        QStringLiteral("2024-01-31 10:30:15.123"),
                                        QStringLiteral("2024-01-31 10:30:15 +08:00"), QVariant()}));
    } else {
      QCOMPARE(int(r.columns[0].type), 0x28);
      QCOMPARE(int(r.columns[1].type), 0x29);
      QCOMPARE(r.columns[1].info, Bytes::fromHex("07"));
      QCOMPARE(int(r.columns[2].type), 0x2A);
      QCOMPARE(r.columns[2].info, Bytes::fromHex("03"));
      QCOMPARE(int(r.columns[3].type), 0x2B);
      QCOMPARE(r.columns[3].info, Bytes::fromHex("00"));
      // date: days since 0001-01-01, three bytes
      QCOMPARE(r.rows[0][0].toByteArray(), Bytes::fromHex("63460B"));
      QVERIFY(r.rows[0][4].isNull());
    }
  }

  // The transaction descriptor's ENVCHANGE came with TDS 7.2: a 7.1 session
  // gets none when a transaction begins, a 7.2 session gets type 8.
  void transactionDescriptorFrom72_data() {
    QTest::addColumn<uint>("asked");
    QTest::addColumn<bool>("descriptor");
    QTest::newRow("7.1: none") << uint(kTds71) << false;
    QTest::newRow("7.2: begin transaction") << uint(kTds72) << true;
  }

  void transactionDescriptorFrom72() {
    QFETCH(uint, asked);
    QFETCH(bool, descriptor);
    StandinProcess *s = server(QString());
    QVERIFY(s);
    Bytes prelogin, login;
    int fd = loginInClear(*s, asked, &prelogin, &login);
    QVERIFY(fd >= 0);
    bool closed = false;
    QString sql = QStringLiteral("begin transaction select @@trancount");
    Bytes reply = payload(ask(fd, asked >= kTds72 ? batch(sql) : batch71(sql), closed));
    ask(fd, asked >= kTds72 ? batch(QStringLiteral("rollback")) : batch71(QStringLiteral("rollback")), closed);
    ::close(fd);
    QVERIFY2(reply.contains(Bytes::fromHex("D10401000000")), reply.toHex().constData());  // @@TRANCOUNT 1
    QCOMPARE(reply.contains(Bytes::fromHex("E30B000808")), descriptor);
  }

  // The TLS each release offers and the certificate it shows: the one it
  // makes for itself (none for 2000, which cannot encrypt), or the one
  // given. --tls-max overrides the release's newest version, so 2008 R2
  // with the TLS 1.2 update shows its 1024-bit SHA-1 certificate over 1.2;
  // a 1024-bit SHA-1 certificate given with --cert is taken at start.
  void tlsOfEachRelease_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("weakCertFile");  // --cert and --key: RSA 1024 signed with SHA-1, CN icreverse-old
    QTest::addColumn<QString>("tls");        // the version agreed; empty: the server cannot encrypt
    QTest::addColumn<int>("keyBits");
    QTest::addColumn<QString>("signature");
    QTest::addColumn<QString>("commonName");
    const QString fallback = QStringLiteral("SSL_Self_Signed_Fallback");
    const QString sha1 = QStringLiteral("sha1WithRSAEncryption"), sha256 = QStringLiteral("sha256WithRSAEncryption");
    auto as = [](const char *v) { return QStringList{QStringLiteral("--as-version"), QString::fromLatin1(v)}; };
    QTest::newRow("2000: no certificate") << as("2000") << false << QString() << 0 << QString() << QString();
    for (const char *v : {"2005", "2008R2", "2012", "2014"})
      QTest::newRow(qPrintable(QStringLiteral("%1: TLS 1.0, RSA 1024 with SHA-1").arg(QLatin1String(v))))
          << as(v) << false << QStringLiteral("TLSv1") << 1024 << sha1 << fallback;
    for (const char *v : {"2016", "2019", "2022"})
      QTest::newRow(qPrintable(QStringLiteral("%1: TLS 1.2, RSA 2048 with SHA-256").arg(QLatin1String(v))))
          << as(v) << false << QStringLiteral("TLSv1.2") << 2048 << sha256 << fallback;
    QTest::newRow("2008 R2 with the TLS 1.2 update")
        << as("2008R2") + QStringList{QStringLiteral("--tls-max"), QStringLiteral("1.2")} << false
        << QStringLiteral("TLSv1.2") << 1024 << sha1 << fallback;
    QTest::newRow("2016 held to TLS 1.0")
        << as("2016") + QStringList{QStringLiteral("--tls-max"), QStringLiteral("1.0")} << false
        << QStringLiteral("TLSv1") << 2048 << sha256 << fallback;
    QTest::newRow("2000 with a certificate given")
        << as("2000") << true << QStringLiteral("TLSv1") << 1024 << sha1 << QStringLiteral("icreverse-old");
    QTest::newRow("a weak --cert without --as-version")
        << QStringList() << true << QStringLiteral("TLSv1.2") << 1024 << sha1 << QStringLiteral("icreverse-old");
    QTest::newRow("no --as-version: the stand-in's own")
        << QStringList() << false << QStringLiteral("TLSv1.2") << 256 << QStringLiteral("ecdsa-with-SHA256")
        << QStringLiteral("localhost");
  }

  void tlsOfEachRelease() {
    QFETCH(QStringList, args);
    QFETCH(bool, weakCertFile);
    QFETCH(QString, tls);
    QFETCH(int, keyBits);
    QFETCH(QString, signature);
    QFETCH(QString, commonName);
    QTemporaryDir dir;
    if (weakCertFile) {
      QString cert = dir.filePath(QStringLiteral("old.pem")), key = dir.filePath(QStringLiteral("old.key"));
      QVERIFY(writeCertificate(cert, key, "icreverse-old", 1024, EVP_sha1()));
      args << QStringLiteral("--cert") << cert << QStringLiteral("--key") << key;
    }
    StandinProcess s({}, args);
    QVERIFY2(s.started(), qPrintable(s.error()));
    int fd = connectTo(s.port());
    bool closed = false;
    Bytes answer = payload(ask(fd, packet(0x12, kPrelogin), closed));  // the client offers ENCRYPT_OFF
    QVERIFY(!closed);
    if (tls.isEmpty()) {
      QCOMPARE(int(uint8_t(answer[17])), 0x02);  // ENCRYPT_NOT_SUP
      ::close(fd);
      return;
    }
    QCOMPARE(int(uint8_t(answer[17])), 0x00);  // ENCRYPT_OFF: the login goes in TLS
    TlsClient client(fd, true);
    QVERIFY(client.handshake());
    QCOMPARE(client.version(), tls);
    QCOMPARE(client.peerKeyBits(), keyBits);
    QCOMPARE(client.peerSignature(), signature);
    QCOMPARE(client.peerName(), commonName);
    client.send(packet(0x10, login7(QStringLiteral("sa"), s.password(), QStringLiteral("master"))));
    Bytes loginReply = readReply(fd, closed);  // login-only encryption: the answer comes in clear
    ::close(fd);
    QVERIFY2(readLoginAck(loginReply).found, loginReply.toHex().constData());
  }

  // A client that takes TLS 1.2 only (OpenSSL's defaults) finds no version
  // in common with a release that offers 1.0 only, and the server goes on.
  void modernClientMeetsTls10Release() {
    StandinProcess *s = server(QStringLiteral("2012"));
    QVERIFY(s);
    int fd = connectTo(s->port());
    bool closed = false;
    ask(fd, packet(0x12, kPrelogin), closed);
    TlsClient client(fd);
    QVERIFY(!client.handshake());
    ::close(fd);
    Bytes prelogin, login;
    fd = loginInClear(*s, kTds74, &prelogin, &login);
    QVERIFY(fd >= 0);
    ::close(fd);
    QVERIFY(readLoginAck(login).found);
  }
};

QTEST_GUILESS_MAIN(TestTdsVersions)
#include "test_tds_versions.moc"
