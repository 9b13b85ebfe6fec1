// Where a run's journal is made: a name someone planted, by a file or by a
// link that dangles, is passed over, and the journal is never made through
// the link; the folder and the file are the user's alone.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "accountset/journal.h"
#include "accountset/journalfolder.h"
#include "platform/error.h"

namespace {

int modeOf(const QString &path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (int)(st.st_mode & 07777) : -1;
}

}  // namespace

class TestJournalFolder : public QObject {
  Q_OBJECT

 private slots:
  void aPlantedNameIsPassedOver_data() {
    QTest::addColumn<bool>("asLink");
    QTest::newRow("a dangling link at the next name") << true;
    QTest::newRow("a file at the next name") << false;
  }
  void aPlantedNameIsPassedOver() {
    QFETCH(bool, asLink);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("journals"));
    const QString target = dir.filePath(QStringLiteral("elsewhere"));
    const QDateTime at = QDateTime::currentDateTime();
    const mode_t old = ::umask(022);
    const QString planned = accountset::newJournalPath(folder, QStringLiteral("srv,1433"), QStringLiteral("db"), at);
    ::umask(old);
    QCOMPARE(modeOf(folder), 0700);
    if (asLink) {
      QVERIFY(QFile::link(target, planned));
    } else {
      QFile f(planned);
      QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // Whoever takes the name first, the journal is not made there.
    QVERIFY_THROWS_EXCEPTION(platform::Error, accountset::Journal::create(planned, QStringLiteral("s"), QString()));
    QVERIFY(!QFileInfo::exists(target));
    const QString next = accountset::newJournalPath(folder, QStringLiteral("srv,1433"), QStringLiteral("db"), at);
    QVERIFY(next != planned);
    QVERIFY(next.endsWith(QStringLiteral("-2.icreverse-journal")));
    {
      auto journal = accountset::Journal::create(next, QStringLiteral("s"), QString());
      QCOMPARE(modeOf(next), 0600);
    }
    QVERIFY(!QFileInfo::exists(target));
  }
};

QTEST_GUILESS_MAIN(TestJournalFolder)
#include "test_journalfolder.moc"
