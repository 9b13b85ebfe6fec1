// The journal on wide balance rows (32 columns: ten int, varchar, nvarchar
// and datetime, 22 decimal(28,10)): one pass of a small and of a large
// account set run by icreverse-cli with the journal and without it, and
// restored. Printed per size: the journaled run's peak memory, the journal's
// client CPU per row (its own calls on the pass's rows, in this process)
// beside the floor of the same work measured here (plain_client.h), the
// whole CLI processes' CPU for reference, the file's bytes per row beside
// the rows' size as SQL Server stores them, the wall times, and the
// restore's CPU and peak memory beside its own floor (its session encrypted
// whole, as the program's; the login-only one beside it for reference), with
// what a restore costs before it sends a row (one refused once the journal's
// records are checked).
// Usage: bench_journal [large rows, default 200000]
#include <sys/resource.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <stdexcept>

#include "accountset/connect.h"
#include "accountset/journal.h"
#include "accountset/plan.h"
#include "accountset/settings.h"
#include "accountset/sql.h"
#include "plain_client.h"
#include "platform/adodb/dbconnection.h"
#include "platform/adodb/rowstream.h"
#include "support/standin_process.h"

namespace {

constexpr int kDecimals = 22;

// The wide balance tables of one account set at 2024/2 (start 2023/1),
// `rows` icbal rows in 2024/2 and one in 2024/1. The numbers 1 to `rows`
// come from cross joins of as many digit tables as `rows` has digits; the
// decimals are the row's number and constants, so that the stand-in builds
// large sets in minutes.
QString accountSetSql(const QString &db, long long rows) {
  QString decimals, values = QStringLiteral(", n");
  for (int k = 1; k <= kDecimals; k++) {
    decimals += QStringLiteral(", F%1 decimal(28,10)").arg(k, 2, 10, QLatin1Char('0'));
    if (k > 1) values += QStringLiteral(", %1.0123456789").arg(k * 1000);
  }
  QString number = QStringLiteral("d0.d"), joins = QStringLiteral("digits d0");
  long long scale = 10;
  for (int k = 1; scale < rows; k++, scale *= 10) {
    number += QStringLiteral(" + %1 * d%2.d").arg(scale).arg(k);
    joins += QStringLiteral(" CROSS JOIN digits d%1").arg(k);
  }
  return QStringLiteral(
             "CREATE DATABASE %1\r\nGO\r\nUSE %1\r\nGO\r\n"
             "CREATE TABLE t_systemprofile (FCategory varchar(30) NOT NULL, Fkey varchar(40) NOT NULL, FValue "
             "varchar(255) NULL)\r\n"
             "INSERT INTO t_systemprofile VALUES ('ic','CurrentYear','2024'),('ic','CurrentPeriod','2'),"
             "('ic','StartYear','2023'),('ic','StartPeriod','1')\r\n"
             "CREATE TABLE icbal (FYear int NOT NULL, FPeriod int NOT NULL, FItemID int NOT NULL, FStockID int NOT "
             "NULL, FBatchNo varchar(40) NULL, FNote nvarchar(80) NULL, FDate datetime NULL, FUpdated datetime NULL, "
             "FUnitID int NULL, FStatus int NULL%2)\r\n"
             "CREATE TABLE icinvbal (FYear int NOT NULL, FPeriod int NOT NULL, FItemID int NOT NULL, FEndQty "
             "decimal(28,10))\r\n"
             "CREATE TABLE Poinvbal (FYear int NOT NULL, FPeriod int NOT NULL, FItemID int NOT NULL, FEndQty "
             "decimal(28,10))\r\n"
             "CREATE INDEX ix_icbal ON icbal (FYear, FPeriod)\r\n"
             "CREATE TABLE digits (d int NOT NULL)\r\n"
             "INSERT INTO digits VALUES (0),(1),(2),(3),(4),(5),(6),(7),(8),(9)\r\n"
             "CREATE TABLE numbers (n int NOT NULL)\r\n"
             "INSERT INTO numbers SELECT %5 + 1 FROM %6 WHERE %5 < %3\r\n"
             "INSERT INTO icbal SELECT 2024, 2, n, 1, 'B' + CAST(n AS varchar(12)), N'备注' + CAST(n AS "
             "nvarchar(12)), '2024-02-01T08:00:00', '2024-02-29T17:30:00.123', 1, 0%4 FROM numbers\r\n"
             "INSERT INTO icbal SELECT 2024, 1, n, 1, NULL, NULL, NULL, NULL, 1, 0%4 FROM numbers WHERE n = 1\r\n"
             "GO\r\n")
      .arg(db, decimals)
      .arg(rows)
      .arg(values, number, joins);
}

struct Usage {
  double wall = 0, cpu = 0;  // seconds
  double peakMb = 0;
};

// Runs icreverse-cli under /usr/bin/time; throws when its exit status is
// not `status`.
Usage timedCli(const StandinProcess &s, const QStringList &args, const QString &journal, int status = 0) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("ICREVERSE_SA_PASSWORD"), s.password());
  env.insert(QStringLiteral("ICREVERSE_JOURNAL"), journal);
  p.setProcessEnvironment(env);
  QStringList all = {QStringLiteral("-f"), QStringLiteral("@@%e %U %S %M"), QStringLiteral(ICREVERSE_CLI)};
  all << args.front() << QStringLiteral("-S") << s.server() << args.mid(1);
  p.start(QStringLiteral("/usr/bin/time"), all);
  p.closeWriteChannel();
  p.waitForFinished(-1);
  const QString err = QString::fromUtf8(p.readAllStandardError());
  if (p.exitCode() != status)
    throw std::runtime_error("icreverse-cli " + args.join(QLatin1Char(' ')).toStdString() +
                             " failed: " + p.readAllStandardOutput().toStdString() + err.toStdString());
  const QStringList f = err.section(QStringLiteral("@@"), -1).trimmed().split(QLatin1Char(' '));
  return {f.value(0).toDouble(), f.value(1).toDouble() + f.value(2).toDouble(), f.value(3).toDouble() / 1024};
}

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The journal's own work on the pass's rows, in this process and measured as
// the floor is: the rows of `db`'s period 2024/2 fetched by the pass's query
// and written by Journal::addRows into `file`, the pass made durable
// (writePending) and the file closed, as the floor's is. Returns the CPU
// seconds; throws when another number of rows was journaled.
double journalCpu(const StandinProcess &server, const QString &db, const QString &file, long long rows) {
  auto conn = accountset::connectTo({server.server(), server.password(), 0}, db);
  auto journal = accountset::Journal::create(file, server.server(), accountset::serverIdentity(*conn));
  const qint64 set =
      journal->addAccountSet(db, QString(), accountset::readSettings(*conn), accountset::describeTables(*conn));
  const accountset::YearPeriod period{2024, 2};
  const double t0 = cpuSeconds();
  journal->beginPass(set, 1, accountset::Pass{period, {2024, 1}, {}});
  adodb::RowStream stream(*conn, accountset::sql::passRowsQuery(QStringLiteral("icbal"), period));
  if (!stream.NextResult() || journal->addRows(0, stream) != rows)
    throw std::runtime_error("the journal took another number of rows");
  journal->writePending();
  journal.reset();  // closed as a run closes it: the write-ahead log folded into the file
  return cpuSeconds() - t0;
}

