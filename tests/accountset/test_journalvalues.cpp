// The journal's stored forms of text, decimals and dates read back to
// exactly what was written: UTF-16 that is not well formed included, decimals
// at the ends of 64 bits, and the dates at both ends of the server's range.
// Other text is refused, not guessed at; a decimal that is no scaled integer
// stays its digits.
#include <QDateTime>
#include <QTest>

#include "accountset/journalformat.h"
#include "accountset/journalvalues.h"

using accountset::decimalDigits;
using accountset::fromUtf8;
using accountset::parseTemporal;
using accountset::scaledDecimal;
using accountset::temporalText;
using accountset::toUtf8;
using adodb::Temporal;
using adodb::ValueKind;

// Each pair of slots is a data-driven QtTest case: the _data slot adds columns and named rows, and
// the slot of the same name runs once per row, reading it through QFETCH. The round-trip cases
// write a value, compare it with a fixed stored form and read it back; the refusal cases feed the
// reader alone; the time case compares the writer with Qt.
class TestStoredForms : public QObject {
  Q_OBJECT

 private slots:
  void textComesBackUnitForUnit_data();
  void textComesBackUnitForUnit();
  void malformedTextIsRefused_data();
  void malformedTextIsRefused();
  void decimalsComeBackExactly_data();
  void decimalsComeBackExactly();
  void otherDigitsStayText_data();
  void otherDigitsStayText();
  void datesComeBackExactly_data();
  void datesComeBackExactly();
  void otherDateTextIsRefused_data();
  void otherDateTextIsRefused();
  void timesAreWrittenAsQtWritesThem_data();
  void timesAreWrittenAsQtWritesThem();
};

// Rows include UTF-16 that is not well formed: each lone surrogate must be stored as its own
// three-byte sequence and read back as the same single unit, neither replaced nor dropped.
void TestStoredForms::textComesBackUnitForUnit_data() {
  QTest::addColumn<QString>("text");  // any sequence of UTF-16 units
  QTest::addColumn<QByteArray>("stored");
  // A null QString against an empty QByteArray: nothing is written, and an empty stored form must
  // still read back successfully as empty text.
  QTest::newRow("empty") << QString() << QByteArray();
  // The length 3 is given because the literal's NUL would otherwise end the array after one byte;
  // the text keeps its NUL as well.
  QTest::newRow("a NUL inside") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << QByteArray("a\0b", 3);
  QTest::newRow("Chinese") << QStringLiteral("中文") << QByteArray("\xe4\xb8\xad\xe6\x96\x87");
  QTest::newRow("non-BMP, a surrogate pair") << QStringLiteral("😀") << QByteArray("\xf0\x9f\x98\x80");
  QTest::newRow("a lone high surrogate") << QString(QChar(0xD83D)) << QByteArray("\xed\xa0\xbd");
  QTest::newRow("a lone low surrogate after text")
      << QStringLiteral("x") + QChar(0xDE00) << QByteArray("x\xed\xb8\x80");
  // A low unit followed by a high one is no pair, so each is stored alone, six bytes in all.
  QTest::newRow("low before high is two lone ones")
      << QString(QChar(0xDE00)) + QChar(0xD83D) << QByteArray("\xed\xb8\x80\xed\xa0\xbd");
  QTest::newRow("the last BMP unit") << QString(QChar(0xFFFF)) << QByteArray("\xef\xbf\xbf");
}

void TestStoredForms::textComesBackUnitForUnit() {
  QFETCH(QString, text);
  QFETCH(QByteArray, stored);
  QByteArray utf8;
  // The view is built from the QString's units and an explicit length, so an embedded NUL or an
  // unpaired surrogate reaches toUtf8 unchanged; toUtf8 fills utf8 in place.
  toUtf8(std::u16string_view(reinterpret_cast<const char16_t *>(text.utf16()), (size_t)text.size()), utf8);
  QCOMPARE(utf8, stored);
  std::u16string back;
  QVERIFY(fromUtf8(utf8, back));
  QCOMPARE(QString::fromStdU16String(back), text);
  QCOMPARE(back.size(), (size_t)text.size());
}

