// icreverse-cli end to end: the real binary against the stand-in through the
// real driver.
#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <map>

#include "accountset/journalfolder.h"
#include "accountset/sql.h"
#include "mainwindow/periodcount.h"
#include "support/cli_runner.h"
#include "support/db_probe.h"
#include "support/standin_process.h"

namespace {

// The three tables a pass deletes from, in the order used everywhere here: index 0, 1 and 2 match
// the before[] arrays and the icbal_rows, icinvbal_rows and poinvbal_rows columns of the backup's
// passes table.
const QStringList kTables = {QStringLiteral("icbal"), QStringLiteral("icinvbal"), QStringLiteral("Poinvbal")};

// Reads the backup file through sqliteQuery. Each result is one row as a string, with columns
// joined by '|', which previewAgreesWithRun turns into '/' to compare with the preview's counts.
QStringList backupQuery(const QString &file, const QString &sql) {
  return sqliteQuery(file, sql);
}

// The rows of one account set's table in the backup, without the pass, a
// date and time as the server shows a datetime: the backup keeps seven
// fraction digits, of which a datetime of whole milliseconds uses three.
QStringList backedUpRows(const QString &file, const QString &database, const QString &table) {
  // Drops the four trailing zeros only when a column separator or the line end follows. For
  // example, "2024-01-31 12:00:00.1230000|" becomes "2024-01-31 12:00:00.123|", while ".1234567"
  // is left as it is.
  static const QRegularExpression wholeMilliseconds(
      QStringLiteral("(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3})0000(?=\\||$)"));
  // Single quotes in the name are doubled, so a database such as " 帐套]'x" is matched literally. If
  // no id or more than one id matches, the result is an empty list, which never equals a nonempty
  // set of removed rows.
  QStringList ids = backupQuery(file, QStringLiteral("select id from account_sets where database = '%1'")
                                          .arg(QString(database).replace(QLatin1Char('\''), QStringLiteral("''"))));
  if (ids.size() != 1) return {};
  // The rows table is named from the account set's id and the table. For example, id 2 and icbal
  // give rows_2_icbal.
  QStringList rows = journalRows(file, QStringLiteral("rows_%1_%2").arg(ids[0], table));
  // Each row gets a "table:" prefix, because it is compared with the rows from tableRows through
  // removed(), and both lists must have the same form.
  for (QString &r : rows) r = table + QLatin1Char(':') + r.replace(wholeMilliseconds, QStringLiteral("\\1"));
  return rows;
}

// Per pass "icbal/icinvbal/Poinvbal" counts from the preview's table.
QStringList previewCounts(const QString &text) {
  // The pattern matches a line with leading blanks, the pass number, two non-blank cells for the
  // from and to periods, and three counts. For example, "  1  2024年2期  2024年1期  250  250  83"
  // gives "250/250/83". MultilineOption makes ^ and $ work per line.
  static const QRegularExpression line(QStringLiteral("^\\s+(\\d+)\\s+\\S+\\s+\\S+\\s+(\\d+)\\s+(\\d+)\\s+(\\d+)$"),
                                       QRegularExpression::MultilineOption);
  QStringList out;
  // globalMatch returns the lines in text order, so the list is in pass order, the same order the
  // backup query uses with "order by pass".
  for (auto it = line.globalMatch(text); it.hasNext();) {
    auto m = it.next();
    out << QStringLiteral("%1/%2/%3").arg(m.captured(2), m.captured(3), m.captured(4));
  }
  return out;
}

// Runs icreverse-cli on a pseudo-terminal (script(1)); each time the output
// ends in one of `prompts`, the matching answer is typed.
CliResult onTerminal(const QString &args, const QString &password, const QStringList &prompts,
                     const QStringList &answers) {
  // The CLI is run under script(1), so it sees a terminal for its password prompt and its
  // confirmation. Output is merged into one channel, so CliResult.err stays empty.
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Any password in the test's own environment is removed first. A null password leaves the
  // variable unset, so the CLI must ask for it. An empty but non-null QString is still inserted,
  // as an empty value.
  env.remove(QStringLiteral("ICREVERSE_SA_PASSWORD"));
  if (!password.isNull()) env.insert(QStringLiteral("ICREVERSE_SA_PASSWORD"), password);
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  // -q keeps script quiet, -e returns the child's exit code, and -c takes the command line. The
  // binary path is single-quoted, but args is pasted in unquoted, so the shell splits it at
  // spaces.
  p.start(QStringLiteral("script"), {QStringLiteral("-q"), QStringLiteral("-e"), QStringLiteral("-c"),
                                     QStringLiteral("'%1' %2").arg(cliBinary(), args), QStringLiteral("/dev/null")});
  QByteArray all;
  qsizetype next = 0;
  QElapsedTimer t;
  t.start();
  // Polls every 100 ms for at most 60 s. Prompts are answered strictly in order, each one once,
  // and each is looked for in all output read so far, not only in the newest chunk.
  while (p.state() != QProcess::NotRunning && t.elapsed() < 60000) {
    p.waitForReadyRead(100);
    all += p.readAll();
    if (next < prompts.size() && QString::fromUtf8(all).contains(prompts[next])) {
      p.write((answers[next] + QStringLiteral("\n")).toUtf8());
      next++;
    }
  }
  // After the process exits or the time runs out, one more wait and read collects any output still
  // buffered.
  p.waitForFinished(1000);
  all += p.readAll();
  return CliResult{p.exitCode(), QString::fromUtf8(all), QString()};
}

// Takes the list by value, so the caller's list is not reordered. Both sides of a comparison go
// through this function, so row order from the server never matters.
QStringList sorted(QStringList l) {
  l.sort();
  return l;
}

// before minus after, as multisets.
QStringList removed(QStringList before, const QStringList &after) {
  // removeOne drops a single occurrence for each row in after, so duplicates count. For example,
  // before [a, a, b] minus after [a] gives [a, b].
  for (const QString &r : after) before.removeOne(r);
  return sorted(before);
}

}  // namespace

