// A journal written when the journal's HMAC-SHA-256 was Qt's and decimals
// were kept as their digits (format 4: journal_qt_digest.sql, with the key
// it was written under) verifies with today's digest, a change to any part
// of it is still found, and its decimals read back as the digits written;
// a file of another format is refused.
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "accountset/journal.h"
#include "accountset/journalrowscheck.h"
#include "accountset/journalvalues.h"

using accountset::Journal;

namespace {

QByteArray fixtureText() {
  QFile f(QStringLiteral(JOURNAL_FIXTURE));
  if (!f.open(QIODevice::ReadOnly)) qFatal("cannot read %s", JOURNAL_FIXTURE);
  return f.readAll();
}

// The key written in the fixture's header ("-- key: <hex>").
QByteArray fixtureKey(const QByteArray &text) {
  const qsizetype at = text.indexOf("-- key: ");
  if (at < 0) qFatal("no key in %s", JOURNAL_FIXTURE);
  return QByteArray::fromHex(text.mid(at + 8, 64));
}

// Writes `key` where the journal looks for this user's key under the
// configuration folder `config`.
void placeKey(const QString &config, const QByteArray &key) {
  QVERIFY(QDir().mkpath(config + QStringLiteral("/icreverse")));
  QFile f(config + QStringLiteral("/icreverse/journal.key"));
  QVERIFY(f.open(QIODevice::WriteOnly));
  QCOMPARE(f.write(key), key.size());
  f.close();
  QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
}

// Makes a journal file at `path` from SQL text, then applies `change`.
void loadJournal(const QString &path, const QByteArray &sql, const QByteArray &change) {
  sqlite3 *db = nullptr;
  QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
  char *message = nullptr;
  const int loaded = sqlite3_exec(db, sql.constData(), nullptr, nullptr, &message);
  const int changed = loaded == SQLITE_OK ? sqlite3_exec(db, change.constData(), nullptr, nullptr, &message) : loaded;
  const QString error = QString::fromUtf8(message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
  QVERIFY2(changed == SQLITE_OK, qPrintable(error));
}

}  // namespace

class TestJournalWrittenEarlier : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void verifies_data();
  void verifies();
  void decimalsReadAsTheirDigits();
  void otherFormatsAreRefused();

 private:
  QTemporaryDir dir_;
  QByteArray sql_;
};

void TestJournalWrittenEarlier::initTestCase() {
  QVERIFY(dir_.isValid());
  sql_ = fixtureText();
  placeKey(dir_.filePath(QStringLiteral("own")), fixtureKey(sql_));
  placeKey(dir_.filePath(QStringLiteral("other")), QByteArray(32, '\x5a'));
}

void TestJournalWrittenEarlier::verifies_data() {
  QTest::addColumn<QString>("config");     // whose key: "own" is the one it was written under
  QTest::addColumn<QByteArray>("change");  // SQL run on the file before it is checked
  QTest::addColumn<QString>("refusal");    // empty: it verifies
  QTest::newRow("as written") << "own" << QByteArray() << QString();
  QTest::newRow("a decimal's last digit")
      << "own" << QByteArray("UPDATE rows_5_icbal SET v = '0.99999999999999999999999999999999999998' WHERE FItemID = 1")
      << QStringLiteral("数据库 jv_decimal38_38 第 1 次删除的行已被改动");
  QTest::newRow("a float's last bit") << "own"
                                      << QByteArray(
                                             "UPDATE rows_7_icbal SET v = 0.10000000000000001942 WHERE FItemID = 3")
                                      << QStringLiteral("数据库 jv_float 第 1 次删除的行已被改动");
  QTest::newRow("a row removed") << "own" << QByteArray("DELETE FROM rows_3_icbal WHERE FItemID = 2")
                                 << QStringLiteral("数据库 jv_nvarchar 第 1 次删除的行已被改动");
  QTest::newRow("a pass's state") << "own" << QByteArray("UPDATE passes SET state = 'uncertain' WHERE account_set = 4")
                                  << QStringLiteral("数据库 jv_char 的记录已被改动");
  QTest::newRow("an account set's name") << "own" << QByteArray("UPDATE account_sets SET name = 'x' WHERE id = 9")
                                         << QStringLiteral("数据库 jv_uniqueidentifier 的记录已被改动");
  QTest::newRow("under another key") << "other" << QByteArray() << QStringLiteral("密钥不同");
}

