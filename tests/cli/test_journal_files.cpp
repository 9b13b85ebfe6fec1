// Journals as files on a machine with other users and other programs: they
// are private and made only where asked, never through a link; another
// user's journal, or one changed without this user's key, is not used;
// `latest` is the last run by the time kept inside; a journal in use is
// busy, not foreign; names holding % stay as they are in every message.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <thread>

#include "support/cli_runner.h"
#include "support/db_probe.h"

namespace {

const QString kDatabase = QStringLiteral("AIS20190101");  // 2024/5, start 2023/1

QStringList runArgs(const QString &database, int count) {
  return {QStringLiteral("run"), QStringLiteral("-d"),   database,
          QStringLiteral("-n"),  QString::number(count), QStringLiteral("--yes")};
}

QProcessEnvironment withEnv(std::initializer_list<std::pair<const char *, QString>> values) {
  QProcessEnvironment env;
  for (const auto &[k, v] : values) env.insert(QLatin1String(k), v);
  return env;
}

QString onlyJournal(const QString &folder) {
  const QStringList names = QDir(folder).entryList({QStringLiteral("*.icreverse-journal")}, QDir::Files);
  return names.size() == 1 ? QDir(folder).filePath(names[0]) : QString();
}

int modeOf(const QString &path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (int)(st.st_mode & 07777) : -1;
}

// Runs `command` under bash with icreverse-cli as "$cli", the stand-in's
// password in the environment.
CliResult shell(const StandinProcess &s, const QString &command, const QProcessEnvironment &extra = {}) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("ICREVERSE_SA_PASSWORD"), s.password());
  env.insert(QStringLiteral("cli"), cliBinary());
  env.insert(QStringLiteral("server"), s.server());
  for (const QString &k : extra.keys()) env.insert(k, extra.value(k));
  p.setProcessEnvironment(env);
  p.start(QStringLiteral("bash"), {QStringLiteral("-c"), command});
  p.closeWriteChannel();
  p.waitForFinished(120000);
  return CliResult{p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                   QString::fromUtf8(p.readAllStandardError())};
}

}  // namespace

class TestJournalFiles : public QObject {
  Q_OBJECT

 private slots:
  void journalsArePrivateWhateverTheUmask();
  void aJournalIsNeverWrittenThroughALinkOrOverAFile_data();
  void aJournalIsNeverWrittenThroughALinkOrOverAFile();
  void anotherUsersJournalIsPassedOver();
  void aJournalNotWrittenUnderThisUsersKeyIsNotUsed();
  void latestIsTheLastRunByItsOwnTime();
  void aBusyJournalIsWaitedForThenCalledBusy();
  void namesHoldingPercentStayAsTheyAre();
};

// Under umask 022 the default folder is made 0700 (and an older, open one is
// closed), the journal and a --backup file are 0600.
void TestJournalFiles::journalsArePrivateWhateverTheUmask() {
  QTemporaryDir dir;
  StandinProcess s({QStringLiteral("demo.sql")});
  QVERIFY2(s.started(), qPrintable(s.error()));
  const QString data = dir.filePath(QStringLiteral("data"));
  const QString folder = data + QStringLiteral("/icreverse/journals");
  QVERIFY(QDir().mkpath(data + QStringLiteral("/icreverse")));
  QVERIFY(::chmod(QFile::encodeName(data + QStringLiteral("/icreverse")).constData(), 0755) == 0);
  CliResult r = shell(s,
                      QStringLiteral("umask 022; unset ICREVERSE_JOURNAL; exec \"$cli\" run -S \"$server\" -d %1 "
                                     "-n 1 --yes")
                          .arg(kDatabase),
                      withEnv({{"XDG_DATA_HOME", data}}));
  QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
  QCOMPARE(modeOf(folder), 0700);
  QVERIFY(!onlyJournal(folder).isEmpty());
  QCOMPARE(modeOf(onlyJournal(folder)), 0600);
  const QString backup = dir.filePath(QStringLiteral("backup.journal"));
  r = shell(s, QStringLiteral("umask 022; exec \"$cli\" run -S \"$server\" -d %1 -n 1 --yes --backup %2")
                   .arg(kDatabase, backup));
  QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
  QCOMPARE(modeOf(backup), 0600);
}

