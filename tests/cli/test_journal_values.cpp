// Every value a balance table may hold goes through the journal and back
// exactly: one account set per column type (tests/fixtures/journal_values.sql),
// each run for one pass by icreverse-cli and restored by it, the deleted rows
// read before and after in their own types (the bits of a float, every
// UTF-16 unit of a text, the full date and time) and by the server's own
// datalength. A type the journal cannot carry refuses the run up front.
#include <QTemporaryDir>
#include <QTest>
#include <cstring>

#include "accountset/connect.h"
#include "platform/adodb/rowstream.h"
#include "support/cli_runner.h"

namespace {

// One value of the stream's current row, exactly, as text.
QString exactText(const adodb::RowStream &rows, int c) {
  if (rows.IsNull(c)) return QStringLiteral("NULL");
  switch (rows.Columns()[(size_t)c].kind) {
    case adodb::ValueKind::Integer:
      return QString::number(rows.Integer(c));
    case adodb::ValueKind::Real: {
      double d = rows.Real(c);
      quint64 bits;
      std::memcpy(&bits, &d, sizeof bits);
      return QStringLiteral("real:%1").arg(bits, 16, 16, QLatin1Char('0'));
    }
    case adodb::ValueKind::Decimal:
      return QString::fromLatin1(rows.Digits(c));
    case adodb::ValueKind::Text: {
      QStringList units;
      for (char16_t u : rows.Text(c)) units << QString::number(u, 16);
      return QStringLiteral("utf16:") + units.join(QLatin1Char(' '));
    }
    case adodb::ValueKind::Bytes:
      return QString::fromLatin1(rows.Bytes(c).toByteArray().toHex());
    case adodb::ValueKind::Date:
    case adodb::ValueKind::Timestamp: {
      adodb::Temporal t = rows.Time(c);
      return QStringLiteral("%1-%2-%3 %4:%5:%6 %7ns")
          .arg(t.year)
          .arg(t.month)
          .arg(t.day)
          .arg(t.hour)
          .arg(t.minute)
          .arg(t.second)
          .arg(t.nanoseconds);
    }
  }
  return QString();
}

// Period 2's balance rows, each value exact, with the server's length of v.
QStringList periodRows(const StandinProcess &s, const QString &database) {
  auto conn = accountset::connectTo({s.server(), s.password(), 0}, database);
  adodb::RowStream rows(*conn, QStringLiteral("select FItemID, v, datalength(v) from icbal where FYear = 2024 and"
                                              " FPeriod = 2 order by FItemID"));
  QStringList out;
  if (!rows.NextResult()) return out;
  while (rows.NextRow())
    out << exactText(rows, 0) + QLatin1Char('|') + exactText(rows, 1) + QLatin1Char('|') + exactText(rows, 2);
  return out;
}

}  // namespace

class TestJournalValues : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void valuesComeBackExactly_data();
  void valuesComeBackExactly();
  void aTypeTheJournalCannotCarryRefusesTheRun();

 private:
  std::unique_ptr<StandinProcess> server_;
};

void TestJournalValues::initTestCase() {
  server_ = std::make_unique<StandinProcess>(QStringList{QStringLiteral("journal_values.sql")});
  QVERIFY2(server_->started(), qPrintable(server_->error()));
}

void TestJournalValues::cleanupTestCase() {
  server_.reset();
}

