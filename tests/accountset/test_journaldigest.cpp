// The journal's HMAC-SHA-256 (the system's cryptography: libcrypto here, CNG
// on Windows) gives RFC 4231's codes, whatever pieces it is fed in, and the
// same codes as Qt's QMessageAuthenticationCode, which wrote every journal
// before it: a journal written by either verifies under the other.
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QTest>

#include "accountset/journaldigest.h"
#include "accountset/journalkey.h"

using accountset::JournalDigest;

namespace {

QByteArray repeated(char byte, int n) {
  return QByteArray(n, byte);
}

QByteArray randomBytes(QRandomGenerator &random, qsizetype n) {
  QByteArray bytes(n, '\0');
  for (char &b : bytes) b = (char)random.bounded(256);
  return bytes;
}

// The code of `message` fed in pieces of `piece` bytes (0: at once).
QByteArray fedInPieces(const QByteArray &key, const QByteArray &message, qsizetype piece) {
  JournalDigest digest(key);
  if (piece == 0) piece = qMax<qsizetype>(message.size(), 1);
  for (qsizetype at = 0; at < message.size(); at += piece)
    digest.addData(QByteArrayView(message.constData() + at, qMin(piece, message.size() - at)));
  return digest.result();
}

}  // namespace

class TestJournalDigest : public QObject {
  Q_OBJECT

 private slots:
  void knownAnswers_data();
  void knownAnswers();
  void resultLeavesTheCodeOpen();
  void finishStartsAnew_data();
  void finishStartsAnew();
  void resetAndSetKeyStartAnew();
  void agreesWithQt_data();
  void agreesWithQt();
};