// Each slot starts its own server from the fixtures it names. A *_data slot fills the rows for the
// slot of the same name, which QTest runs once per row.
class TestIcreverseCli : public QObject {
  Q_OBJECT

 private slots:
  void previewAgreesWithRun_data();
  void previewAgreesWithRun();
  void backupAndRestoreGiveTheAccountSetBack();
  void aRunConnectsOnceToEachAccountSet();
  void restoreRefusesAfterTheAccountSetMoved_data();
  void restoreRefusesAfterTheAccountSetMoved();
  void allWithABrokenAccountSetInTheMiddle_data();
  void allWithABrokenAccountSetInTheMiddle();
  void passwordNeverShown();
  void helpInBothLanguages();
  void badArgumentsExitTwo_data();
  void badArgumentsExitTwo();
  void brokenPassLeavesAnExactBackup_data();
  void brokenPassLeavesAnExactBackup();
  void listShowsEveryDatabase();
  void namesWithSpacesAtTheirEndsAreListedRunAndRestoredExactly_data();
  void namesWithSpacesAtTheirEndsAreListedRunAndRestoredExactly();
  void listWithoutACatalogue();
  void passwordAskedForWithoutEcho();
  void ctrlCAtThePasswordPromptGivesTheEchoBack();
  void confirmationOnATerminal_data();
  void confirmationOnATerminal();
};

// Columns: the fixtures to load, the database, the target options, the number of passes the
// preview must list, and whether the output must say the run stops at the start period.
void TestIcreverseCli::previewAgreesWithRun_data() {
  QTest::addColumn<QStringList>("fixtures");
  QTest::addColumn<QString>("database");
  QTest::addColumn<QStringList>("target");
  QTest::addColumn<int>("passes");
  QTest::addColumn<bool>("stopsAtStart");
  QTest::newRow("crosses a year") << QStringList{"demo.sql"} << "AIS20200315" << QStringList{"-n", "4"} << 4 << false;
  QTest::newRow("stops at the start period")
      << QStringList{"demo.sql"} << "AIS20210601" << QStringList{"-n", "20"} << 12 << true;
  QTest::newRow("--to across a year") << QStringList{"demo.sql"} << "AIS20190101" << QStringList{"--to", "2023/10"} << 7
                                      << false;
  QTest::newRow("--to below the start period")
      << QStringList{"demo.sql", "cli_edges.sql"} << "edge" << QStringList{"--to", "2010/1"} << 3 << true;
  // Zero passes without stopping at start: the last check of the test then expects no batch in the
  // trace. Compare "already at the start period" below, which expects one batch.
  QTest::newRow("--to the current period")
      << QStringList{"demo.sql"} << "AIS20200315" << QStringList{"--to", "2024/2"} << 0 << false;
  QTest::newRow("already at the start period")
      << QStringList{"demo.sql"} << "AIS20240101" << QStringList{"-n", "3"} << 0 << true;
  QTest::newRow("database name with a bracket, a quote and a leading space")
      << QStringList{"demo.sql", "cli_odd.sql"} << QStringLiteral(" 帐套]'x") << QStringList{"-n", "3"} << 1 << true;
  QTest::newRow("period 13 rows, year crossing, start")
      << QStringList{"demo.sql", "cli_edges.sql"} << "edge" << QStringList{"-n", "5"} << 3 << true;
}

// The preview is run first and must only read. A run with the same target and a backup must then
// delete exactly what the preview counted, pass by pass and row by row.
void TestIcreverseCli::previewAgreesWithRun() {
  QFETCH(QStringList, fixtures);
  QFETCH(QString, database);
  QFETCH(QStringList, target);
  QFETCH(int, passes);
  QFETCH(bool, stopsAtStart);
  QTemporaryDir dir;
  const QString trace = dir.filePath(QStringLiteral("trace"));
  StandinProcess s(fixtures, StandinProcess::traceArgs(trace));
  QVERIFY2(s.started(), qPrintable(s.error()));
  // The table rows before anything runs. Later, removed(before, after) gives the rows each table
  // lost.
  QStringList before[3];
  for (int t = 0; t < 3; t++) before[t] = tableRows(s, database, kTables[t]);
  // The trace length before the preview, so that only the statements sent by the preview are
  // checked below.
  const qsizetype traced = readTrace(trace).size();

  CliResult p = cli(s, QStringList{QStringLiteral("preview"), QStringLiteral("-d"), database} + target);
  QCOMPARE(p.exitCode, 0);
  QStringList counts = previewCounts(p.out);
  QCOMPARE(counts.size(), passes);
  // Either of the two phrases counts as stopping at the start period. The row's stopsAtStart flag
  // must match exactly, in both directions.
  QCOMPARE(p.out.contains(QStringLiteral("为止")) || p.out.contains(QStringLiteral("已在启用期间")), stopsAtStart);
  // Only SELECTs from the preview (the driver's USE excepted).
  for (const QString &sql : readTrace(trace).mid(traced))
    if (!sql.startsWith(QLatin1String("USE ")))
      QVERIFY2(sql.trimmed().startsWith(QLatin1String("select"), Qt::CaseInsensitive), qPrintable(sql));
  // After the preview, the snapshot's size still equals the rows of the three tables plus those of
  // t_systemprofile as read before, so the preview added and removed nothing.
  QCOMPARE(snapshot(s, database).size(),
           before[0].size() + before[1].size() + before[2].size() +
               DbProbe(s, database).rows(QStringLiteral("select * from t_systemprofile")).size());

  const QString file = dir.filePath(QStringLiteral("b.sqlite"));
  CliResult r = cli(s, QStringList{QStringLiteral("run"), QStringLiteral("-d"), database, QStringLiteral("--yes"),
                                   QStringLiteral("--backup"), file} +
                           target);
  QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
  // Pass by pass, the preview's counts are the rows each pass deleted.
  QStringList backedUp;
  // Each backup row "a|b|c" is rewritten as "a/b/c", the same form previewCounts gives, so the two
  // lists compare element by element.
  for (const QString &row : backupQuery(file, QStringLiteral("select icbal_rows, icinvbal_rows, poinvbal_rows from "
                                                             "passes order by pass")))
    backedUp << QString(row).replace(QLatin1Char('|'), QLatin1Char('/'));
  QCOMPARE(backedUp, counts);
  // And row for row: the backup holds exactly what left each table.
  for (int t = 0; t < 3; t++)
    QCOMPARE(sorted(backedUpRows(file, database, kTables[t])), removed(before[t], tableRows(s, database, kTables[t])));
  // Every pass sent the window's batch, byte for byte; at the start period
  // the batch goes once, changing nothing.
  QCOMPARE(readTrace(trace).count(accountset::sql::reverseClosingBatch()),
           passes + (passes == 0 && stopsAtStart ? 1 : 0));
}

