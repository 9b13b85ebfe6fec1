// Which server column types the journal carries, as the driver names them,
// and in which kind each is stored and sent back; every other type refuses
// the run before it starts.
#include <QTest>

#include "accountset/tables.h"

class TestCarried : public QObject {
  Q_OBJECT

 private slots:
  void carriedTypes_data();
  void carriedTypes();
  void refusedTypes_data();
  void refusedTypes();
};

void TestCarried::carriedTypes_data() {
  using adodb::ValueKind;
  QTest::addColumn<QString>("type");
  QTest::addColumn<int>("stored");
  QTest::addColumn<int>("sent");
  QTest::addColumn<qint64>("size");
  QTest::addColumn<int>("scale");
  QTest::newRow("int") << "int" << (int)ValueKind::Integer << (int)ValueKind::Integer << 10LL << 0;
  QTest::newRow("an IDENTITY column's int")
      << "int identity" << (int)ValueKind::Integer << (int)ValueKind::Integer << 10LL << 0;
  QTest::newRow("bit") << "bit" << (int)ValueKind::Integer << (int)ValueKind::Integer << 1LL << 0;
  QTest::newRow("decimal(28,10)") << "decimal(28,10)" << (int)ValueKind::Decimal << (int)ValueKind::Decimal << 28LL
                                  << 10;
  QTest::newRow("numeric identity(18,0)")
      << "numeric identity(18,0)" << (int)ValueKind::Decimal << (int)ValueKind::Decimal << 18LL << 0;
  QTest::newRow("money as the driver describes it")
      << "money(19,4)" << (int)ValueKind::Decimal << (int)ValueKind::Decimal << 19LL << 4;
  QTest::newRow("smallmoney") << "smallmoney(10,4)" << (int)ValueKind::Decimal << (int)ValueKind::Decimal << 10LL << 4;
  QTest::newRow("real") << "real" << (int)ValueKind::Real << (int)ValueKind::Real << 7LL << 0;
  QTest::newRow("nvarchar(max)") << "nvarchar(max)" << (int)ValueKind::Text << (int)ValueKind::Text << 0LL << 0;
  QTest::newRow("VARCHAR(8000), any case")
      << "VARCHAR(8000)" << (int)ValueKind::Text << (int)ValueKind::Text << 8000LL << 0;
  QTest::newRow("date goes back as text") << "date" << (int)ValueKind::Date << (int)ValueKind::Text << 10LL << 0;
  QTest::newRow("datetime2 goes back as text")
      << "datetime2" << (int)ValueKind::Timestamp << (int)ValueKind::Text << 27LL << 0;
  QTest::newRow("datetime as a timestamp")
      << "datetime" << (int)ValueKind::Timestamp << (int)ValueKind::Timestamp << 27LL << 7;
  QTest::newRow("uniqueidentifier as text")
      << "uniqueidentifier" << (int)ValueKind::Text << (int)ValueKind::Text << 36LL << 0;
}

void TestCarried::carriedTypes() {
  QFETCH(QString, type);
  QFETCH(int, stored);
  QFETCH(int, sent);
  QFETCH(qint64, size);
  QFETCH(int, scale);
  const auto carried = accountset::carriedAs(type);
  QVERIFY(carried.has_value());
  QCOMPARE((int)carried->stored, stored);
  QCOMPARE((int)carried->sent.kind, sent);
  QCOMPARE(carried->sent.size, size);
  QCOMPARE(carried->sent.scale, scale);
  QVERIFY(accountset::journalCarries(type));
}

void TestCarried::refusedTypes_data() {
  QTest::addColumn<QString>("type");
  for (const char *type : {"binary(16)", "varbinary(max)", "image", "time", "datetimeoffset", "sql_variant", "xml",
                           "timestamp", "hierarchyid", "geography", "int(", "decimal(28,10) extra", ""})
    QTest::newRow(type) << QString::fromLatin1(type);
}

void TestCarried::refusedTypes() {
  QFETCH(QString, type);
  QVERIFY(!accountset::carriedAs(type).has_value());
  QVERIFY(!accountset::journalCarries(type));
}

QTEST_GUILESS_MAIN(TestCarried)
#include "test_carried.moc"