void TestJournalValues::valuesComeBackExactly_data() {
  QTest::addColumn<QString>("database");
  QTest::addColumn<int>("rows");  // period 2's rows, the NULL included
  QTest::newRow("date 0001-01-01 and 9999-12-31") << "jv_date" << 4;
  QTest::newRow("datetime at both ends, in 1/300 s") << "jv_datetime" << 5;
  QTest::newRow("smalldatetime at both ends") << "jv_smalldatetime" << 3;
  QTest::newRow("datetime2(7) at both ends") << "jv_datetime2" << 4;
  QTest::newRow("char(10): a NUL inside, empty, Chinese") << "jv_char" << 4;
  QTest::newRow("varchar(20): a NUL inside, only a NUL, a trailing space") << "jv_varchar" << 4;
  QTest::newRow("nvarchar(20): a NUL inside, non-BMP") << "jv_nvarchar" << 4;
  QTest::newRow("nchar(5): a NUL, non-BMP") << "jv_nchar" << 3;
  QTest::newRow("varchar(8000): 8,000 bytes") << "jv_varchar8000" << 3;
  QTest::newRow("varchar(max): 102,400 bytes, a NUL at the end") << "jv_varcharmax" << 3;
  QTest::newRow("nvarchar(max): 25,600 characters, non-BMP") << "jv_nvarcharmax" << 3;
  QTest::newRow("decimal(38,0) at both ends") << "jv_decimal38_0" << 4;
  QTest::newRow("decimal(38,38) at both ends") << "jv_decimal38_38" << 3;
  QTest::newRow("decimal(28,10)") << "jv_decimal28_10" << 3;
  QTest::newRow("money at both ends") << "jv_money" << 4;
  QTest::newRow("smallmoney at both ends") << "jv_smallmoney" << 3;
  QTest::newRow("float: largest, smallest normal, 0.1, -1/3") << "jv_float" << 5;
  QTest::newRow("real: largest, smallest normal, 0.1") << "jv_real" << 4;
  QTest::newRow("uniqueidentifier") << "jv_uniqueidentifier" << 3;
  QTest::newRow("bit") << "jv_bit" << 3;
  QTest::newRow("bigint at both ends") << "jv_integers" << 3;
  QTest::newRow("int at both ends") << "jv_int" << 3;
  QTest::newRow("smallint at both ends") << "jv_smallint" << 3;
  QTest::newRow("tinyint at both ends") << "jv_tinyint" << 3;
}

// One pass deletes period 2; the journal holds its rows, and the restore
// gives back the account set with every value as it was.
void TestJournalValues::valuesComeBackExactly() {
  QFETCH(QString, database);
  QFETCH(int, rows);
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("run.journal"));
  const QStringList original = snapshot(*server_, database);
  const QStringList exact = periodRows(*server_, database);
  QCOMPARE(exact.size(), rows);
  CliResult r = cli(*server_, {QStringLiteral("run"), QStringLiteral("-d"), database, QStringLiteral("-n"),
                               QStringLiteral("1"), QStringLiteral("--backup"), file, QStringLiteral("--yes")});
  QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
  QCOMPARE(periodRows(*server_, database), QStringList());
  QCOMPARE(sqliteQuery(file, QStringLiteral("select icbal_rows from passes")), QStringList{QString::number(rows)});
  CliResult back =
      cli({QStringLiteral("restore"), QStringLiteral("--backup"), file, QStringLiteral("--yes")}, server_->password());
  QVERIFY2(back.exitCode == 0, qPrintable(back.out + back.err));
  QCOMPARE(periodRows(*server_, database), exact);
  QCOMPARE(snapshot(*server_, database), original);
}

void TestJournalValues::aTypeTheJournalCannotCarryRefusesTheRun() {
  QTemporaryDir dir;
  const QString database = QStringLiteral("jv_time");
  const QStringList original = snapshot(*server_, database);
  CliResult r =
      cli(*server_, {QStringLiteral("run"), QStringLiteral("-d"), database, QStringLiteral("-n"), QStringLiteral("1"),
                     QStringLiteral("--backup"), dir.filePath(QStringLiteral("j")), QStringLiteral("--yes")});
  QCOMPARE(r.exitCode, 1);
  QVERIFY2(r.err.contains(QStringLiteral("不能写入日志")) && r.err.contains(QStringLiteral("time")),
           qPrintable(r.out + r.err));
  QCOMPARE(snapshot(*server_, database), original);
}

QTEST_GUILESS_MAIN(TestJournalValues)
#include "test_journal_values.moc"