// Three account sets are run 14 periods back in one command. A restore must return each snapshot
// exactly, and a second restore must refuse and leave them as they are.
void TestIcreverseCli::backupAndRestoreGiveTheAccountSetBack() {
  QTemporaryDir dir;
  StandinProcess s({QStringLiteral("demo.sql"), QStringLiteral("cli_edges.sql")});
  QVERIFY2(s.started(), qPrintable(s.error()));
  const QStringList databases = {QStringLiteral("edge"), QStringLiteral("AIS20200315"), QStringLiteral("AIS20190101")};
  QStringList before[3];
  for (int i = 0; i < 3; i++) before[i] = snapshot(s, databases[i]);
  const QString file = dir.filePath(QStringLiteral("b.sqlite"));
  CliResult r = cli(s, {QStringLiteral("run"), QStringLiteral("-d"), databases[0], QStringLiteral("-d"), databases[1],
                        QStringLiteral("-d"), databases[2], QStringLiteral("-n"), QStringLiteral("14"),
                        QStringLiteral("--backup"), file, QStringLiteral("--yes")});
  QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
  // Each account set must have changed, so the equality after the restore shows the restore
  // actually did something.
  for (int i = 0; i < 3; i++) QVERIFY(snapshot(s, databases[i]) != before[i]);
  // Every column with its type.
  QCOMPARE(backupQuery(file, QStringLiteral("select column_name, type from columns where account_set = 1 and "
                                            "table_name = 'icbal' order by ordinal"))
               .size(),
           8);
  CliResult back =
      cli({QStringLiteral("restore"), QStringLiteral("--backup"), file, QStringLiteral("--yes")}, s.password());
  QVERIFY2(back.exitCode == 0, qPrintable(back.out + back.err));
  for (int i = 0; i < 3; i++) QCOMPARE(snapshot(s, databases[i]), before[i]);
  // A second restore finds the account sets where they were before the run.
  CliResult again =
      cli({QStringLiteral("restore"), QStringLiteral("--backup"), file, QStringLiteral("--yes")}, s.password());
  // Exit code 1 means refused. The snapshots that follow show the refusal wrote nothing.
  QCOMPARE(again.exitCode, 1);
  for (int i = 0; i < 3; i++) QCOMPARE(snapshot(s, databases[i]), before[i]);
}

// With --yes nobody is asked in between: each account set is run on the
// connection it was prepared on, so before the first pass's batch there is
// one connection for the server's list and one per account set.
void TestIcreverseCli::aRunConnectsOnceToEachAccountSet() {
  QTemporaryDir dir;
  const QString trace = dir.filePath(QStringLiteral("trace"));
  StandinProcess s({QStringLiteral("demo.sql"), QStringLiteral("cli_edges.sql")}, StandinProcess::traceArgs(trace));
  QVERIFY2(s.started(), qPrintable(s.error()));
  // Statements traced while the server was being set up are skipped.
  const qsizetype setUp = (qsizetype)readTraceStatements(trace).size();
  CliResult r = cli(s, {QStringLiteral("run"), QStringLiteral("-d"), QStringLiteral("edge"), QStringLiteral("-d"),
                        QStringLiteral("AIS20200315"), QStringLiteral("-n"), QStringLiteral("2"),
                        QStringLiteral("--backup"), dir.filePath(QStringLiteral("b.sqlite")), QStringLiteral("--yes")});
  QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
  const std::vector<TracedStatement> statements = readTraceStatements(trace);
  QSet<int> before, batches;
  bool running = false;
  // running becomes true at the first batch and stays true. Sessions seen before that go into
  // before, and every session that sends the batch goes into batches.
  for (size_t i = (size_t)setUp; i < statements.size(); i++) {
    const bool batch = statements[i].text == accountset::sql::reverseClosingBatch();
    running = running || batch;
    if (!running) before.insert(statements[i].session);
    if (batch) batches.insert(statements[i].session);
  }
  // Three sessions: one for the server's list, plus one each for edge and AIS20200315.
  QCOMPARE(before.size(), 3);
  QCOMPARE(batches.size(), 2);
  // Both sessions that sent a batch were already open before the first batch, so neither account
  // set reconnected.
  QVERIFY(before.contains(batches));
}