void TestJournalFiles::aJournalIsNeverWrittenThroughALinkOrOverAFile_data() {
  QTest::addColumn<QString>("planted");
  QTest::newRow("a dangling link") << "dangling link";
  QTest::newRow("a link to an existing file") << "link";
  QTest::newRow("an existing file") << "file";
}

// --backup at a name someone planted: the run refuses before it changes
// anything, and nothing is written where the link points.
void TestJournalFiles::aJournalIsNeverWrittenThroughALinkOrOverAFile() {
  QFETCH(QString, planted);
  QTemporaryDir dir;
  StandinProcess s({QStringLiteral("demo.sql")});
  QVERIFY2(s.started(), qPrintable(s.error()));
  const QStringList original = snapshot(s, kDatabase);
  const QString target = dir.filePath(QStringLiteral("target"));
  const QString name = dir.filePath(QStringLiteral("planted.journal"));
  if (planted == QLatin1String("file")) {
    QFile f(name);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write("keep") == 4);
  } else {
    if (planted == QLatin1String("link")) {
      QFile f(target);
      QVERIFY(f.open(QIODevice::WriteOnly) && f.write("keep") == 4);
    }
    QVERIFY(QFile::link(target, name));
  }
  CliResult r = cli(s, runArgs(kDatabase, 2) << QStringLiteral("--backup") << name);
  QCOMPARE(r.exitCode, 1);
  QVERIFY2(r.err.contains(QStringLiteral("不会覆盖")), qPrintable(r.out + r.err));
  QCOMPARE(snapshot(s, kDatabase), original);
  if (planted == QLatin1String("dangling link")) QVERIFY(!QFileInfo::exists(target));
  QFile kept(planted == QLatin1String("file") ? name : target);
  if (planted != QLatin1String("dangling link")) {
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("keep"));
  }
}

// A journal that belongs to another user, in the user's own folder: listed
// as skipped, passed over by latest, refused by name.
void TestJournalFiles::anotherUsersJournalIsPassedOver() {
  if (geteuid() != 0) QSKIP("needs root, to give a file to another user");
  QTemporaryDir dir;
  StandinProcess s({QStringLiteral("demo.sql")});
  QVERIFY2(s.started(), qPrintable(s.error()));
  const QString mine = dir.filePath(QStringLiteral("mine"));
  CliResult r = cli(s, runArgs(QStringLiteral("AIS20200315"), 1), withEnv({{"ICREVERSE_JOURNAL", mine}}));
  QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
  const QString theirs = dir.filePath(QStringLiteral("theirs"));
  r = cli(s, runArgs(kDatabase, 1), withEnv({{"ICREVERSE_JOURNAL", theirs}}));
  QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
  // Their journal, newer, moved into my folder and given to another user.
  const QString planted = mine + QStringLiteral("/99999999-000000-000_x_y.icreverse-journal");
  QVERIFY(QFile::rename(onlyJournal(theirs), planted));
  QVERIFY(::chown(QFile::encodeName(planted).constData(), 4242, 4242) == 0);
  const QStringList afterTheirRun = snapshot(s, kDatabase);
  const auto env = withEnv({{"ICREVERSE_JOURNAL", mine}});
  CliResult listed = cli({QStringLiteral("journal")}, QString(), env);
  QVERIFY2(listed.err.contains(QStringLiteral("不属于当前用户")), qPrintable(listed.out + listed.err));
  CliResult latest =
      cli({QStringLiteral("restore"), QStringLiteral("--journal"), QStringLiteral("latest"), QStringLiteral("--yes")},
          s.password(), env);
  QVERIFY2(latest.exitCode == 0 && latest.out.contains(QStringLiteral("AIS20200315")) &&
               latest.err.contains(QStringLiteral("不属于当前用户")),
           qPrintable(latest.out + latest.err));
  CliResult named = cli({QStringLiteral("restore"), QStringLiteral("--journal"), planted, QStringLiteral("-S"),
                         s.server(), QStringLiteral("--yes")},
                        s.password());
  QCOMPARE(named.exitCode, 1);
  QVERIFY2(named.err.contains(QStringLiteral("不属于当前用户")), qPrintable(named.out + named.err));
  QCOMPARE(snapshot(s, kDatabase), afterTheirRun);
}

