// The server's certificate: read by our own probe (pre-login and TLS
// handshake, nothing after), judged against the trusted authorities (here
// the tests' authority, through SSL_CERT_FILE) and the server's name, and
// held to by the driver itself, so that a server swapped in after the probe
// gets no login either. The stand-in presents the tests' certificates; a
// relay records what the client sends.
#include <openssl/ssl.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "accountset/connect.h"
#include "accountset/servercerts.h"
#include "platform/adodb/dbconnection.h"
#include "platform/adodb/freetdsconf.h"
#include "platform/adodb/servercertificate.h"
#include "platform/error.h"
#include "support/login_with.h"
#include "support/standin_process.h"
#include "support/tcp_relay.h"
#include "support/test_certs.h"

namespace {

const QString kPassword = QStringLiteral("Cert#pw26");

QString openWith(const QString &server, const QByteArray &accepted) {
  return loginWith(server, kPassword, accepted, 30);
}

}  // namespace

class TestServerCert : public QObject {
  Q_OBJECT

 private slots:
  void init() { QFile::remove(accountset::acceptedCertificatesPath()); }

  // What the probe reads and how it judges it, by the certificate the
  // server presents and the name it is reached by; nothing past the
  // handshake is sent.
  void theProbeJudgesTheCertificate_data() {
    QTest::addColumn<QString>("cert");
    QTest::addColumn<QString>("host");  // how the server is named
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<QString>("why");  // a part of the reason it is not trusted
    QTest::newRow("trusted authority, its IP address") << "trusted"
                                                       << "127.0.0.1" << true << "";
    QTest::newRow("trusted authority, its host name") << "trusted"
                                                      << "localhost" << true << "";
    QTest::newRow("trusted authority, another name") << "othername"
                                                     << "127.0.0.1" << false << "名称不是 127.0.0.1";
    QTest::newRow("self-signed") << "selfsigned"
                                 << "127.0.0.1" << false << "自签名";
  }
  void theProbeJudgesTheCertificate() {
    QFETCH(QString, cert);
    QFETCH(QString, host);
    QFETCH(bool, trusted);
    QFETCH(QString, why);
    StandinProcess server({}, presenting(cert), kPassword);
    QVERIFY2(server.started(), qPrintable(server.error()));
    TcpRelay relay(server.port());
    const auto probe = adodb::probeServer(QStringLiteral("%1,%2").arg(host).arg(relay.port()), 10);
    QCOMPARE(probe.encryption, adodb::ServerEncryption::CanEncrypt);
    QVERIFY(probe.certificate);
    QCOMPARE(probe.certificate->der, opensslDer(cert));
    QCOMPARE(adodb::sha256Fingerprint(probe.certificate->der), opensslFingerprint(cert));
    QCOMPARE(probe.certificate->trusted, trusted);
    QVERIFY2(probe.certificate->whyNotTrusted.contains(why), qPrintable(probe.certificate->whyNotTrusted));
    QCOMPARE(probe.certificate->whyNotTrusted.isEmpty(), trusted);
    QCOMPARE(relay.passed().size(), (size_t)1);
    QVERIFY(!anySentPastHandshake(relay));
  }

