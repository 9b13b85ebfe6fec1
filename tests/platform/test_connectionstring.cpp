// The connection string: what the window composes is what the driver reads
// back, value for value, and the driver's form of it changes only what it
// must.
#include <QTest>

#include "platform/connstring/connectionstring.h"
#include "platform/text.h"

class TestConnectionString : public QObject {
  Q_OBJECT

 private slots:
  // Every row must pass canCarry; the rows mix separators, braces, equals signs, outer spaces and
  // non-ASCII text in both server and password.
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
    // Guards the premise: a value canCarry rejects would make the read-back checks meaningless.
    QVERIFY(connstring::canCarry(server) && connstring::canCarry(password));
    const QString cs = connstring::compose(server, password);
    QCOMPARE(connstring::value(cs, QStringLiteral("driver")), QStringLiteral("sql server"));
    // The server and password come back with their outer spaces trimmed and everything inside
    // unchanged; the driver and uid are fixed at sql server and sa.
    QCOMPARE(connstring::value(cs, QStringLiteral("server")), platform::trimSpaces(server));
    QCOMPARE(connstring::value(cs, QStringLiteral("uid")), QStringLiteral("sa"));
    QCOMPARE(connstring::value(cs, QStringLiteral("pwd")), platform::trimSpaces(password));
    // The database key is present with an empty value, an empty QString, which differs from the
    // nullopt an absent key gives below.
    QCOMPARE(connstring::value(cs, QStringLiteral("database")), QString());
    // without its database key the string says the same about the rest
    const QString bare = connstring::withoutKey(cs, QStringLiteral("database"));
    QCOMPARE(connstring::value(bare, QStringLiteral("database")), std::nullopt);
    QCOMPARE(connstring::value(bare, QStringLiteral("server")), platform::trimSpaces(server));
    QCOMPARE(connstring::value(bare, QStringLiteral("pwd")), platform::trimSpaces(password));
  }

  // canCarry refuses only a "}" directly followed by ";"; trimming counts too, since "pw};  "
  // becomes "pw};", while "}" and ";" apart, or ";" before "}", pass.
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
    QTest::newRow("named instance on this machine") << ".\\sql" << false << "127.0.0.1\\sql";
    QTest::newRow("(local) named instance") << "(local)\\SQLEXPRESS" << false << "127.0.0.1\\SQLEXPRESS";
    QTest::newRow("named instance, Microsoft's driver") << ".\\sql" << true << ".\\sql";
    QTest::newRow("named instance on another host") << "db1\\sql" << false << "db1\\sql";
    QTest::newRow("dot, Microsoft's driver") << "." << true << ".";
    QTest::newRow("a host stays") << "db1" << false << "db1";
  }
  void localNamesForDrivers() {
    QFETCH(QString, server);
    QFETCH(bool, driverKnowsThem);
    QFETCH(QString, driverServer);
    // a password that looks like a local name is left alone
    const QString cs = connstring::forDriver(connstring::compose(server, QStringLiteral(".")), driverKnowsThem);
    // Only the server value is rewritten; the "." password is compared below to show it is left as
    // it is.
    QCOMPARE(connstring::value(cs, QStringLiteral("server")), driverServer);
    QCOMPARE(connstring::value(cs, QStringLiteral("pwd")), QStringLiteral("."));
  }

  // What each driver reads back from the composed string is what was typed:
  // FreeTDS ends a braced value at "}" before ";" or the end; Microsoft's
  // driver reads braces by ODBC's rule, "}}" standing for one "}".
  void eachDriverReadsTheValuesBack_data() {
    QTest::addColumn<QString>("password");
    QTest::newRow("a semicolon") << "a;b";
    QTest::newRow("a leading brace") << "{x";
    QTest::newRow("braces and a semicolon") << "{x}y;z";
    QTest::newRow("a closing brace inside braces") << "p}q;r";
    QTest::newRow("closing braces at the end") << "k;}}";
    QTest::newRow("plain") << "Secret#1";
  }
  void eachDriverReadsTheValuesBack() {
    QFETCH(QString, password);
    // The same composed string goes to both drivers' forms: the FreeTDS form is read back with
    // connstring::value and the Microsoft form with odbcRuleValue, and both must give the password
    // exactly.
    const QString composed = connstring::compose(QStringLiteral("db1"), password);
    QCOMPARE(connstring::value(connstring::forDriver(composed, false), QStringLiteral("pwd")), password);
    const QString microsoft = connstring::forDriver(composed, true);
    QCOMPARE(odbcRuleValue(microsoft, QStringLiteral("pwd")), password);
    QCOMPARE(odbcRuleValue(microsoft, QStringLiteral("uid")), QStringLiteral("sa"));
    QCOMPARE(odbcRuleValue(microsoft, QStringLiteral("server")), QStringLiteral("db1"));
  }

  // Each driver is asked for encryption in its own keyword, and the string
  // says nothing else about it: keys already there are dropped, whatever
  // the case, and the values around them read back unchanged.
  void encryptionInEachDriversKeyword_data() {
    QTest::addColumn<QString>("in");
    QTest::addColumn<bool>("microsoft");
    QTest::addColumn<int>("encryption");
    QTest::addColumn<QString>("out");
    // The enum travels as int so the data column needs no registered metatype for it; the test
    // casts it back.
    const int whole = (int)connstring::Encryption::Whole, clear = (int)connstring::Encryption::ClearAllowed;
    // FreeTDS gets Encryption=require for a whole session and Encryption=request when clear text
    // is allowed, always with TDS_Version=7.4; a ";" is added only when the input does not end in
    // one.
    QTest::newRow("FreeTDS, whole session")
        << "driver={sql server};server=h;uid=sa;pwd=p;database=" << false << whole
        << "driver={sql server};server=h;uid=sa;pwd=p;database=;Encryption=require;TDS_Version=7.4";
    QTest::newRow("FreeTDS, clear allowed")
        << "server=h;pwd=p" << false << clear << "server=h;pwd=p;Encryption=request;TDS_Version=7.4";
    // The Microsoft form gets only Encrypt=yes or Encrypt=no, with the input's trailing ";"
    // reused.
    QTest::newRow("Microsoft, whole session") << "server=.;pwd=p;" << true << whole << "server=.;pwd=p;Encrypt=yes";
    QTest::newRow("Microsoft, clear allowed") << "server=.;pwd=p;" << true << clear << "server=.;pwd=p;Encrypt=no";
    // FreeTDS only ever speaks TDS 7.4 here: never the TDS 5.0 it would
    // otherwise try after a failed connection, which has no TLS.
    QTest::newRow("keys already there are dropped")
        << "server=h;ENCRYPTION=off;encrypt=no;tds_version=5.0;pwd=p" << false << whole
        << "server=h;pwd=p;Encryption=require;TDS_Version=7.4";
    // Braced values are parsed as values, so "Encryption=off" inside the braces of pwd is not
    // treated as a key and survives.
    QTest::newRow("a password that names the key stays a password")
        << "server=h;pwd={a;Encryption=off}" << false << whole
        << "server=h;pwd={a;Encryption=off};Encryption=require;TDS_Version=7.4";
    // The doubled "}}" of a Microsoft braced value is kept verbatim, not collapsed.
    QTest::newRow("Microsoft's doubled braces stay")
        << "server=h;pwd={p}}q;r}" << true << whole << "server=h;pwd={p}}q;r};Encrypt=yes";
  }
  void encryptionInEachDriversKeyword() {
    QFETCH(QString, in);
    QFETCH(bool, microsoft);
    QFETCH(int, encryption);
    QFETCH(QString, out);
    QCOMPARE(connstring::withEncryption(in, microsoft, (connstring::Encryption)encryption), out);
  }

  // Rows show that sameServer ignores case and outer spaces but not tabs, and does not resolve
  // local names to addresses; the test checks both argument orders.
  void serversNamedAlike_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");
    QTest::newRow("equal") << "db1,1433"
                           << "db1,1433" << true;
    QTest::newRow("case and spaces") << "  DB1\\Sql "
                                     << "db1\\sql" << true;
    QTest::newRow("another port") << "db1,1433"
                                  << "db1,1434" << false;
    QTest::newRow("a local name is not its address") << "."
                                                     << "127.0.0.1,1433" << false;
    QTest::newRow("tabs are no spaces") << "\tdb1"
                                        << "db1" << false;
  }
  void serversNamedAlike() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    QCOMPARE(connstring::sameServer(a, b), same);
    // Both orders must agree, so sameServer has to be symmetric.
    QCOMPARE(connstring::sameServer(b, a), same);
  }

  // tcpEndpoint gives host:port, with 1433 when no port is given and spaces around the comma
  // trimmed; a named instance, a port that is not a number or is above 65535 (70000 here), and an
  // empty server give none.
  void tcpEndpointsOfServers_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("endpoint");  // host:port, or empty for none
    QTest::newRow("host alone") << "db1"
                                << "db1:1433";
    QTest::newRow("host and port") << "10.0.0.5,1500"
                                   << "10.0.0.5:1500";
    QTest::newRow("spaces around the port") << "db1 , 1500"
                                            << "db1:1500";
    QTest::newRow("named instance") << "db1\\sql"
                                    << "";
    QTest::newRow("port out of range") << "db1,70000"
                                       << "";
    QTest::newRow("port not a number") << "db1,x"
                                       << "";
    QTest::newRow("empty") << ""
                           << "";
  }
  void tcpEndpointsOfServers() {
    QFETCH(QString, server);
    QFETCH(QString, endpoint);
    const auto e = connstring::tcpEndpoint(server);
    // An empty expected endpoint stands for the empty optional.
    QCOMPARE(e ? QStringLiteral("%1:%2").arg(e->host).arg(e->port) : QString(), endpoint);
  }

  // The instance a browser is asked for: only a name an instance may have.
  void namedInstancesOfServers_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("instance");  // host/name, or empty for none
    QTest::newRow("host and name") << "db1\\SQLEXPRESS"
                                   << "db1/SQLEXPRESS";
    QTest::newRow("address and name") << "10.0.0.5\\K3_01"
                                      << "10.0.0.5/K3_01";
    QTest::newRow("spaces around") << " db1 \\ sql "
                                   << "db1/sql";
    QTest::newRow("the characters names may hold") << "db1\\a$b#c-d_e"
                                                   << "db1/a$b#c-d_e";
    // 32 characters are accepted and 33 refused, so the name's length limit is exactly 32.
    QTest::newRow("32 characters") << "db1\\" + QString(32, QLatin1Char('n')) << "db1/" + QString(32, QLatin1Char('n'));
    QTest::newRow("33 characters") << "db1\\" + QString(33, QLatin1Char('n')) << "";
    QTest::newRow("no name") << "db1\\"
                             << "";
    QTest::newRow("no host") << "\\sql"
                             << "";
    // A second backslash, a port, a semicolon, non-ASCII text or a zero character each make the
    // server name no instance at all.
    QTest::newRow("two backslashes") << "db1\\a\\b"
                                     << "";
    QTest::newRow("a port too") << "db1\\sql,1500"
                                << "";
    QTest::newRow("a semicolon") << "db1\\sql;x"
                                 << "";
    QTest::newRow("not ASCII") << QStringLiteral("db1\\实例") << "";
    QTest::newRow("a zero byte") << QStringLiteral("db1\\sq") + QChar(0) + QStringLiteral("l") << "";
    QTest::newRow("host and port") << "db1,1500"
                                   << "";
  }
  void namedInstancesOfServers() {
    QFETCH(QString, server);
    QFETCH(QString, instance);
    const auto i = connstring::namedInstance(server);
    // Host and name are joined with "/" so one string comparison covers both; an empty optional
    // compares as empty.
    QCOMPARE(i ? i->host + QLatin1Char('/') + i->name : QString(), instance);
  }

 private:
  // A key's value as ODBC's connection-string rule reads it: in braces, the
  // value ends at a single "}", and "}}" is one "}".
  static QString odbcRuleValue(const QString &cs, const QString &key) {
    // Walks key=value pairs from the start; the key is the raw text before "=", untrimmed, and
    // keys are matched case-insensitively.
    qsizetype i = 0;
    while (i < cs.size()) {
      qsizetype eq = cs.indexOf(QLatin1Char('='), i);
      // The angle-bracket markers can never equal a real value in these tests, so a missing key
      // fails the comparison visibly.
      if (eq < 0) return QStringLiteral("<no %1>").arg(key);
      const QString k = cs.mid(i, eq - i);
      QString v;
      i = eq + 1;
      // A braced value ends at a single "}", and "}}" adds one "}": "pwd={p}}q;r};Encrypt=yes"
      // reads p, then "}" for the pair, then "q;r", and stops at the lone "}", giving "p}q;r".
      if (i < cs.size() && cs[i] == QLatin1Char('{')) {
        for (i++; i < cs.size(); i++) {
          if (cs[i] == QLatin1Char('}')) {
            if (i + 1 < cs.size() && cs[i + 1] == QLatin1Char('}')) {
              v += QLatin1Char('}');
              i++;
              continue;
            }
            i++;
            break;
          }
          v += cs[i];
        }
        // After the closing brace only ";" or the end may follow; anything else returns the junk
        // marker so a misplaced brace fails.
        if (i < cs.size() && cs[i] != QLatin1Char(';')) return QStringLiteral("<junk after %1>").arg(k);
        i++;
      } else {
        // An unbraced value runs to the next ";" or to the end of the string.
        qsizetype end = cs.indexOf(QLatin1Char(';'), i);
        if (end < 0) end = cs.size();
        v = cs.mid(i, end - i);
        i = end + 1;
      }
      if (k.compare(key, Qt::CaseInsensitive) == 0) return v;
    }
    return QStringLiteral("<no %1>").arg(key);
  }
};

// QTEST_GUILESS_MAIN: these tests touch no widgets, so a core application is enough.
QTEST_GUILESS_MAIN(TestConnectionString)
#include "test_connectionstring.moc"