// The key is another's: a journal written by another user (or machine) is
// refused unless the operator takes it explicitly, on a terminal; one whose
// digests were made anew under another key, claiming this user's key, is
// refused as changed.
void TestJournalFiles::aJournalNotWrittenUnderThisUsersKeyIsNotUsed() {
  QTemporaryDir dir;
  StandinProcess s({QStringLiteral("demo.sql")});
  QVERIFY2(s.started(), qPrintable(s.error()));
  const QStringList original = snapshot(s, kDatabase);
  const auto mine = withEnv({{"XDG_CONFIG_HOME", dir.filePath(QStringLiteral("mine"))}});
  const auto theirs = withEnv({{"XDG_CONFIG_HOME", dir.filePath(QStringLiteral("theirs"))}});
  const QString file = dir.filePath(QStringLiteral("theirs.journal"));
  CliResult r = cli(s, runArgs(kDatabase, 2) << QStringLiteral("--backup") << file, theirs);
  QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
  QCOMPARE(modeOf(dir.filePath(QStringLiteral("theirs/icreverse/journal.key"))), 0600);
  const QStringList afterRun = snapshot(s, kDatabase);
  const QStringList restore = {QStringLiteral("restore"), QStringLiteral("--journal"), file, QStringLiteral("--yes")};

  CliResult refused = cli(restore, s.password(), mine);
  QCOMPARE(refused.exitCode, 1);
  QVERIFY2(refused.err.contains(QStringLiteral("不是当前用户在本机写的")), qPrintable(refused.out + refused.err));
  CliResult noTerminal =
      cli(QStringList(restore) << QStringLiteral("--foreign-journal") << QStringLiteral("-S") << s.server(),
          s.password(), mine);
  QCOMPARE(noTerminal.exitCode, 1);
  QVERIFY2(noTerminal.err.contains(QStringLiteral("不在终端上")), qPrintable(noTerminal.out + noTerminal.err));
  QCOMPARE(snapshot(s, kDatabase), afterRun);

  // Forged: a row changed, its digests made anew with the forger's key and
  // the journal said to be under mine.
  const QString forged = dir.filePath(QStringLiteral("forged.journal"));
  QVERIFY(QFile::copy(file, forged));
  CliResult myOwn = cli(s,
                        runArgs(QStringLiteral("AIS20200315"), 1)
                            << QStringLiteral("--backup") << dir.filePath(QStringLiteral("mine.journal")),
                        mine);
  QVERIFY2(myOwn.exitCode == 0, qPrintable(myOwn.out + myOwn.err));
  const QStringList myKeyId = sqliteQuery(dir.filePath(QStringLiteral("mine.journal")),
                                          QStringLiteral("select value from journal_info where key = 'key_id'"));
  QCOMPARE(myKeyId.size(), 1);
  sqliteQuery(forged, QStringLiteral("update journal_info set value = '%1' where key = 'key_id'").arg(myKeyId[0]));
  CliResult changed =
      cli(restore.mid(0, 1) << QStringLiteral("--journal") << forged << QStringLiteral("--yes"), s.password(), mine);
  QCOMPARE(changed.exitCode, 1);
  QVERIFY2(changed.err.contains(QStringLiteral("摘要不符")), qPrintable(changed.out + changed.err));
  QCOMPARE(snapshot(s, kDatabase), afterRun);

  // Taken explicitly: typed yes on a terminal, it is restored.
  CliResult taken = shell(s,
                          QStringLiteral("printf 'yes\\n' | script -qec '\"$cli\" restore --journal %1 -S \"$server\" "
                                         "--foreign-journal --yes' /dev/null")
                              .arg(file),
                          mine);
  QVERIFY2(taken.out.contains(QStringLiteral("已恢复 2 期")), qPrintable(taken.out + taken.err));
  QCOMPARE(snapshot(s, kDatabase), original);
}

