// Runs the stand-in's conformance cases: T-SQL text in, rows or an error out,
// through the real ODBC driver. Each file under conformance/ starts its own
// stand-in; its first lines may name options with "# options: ...".
#include <QDir>
#include <QFile>
#include <QTest>
#include <map>
#include <memory>

#include "platform/dbconnection.h"
#include "support/standin_process.h"

struct Case {
  QString file, name, kind, sql, expected;  // kind: ok, error, query
  QString errorText;
  int line = 0;
};

static std::vector<Case> loadCases(const QString &path, QStringList &options) {
  QFile f(path);
  f.open(QIODevice::ReadOnly);
  QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
  std::vector<Case> cases;
  for (int i = 0; i < lines.size(); i++) {
    QString l = lines[i];
    if (l.startsWith(QLatin1String("# options:"))) options = l.mid(10).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (!(l.startsWith(QLatin1String("statement ")) || l.startsWith(QLatin1String("query")))) continue;
    Case c;
    c.file = QFileInfo(path).fileName();
    c.line = i + 1;
    QStringList head = l.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    c.kind = head[0] == QLatin1String("query") ? QStringLiteral("query") : head.value(1);
    if (c.kind == QLatin1String("error")) {
      c.expected = head.value(2);
      c.errorText = head.mid(3).join(QLatin1Char(' '));
    }
    QStringList sql, rows;
    bool inRows = false;
    for (i++; i < lines.size() && !lines[i].isEmpty(); i++) {
      if (lines[i] == QLatin1String("----"))
        inRows = true;
      else if (inRows)
        rows << lines[i];
      else
        sql << lines[i];
    }
    c.sql = sql.join(QStringLiteral("\r\n"));
    if (c.kind == QLatin1String("query")) c.expected = rows.join(QLatin1Char('\n'));
    c.name = QStringLiteral("%1:%2").arg(c.file).arg(c.line);
    cases.push_back(c);
  }
  return cases;
}

class TestConformance : public QObject {
  Q_OBJECT
  std::map<QString, std::unique_ptr<StandinProcess>> servers_;
  std::map<QString, std::unique_ptr<adodb::Connection>> connections_;

 private slots:
  void cases_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("errorText");
    QDir dir(QStringLiteral(CONFORMANCE_DIR));
    for (const QString &name : dir.entryList({QStringLiteral("*.test")}, QDir::Files, QDir::Name)) {
      QStringList options;
      for (const Case &c : loadCases(dir.filePath(name), options)) {
        QTest::newRow(qPrintable(c.name)) << dir.filePath(name) << c.kind << c.sql << c.expected << c.errorText;
      }
    }
  }

  void cases() {
    QFETCH(QString, file);
    QFETCH(QString, kind);
    QFETCH(QString, sql);
    QFETCH(QString, expected);
    QFETCH(QString, errorText);
    if (!servers_.count(file)) {
      QStringList options;
      loadCases(file, options);
      servers_[file] = std::make_unique<StandinProcess>(QStringList{}, options);
      QVERIFY2(servers_[file]->started(), qPrintable(servers_[file]->error()));
      auto conn = std::make_unique<adodb::Connection>();
      conn->ConnectionString = servers_[file]->connectionString();
      conn->Open();
      connections_[file] = std::move(conn);
    }
    adodb::Connection &conn = *connections_[file];
    if (kind == QLatin1String("ok")) {
      try {
        conn.Execute(sql);
      } catch (const platform::Error &e) {
        QFAIL(qPrintable(QStringLiteral("unexpected error: ") + e.Description()));
      }
    } else if (kind == QLatin1String("error")) {
      try {
        conn.Execute(sql);
        QFAIL("no error raised");
      } catch (const platform::Error &e) {
        QVERIFY2(e.Description().contains(QStringLiteral("(native %1)").arg(expected)), qPrintable(e.Description()));
        if (!errorText.isEmpty()) QVERIFY2(e.Description().contains(errorText), qPrintable(e.Description()));
      }
    } else {
      std::shared_ptr<adodb::Recordset> rs;
      try {
        rs = conn.Execute(sql);
      } catch (const platform::Error &e) {
        QFAIL(qPrintable(QStringLiteral("unexpected error: ") + e.Description()));
      }
      QStringList rows;
      while (!rs->Eof()) {
        QStringList cells;
        for (short i = 0; i < rs->FieldCount(); i++) {
          QVariant v = rs->Fields(i).Value();
          cells << (v.isNull() ? QStringLiteral("NULL") : v.toString());
        }
        rows << cells.join(QLatin1Char('|'));
        rs->MoveNext();
      }
      QCOMPARE(rows.join(QLatin1Char('\n')), expected);
    }
  }

  void cleanupTestCase() {
    connections_.clear();
    servers_.clear();
  }
};

QTEST_GUILESS_MAIN(TestConformance)
#include "test_conformance.moc"