// Each row changes the account set after the run. The run took it from 2024/2 two periods back to
// 2023/12. The third row keeps the number 12 but writes it as " 12", so the restore's check must
// compare the text and not the number.
void TestIcreverseCli::restoreRefusesAfterTheAccountSetMoved_data() {
  QTest::addColumn<QString>("move");
  QTest::newRow("another run went one period further")
      << "update t_systemprofile set FValue = '11' where Fkey = 'CurrentPeriod' and FCategory = 'ic'";
  QTest::newRow("the period was closed again")
      << "update t_systemprofile set FValue = '2024' where Fkey = 'CurrentYear' and FCategory = 'ic'";
  QTest::newRow("same number, other text")
      << "update t_systemprofile set FValue = ' 12' where Fkey = 'CurrentPeriod' and FCategory = 'ic'";
}

void TestIcreverseCli::restoreRefusesAfterTheAccountSetMoved() {
  QFETCH(QString, move);
  QTemporaryDir dir;
  StandinProcess s({QStringLiteral("demo.sql")});
  QVERIFY2(s.started(), qPrintable(s.error()));
  const QString db = QStringLiteral("AIS20200315");
  const QString file = dir.filePath(QStringLiteral("b.sqlite"));
  CliResult r = cli(s, {QStringLiteral("run"), QStringLiteral("-d"), db, QStringLiteral("-n"), QStringLiteral("2"),
                        QStringLiteral("--backup"), file, QStringLiteral("--yes")});
  QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
  // rows() is used here only to execute the update. Its result is ignored.
  DbProbe(s, db).rows(move);
  const QStringList moved = snapshot(s, db);
  CliResult refused =
      cli({QStringLiteral("restore"), QStringLiteral("--backup"), file, QStringLiteral("--yes")}, s.password());
  QCOMPARE(refused.exitCode, 1);
  QVERIFY2(refused.out.contains(QStringLiteral("已变动")), qPrintable(refused.out));
  // The refused restore left the moved state exactly as it was.
  QCOMPARE(snapshot(s, db), moved);
  CliResult forced = cli(
      {QStringLiteral("restore"), QStringLiteral("--backup"), file, QStringLiteral("--force"), QStringLiteral("--yes")},
      s.password());
  // With --force the restore goes ahead. The settings return to 2024/2, the state before the run,
  // even though the account set moved afterwards.
  QCOMPARE(forced.exitCode, 0);
  QCOMPARE(DbProbe(s, db).icSettings(),
           QStringLiteral("CurrentPeriod=2,CurrentYear=2024,StartPeriod=7,StartYear=2022"));
}

void TestIcreverseCli::allWithABrokenAccountSetInTheMiddle_data() {
  // why is the word the failing account set's line must contain. Here it is the missing table's
  // name.
  QTest::addColumn<bool>("backup");
  QTest::addColumn<QString>("why");
  // Without a backup the pass fails in the middle of the batch and is rolled
  // back; with one, the missing table is found before anything runs.
  QTest::newRow("without a backup") << false << "icinvbal";
  QTest::newRow("with a backup") << true << "icinvbal";
}

void TestIcreverseCli::allWithABrokenAccountSetInTheMiddle() {
  QFETCH(bool, backup);
  QFETCH(QString, why);
  QTemporaryDir dir;
  StandinProcess s({QStringLiteral("demo.sql"), QStringLiteral("cli_broken.sql")});
  QVERIFY2(s.started(), qPrintable(s.error()));
  const QStringList good = {QStringLiteral("AIS20190101"), QStringLiteral("AIS20200315"),
                            QStringLiteral("AIS20210601")};
  const QString broken = QStringLiteral("AIS20200901");
  QStringList before[3];
  for (int i = 0; i < 3; i++) before[i] = snapshot(s, good[i]);
  const QStringList brokenBefore = DbProbe(s, broken).rows(QStringLiteral("select * from icbal"));
  const QString file = dir.filePath(QStringLiteral("b.sqlite"));
  QStringList args = {QStringLiteral("run"), QStringLiteral("--all"), QStringLiteral("-n"), QStringLiteral("1"),
                      QStringLiteral("--yes")};
  if (backup) args << QStringLiteral("--backup") << file;
  CliResult r = cli(s, args);
  // One failing account set makes the whole command exit 1, even though the others ran.
  QCOMPARE(r.exitCode, 1);
  const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  QCOMPARE(lines.size(), 5);
  QVERIFY2(lines[2].startsWith(broken) && lines[2].contains(QStringLiteral("失败")), qPrintable(r.out));
  QVERIFY2(lines[2].contains(why), qPrintable(lines[2]));  // says what
  for (int i : {0, 1, 3}) QVERIFY2(!lines[i].contains(QStringLiteral("失败")), qPrintable(lines[i]));
  QVERIFY2(lines[4].contains(QStringLiteral("到启用期间为止")), qPrintable(lines[4]));
  // The broken one is untouched; the others moved one period.
  QCOMPARE(DbProbe(s, broken).rows(QStringLiteral("select * from icbal")), brokenBefore);
  // The broken account set kept its period of 2024/3.
  QCOMPARE(DbProbe(s, broken).icSettings(),
           QStringLiteral("CurrentPeriod=3,CurrentYear=2024,StartPeriod=1,StartYear=2023"));
  // AIS20190101 went from 2024/5 back to 2024/4.
  QCOMPARE(DbProbe(s, good[0]).icSettings(),
           QStringLiteral("CurrentPeriod=4,CurrentYear=2024,StartPeriod=1,StartYear=2023"));
  // AIS20210601 crossed a year, from 2024/1 to 2023/12.
  QCOMPARE(DbProbe(s, good[2]).icSettings(),
           QStringLiteral("CurrentPeriod=12,CurrentYear=2023,StartPeriod=1,StartYear=2023"));
  // The checks below apply only when a backup was taken. The backup holds just the three good
  // account sets, one pass each, and the broken one never appears in it.
  if (!backup) return;
  QCOMPARE(backupQuery(file, QStringLiteral("select database, passes from account_sets order by id")),
           QStringList({"AIS20190101|1", "AIS20200315|1", "AIS20210601|1"}));
  CliResult back =
      cli({QStringLiteral("restore"), QStringLiteral("--backup"), file, QStringLiteral("--yes")}, s.password());
  QVERIFY2(back.exitCode == 0, qPrintable(back.out + back.err));
  for (int i = 0; i < 3; i++) QCOMPARE(snapshot(s, good[i]), before[i]);
}