// Each row is a byte sequence fromUtf8 must reject by returning false instead of decoding it
// approximately.
void TestStoredForms::malformedTextIsRefused_data() {
  QTest::addColumn<QByteArray>("stored");
  QTest::newRow("a lone continuation byte") << QByteArray("\x80");
  QTest::newRow("a sequence cut short") << QByteArray("\xe4\xb8");
  QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80");
  QTest::newRow("a five-byte lead") << QByteArray("\xf8\x88\x80\x80\x80");
}

void TestStoredForms::malformedTextIsRefused() {
  QFETCH(QByteArray, stored);
  std::u16string back;
  QVERIFY(!fromUtf8(stored, back));
}

// scaledDecimal turns a driver's digits into an integer counting units of 10^-scale; decimalDigits
// writes it back with exactly scale fraction digits and a 0 before the point. Example: "-12.3" at
// scale 4 is padded to -12.3000, giving -123000, and is written back as "-12.3000".
void TestStoredForms::decimalsComeBackExactly_data() {
  QTest::addColumn<QByteArray>("digits");  // as a driver writes them
  QTest::addColumn<int>("scale");
  QTest::addColumn<qint64>("scaled");
  QTest::addColumn<QByteArray>("back");  // as they are sent back
  QTest::newRow("an amount") << QByteArray("1234.5678000000") << 10 << Q_INT64_C(12345678000000)
                             << QByteArray("1234.5678000000");
  QTest::newRow("no zero before the point") << QByteArray(".5000") << 4 << Q_INT64_C(5000) << QByteArray("0.5000");
  QTest::newRow("negative, below one") << QByteArray("-.0500") << 4 << Q_INT64_C(-500) << QByteArray("-0.0500");
  QTest::newRow("fewer digits than the scale")
      << QByteArray("-12.3") << 4 << Q_INT64_C(-123000) << QByteArray("-12.3000");
  QTest::newRow("no point") << QByteArray("42") << 2 << Q_INT64_C(4200) << QByteArray("42.00");
  QTest::newRow("zero") << QByteArray("0.0000000000") << 10 << Q_INT64_C(0) << QByteArray("0.0000000000");
  // Minus zero scales to 0, which carries no sign, so it is written back unsigned.
  QTest::newRow("minus zero is zero") << QByteArray("-0.00") << 2 << Q_INT64_C(0) << QByteArray("0.00");
  QTest::newRow("scale 0") << QByteArray("-987654321") << 0 << Q_INT64_C(-987654321) << QByteArray("-987654321");
  // INT64_MAX is 9223372036854775807; at scale 10 the point falls after nine digits, the top value
  // that fits.
  QTest::newRow("the largest") << QByteArray("922337203.6854775807") << 10 << (qint64)INT64_MAX
                               << QByteArray("922337203.6854775807");
  // The negative end is -INT64_MAX, not INT64_MIN: the refusal row for the smallest 64-bit integer
  // keeps that one further value as text.
  QTest::newRow("the largest, negative") << QByteArray("-922337203.6854775807") << 10 << (qint64)-INT64_MAX
                                         << QByteArray("-922337203.6854775807");
  // 38 is the largest scale accepted, and 39 is refused below; 12 at scale 38 stands for 12 ×
  // 10^-38.
  QTest::newRow("scale 38") << QByteArray(".00000000000000000000000000000000000012") << 38 << Q_INT64_C(12)
                            << QByteArray("0.00000000000000000000000000000000000012");
  // Leading zeros are dropped when written, so the stored form differs from the input yet scales
  // to the same 710.
  QTest::newRow("leading zeros") << QByteArray("0007.10") << 2 << Q_INT64_C(710) << QByteArray("7.10");
}

