// The connection string: what the window composes is what the driver reads
// back, value for value, and the driver's form of it changes only what it
// must.
#include <QTest>

#include "platform/connectionstring.h"
#include "platform/text.h"

class TestConnectionString : public QObject {
  Q_OBJECT

 private slots:
  void composedValuesReadBackUnchanged_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("password");
    QTest::newRow("plain") << "host,1433"
                           << "pw";
    QTest::newRow("start values") << "."
                                  << "";
    QTest::newRow("spaces around") << "  srv\\inst "
                                   << " pw  ";
    QTest::newRow("semicolons") << "a;b"
                                << "x;database=other";
    QTest::newRow("leading brace") << "{x"
                                   << "{x}";
    QTest::newRow("closing braces") << "x}"
                                    << "a;b}";
    QTest::newRow("equals signs") << "a=b"
                                  << "a=b;c=d";
    QTest::newRow("brace pair reversed") << "}{"
                                         << "}{;";
    QTest::newRow("Chinese") << "服务器"
                             << "密码;";
  }
  void composedValuesReadBackUnchanged() {
    QFETCH(QString, server);
    QFETCH(QString, password);
    QVERIFY(connstring::canCarry(server) && connstring::canCarry(password));
    const QString cs = connstring::compose(server, password);
    QCOMPARE(connstring::value(cs, QStringLiteral("driver")), QStringLiteral("sql server"));
    QCOMPARE(connstring::value(cs, QStringLiteral("server")), platform::trimSpaces(server));
    QCOMPARE(connstring::value(cs, QStringLiteral("uid")), QStringLiteral("sa"));
    QCOMPARE(connstring::value(cs, QStringLiteral("pwd")), platform::trimSpaces(password));
    QCOMPARE(connstring::value(cs, QStringLiteral("database")), QString());
    // without its database key the string says the same about the rest
    const QString bare = connstring::withoutKey(cs, QStringLiteral("database"));
    QCOMPARE(connstring::value(bare, QStringLiteral("database")), std::nullopt);
    QCOMPARE(connstring::value(bare, QStringLiteral("server")), platform::trimSpaces(server));
    QCOMPARE(connstring::value(bare, QStringLiteral("pwd")), platform::trimSpaces(password));
  }

  void valuesTheDriverCannotCarry_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("carried");
    QTest::newRow("}; inside") << "a};b" << false;
    QTest::newRow("}; at the end") << "pw};" << false;
    QTest::newRow("}; behind spaces that are trimmed") << "pw};  " << false;
    QTest::newRow("} and ; apart") << "a}b;c" << true;
    QTest::newRow("; then }") << "a;}" << true;
  }
  void valuesTheDriverCannotCarry() {
    QFETCH(QString, value);
    QFETCH(bool, carried);
    QCOMPARE(connstring::canCarry(value), carried);
  }

  void localNamesForDrivers_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("driverKnowsThem");
    QTest::addColumn<QString>("driverServer");
    QTest::newRow("dot, FreeTDS") << "." << false << "127.0.0.1,1433";
    QTest::newRow("(local) with port, FreeTDS") << "(LOCAL),1500" << false << "127.0.0.1,1500";
    QTest::newRow("named instance stays") << ".\\sql" << false << ".\\sql";
    QTest::newRow("dot, Microsoft's driver") << "." << true << ".";
    QTest::newRow("a host stays") << "db1" << false << "db1";
  }
  void localNamesForDrivers() {
    QFETCH(QString, server);
    QFETCH(bool, driverKnowsThem);
    QFETCH(QString, driverServer);
    // a password that looks like a local name is left alone
    const QString cs = connstring::forDriver(connstring::compose(server, QStringLiteral(".")), driverKnowsThem);
    QCOMPARE(connstring::value(cs, QStringLiteral("server")), driverServer);
    QCOMPARE(connstring::value(cs, QStringLiteral("pwd")), QStringLiteral("."));
  }
};

QTEST_GUILESS_MAIN(TestConnectionString)
#include "test_connectionstring.moc"