  // What the probe tells of the server's TLS, read with the outdated
  // versions and algorithms allowed: the version agreed, the key and the
  // signature; anything outdated is never trusted silently, whoever vouches
  // for the certificate, and is told once, after the chain's own reason.
  void theProbeTellsHowCurrentTheTlsIs_data() {
    QTest::addColumn<QString>("cert");
    QTest::addColumn<QString>("tlsMax");
    QTest::addColumn<int>("protocol");
    QTest::addColumn<int>("keyBits");
    QTest::addColumn<QString>("signature");
    QTest::addColumn<QString>("why");  // whyNotTrusted, whole
    const QString outdated = QStringLiteral("服务器的 TLS 已过时");
    QTest::newRow("current: trusted") << "trusted"
                                      << "1.2" << 0x0303 << 2048 << "SHA-256" << QString();
    QTest::newRow("trusted authority, TLS 1.1") << "trusted"
                                                << "1.1" << 0x0302 << 2048 << "SHA-256" << outdated;
    QTest::newRow("trusted authority, TLS 1.0") << "trusted"
                                                << "1.0" << 0x0301 << 2048 << "SHA-256" << outdated;
    QTest::newRow("trusted authority, 1024-bit SHA-1 key") << "weaktrusted"
                                                           << "1.2" << 0x0303 << 1024 << "SHA-1" << outdated;
    QTest::newRow("an old server's own, TLS 1.0")
        << "fallback"
        << "1.0" << 0x0301 << 1024 << "SHA-1"
        << QStringLiteral("证书是自签名的，没有本机信任的证书颁发机构为它担保；") + outdated;
  }
  void theProbeTellsHowCurrentTheTlsIs() {
    QFETCH(QString, cert);
    QFETCH(QString, tlsMax);
    QFETCH(int, protocol);
    QFETCH(int, keyBits);
    QFETCH(QString, signature);
    QFETCH(QString, why);
    StandinProcess server({}, presenting(cert) << QStringLiteral("--tls-max") << tlsMax, kPassword);
    QVERIFY2(server.started(), qPrintable(server.error()));
    const auto probe = adodb::probeServer(server.server(), 10);
    QVERIFY(probe.certificate);
    QCOMPARE(probe.certificate->der, opensslDer(cert));
    const adodb::TlsStrength &s = probe.certificate->strength;
    QCOMPARE(s.protocol, protocol);
    QCOMPARE(s.keyAlgorithm, QStringLiteral("RSA"));
    QCOMPARE(s.keyBits, keyBits);
    QCOMPARE(s.signatureHash, signature);
    QCOMPARE(probe.certificate->whyNotTrusted, why);
    QCOMPARE(probe.certificate->trusted, why.isEmpty());
    const QString advice = adodb::outdatedTlsAdvice(*probe.certificate);
    QCOMPARE(advice.isEmpty(), why.isEmpty());
    if (!advice.isEmpty())
      QVERIFY2(advice.contains(adodb::tlsProtocolName(protocol)) && advice.contains(QString::number(keyBits)) &&
                   advice.contains(signature),
               qPrintable(advice));
  }