// Bytes a row of icbal takes in SQL Server's data pages: the row header,
// the fixed columns (int 4, datetime 8, decimal(28,10) 13), the null
// bitmap, the variable columns' count, offsets and data, and the slot.
double serverRowBytes(adodb::Connection &conn) {
  auto rs =
      conn.Execute(QStringLiteral("select avg(datalength(FBatchNo) * 1.0), avg(datalength(FNote) * 1.0) from "
                                  "icbal where FPeriod = 2"));
  rs->MoveFirst();
  const double variable = adodb::FieldText(*rs, 0).toDouble() + adodb::FieldText(*rs, 1).toDouble();
  const double fixed = 6 * 4 + 2 * 8 + kDecimals * 13;
  return 4 + fixed + 2 + (32 + 7) / 8 + 2 + 2 * 2 + variable + 2;
}

struct Size {
  long long rows;
  Usage run, bare, restore, refused;
  double journalBytes, serverBytes, journalCpu, floorJournalCpu, floorRestoreCpu, floorRestoreClearCpu;
};

// A floor's session encrypted whole, as the program's always is (it asks the
// driver for it): the same TLS work on every row sent.
QString encryptedWhole(const QString &connectionString) {
  return connectionString + QStringLiteral(";Encryption=require");
}

Size measure(const StandinProcess &server, const QString &tag, long long rows, const QString &dir) {
  Size z{};
  z.rows = rows;
  const QString journaled = QStringLiteral("wide_%1").arg(tag), bare = QStringLiteral("wide_%1_bare").arg(tag);
  const QString file = dir + QStringLiteral("/%1.journal").arg(tag);
  const QString floorFile = dir + QStringLiteral("/%1.floor").arg(tag);
  {
    auto conn = accountset::connectTo({server.server(), server.password(), 0}, journaled);
    z.serverBytes = serverRowBytes(*conn);
  }
  // The floor reads the rows the pass deletes, by the pass's own query.
  const QString query = accountset::sql::passRowsQuery(QStringLiteral("icbal"), accountset::YearPeriod{2024, 2});
  double t0 = cpuSeconds();
  if (plainJournal(server.connectionString(bare), query, floorFile) != rows)
    throw std::runtime_error("the floor read another number of rows");
  z.floorJournalCpu = cpuSeconds() - t0;
  z.journalCpu = journalCpu(server, bare, dir + QStringLiteral("/%1.inprocess").arg(tag), rows);
  z.run = timedCli(server, {"run", "-d", journaled, "-n", "1", "--backup", file, "--yes"}, dir);
  z.bare = timedCli(server, {"run", "-d", bare, "-n", "1", "--yes"}, QStringLiteral("off"));
  z.journalBytes = (double)QFileInfo(file).size();
  z.restore = timedCli(server, {"restore", "--backup", file, "--yes"}, dir);
  // Restored once, the file is refused once its records are checked: what a
  // restore costs before it sends a row.
  z.refused = timedCli(server, {"restore", "--backup", file, "--yes"}, dir, 1);
  t0 = cpuSeconds();
  if (plainRestore(encryptedWhole(server.connectionString(bare)), QStringLiteral("icbal"), floorFile) != rows)
    throw std::runtime_error("the floor inserted another number of rows");
  z.floorRestoreCpu = cpuSeconds() - t0;
  // For reference, the same floor with only its login encrypted (FreeTDS's
  // default), which the program never settles for.
  t0 = cpuSeconds();
  if (plainRestore(server.connectionString(bare), QStringLiteral("icbal"), floorFile) != rows)
    throw std::runtime_error("the floor inserted another number of rows");
  z.floorRestoreClearCpu = cpuSeconds() - t0;
  return z;
}