void TestIcreverseCli::passwordNeverShown() {
  const QString secret = QStringLiteral("Zq7;secret{pw");
  QTemporaryDir dir;
  const QString trace = dir.filePath(QStringLiteral("trace"));
  StandinProcess s({QStringLiteral("demo.sql")},
                   QStringList{QStringLiteral("--fault"), QStringLiteral("stall-after=select * from Poinvbal@2")},
                   secret);
  QVERIFY2(s.started(), qPrintable(s.error()));
  const QString file = dir.filePath(QStringLiteral("b.sqlite"));
  QString everything;
  for (const QStringList &args :
       {QStringList{"list"}, QStringList{"list", "--json"}, QStringList{"preview", "-d", "AIS20200315", "-n", "2"},
        QStringList{"run", "-d", "AIS20200315", "-n", "1", "--backup", file, "--yes"}}) {
    CliResult r = cli(s, args);
    // Only the "run" entry may exit nonzero. Its output is still added to everything.
    QVERIFY2(r.exitCode == 0 || args[0] == QLatin1String("run"), qPrintable(r.err));
    everything += r.out + r.err;
  }
  // A wrong password: the error says so without echoing either.
  CliResult wrong = cli({QStringLiteral("list"), QStringLiteral("-S"), s.server()}, secret + QStringLiteral("x"));
  QCOMPARE(wrong.exitCode, 1);
  everything += wrong.out + wrong.err;

  // While a run stalls inside a pass, the process list shows its command line.
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("ICREVERSE_SA_PASSWORD"), secret);
  p.setProcessEnvironment(env);
  p.start(cliBinary(), {QStringLiteral("run"), QStringLiteral("-S"), s.server(), QStringLiteral("-d"),
                        QStringLiteral("AIS20200315"), QStringLiteral("-n"), QStringLiteral("3"),
                        QStringLiteral("--backup"), file + QStringLiteral("2"), QStringLiteral("--yes")});
  QVERIFY(p.waitForStarted());
  // The test waits up to 20 s for the backup file to appear, then 500 ms more, before it reads the
  // process list.
  QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(file + QStringLiteral("2")), 20000);
  QTest::qWait(500);
  QProcess ps;
  ps.start(QStringLiteral("ps"), {QStringLiteral("-ww"), QStringLiteral("-eo"), QStringLiteral("args")});
  QVERIFY(ps.waitForFinished());
  const QString processes = QString::fromUtf8(ps.readAllStandardOutput());
  // The database name shows that ps captured the CLI's full command line, so the secret check
  // below covers that command line too.
  QVERIFY(processes.contains(QStringLiteral("AIS20200315")));
  QVERIFY(p.state() == QProcess::Running);
  p.kill();
  p.waitForFinished();
  everything += processes;

  QVERIFY(!everything.isEmpty());
  QVERIFY2(!everything.contains(secret), qPrintable(everything));
  // Both backup files are scanned as raw bytes for the secret, in UTF-8 and in UTF-16 in host byte
  // order (taken from utf16()).
  for (const QString &f : {file, file + QStringLiteral("2")}) {
    QFile backup(f);
    QVERIFY(backup.open(QIODevice::ReadOnly));
    const QByteArray bytes = backup.readAll();
    QVERIFY(bytes.size() > 0);
    QVERIFY(!bytes.contains(secret.toUtf8()));
    QVERIFY(
        !bytes.contains(QByteArray::fromRawData(reinterpret_cast<const char *>(secret.utf16()), secret.size() * 2)));
  }
}

// The top-level help and a subcommand's help must both exit 0 and carry the same header and the
// same line in both languages.
void TestIcreverseCli::helpInBothLanguages() {
  for (const QStringList &args : {QStringList{"--help"}, QStringList{"run", "-h"}}) {
    CliResult r = cli(args, QString());
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.out.contains(QStringLiteral("用法 / Usage")));
    QVERIFY(r.out.contains(QStringLiteral("反结转，每一期一个事务")) &&
            r.out.contains(QStringLiteral("one transaction per period")));
  }
}

// Each row gives the arguments, the password (a null QString means none), and a text that must
// appear on stderr. Every case must exit with code 2.
void TestIcreverseCli::badArgumentsExitTwo_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QString>("password");
  QTest::addColumn<QString>("message");
  const QString pw = QStringLiteral("pw");
  // Every refusal of the options themselves (test_options has them all)
  // takes the same way out; one of them stands for the rest.
  QTest::newRow("a command line the options refuse") << QStringList{"reverse", "-S", "h"} << pw << "未知的命令";
  // Refused by the program past its options: the password, and the
  // confirmation a run needs.
  QTest::newRow("no password and no terminal")
      << QStringList{"list", "-S", "h"} << QString() << "ICREVERSE_SA_PASSWORD";
  // The password contains "};", and the error message must quote those two characters.
  QTest::newRow("password the driver cannot carry") << QStringList{"list", "-S", "h"} << "a};b"
                                                    << "};";
  QTest::newRow("run without --yes and no terminal")
      << QStringList{"run", "-S", "127.0.0.1,1", "-d", "a", "-n", "1"} << pw << "--yes";
}

void TestIcreverseCli::badArgumentsExitTwo() {
  QFETCH(QStringList, args);
  QFETCH(QString, password);
  QFETCH(QString, message);
  CliResult r = cli(args, password);
  QCOMPARE(r.exitCode, 2);
  QVERIFY2(r.err.contains(message), qPrintable(r.err));
  // stdout must be empty, except when the command is run, which may have printed something before
  // it refused.
  QVERIFY(r.out.isEmpty() || args.value(0) == QLatin1String("run"));
}

