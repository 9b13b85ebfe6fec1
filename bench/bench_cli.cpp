// icreverse-cli on a large account set: preview and run of 12 passes, the
// run's time per pass against the window's, and what --backup costs per
// deleted row. Three identical account sets are built, one per destructive
// run; the preview is read-only and taken as the median of three.
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

#include "mainwindow/frmcheck.h"
#include "platform/dbconnection.h"
#include "platform/runtime.h"
#include "startup/module1.h"
#include "support/standin_process.h"

namespace {

constexpr int kPasses = 12;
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
             "CREATE TABLE icbal (FYear int NOT NULL, FPeriod int NOT NULL, FItemID int NOT NULL, FStockID int NOT "
             "NULL, "
             "FBegQty decimal(18,4), FEndQty decimal(18,4), FEndBal money)\r\n"
             "CREATE TABLE icinvbal (FYear int NOT NULL, FPeriod int NOT NULL, FItemID int NOT NULL, FEndQty "
             "decimal(18,4))\r\n"
             "CREATE TABLE Poinvbal (FYear int NOT NULL, FPeriod int NOT NULL, FItemID int NOT NULL, FEndQty "
             "decimal(18,4))\r\n"
             "CREATE INDEX ix_icbal ON icbal (FYear, FPeriod)\r\n"
             "CREATE INDEX ix_icinvbal ON icinvbal (FYear, FPeriod)\r\n"
             "CREATE INDEX ix_poinvbal ON Poinvbal (FYear, FPeriod)\r\n"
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
      .arg(kPoItems);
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
    std::fprintf(stderr, "icreverse-cli %s failed: %s\n", qPrintable(args.join(QLatin1Char(' '))),
                 p.readAllStandardError().constData());
    std::exit(1);
  }
  return ms;
}

}  // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTemporaryDir dir;
  const QString fixture = dir.filePath(QStringLiteral("big.sql"));
  {
    QFile f(fixture);
    f.open(QIODevice::WriteOnly);
    QString sql =
        QStringLiteral("CREATE TABLE master..t_kdaccount_gl (cacc_name nvarchar(80), cdbname nvarchar(80))\r\nGO\r\n");
    for (const char *db : {"big_cli", "big_window", "big_backup"}) sql += accountSetSql(QLatin1String(db));
    f.write(sql.toUtf8());
  }
  QElapsedTimer build;
  build.start();
  StandinProcess server({}, {QStringLiteral("--init"), fixture});
  if (!server.started()) {
    std::fprintf(stderr, "%s\n", qPrintable(server.error()));
    return 1;
  }
  const qint64 perSet = 24LL * (kItems + kInvItems + kPoItems);
  const qint64 deleted = perSet / 2;
  std::printf("icreverse-cli, %d passes on an account set of %lld balance rows (%lld deleted)\n", kPasses, perSet,
              deleted);
  std::printf("  fixture           : %8.1f s for three account sets\n", build.nsecsElapsed() / 1e9);

  std::vector<double> previews;
  for (int i = 0; i < 3; i++)
    previews.push_back(cliMs(server, {"preview", "-d", "big_cli", "-n", QString::number(kPasses)}));
  std::sort(previews.begin(), previews.end());
  const double preview = previews[1];
  const double run = cliMs(server, {"run", "-d", "big_cli", "-n", QString::number(kPasses), "--yes"});
  const QString backupFile = dir.filePath(QStringLiteral("backup.sqlite"));
  const double backed =
      cliMs(server, {"run", "-d", "big_backup", "-n", QString::number(kPasses), "--yes", "--backup", backupFile});

  platform::Runtime::onEnd = [] {};
  platform::Runtime::onMessageBox = [](QMessageBox &b) { b.accept(); };
  Module1::ServerName = server.server();
  Module1::ServerPwd = server.password();
  auto *w = new frmcheck();
  platform::Runtime::dispatch([w] { w->Show(); });
  for (int i = 1; i <= w->DataList->Count(); i++)
    if (w->DataList->Item(i).Text() == QLatin1String("big_window")) w->DataList->select(i);
  w->DataList_DblClick();
  w->Text1->setText(QString::number(kPasses));
  QElapsedTimer t;
  t.start();
  platform::Runtime::dispatch([w] { w->Command1_Click(); });
  const double window = t.nsecsElapsed() / 1e6;
  if (w->oBar->Value() != kPasses) {
    std::fprintf(stderr, "the window's run did not complete: %s\n", qPrintable(w->OverPeriod->Caption()));
    return 1;
  }

  std::printf("  preview           : %8.1f ms (median of 3)\n", preview);
  std::printf("  run               : %8.1f ms, %8.1f ms per pass\n", run, run / kPasses);
  std::printf("  window's run      : %8.1f ms, %8.1f ms per pass\n", window, window / kPasses);
  std::printf("  run with --backup : %8.1f ms, %8.1f ms per pass\n", backed, backed / kPasses);
  std::printf("  ratio             : %8.2f preview against the run (goal <= 0.2)\n", preview / run);
  std::printf("  ratio             : %8.2f the CLI's pass against the window's (goal <= 1.05)\n", run / window);
  std::printf("  backup cost       : %8.2f us per deleted row, file %.1f bytes per row\n",
              (backed - run) * 1000.0 / deleted, (double)QFileInfo(backupFile).size() / deleted);
  return 0;
}