void TestJournalDigest::knownAnswers_data() {
  QTest::addColumn<QByteArray>("key");
  QTest::addColumn<QByteArray>("message");
  QTest::addColumn<QByteArray>("code");  // hex; RFC 4231 case 5 gives only its first 16 bytes
  QTest::newRow("RFC 4231 case 1") << repeated('\x0b', 20) << QByteArray("Hi There")
                                   << QByteArray("b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  QTest::newRow("RFC 4231 case 2: a key shorter than the code")
      << QByteArray("Jefe") << QByteArray("what do ya want for nothing?")
      << QByteArray("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  QTest::newRow("RFC 4231 case 3") << repeated('\xaa', 20) << repeated('\xdd', 50)
                                   << QByteArray("773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe");
  QTest::newRow("RFC 4231 case 4") << QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10111213141516171819")
                                   << repeated('\xcd', 50)
                                   << QByteArray("82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b");
  QTest::newRow("RFC 4231 case 5, truncated")
      << repeated('\x0c', 20) << QByteArray("Test With Truncation") << QByteArray("a3b6167473100ee06e0c796c2955552b");
  QTest::newRow("RFC 4231 case 6: a key longer than a block")
      << repeated('\xaa', 131) << QByteArray("Test Using Larger Than Block-Size Key - Hash Key First")
      << QByteArray("60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
  QTest::newRow("RFC 4231 case 7: key and message longer than a block")
      << repeated('\xaa', 131)
      << QByteArray(
             "This is a test using a larger than block-size key and a larger than block-size data. The key "
             "needs to be hashed before being used by the HMAC algorithm.")
      << QByteArray("9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2");
  QTest::newRow("an empty key and message")
      << QByteArray() << QByteArray() << QByteArray("b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

void TestJournalDigest::knownAnswers() {
  QFETCH(QByteArray, key);
  QFETCH(QByteArray, message);
  QFETCH(QByteArray, code);
  for (qsizetype piece : {0, 1, 3, 64}) {
    const QByteArray got = fedInPieces(key, message, piece).toHex();
    QCOMPARE(got.size(), 64);
    QCOMPARE(got.left(code.size()), code);
  }
  QCOMPARE(JournalDigest::hash(message, key).toHex().left(code.size()), code);
}

void TestJournalDigest::resultLeavesTheCodeOpen() {
  // A code read half-way is the code of the first half, and feeding goes on
  // to the code of the whole.
  const QByteArray key = repeated('k', 32);
  const QByteArray first(100, 'a'), second(77, 'b');
  JournalDigest digest(key);
  digest.addData(first);
  QCOMPARE(digest.result(), JournalDigest::hash(first, key));
  QCOMPARE(digest.result(), JournalDigest::hash(first, key));
  digest.addData(second);
  QCOMPARE(digest.result(), JournalDigest::hash(first + second, key));
}

void TestJournalDigest::finishStartsAnew_data() {
  QTest::addColumn<int>("keyBytes");
  QTest::newRow("empty key") << 0;
  QTest::newRow("32-byte key") << 32;
  QTest::newRow("key longer than a block") << 100;
}

void TestJournalDigest::finishStartsAnew() {
  // The code of what was fed, and then a new code under the same key, as
  // often as asked; reset() between them changes nothing.
  QFETCH(int, keyBytes);
  const QByteArray key = repeated('k', keyBytes), first(100, 'a'), second(77, 'b');
  JournalDigest digest(key);
  digest.addData(first);
  QCOMPARE(digest.finish(), JournalDigest::hash(first, key));
  digest.addData(second);
  QCOMPARE(digest.finish(), JournalDigest::hash(second, key));
  QCOMPARE(digest.finish(), JournalDigest::hash(QByteArray(), key));
  digest.addData(first);
  digest.reset();
  digest.addData(second);
  QCOMPARE(digest.result(), JournalDigest::hash(second, key));
  QCOMPARE(digest.finish(), JournalDigest::hash(second, key));
}

void TestJournalDigest::resetAndSetKeyStartAnew() {
  const QByteArray key = repeated('k', 32), other = repeated('o', 32), message("one pass of rows");
  JournalDigest digest(key);
  digest.addData("what came before");
  digest.reset();
  digest.addData(message);
  QCOMPARE(digest.result(), JournalDigest::hash(message, key));
  digest.setKey(other);
  digest.addData(message);
  QCOMPARE(digest.result(), JournalDigest::hash(message, other));
  QVERIFY(JournalDigest::hash(message, other) != JournalDigest::hash(message, key));
}

void TestJournalDigest::agreesWithQt_data() {
  QTest::addColumn<int>("keyBytes");
  QTest::addColumn<int>("messageBytes");
  QTest::addColumn<int>("piece");
  // Around SHA-256's block (64 bytes) and its padding (55 and 56 bytes), a
  // journal key (32), and rows of a wide pass.
  const int keys[] = {0, 32, 64, 65, 200};
  const int messages[] = {0, 1, 55, 56, 63, 64, 65, 515, 100000};
  for (int k : keys)
    for (int m : messages) QTest::addRow("key %d bytes, message %d bytes", k, m) << k << m << (m > 1000 ? 515 : 7);
}

void TestJournalDigest::agreesWithQt() {
  QFETCH(int, keyBytes);
  QFETCH(int, messageBytes);
  QFETCH(int, piece);
  QRandomGenerator random((quint32)(keyBytes * 1000003 + messageBytes));
  const QByteArray key = randomBytes(random, keyBytes), message = randomBytes(random, messageBytes);
  const QByteArray qt = QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
  QCOMPARE(JournalDigest::hash(message, key), qt);
  QCOMPARE(fedInPieces(key, message, piece), qt);
  // The key's public name, kept in every journal, is the same code too.
  QCOMPARE(
      accountset::journalKeyId(key),
      QString::fromLatin1(
          QMessageAuthenticationCode::hash("icreverse journal key", key, QCryptographicHash::Sha256).toHex().left(16)));
}

QTEST_GUILESS_MAIN(TestJournalDigest)
#include "test_journaldigest.moc"