void TestJournalWrittenEarlier::verifies() {
  QFETCH(QString, config);
  QFETCH(QByteArray, change);
  QFETCH(QString, refusal);
  qputenv("XDG_CONFIG_HOME", dir_.filePath(config).toUtf8());
  const QString path =
      dir_.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')) +
                    QStringLiteral(".icreverse-journal"));
  loadJournal(path, sql_, change);
  if (QTest::currentTestFailed()) return;
  std::unique_ptr<Journal> journal = Journal::open(path);
  QCOMPARE(journal->ownKey(), config == QLatin1String("own"));
  QString refused;
  try {
    journal->verify();
  } catch (const platform::Error &e) {
    refused = e.Description();
  }
  if (refusal.isEmpty())
    QVERIFY2(refused.isEmpty(), qPrintable(refused));
  else
    QVERIFY2(refused.contains(refusal), qPrintable(refused));
}

void TestJournalWrittenEarlier::decimalsReadAsTheirDigits() {
  qputenv("XDG_CONFIG_HOME", dir_.filePath(QStringLiteral("own")).toUtf8());
  const QString path = dir_.filePath(QStringLiteral("format4.icreverse-journal"));
  loadJournal(path, sql_, QByteArray());
  if (QTest::currentTestFailed()) return;
  std::unique_ptr<Journal> journal = Journal::open(path);
  // money(19,4): both ends of its range, its least step, and a null.
  accountset::JournalSet money;
  for (const accountset::JournalSet &s : journal->accountSets())
    if (s.database == QLatin1String("jv_money")) money = s;
  QCOMPARE(money.id, (qint64)6);
  auto check = journal->rowsCheck(money);
  QStringList values;
  journal->readRows(money.id, 0, *check, [&](const std::vector<accountset::StoredValue> &row) {
    const accountset::StoredValue &v = row.back();
    values << (v.type == accountset::Stored::Text ? QString::fromLatin1(v.bytes)
                                                  : QStringLiteral("type %1").arg((int)v.type));
  });
  for (int t = 1; t < accountset::kTableCount; t++)
    journal->readRows(money.id, t, *check, [](const std::vector<accountset::StoredValue> &) {});
  check->finish();
  QCOMPARE(values, QStringList({"922337203685477.5807", "-922337203685477.5808", "0.0001", "type 0"}));
}

void TestJournalWrittenEarlier::otherFormatsAreRefused() {
  // A file of a format this version does not know is not guessed at.
  qputenv("XDG_CONFIG_HOME", dir_.filePath(QStringLiteral("own")).toUtf8());
  for (const char *format : {"3", "6", ""}) {
    const QString path = dir_.filePath(QStringLiteral("format%1.icreverse-journal").arg(QLatin1String(format)));
    loadJournal(path, sql_, QByteArray("UPDATE journal_info SET value = '") + format + "' WHERE key = 'format'");
    if (QTest::currentTestFailed()) return;
    QString refused;
    try {
      Journal::open(path);
    } catch (const platform::Error &e) {
      refused = e.Description();
    }
    QVERIFY2(refused.contains(QStringLiteral("的格式（%1）不是这个版本能读的格式（4、5）").arg(QLatin1String(format))),
             qPrintable(refused));
  }
}

QTEST_GUILESS_MAIN(TestJournalWrittenEarlier)
#include "test_journal_written_earlier.moc"