void print(const Size &z, double smallPeak) {
  const double us = 1e6 / (double)z.rows;
  const double journalCpu = z.journalCpu * us, floorCpu = z.floorJournalCpu * us;
  std::printf("one pass of %lld wide rows\n", z.rows);
  std::printf(
      "  peak memory       : %8.1f MB journaled run (%.2f of the smallest size's; goal <= 1.2), %.1f MB "
      "without journal\n",
      z.run.peakMb, z.run.peakMb / smallPeak, z.bare.peakMb);
  std::printf(
      "  journal CPU       : %8.2f us a row (its calls on the pass's rows, fetch included), floor %.2f us, ratio "
      "%.2f (goal <= 1.5)\n",
      journalCpu, floorCpu, journalCpu / floorCpu);
  std::printf("  CLI processes     : %8.2f us CPU a row journaled, %.2f us without journal (whole processes)\n",
              z.run.cpu * us, z.bare.cpu * us);
  std::printf("  file              : %8.1f bytes a row, the rows in SQL Server %.1f bytes, ratio %.2f (goal <= 1.2)\n",
              z.journalBytes / (double)z.rows, z.serverBytes, z.journalBytes / (double)z.rows / z.serverBytes);
  std::printf("  wall              : %8.2f s journaled, %.2f s without journal, ratio %.2f\n", z.run.wall, z.bare.wall,
              z.run.wall / z.bare.wall);
  std::printf(
      "  restore           : %8.2f us CPU a row (whole process), floor %.2f us, ratio %.2f (goal <= 1.5); "
      "%.1f MB peak; %.2f s wall\n",
      z.restore.cpu * us, z.floorRestoreCpu * us, z.restore.cpu / z.floorRestoreCpu, z.restore.peakMb, z.restore.wall);
  std::printf(
      "  restore floor     : %8.2f us a row with the session encrypted whole, as the program's (the ratio's); "
      "%.2f us with the login alone encrypted (ratio %.2f against it)\n",
      z.floorRestoreCpu * us, z.floorRestoreClearCpu * us, z.restore.cpu / z.floorRestoreClearCpu);
  std::printf(
      "  restore, refused  : %8.2f us CPU a row (start-up and the journal's records checked; its rows are checked "
      "as they are sent)\n",
      z.refused.cpu * us);
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const long long small = 10000, large = argc > 1 ? QByteArray(argv[1]).toLongLong() : 200000;
  QTemporaryDir dir;
  StandinProcess server;
  try {
    if (!server.started()) throw std::runtime_error(server.error().toStdString());
    auto builder = accountset::connectTo({server.server(), server.password(), 0}, QStringLiteral("master"));
    QString sql;
    for (const auto &[tag, rows] : {std::pair{QStringLiteral("small"), small}, {QStringLiteral("large"), large}})
      sql += accountSetSql(QStringLiteral("wide_%1").arg(tag), rows) +
             accountSetSql(QStringLiteral("wide_%1_bare").arg(tag), rows);
    for (const QString &batch : sql.split(QStringLiteral("\r\nGO\r\n"), Qt::SkipEmptyParts)) builder->Execute(batch);
    const Size a = measure(server, QStringLiteral("small"), small, dir.path());
    const Size b = measure(server, QStringLiteral("large"), large, dir.path());
    print(a, a.run.peakMb);
    print(b, a.run.peakMb);
  } catch (const platform::Error &e) {
    std::fprintf(stderr, "bench_journal: %s\n", qPrintable(e.Description()));
    return 1;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "bench_journal: %s\n", e.what());
    return 1;
  }
  return 0;
}