void TestStoredForms::decimalsComeBackExactly() {
  QFETCH(QByteArray, digits);
  QFETCH(int, scale);
  QFETCH(qint64, scaled);
  QFETCH(QByteArray, back);
  const auto stored = scaledDecimal(digits, scale);
  QVERIFY(stored.has_value());
  QCOMPARE(*stored, scaled);
  // 64 bytes hold the longest form these rows produce, "0." and 38 fraction digits, 40 bytes.
  char buffer[64];
  QCOMPARE(decimalDigits(*stored, scale, buffer).toByteArray(), back);
  // Reading the written form again must give the same optional value, so the form sent back is
  // itself accepted.
  QCOMPARE(scaledDecimal(back, scale), stored);
}

// Rows scaledDecimal must refuse with an empty optional, so the value is kept as its digits; there
// is no rounding, clamping or lenient parsing.
void TestStoredForms::otherDigitsStayText_data() {
  QTest::addColumn<QByteArray>("digits");
  QTest::addColumn<int>("scale");
  QTest::newRow("one past the largest") << QByteArray("922337203.6854775808") << 10;
  QTest::newRow("the smallest 64-bit integer") << QByteArray("-922337203.6854775808") << 10;
  QTest::newRow("28 digits") << QByteArray("999999999999999999.9999999999") << 10;
  // 10^9 at scale 10 is 10^19, above INT64_MAX of about 9.22 × 10^18, though the digits themselves
  // are short.
  QTest::newRow("too large once scaled") << QByteArray("1000000000") << 10;
  // Five fraction digits at scale 4 would need rounding, so the text is refused instead.
  QTest::newRow("more digits than the scale") << QByteArray("1.23456") << 4;
  QTest::newRow("empty") << QByteArray() << 2;
  QTest::newRow("a sign alone") << QByteArray("-") << 2;
  QTest::newRow("a point alone") << QByteArray(".") << 2;
  QTest::newRow("two points") << QByteArray("1.2.3") << 4;
  QTest::newRow("an exponent") << QByteArray("1E5") << 0;
  QTest::newRow("a plus sign") << QByteArray("+1.5") << 2;
  QTest::newRow("a space") << QByteArray(" 1.5") << 2;
  QTest::newRow("a sign after the digits") << QByteArray("1-") << 2;
  // Only scales 0 to 38 are accepted, as this row and the next show from each side.
  QTest::newRow("a negative scale") << QByteArray("1") << -1;
  QTest::newRow("a scale beyond 38") << QByteArray("1") << 39;
}

void TestStoredForms::otherDigitsStayText() {
  QFETCH(QByteArray, digits);
  QFETCH(int, scale);
  QVERIFY(!scaledDecimal(digits, scale).has_value());
}

// Month and day are fixed at 1 while year, second and nanoseconds vary; Date stores only the date,
// Timestamp adds the time with seven fraction digits, that is units of 100 ns.
void TestStoredForms::datesComeBackExactly_data() {
  QTest::addColumn<int>("kind");
  QTest::addColumn<int>("year");
  QTest::addColumn<int>("second");
  QTest::addColumn<quint32>("nanoseconds");
  QTest::addColumn<QByteArray>("stored");
  QTest::newRow("date, year 1") << (int)ValueKind::Date << 1 << 0 << 0u << QByteArray("0001-01-01");
  QTest::newRow("date, year 9999") << (int)ValueKind::Date << 9999 << 0 << 0u << QByteArray("9999-01-01");
  QTest::newRow("datetime2, year 1, midnight")
      << (int)ValueKind::Timestamp << 1 << 0 << 0u << QByteArray("0001-01-01 00:00:00.0000000");
  QTest::newRow("datetime2, the last 100 ns of a minute")
      << (int)ValueKind::Timestamp << 9999 << 59 << 999999900u << QByteArray("9999-01-01 00:00:59.9999999");
  QTest::newRow("datetime, one tick of 1/300 s as the driver gives it")
      << (int)ValueKind::Timestamp << 1753 << 0 << 3333300u << QByteArray("1753-01-01 00:00:00.0033333");
}