// Each fault drops or stalls the connection at a given statement and pass. passesKept is the
// number of passes that must stay done. Even a drop just after the third pass's update keeps only
// two.
void TestIcreverseCli::brokenPassLeavesAnExactBackup_data() {
  QTest::addColumn<QString>("fault");
  QTest::addColumn<QStringList>("extra");
  QTest::addColumn<int>("passesKept");
  QTest::newRow("in the first pass's batch") << "disconnect-after=delete from icinvbal@1" << QStringList() << 0;
  QTest::newRow("in the third pass's batch") << "disconnect-after=delete from Poinvbal@3" << QStringList() << 2;
  QTest::newRow("after the third pass's batch")
      << "disconnect-after=update t_systemprofile set FValue=FValue-1@3" << QStringList() << 2;
  QTest::newRow("while the second pass reads its rows")
      << "disconnect-after=from icinvbal with (updlock, holdlock) where FPeriod >=@2" << QStringList() << 1;
  // The server stalls in the second pass, and --timeout 2 makes the CLI give up there, so one pass
  // is kept.
  QTest::newRow("server stalls in the second pass's batch, time limit")
      << "stall-after=delete from icinvbal@2" << QStringList{"--timeout", "2"} << 1;
}

void TestIcreverseCli::brokenPassLeavesAnExactBackup() {
  QFETCH(QString, fault);
  QFETCH(QStringList, extra);
  QFETCH(int, passesKept);
  QTemporaryDir dir;
  StandinProcess s({QStringLiteral("demo.sql")}, QStringList{QStringLiteral("--fault"), fault});
  QVERIFY2(s.started(), qPrintable(s.error()));
  const QString db = QStringLiteral("AIS20190101");
  const QStringList original = snapshot(s, db);
  QStringList before[3];
  for (int t = 0; t < 3; t++) before[t] = tableRows(s, db, kTables[t]);
  const QString file = dir.filePath(QStringLiteral("b.sqlite"));
  CliResult r = cli(s, QStringList{QStringLiteral("run"), QStringLiteral("-d"), db, QStringLiteral("-n"),
                                   QStringLiteral("4"), QStringLiteral("--backup"), file, QStringLiteral("--yes")} +
                           extra);
  QCOMPARE(r.exitCode, 1);
  // The message names the failing pass, which is passesKept + 1. For example, two kept passes give
  // "第 3 次".
  QVERIFY2(r.out.contains(QStringLiteral("第 %1 次").arg(passesKept + 1)), qPrintable(r.out));
  QCOMPARE(backupQuery(file, QStringLiteral("select passes from account_sets")),
           QStringList{QString::number(passesKept)});
  for (int t = 0; t < 3; t++)
    QCOMPARE(sorted(backedUpRows(file, db, kTables[t])), removed(before[t], tableRows(s, db, kTables[t])));
  // CurrentPeriod starts at 5 and each kept pass lowers it by one. For example, two kept passes
  // leave 3.
  QCOMPARE(DbProbe(s, db).rows(QStringLiteral("select FValue from t_systemprofile where Fkey = 'CurrentPeriod' and "
                                              "FCategory = 'ic'")),
           QStringList{QString::number(5 - passesKept)});
  // The backup brings back exactly the account set of before the run.
  CliResult back =
      cli({QStringLiteral("restore"), QStringLiteral("--backup"), file, QStringLiteral("--yes")}, s.password());
  QVERIFY2(back.exitCode == 0, qPrintable(back.out + back.err));
  QCOMPARE(snapshot(s, db), original);
}

void TestIcreverseCli::listShowsEveryDatabase() {
  StandinProcess s({QStringLiteral("demo.sql"), QStringLiteral("cli_broken.sql"), QStringLiteral("cli_odd.sql")});
  QVERIFY2(s.started(), qPrintable(s.error()));
  // With t_systemprofile dropped, AIS20210601 can no longer be read. It must still be listed,
  // marked as unreadable, and not be left out.
  DbProbe(s, QStringLiteral("AIS20210601")).rows(QStringLiteral("drop table t_systemprofile"));
  CliResult r = cli(s, {QStringLiteral("list")});
  QCOMPARE(r.exitCode, 0);
  QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  QCOMPARE(lines.size(), 8);
  const QRegularExpression spaces(QStringLiteral("\\s{2,}"));
  // The name with a leading space is shown in curly quotes, so the space can be seen. Cells are
  // separated by two or more spaces.
  QCOMPARE(lines[1].split(spaces).mid(0, 4), QStringList({"“ 帐套]'x”", "奇怪的名字", "2024/1", "2023/12"}));
  QCOMPARE(lines[2].split(spaces).mid(0, 4), QStringList({"AIS20190101", "北京总公司", "2024/5", "2023/1"}));
  QVERIFY(lines[5].startsWith(QLatin1String("AIS20210601")) && lines[5].contains(QStringLiteral("无法读取")));
  QCOMPARE(lines[7].split(spaces).mid(0, 2), QStringList({"ReportArchive", "（不是帐套）"}));
  // Aligned: the current period starts at the same display column (a
  // Chinese character is two columns) whatever the width of the name.
  const QRegularExpression wide(QStringLiteral("[^\\x00-\\xff]"));
  // A display column is the character index plus one for each character above U+00FF before it.
  // For example, a cell at index 10 after three Chinese characters is at column 13. The curly
  // quotes also count as wide.
  auto column = [&](const QString &line, const QString &cell) {
    qsizetype at = line.indexOf(cell);
    return at + line.left(at).count(wide);
  };
  QCOMPARE(column(lines[4], QStringLiteral("2024/3")), column(lines[2], QStringLiteral("2024/5")));
  CliResult j = cli(s, {QStringLiteral("list"), QStringLiteral("--json")});
  QCOMPARE(j.exitCode, 0);
  // JSON marks databases that are not account sets with "accountSet": false and gives periods as
  // numbers.
  QVERIFY2(j.out.contains(QStringLiteral("\"accountSet\": false")), qPrintable(j.out));
  QVERIFY(j.out.contains(QStringLiteral("\"period\": 7")));
}