// Two runs whose file names sort the other way round (made under another
// time zone, or after the clock was set back): latest is the one run last,
// and the restore names its file before it acts.
void TestJournalFiles::latestIsTheLastRunByItsOwnTime() {
  QTemporaryDir dir;
  StandinProcess s({QStringLiteral("demo.sql")});
  QVERIFY2(s.started(), qPrintable(s.error()));
  const QString folder = dir.filePath(QStringLiteral("journals"));
  const auto env = withEnv({{"ICREVERSE_JOURNAL", folder}});
  const QString first = QStringLiteral("AIS20200315"), last = kDatabase;
  CliResult r = cli(s, runArgs(first, 1), env);
  QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
  const QString firstFile = folder + QStringLiteral("/20991231-235959-999_a_first.icreverse-journal");
  QVERIFY(QFile::rename(onlyJournal(folder), firstFile));
  r = cli(s, runArgs(last, 1), env);
  QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
  const QStringList firstAfterRun = snapshot(s, first);
  CliResult undo =
      cli({QStringLiteral("restore"), QStringLiteral("--journal"), QStringLiteral("latest"), QStringLiteral("--yes")},
          s.password(), env);
  QVERIFY2(undo.exitCode == 0, qPrintable(undo.out + undo.err));
  QVERIFY2(undo.out.startsWith(QStringLiteral("日志：")) && !undo.out.contains(firstFile), qPrintable(undo.out));
  QCOMPARE(DbProbe(s, last).icSettings(),
           QStringLiteral("CurrentPeriod=5,CurrentYear=2024,StartPeriod=1,StartYear=2023"));
  QCOMPARE(snapshot(s, first), firstAfterRun);
}

// Another program holds the journal: for a moment, it is waited for; for
// longer, it is called busy, never "not a journal".
void TestJournalFiles::aBusyJournalIsWaitedForThenCalledBusy() {
  QTemporaryDir dir;
  StandinProcess s({QStringLiteral("demo.sql")});
  QVERIFY2(s.started(), qPrintable(s.error()));
  CliResult r = cli(s, runArgs(kDatabase, 1), withEnv({{"ICREVERSE_JOURNAL", dir.path()}}));
  QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
  const QString file = onlyJournal(dir.path());
  for (int holdMs : {1000, 8000}) {
    sqlite3 *holder = nullptr;
    QCOMPARE(sqlite3_open(file.toUtf8().constData(), &holder), SQLITE_OK);
    QCOMPARE(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::thread release([holder, holdMs] {
      std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
      sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    });
    CliResult listed = cli({QStringLiteral("journal"), QStringLiteral("--json")}, QString(),
                           withEnv({{"ICREVERSE_JOURNAL", dir.path()}}));
    release.join();
    sqlite3_close(holder);
    const QJsonObject entry = QJsonDocument::fromJson(listed.out.toUtf8()).array().at(0).toObject();
    if (holdMs < 5000) {
      QCOMPARE(entry[QStringLiteral("state")].toString(), QStringLiteral("done"));
    } else {
      QCOMPARE(entry[QStringLiteral("state")].toString(), QStringLiteral("unreadable"));
      QVERIFY2(entry[QStringLiteral("error")].toString().contains(QStringLiteral("正被另一个程序使用")),
               qPrintable(listed.out));
    }
  }
}

// A database and account set named with %1 and %2: the console's progress,
// confirmation and report show the names as they are.
void TestJournalFiles::namesHoldingPercentStayAsTheyAre() {
  QTemporaryDir dir;
  StandinProcess s({QStringLiteral("percent_names.sql")});
  QVERIFY2(s.started(), qPrintable(s.error()));
  const QString db = QStringLiteral("pct%1%2");
  const QString label = QStringLiteral("pct%1%2（pct%1%2 公司%3）");
  const QStringList original = snapshot(s, db);
  const QString file = dir.filePath(QStringLiteral("run.journal"));
  CliResult r = cli(s, runArgs(db, 2) << QStringLiteral("--backup") << file);
  QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
  QVERIFY2((r.out + r.err).contains(label + QStringLiteral("：第 1/2 期完成")), qPrintable(r.out + r.err));
  CliResult asked = cli({QStringLiteral("restore"), QStringLiteral("--journal"), file}, s.password());
  QCOMPARE(asked.exitCode, 2);
  QVERIFY2(
      asked.out.contains(label + QStringLiteral("：恢复 2 期删除的行，工业系统当前期间从 2020年4期 恢复为 2020年6期")),
      qPrintable(asked.out));
  CliResult back =
      cli({QStringLiteral("restore"), QStringLiteral("--journal"), file, QStringLiteral("--yes")}, s.password());
  QVERIFY2(back.exitCode == 0, qPrintable(back.out + back.err));
  QVERIFY2(
      back.out.contains(label + QStringLiteral("：已恢复 2 期删除的行（icbal 2 行、icinvbal 2 行、Poinvbal 2 行）")),
      qPrintable(back.out));
  QCOMPARE(snapshot(s, db), original);
}

QTEST_GUILESS_MAIN(TestJournalFiles)
#include "test_journal_files.moc"