  // The outdated algorithms are allowed on the probe's own connection and
  // the accepted server's, never for the process: after both, a fresh
  // OpenSSL context keeps this machine's security level, and another server
  // vouched for by an authority with a 1024-bit key, or over TLS 1.0, is
  // still refused.
  void theLoweredLevelStaysWithItsConnection() {
    const int machineLevel = SSL_CTX_get_security_level(
        std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>(SSL_CTX_new(TLS_client_method()), SSL_CTX_free).get());
    StandinProcess old(
        {}, presenting(QStringLiteral("fallback")) << QStringLiteral("--tls-max") << QStringLiteral("1.0"), kPassword);
    QVERIFY2(old.started(), qPrintable(old.error()));
    QVERIFY(adodb::probeServer(old.server(), 10).certificate);
    const QString reached = openWith(old.server(), opensslDer(QStringLiteral("fallback")));
    QVERIFY2(reached.isEmpty(), qPrintable(reached));
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> fresh(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    QCOMPARE(SSL_CTX_get_security_level(fresh.get()), machineLevel);
    for (const QStringList &args :
         {presenting(QStringLiteral("weaktrusted")), presenting(QStringLiteral("trusted"))
                                                         << QStringLiteral("--tls-max") << QStringLiteral("1.0")}) {
      StandinProcess current({}, args, kPassword);
      QVERIFY2(current.started(), qPrintable(current.error()));
      QCOMPARE(accountset::judgeServerCertificate(current.server(), 10).verdict,
               accountset::CertificateVerdict::NotYetTrusted);
      const QString refused = openWith(current.server(), QByteArray());
      QVERIFY2(refused.contains(QStringLiteral("服务器的 TLS 已过时")), qPrintable(refused));
    }
  }

  // The probe trusts exactly the authorities the driver is given (the one
  // file of SSL_CERT_FILE), not also those of a folder only OpenSSL reads
  // (SSL_CERT_DIR): a certificate the probe passed on such an authority
  // would be refused by the driver afterwards, as if TLS could not be agreed
  // on. Here the tests' authority is in the folder only.
  void theProbeTrustsOnlyWhatTheDriverReads() {
    QTemporaryDir dir;
    QProcess hash;
    hash.start(QStringLiteral("openssl"),
               {QStringLiteral("x509"), QStringLiteral("-in"), testCertFile(QStringLiteral("ca")),
                QStringLiteral("-noout"), QStringLiteral("-hash")});
    QVERIFY(hash.waitForFinished(10000));
    const QString name = QString::fromLatin1(hash.readAllStandardOutput()).trimmed() + QStringLiteral(".0");
    QVERIFY(QFile::copy(testCertFile(QStringLiteral("ca")), dir.filePath(name)));
    const QString none = dir.filePath(QStringLiteral("no-authorities.pem"));
    QVERIFY(QFile::copy(testCertFile(QStringLiteral("selfsigned")), none));
    const QByteArray file = qgetenv("SSL_CERT_FILE");
    qputenv("SSL_CERT_FILE", none.toLocal8Bit());
    qputenv("SSL_CERT_DIR", dir.path().toLocal8Bit());
    StandinProcess server({}, presenting(QStringLiteral("trusted")), kPassword);
    const auto probe = adodb::probeServer(server.server(), 10);
    const QString refusal = openWith(server.server(), QByteArray());
    qputenv("SSL_CERT_FILE", file);
    qunsetenv("SSL_CERT_DIR");
    QVERIFY2(server.started(), qPrintable(server.error()));
    QVERIFY(probe.certificate);
    QVERIFY(!probe.certificate->trusted);
    QVERIFY2(probe.certificate->whyNotTrusted.contains(QStringLiteral("签发证书的机构不在本机信任的证书颁发机构之中")),
             qPrintable(probe.certificate->whyNotTrusted));
    QVERIFY2(refusal.contains(QStringLiteral("签发证书的机构不在本机信任的证书颁发机构之中")), qPrintable(refusal));
    QVERIFY2(refusal.contains(opensslFingerprint(QStringLiteral("trusted"))), qPrintable(refusal));
  }

  // A server that cannot encrypt has no certificate to read.
  void aServerThatCannotEncryptHasNoCertificate() {
    StandinProcess server({}, {QStringLiteral("--encrypt"), QStringLiteral("off")}, kPassword);
    QVERIFY2(server.started(), qPrintable(server.error()));
    const auto probe = adodb::probeServer(server.server(), 10);
    QCOMPARE(probe.encryption, adodb::ServerEncryption::CannotEncrypt);
    QVERIFY(!probe.certificate);
  }

  // The driver's own check, with no probe before it: the certificate the
  // connection accepts (a trusted authority naming the server, or the one
  // accepted) or a refusal that says which certificate and why, nothing
  // past the handshake sent.
  void theDriverHoldsTheServerToTheCertificate_data() {
    QTest::addColumn<QString>("cert");      // the server's
    QTest::addColumn<QString>("name");      // the server reached as
    QTest::addColumn<QString>("accepted");  // the certificate accepted, if any
    QTest::addColumn<QStringList>("refusal");
    QTest::addColumn<QString>("tlsMax");  // the most the server offers; empty: TLS 1.2
    const QString untrusted = QStringLiteral("服务器的证书不受信任");
    const QString changed = QStringLiteral("服务器的证书与以前接受的证书不同");
    QTest::newRow("trusted authority, right name") << "trusted"
                                                   << "127.0.0.1"
                                                   << "" << QStringList() << QString();
    QTest::newRow("trusted authority, host name") << "trusted"
                                                  << "localhost"
                                                  << "" << QStringList() << QString();
    QTest::newRow("trusted authority, wrong name")
        << "othername"
        << "127.0.0.1"
        << "" << QStringList{untrusted, opensslFingerprint("othername")} << QString();
    QTest::newRow("self-signed, none accepted")
        << "selfsigned"
        << "127.0.0.1"
        << "" << QStringList{untrusted, "自签名", opensslFingerprint("selfsigned")} << QString();
    QTest::newRow("self-signed, the one accepted") << "selfsigned"
                                                   << "127.0.0.1"
                                                   << "selfsigned" << QStringList() << QString();
    QTest::newRow("another name, the one accepted") << "othername"
                                                    << "127.0.0.1"
                                                    << "othername" << QStringList() << QString();
    QTest::newRow("changed since accepted")
        << "changed"
        << "127.0.0.1"
        << "selfsigned" << QStringList{changed, opensslFingerprint("selfsigned"), opensslFingerprint("changed")}
        << QString();
    QTest::newRow("accepted one, a trusted one presented")
        << "trusted"
        << "127.0.0.1"
        << "selfsigned" << QStringList{changed, opensslFingerprint("selfsigned"), opensslFingerprint("trusted")}
        << QString();
    // Old servers: one accepted by its certificate is reached over TLS 1.0
    // too, with a 1024-bit SHA-1 certificate; one vouched for by an
    // authority is not taken over TLS 1.0 unless accepted.
    const QString outdated = QStringLiteral("服务器的 TLS 已过时");
    QTest::newRow("old server's own certificate, TLS 1.0, accepted") << "fallback"
                                                                     << "127.0.0.1"
                                                                     << "fallback" << QStringList() << "1.0";
    QTest::newRow("old server's own certificate, TLS 1.2, accepted") << "fallback"
                                                                     << "127.0.0.1"
                                                                     << "fallback" << QStringList() << "1.2";
    QTest::newRow("old server's own certificate, TLS 1.0, none accepted")
        << "fallback"
        << "127.0.0.1"
        << "" << QStringList{untrusted, "自签名", outdated, opensslFingerprint("fallback")} << "1.0";
    QTest::newRow("old server's own certificate, TLS 1.0, another accepted")
        << "fallback"
        << "127.0.0.1"
        << "selfsigned" << QStringList{changed, opensslFingerprint("selfsigned"), opensslFingerprint("fallback")}
        << "1.0";
    QTest::newRow("trusted authority over TLS 1.0, none accepted")
        << "trusted"
        << "127.0.0.1"
        << "" << QStringList{untrusted, outdated, opensslFingerprint("trusted")} << "1.0";
    QTest::newRow("trusted authority, 1024-bit SHA-1, none accepted")
        << "weaktrusted"
        << "127.0.0.1"
        << "" << QStringList{untrusted, outdated, opensslFingerprint("weaktrusted")} << "1.2";
    QTest::newRow("trusted authority over TLS 1.0, accepted") << "trusted"
                                                              << "127.0.0.1"
                                                              << "trusted" << QStringList() << "1.0";
  }
  void theDriverHoldsTheServerToTheCertificate() {
    QFETCH(QString, cert);
    QFETCH(QString, name);
    QFETCH(QString, accepted);
    QFETCH(QStringList, refusal);
    QFETCH(QString, tlsMax);
    QStringList args = presenting(cert);
    if (!tlsMax.isEmpty()) args << QStringLiteral("--tls-max") << tlsMax;
    StandinProcess server({}, args, kPassword);
    QVERIFY2(server.started(), qPrintable(server.error()));
    TcpRelay relay(server.port());
    const QString failure = openWith(QStringLiteral("%1,%2").arg(name).arg(relay.port()),
                                     accepted.isEmpty() ? QByteArray() : opensslDer(accepted));
    if (refusal.isEmpty()) {
      QVERIFY2(failure.isEmpty(), qPrintable(failure));
      QVERIFY(anySentPastHandshake(relay));
      return;
    }
    for (const QString &part : refusal) QVERIFY2(failure.contains(part), qPrintable(failure));
    QVERIFY2(!failure.contains(kPassword), qPrintable(failure));
    QVERIFY(!anySentPastHandshake(relay));
  }

  // The section the driver is given: only characters that cannot start a
  // line, a section or a comment of their own reach it from a server name.
  void aServerNameCannotWriteTheDriversFile_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("taken");
    QTest::newRow("host and port") << "db-1.example.org,1433" << true;
    QTest::newRow("IP address") << "127.0.0.1,1433" << true;
    QTest::newRow("named instance") << "db1\\SQLEXPRESS" << true;
    QTest::newRow("a new line and a key") << "db1\n\tca file = /tmp/x" << false;
    QTest::newRow("a section of its own") << "[global]" << false;
    QTest::newRow("a comment") << "db1#x" << false;
    QTest::newRow("instance with a new line") << "db1\\A\nport = 1" << false;
    QTest::newRow("a host longer than the driver reads a line") << QString(230, QLatin1Char('a')) << false;
  }
  void aServerNameCannotWriteTheDriversFile() {
    QFETCH(QString, server);
    QFETCH(bool, taken);
    const QString cs = QStringLiteral("driver={sql server};server={%1};uid=sa;pwd=x").arg(server);
    try {
      const adodb::DriverCertificateCheck check(cs, QByteArray());
      QVERIFY(taken);
      const QByteArray conf = check.configuration();
      QCOMPARE(conf.count('\n'), 8);  // the section and its seven settings
      QCOMPARE(conf.count('['), 1);
      QVERIFY(conf.contains("\tencryption = require\n"));
      QVERIFY(conf.contains("\ttds version = 7.4\n"));
      QVERIFY(conf.contains("\tcheck certificate hostname = yes\n"));
      QVERIFY(conf.contains("\tenable tls v1 = no\n"));
      QVERIFY(check.connectionString().contains(QLatin1String(";servername=icreverse-")));
      QVERIFY(!check.connectionString().contains(QLatin1String("server=")));
    } catch (const platform::Error &e) {
      QVERIFY2(!taken, qPrintable(e.Description()));
    }
  }