void TestStoredForms::datesComeBackExactly() {
  QFETCH(int, kind);
  QFETCH(int, year);
  QFETCH(int, second);
  QFETCH(quint32, nanoseconds);
  QFETCH(QByteArray, stored);
  // Hour and minute keep Temporal's defaults, which the expected texts show as 00.
  Temporal t;
  t.year = year;
  t.month = 1;
  t.day = 1;
  t.second = second;
  t.nanoseconds = nanoseconds;
  QCOMPARE(temporalText((ValueKind)kind, t), stored);
  Temporal back;
  QVERIFY(parseTemporal((ValueKind)kind, stored, back));
  QCOMPARE(back.year, year);
  QCOMPARE(back.month, 1);
  QCOMPARE(back.day, 1);
  QCOMPARE(back.second, second);
  QCOMPARE(back.nanoseconds, nanoseconds);
}

// Refused: a year without four digits, a time on a Date, fewer than seven fraction digits, a
// letter where a digit is due, and T in place of the blank.
void TestStoredForms::otherDateTextIsRefused_data() {
  QTest::addColumn<int>("kind");
  QTest::addColumn<QByteArray>("stored");
  QTest::newRow("a year without its zeros") << (int)ValueKind::Date << QByteArray("1-01-01");
  QTest::newRow("a date and time where a date is kept")
      << (int)ValueKind::Date << QByteArray("2024-01-01 00:00:00.0000000");
  QTest::newRow("three fraction digits") << (int)ValueKind::Timestamp << QByteArray("2024-01-01 00:00:00.000");
  QTest::newRow("a letter for a digit") << (int)ValueKind::Timestamp << QByteArray("2024-01-01 00:0x:00.0000000");
  QTest::newRow("T for the blank") << (int)ValueKind::Timestamp << QByteArray("2024-01-01T00:00:00.0000000");
}

void TestStoredForms::otherDateTextIsRefused() {
  QFETCH(int, kind);
  QFETCH(QByteArray, stored);
  Temporal back;
  QVERIFY(!parseTemporal((ValueKind)kind, stored, back));
}

// The times the journal writes (a pass's written and settled times, the
// file's creation) read as Qt's own ISO form of the same UTC instant did.
void TestStoredForms::timesAreWrittenAsQtWritesThem_data() {
  QTest::addColumn<QDateTime>("time");
  // Building each instant in UTC keeps both sides of the comparison off local time, so the rows
  // hold in any time zone.
  auto utc = [](int y, int mo, int d, int h, int mi, int s, int ms) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
  };
  QTest::newRow("the epoch") << utc(1970, 1, 1, 0, 0, 0, 0);
  // toMSecsSinceEpoch gives -1 here, so this row feeds journalTime a negative count.
  QTest::newRow("a millisecond before it") << utc(1969, 12, 31, 23, 59, 59, 999);
  QTest::newRow("a leap day of a century year") << utc(2000, 2, 29, 12, 34, 56, 789);
  QTest::newRow("the day after it") << utc(2000, 3, 1, 0, 0, 0, 1);
  QTest::newRow("the end of a leap year") << utc(2024, 12, 31, 23, 59, 59, 999);
  QTest::newRow("a century year that is not leap") << utc(2100, 3, 1, 8, 15, 30, 250);
  QTest::newRow("the last day the server knows") << utc(9999, 12, 31, 23, 59, 59, 999);
  // Year 1 is the most negative millisecond count among the rows.
  QTest::newRow("the first year") << utc(1, 1, 1, 0, 0, 0, 0);
  QTest::newRow("now") << QDateTime::currentDateTimeUtc();
}

void TestStoredForms::timesAreWrittenAsQtWritesThem() {
  QFETCH(QDateTime, time);
  // journalTime receives only milliseconds since the epoch and must give the same text as Qt's
  // ISODateWithMs form of that UTC instant, milliseconds included.
  QCOMPARE(accountset::journalTime(time.toMSecsSinceEpoch()), time.toString(Qt::ISODateWithMs));
}

// QTEST_GUILESS_MAIN runs every slot under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestStoredForms)
#include "test_journalvalues.moc"