// A database named with spaces at its ends, and the same name without them:
// list shows each so that the spaces are seen (and gives them whole in
// JSON), run -d takes exactly the one named and journals it by that name,
// and restore puts exactly that one back.
void TestIcreverseCli::namesWithSpacesAtTheirEndsAreListedRunAndRestoredExactly_data() {
  QTest::addColumn<QString>("database");
  QTest::addColumn<QString>("shown");  // in the table
  QTest::addColumn<QString>("name");   // the account-set name
  QTest::addColumn<QString>("nameShown");
  QTest::newRow("spaces at both ends and two inside") << " lead  inner space "
                                                      << "“ lead  inner space ”"
                                                      << "  outer name  "
                                                      << "“  outer name  ”";
  QTest::newRow("the same name without the spaces at its ends") << "lead  inner space"
                                                                << "lead  inner space"
                                                                << "inner name"
                                                                << "inner name";
  QTest::newRow("a space at the end, catalogued without it") << "trail "
                                                             << "“trail ”"
                                                             << "Trail set"
                                                             << "Trail set";
}

void TestIcreverseCli::namesWithSpacesAtTheirEndsAreListedRunAndRestoredExactly() {
  QFETCH(QString, database);
  QFETCH(QString, shown);
  QFETCH(QString, name);
  QFETCH(QString, nameShown);
  QTemporaryDir dir;
  // An environment with only the journal directory set, so the run's journal is written to the
  // temporary directory and can be found with journalsIn.
  QProcessEnvironment env;
  env.insert(QStringLiteral("ICREVERSE_JOURNAL"), dir.path());
  StandinProcess s({QStringLiteral("outer_spaces.sql")});
  QVERIFY2(s.started(), qPrintable(s.error()));
  const QStringList all = {QStringLiteral(" lead  inner space "), QStringLiteral("lead  inner space"),
                           QStringLiteral("trail "), QStringLiteral("plain")};
  // The books of each database, read on master by three-part names, with
  // the name the database holds for itself.
  auto books = [&](const QString &db) {
    DbProbe master(s, QStringLiteral("master"));
    const QString quoted = accountset::sql::quoteName(db);
    QStringList rows = master.rows(QStringLiteral("select marker from ") + quoted + QStringLiteral("..here"));
    for (const QString &t : kTables)
      for (const QString &r : sorted(master.rows(QStringLiteral("select * from ") + quoted + QStringLiteral("..") + t)))
        rows << t + QLatin1Char(':') + r;
    return rows << sorted(
               master.rows(QStringLiteral("select Fkey, FValue from ") + quoted + QStringLiteral("..t_systemprofile")));
  };
  std::map<QString, QStringList> before;
  for (const QString &db : all) before[db] = books(db);

  const CliResult list = cli(s, {QStringLiteral("list")});
  QVERIFY2(list.exitCode == 0, qPrintable(list.out + list.err));
  const QStringList lines = list.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  QCOMPARE(lines.size(), 5);
  // The pattern requires the shown name, the shown account-set name and the periods 2020/6 and
  // 2019/1, with nothing after. Exactly one line must match, so the twin name with or without
  // spaces is not matched as well.
  const QRegularExpression row(QStringLiteral("^") + QRegularExpression::escape(shown) + QStringLiteral(" +") +
                               QRegularExpression::escape(nameShown) + QStringLiteral(" +2020/6 +2019/1$"));
  QCOMPARE(lines.filter(row).size(), 1);
  const CliResult json = cli(s, {QStringLiteral("list"), QStringLiteral("--json")});
  QCOMPARE(json.exitCode, 0);
  QStringList named;
  // Only the entry whose database is exactly the one named counts. Its name must come back with
  // its spaces intact.
  for (const QJsonValue &v : QJsonDocument::fromJson(json.out.toUtf8()).array())
    if (v[QStringLiteral("database")].toString() == database) named << v[QStringLiteral("name")].toString();
  QCOMPARE(named, QStringList{name});

  const CliResult run = cli(s,
                            {QStringLiteral("run"), QStringLiteral("-d"), database, QStringLiteral("-n"),
                             QStringLiteral("1"), QStringLiteral("--yes")},
                            env);
  QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
  // Every database still answers with its own marker. Only the one named in -d may change.
  for (const QString &db : all) {
    const QStringList now = books(db);
    QCOMPARE(now.first(), db);
    if (db != database) {
      QCOMPARE(now, before[db]);
      continue;
    }
    // One pass deletes one row per table for period 2020/6 and turns CurrentPeriod 6 into 5.
    QCOMPARE(removed(before[db], now),
             sorted({QStringLiteral("icbal:2020|6|1|6.5000"), QStringLiteral("icinvbal:2020|6|1|6.5000"),
                     QStringLiteral("Poinvbal:2020|6|1|6.5000"), QStringLiteral("CurrentPeriod|6")}));
    QVERIFY(now.contains(QStringLiteral("CurrentPeriod|5")));
  }
  // Exactly one journal is written, and it records the database and the account-set name exactly
  // as given, spaces included.
  const QStringList journals = accountset::journalsIn(dir.path());
  QCOMPARE(journals.size(), 1);
  QCOMPARE(sqliteQuery(journals[0], QStringLiteral("select database from account_sets")), QStringList{database});
  QCOMPARE(sqliteQuery(journals[0], QStringLiteral("select name from account_sets")), QStringList{name});

  const CliResult back =
      cli({QStringLiteral("restore"), QStringLiteral("--journal"), QStringLiteral("latest"), QStringLiteral("--yes")},
          s.password(), env);
  QVERIFY2(back.exitCode == 0, qPrintable(back.out + back.err));
  // restore --journal latest brings back the one database that was run. The others, never touched,
  // compare equal as well.
  for (const QString &db : all) QCOMPARE(books(db), before[db]);
}