  // The kept list is outside input when read back: only a server name and
  // one whole certificate a line are taken; a link is neither read nor
  // written through. (Names not accepted in this run: those would stand
  // before the file.)
  void theKeptListIsCheckedWhenReadBack() {
    const QByteArray good = opensslDer("selfsigned");
    QVERIFY(!good.isEmpty());
    const QString path = accountset::acceptedCertificatesPath();
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::NewOnly));
    QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    f.write("cut " + good.left(good.size() / 2).toBase64() + "\n");
    f.write("trailing " + good.toBase64() + "AAAA\n");
    f.write("notbase64 !!" + good.toBase64() + "\n");
    f.write("nocertificate\n");
    f.write("kept%20one " + good.toBase64() + "\n");
    f.close();
    for (const char *refused : {"cut", "trailing", "notbase64", "nocertificate", "other"})
      QVERIFY2(!accountset::acceptedCertificate(QString::fromLatin1(refused)), refused);
    QCOMPARE(accountset::acceptedCertificate(QStringLiteral(" KEPT one")).value_or(QByteArray()), good);

    // Writable by others: not read, and not rewritten (its other entries
    // would be lost without a word).
    QVERIFY(QFile::setPermissions(
        path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::WriteGroup));
    QVERIFY(!accountset::acceptedCertificate(QStringLiteral("kept one")));
    QVERIFY_THROWS_EXCEPTION(platform::Error, accountset::acceptCertificate(QStringLiteral("db8"), good));
    QFile shared(path);
    QVERIFY(shared.open(QIODevice::ReadOnly));
    QVERIFY(shared.readAll().contains("kept%20one"));
    shared.close();
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QCOMPARE(accountset::acceptedCertificate(QStringLiteral("kept one")).value_or(QByteArray()), good);

    // Planted as a link: not read, not written through.
    QTemporaryDir elsewhere;
    const QString planted = elsewhere.filePath(QStringLiteral("planted"));
    QVERIFY(QFile::rename(path, planted));
    QVERIFY(QFile::link(planted, path));
    QVERIFY(!accountset::acceptedCertificate(QStringLiteral("kept one")));
    QVERIFY_THROWS_EXCEPTION(platform::Error, accountset::acceptCertificate(QStringLiteral("db9"), good));
    // held for this run all the same
    QCOMPARE(accountset::acceptedCertificate(QStringLiteral("db9")).value_or(QByteArray()), good);
    QFile back(planted);
    QVERIFY(back.open(QIODevice::ReadOnly));
    QVERIFY(!back.readAll().contains("db9"));
    QVERIFY(QFileInfo(path).isSymLink());
    QFile::remove(path);
  }
};

QTEST_GUILESS_MAIN(TestServerCert)
#include "test_servercert.moc"
