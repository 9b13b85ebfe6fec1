// icreverse-cli on a large account set: preview and run of 12 passes, the
// run's time per pass against the window's, both keeping their journal (in a
// temporary folder); the window's run with the journal against the same
// without it, and the journal's bytes per row; the --backup file's size and
// restore's time per row. Identical
// account sets are built, one per destructive run; the preview is read-only
// and taken as the median of three.
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "accountset/connect.h"
#include "accountset/journalfolder.h"
#include "balance_tables.h"
#include "mainwindow/mainwindow.h"
#include "platform/adodb/dbconnection.h"
#include "platform/runtime.h"
#include "startup/sharedstate.h"
#include "support/db_probe.h"
#include "support/journal_folder.h"
#include "support/standin_process.h"

namespace {

constexpr int kPasses = 12;
// Destructive runs, alternating the CLI and the window, each on an account
// set of its own; the medians are compared.
constexpr int kRounds = 3;
// Balance rows per period: icbal, icinvbal, Poinvbal; 24 periods in all.
constexpr int kItems = 30000, kInvItems = 10000, kPoItems = 2000;

// One account set at 2024/12 (start 2023/1) with every period of 2023 and
// 2024 filled: INSERT ... SELECT over cross joins, no loop over rows.
QString accountSetSql(const QString &db) {
  return QStringLiteral(
             "CREATE DATABASE %1\r\nGO\r\nUSE %1\r\nGO\r\n"
             "CREATE TABLE t_systemprofile (FCategory varchar(30) NOT NULL, Fkey varchar(40) NOT NULL, FValue "
             "varchar(255) NULL)\r\n"
             "INSERT INTO t_systemprofile VALUES ('ic','CurrentYear','2024'),('ic','CurrentPeriod','12'),"
             "('ic','StartYear','2023'),('ic','StartPeriod','1')\r\n"
             "CREATE TABLE digits (d int NOT NULL)\r\n"
             "INSERT INTO digits VALUES (0),(1),(2),(3),(4),(5),(6),(7),(8),(9)\r\n"
             "CREATE TABLE items (FItemID int NOT NULL)\r\n"
             "INSERT INTO items SELECT a.d + 10 * b.d + 100 * c.d + 1000 * e.d + 10000 * f.d + 1 FROM digits a CROSS "
             "JOIN "
             "digits b CROSS JOIN digits c CROSS JOIN digits e CROSS JOIN digits f WHERE a.d + 10 * b.d + 100 * c.d + "
             "1000 * e.d + 10000 * f.d < %2\r\n"
             "CREATE TABLE periods (FYear int NOT NULL, FPeriod int NOT NULL)\r\n"
             "INSERT INTO periods SELECT y.d + 2023, a.d * 10 + b.d FROM digits y CROSS JOIN digits a CROSS JOIN "
             "digits b "
             "WHERE y.d < 2 AND a.d * 10 + b.d BETWEEN 1 AND 12\r\n"
             "%5"
             "INSERT INTO icbal SELECT p.FYear, p.FPeriod, i.FItemID, 1, 100, 105, 367.5 FROM periods p CROSS JOIN "
             "items i\r\n"
             "INSERT INTO icinvbal SELECT p.FYear, p.FPeriod, i.FItemID, 105 FROM periods p CROSS JOIN items i "
             "WHERE i.FItemID <= %3\r\n"
             "INSERT INTO Poinvbal SELECT p.FYear, p.FPeriod, i.FItemID, 12 FROM periods p CROSS JOIN items i "
             "WHERE i.FItemID <= %4\r\n"
             "GO\r\nINSERT INTO master..t_kdaccount_gl VALUES (N'%1', N'%1')\r\nGO\r\n")
      .arg(db)
      .arg(kItems)
      .arg(kInvItems)
      .arg(kPoItems)
      .arg(balanceTablesSql());
}

double cliMs(const StandinProcess &s, const QStringList &args) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("ICREVERSE_SA_PASSWORD"), s.password());
  p.setProcessEnvironment(env);
  QStringList all = args;
  all.insert(1, QStringLiteral("-S"));
  all.insert(2, s.server());
  QElapsedTimer t;
  t.start();
  p.start(QStringLiteral(ICREVERSE_CLI), all);
  p.closeWriteChannel();
  p.waitForFinished(-1);
  double ms = t.nsecsElapsed() / 1e6;
  if (p.exitCode() != 0) {
    throw std::runtime_error("icreverse-cli " + args.join(QLatin1Char(' ')).toStdString() + " failed: " +
                             p.readAllStandardOutput().toStdString() + p.readAllStandardError().toStdString());
  }
  return ms;
}

}  // namespace