void TestIcreverseCli::listWithoutACatalogue() {
  StandinProcess s({QStringLiteral("no_catalog.sql")});
  QVERIFY2(s.started(), qPrintable(s.error()));
  CliResult r = cli(s, {QStringLiteral("list")});
  QCOMPARE(r.exitCode, 0);
  // A missing catalogue is reported on stderr, but list still exits 0, and every line after the
  // first is marked as not an account set.
  QVERIFY2(r.err.contains(QStringLiteral("没有帐套目录")), qPrintable(r.err));
  const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  QVERIFY(lines.size() > 1);
  for (const QString &line : lines.mid(1)) QVERIFY2(line.contains(QStringLiteral("（不是帐套）")), qPrintable(line));
  CliResult all = cli(s, {QStringLiteral("run"), QStringLiteral("--all"), QStringLiteral("-n"), QStringLiteral("1"),
                          QStringLiteral("--yes")});
  // run --all has no catalogue to choose account sets from, so it exits 1 and names the catalogue
  // on stderr.
  QCOMPARE(all.exitCode, 1);
  QVERIFY2(all.err.contains(QStringLiteral("帐套目录")), qPrintable(all.err));
}

// Ctrl-C while the password is asked for ends the program, and the terminal
// echoes again: the shell after it shows what is typed.
void TestIcreverseCli::ctrlCAtThePasswordPromptGivesTheEchoBack() {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("ICREVERSE_SA_PASSWORD"));
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  // bash traps SIGINT, prints the terminal settings with stty -a, and exits. Nothing listens on
  // port 9; the CLI only needs to reach its password prompt.
  p.start(QStringLiteral("script"),
          {QStringLiteral("-q"), QStringLiteral("-c"),
           QStringLiteral("bash -c \"trap 'stty -a; exit' INT; '%1' list -S 127.0.0.1,9\"").arg(cliBinary()),
           QStringLiteral("/dev/null")});
  QByteArray all;
  QElapsedTimer t;
  t.start();
  while (!QString::fromUtf8(all).contains(QStringLiteral("sa 的密码：")) && t.elapsed() < 30000) {
    p.waitForReadyRead(100);
    all += p.readAll();
  }
  QTest::qWait(200);
  // Ctrl-C typed on the pseudo-terminal becomes SIGINT for the foreground processes. It is sent
  // 200 ms after the prompt appears.
  p.write("\x03");
  QVERIFY(p.waitForFinished(30000));
  all += p.readAll();
  const QString text = QString::fromUtf8(all);
  // stty -a lists "echo" when echo is on and "-echo" when it is off, so this requires echo to be
  // on again.
  QVERIFY2(text.contains(QStringLiteral(" echo ")) && !text.contains(QStringLiteral(" -echo ")), qPrintable(text));
}

void TestIcreverseCli::passwordAskedForWithoutEcho() {
  const QString secret = QStringLiteral("Typed#pw9");
  StandinProcess s({QStringLiteral("demo.sql")}, {}, secret);
  QVERIFY2(s.started(), qPrintable(s.error()));
  CliResult r =
      onTerminal(QStringLiteral("list -S ") + s.server(), QString(), {QStringLiteral("sa 的密码：")}, {secret});
  QVERIFY2(r.exitCode == 0, qPrintable(r.out));
  // A name from the demo fixture's listing shows that the typed password was accepted.
  QVERIFY2(r.out.contains(QStringLiteral("上海分公司")), qPrintable(r.out));
  QVERIFY2(!r.out.contains(secret), qPrintable(r.out));  // the terminal did not echo it
}

// Starting from 2024/2, the answer "yes" runs one pass and exits 0. "no" and an empty answer
// decline, exit 1 and leave the settings as they were.
void TestIcreverseCli::confirmationOnATerminal_data() {
  QTest::addColumn<QString>("answer");
  QTest::addColumn<int>("exitCode");
  QTest::addColumn<QString>("settings");
  const QString before = QStringLiteral("CurrentPeriod=2,CurrentYear=2024,StartPeriod=7,StartYear=2022");
  QTest::newRow("yes") << "yes" << 0 << "CurrentPeriod=1,CurrentYear=2024,StartPeriod=7,StartYear=2022";
  QTest::newRow("no") << "no" << 1 << before;
  QTest::newRow("empty") << "" << 1 << before;
}

void TestIcreverseCli::confirmationOnATerminal() {
  QFETCH(QString, answer);
  QFETCH(int, exitCode);
  QFETCH(QString, settings);
  StandinProcess s({QStringLiteral("demo.sql")});
  QVERIFY2(s.started(), qPrintable(s.error()));
  CliResult r = onTerminal(QStringLiteral("run -S %1 -d AIS20200315 -n 1").arg(s.server()), s.password(),
                           {QStringLiteral("输入 yes 继续：")}, {answer});
  QVERIFY2(r.exitCode == exitCode, qPrintable(r.out));
  // The preview line, 2024/2 to 2024/1 with 250/250/83 rows, must appear for every answer, because
  // it is printed before the question.
  QVERIFY2(r.out.contains(QRegularExpression(QStringLiteral("2024年2期 +2024年1期 +250 +250 +83"))),
           qPrintable(r.out));  // the preview came first
  QCOMPARE(DbProbe(s, QStringLiteral("AIS20200315")).icSettings(), settings);
}

QTEST_GUILESS_MAIN(TestIcreverseCli)
#include "test_icreverse_cli.moc"