int benchmark() {
  QTemporaryDir dir;
  QString sql =
      QStringLiteral("CREATE TABLE master..t_kdaccount_gl (cacc_name nvarchar(80), cdbname nvarchar(80))\r\nGO\r\n");
  for (int i = 0; i < kRounds; i++)
    sql += accountSetSql(QStringLiteral("big_cli%1").arg(i)) + accountSetSql(QStringLiteral("big_window%1").arg(i)) +
           accountSetSql(QStringLiteral("big_nojournal%1").arg(i));
  for (int i = 0; i < kRounds; i++) sql += accountSetSql(QStringLiteral("big_backup%1").arg(i));
  // At its start period, its balance tables empty: a run of it is the CLI's
  // fixed cost (process, connections, settings, the batch sent once) without
  // a pass.
  sql += QStringLiteral(
      "CREATE DATABASE at_start\r\nGO\r\nUSE at_start\r\nGO\r\n"
      "CREATE TABLE t_systemprofile (FCategory varchar(30) NOT NULL, Fkey varchar(40) NOT NULL, FValue "
      "varchar(255))\r\n"
      "INSERT INTO t_systemprofile VALUES ('ic','CurrentYear','2024'),('ic','CurrentPeriod','1'),"
      "('ic','StartYear','2024'),('ic','StartPeriod','1')\r\n");
  sql += balanceTablesSql() + QStringLiteral("GO\r\n");
  // The sets are built over a connection with no time limit, batch by batch:
  // built at the stand-in's start they would outlast its start-up wait.
  StandinProcess server;
  if (!server.started()) {
    std::fprintf(stderr, "%s\n", qPrintable(server.error()));
    return 1;
  }
  QElapsedTimer build;
  build.start();
  try {
    auto builder = accountset::connectTo({server.server(), server.password(), 0}, QStringLiteral("master"));
    for (const QString &batch : sql.split(QStringLiteral("\r\nGO\r\n"), Qt::SkipEmptyParts)) builder->Execute(batch);
  } catch (const platform::Error &e) {
    std::fprintf(stderr, "the account sets could not be built: %s\n", qPrintable(e.Description()));
    return 1;
  }
  const qint64 perSet = 24LL * (kItems + kInvItems + kPoItems);
  const qint64 deleted = perSet / 2;
  std::printf("icreverse-cli, %d passes on an account set of %lld balance rows (%lld deleted)\n", kPasses, perSet,
              deleted);
  std::printf("  fixture           : %8.1f s for %d account sets\n", build.nsecsElapsed() / 1e9, 4 * kRounds + 1);
  // Both programs keep their journal, each run a file of its own, here.
  const QString journals = dir.filePath(QStringLiteral("journals"));
  qputenv("ICREVERSE_JOURNAL", journals.toUtf8());

  // cliMs takes "restore" with -S too: the server named in the backup is the same.
  std::vector<double> previews;
  for (int i = 0; i < 3; i++)
    previews.push_back(cliMs(server, {"preview", "-d", "big_cli0", "-n", QString::number(kPasses)}));
  std::sort(previews.begin(), previews.end());
  const double preview = previews[1];

  platform::Runtime::onEnd = [] {};
  platform::Runtime::onMessageBox = [](QMessageBox &b) { b.accept(); };
  shared::serverName = server.server();
  shared::serverPassword = server.password();
  auto *w = new MainWindow();
  platform::Runtime::dispatch([w] { w->Show(); });
  std::vector<double> runs, windows, unjournaled, journalBytes;
  // The size of the one journal in `journals` that is not in `known`; 0
  // when there is not exactly one.
  auto newJournalSize = [&](const QStringList &known) {
    QStringList added;
    for (const QString &f : accountset::journalsIn(journals))
      if (!known.contains(f)) added << f;
    return added.size() == 1 ? (double)QFileInfo(added.front()).size() : 0.0;
  };
  auto windowRun = [&](const QString &db, std::vector<double> &times) {
    // A click right after a run is taken for the second click of a double-click.
    QThread::msleep((unsigned long)QApplication::doubleClickInterval() + 100);
    for (int i = 1; i <= w->databaseList()->Count(); i++)
      if (w->databaseList()->Item(i).Text() == db) w->databaseList()->select(i);
    w->onDatabaseDoubleClicked();
    w->periodCountEdit()->setText(QString::number(kPasses));
    QElapsedTimer t;
    t.start();
    platform::Runtime::dispatch([w] { w->onRunClicked(); });
    times.push_back(t.nsecsElapsed() / 1e6);
    return DbProbe(server, db).icSettings().startsWith(QLatin1String("CurrentPeriod=12,CurrentYear=2023"));
  };
  auto cliRun = [&](int round) {
    runs.push_back(
        cliMs(server, {"run", "-d", QStringLiteral("big_cli%1").arg(round), "-n", QString::number(kPasses), "--yes"}));
  };
  for (int round = 0; round < kRounds; round++) {
    // Which goes first alternates, so that neither always runs on a warmer server.
    if (round % 2 == 0) cliRun(round);
    const QStringList known = accountset::journalsIn(journals);
    bool done = windowRun(QStringLiteral("big_window%1").arg(round), windows);
    journalBytes.push_back(newJournalSize(known));
    {
      JournalFolder off(QStringLiteral("off"));
      done = done && windowRun(QStringLiteral("big_nojournal%1").arg(round), unjournaled);
    }
    if (!done || journalBytes.back() <= 0 || newJournalSize(known) != journalBytes.back()) {
      std::fprintf(stderr, "the window's run did not complete: %s\n", qPrintable(w->periodAfterLabel()->Caption()));
      return 1;
    }
    if (round % 2 == 1) cliRun(round);
    std::printf("  round %d           : cli %8.1f ms, window %8.1f ms, window without journal %8.1f ms\n", round,
                runs.back(), windows.back(), unjournaled.back());
  }
  std::vector<double> fixed;
  for (int i = 0; i < 5; i++) fixed.push_back(cliMs(server, {"run", "-d", "at_start", "-n", "1", "--yes"}));
  std::sort(fixed.begin(), fixed.end());
  const double startUp = fixed[2];
  std::sort(runs.begin(), runs.end());
  std::sort(windows.begin(), windows.end());
  std::sort(unjournaled.begin(), unjournaled.end());
  std::sort(journalBytes.begin(), journalBytes.end());
  const double run = runs[kRounds / 2], window = windows[kRounds / 2], bare = unjournaled[kRounds / 2];
  if (run <= 0 || window <= 0 || bare <= 0 || journalBytes[kRounds / 2] <= 0) {
    std::fprintf(stderr, "a run took no time or left an empty journal\n");
    return 1;
  }

  // --backup on top of the journal, median of kRounds; the first file restored.
  std::vector<double> backups;
  for (int i = 0; i < kRounds; i++)
    backups.push_back(cliMs(server, {"run", "-d", QStringLiteral("big_backup%1").arg(i), "-n", QString::number(kPasses),
                                     "--yes", "--backup", dir.filePath(QStringLiteral("backup%1.sqlite").arg(i))}));
  const QString backupFile = dir.filePath(QStringLiteral("backup0.sqlite"));
  const double restored = cliMs(server, {"restore", "--backup", backupFile, "--yes"});
  std::sort(backups.begin(), backups.end());
  const double backed = backups[kRounds / 2];

  std::printf("  preview           : %8.1f ms (median of 3)\n", preview);
  std::printf("  run               : %8.1f ms, %8.1f ms per pass (median of %d)\n", run, run / kPasses, kRounds);
  std::printf("  window's run      : %8.1f ms, %8.1f ms per pass (median of %d)\n", window, window / kPasses, kRounds);
  std::printf("  run with --backup : %8.1f ms, %8.1f ms per pass (median of %d)\n", backed, backed / kPasses, kRounds);
  std::printf("  restore           : %8.1f ms, %8.2f us per row put back\n", restored, restored * 1000.0 / deleted);
  std::printf("  ratio             : %8.2f preview against the run (goal <= 0.2)\n", preview / run);
  std::printf("  CLI start-up      : %8.1f ms (process, connections, settings; median of 5)\n", startUp);
  std::printf("  window, no journal: %8.1f ms, %8.1f ms per pass (median of %d)\n", bare, bare / kPasses, kRounds);
  // The journal's CPU per row is measured directly, against its floor, by
  // bench_journal; a difference of the two windows' medians here would be
  // noise as often as cost.
  std::printf("  journal file      : %8.1f bytes per journaled row (goal <= 60)\n",
              journalBytes[kRounds / 2] / deleted);
  std::printf("  ratio             : %8.2f the window's journaled run against the same without\n", window / bare);
  std::printf(
      "  ratio             : %8.2f the CLI's journaled run against the window's, whole process (goal <= 1.05); "
      "the CLI's start-up is %.1f%% of its run\n",
      run / window, 100.0 * startUp / run);
  // --backup writes the same journal as the run's own, to another file: its
  // cost is the journal's, measured per row by bench_journal.
  std::printf("  backup file       : %8.1f bytes per row\n", (double)QFileInfo(backupFile).size() / deleted);
  return 0;
}

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // A failed run is thrown here, so that the stand-in is stopped on the way out.
  try {
    return benchmark();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "bench_cli: %s\n", e.what());
    return 1;
  }
}
