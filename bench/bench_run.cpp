// Time per pass of the window's run, with and without its journal, side by
// side with an atomic plain ODBC client (each batch in a transaction of its
// own, committed with SQLEndTran), measured in the same run. The account set
// starts far back and its balance tables are empty, so every pass really
// runs the batch and moves the module one period, on periods with no rows.
// Between the two, the same passes through the program's own layers (the
// connection layer alone, with the settings read as a request of its own or
// sent with the batch; the pass runner without and with a journal) show
// where the window's extra time goes, with the requests each pass sends.
// The goal line compares the window with the layer's pass that checks as the
// window does (the settings read under update locks, "layer+locked read");
// the unchecked plain client is printed for reference. The journal's cost on
// a period with no rows is measured directly: the requests and syncs it adds
// and the CPU time of its own calls, with the part of it spent inside the
// sync (the kernel's work to put the pass on disk) and the rest.
// Every run is checked: it must move the module by exactly its passes and
// take measurable time, or the bench fails.
#include <fcntl.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

#include "accountset/connect.h"
#include "accountset/journalfolder.h"
#include "accountset/passrunner.h"
#include "accountset/sql.h"
#include "balance_tables.h"
#include "mainwindow/mainwindow.h"
#include "platform/adodb/driverinfo.h"
#include "platform/adodb/rowstream.h"
#include "platform/connstring/connectionstring.h"
#include "platform/runtime.h"
#include "process_cpu.h"
#include "roundtrips.h"
#include "startup/sharedstate.h"
#include "support/db_probe.h"
#include "support/journal_folder.h"
#include "support/standin_process.h"

namespace {

constexpr int kPasses = 500;
constexpr int kRounds = 7;
const QString kDatabase = QStringLiteral("far_back");

// A run that did not do its work: thrown to main, so that the stand-in and
// the temporary files are cleaned up on the way out.
struct Broken {
  QString why;
};

[[noreturn]] void broken(const QString &why) {
  throw Broken{why};
}

// One account set at 9999/12 whose start is 1/1: 120,000 passes run
// the whole batch before the start stops them. Its balance tables are empty.
QString fixtureSql() {
  return QStringLiteral(
             "CREATE TABLE master..t_kdaccount_gl (cacc_name nvarchar(80), cdbname nvarchar(80))\r\nGO\r\n"
             "CREATE DATABASE %1\r\nGO\r\nUSE %1\r\nGO\r\n"
             "CREATE TABLE t_systemprofile (FCategory varchar(30) NOT NULL, Fkey varchar(40) NOT NULL, FValue "
             "varchar(255) NULL)\r\n"
             "INSERT INTO t_systemprofile VALUES ('ic','CurrentYear','9999'),('ic','CurrentPeriod','12'),"
             "('ic','StartYear','1'),('ic','StartPeriod','1'),('gl','CurrentYear','2024')\r\n"
             "%2"
             "GO\r\nINSERT INTO master..t_kdaccount_gl VALUES (N'Far back', N'%1')\r\nGO\r\n")
      .arg(kDatabase, balanceTablesSql());
}

// A measured run: its time and the requests it sent.
struct Timed {
  double ms = 0;
  long requests = 0;
};

template <class F>
Timed timed(F &&work) {
  const long before = bench::requestsSent();
  QElapsedTimer t;
  t.start();
  work();
  Timed r;
  r.ms = t.nsecsElapsed() / 1e6;
  r.requests = bench::requestsSent() - before;
  return r;
}

// The module's current period as a count of months, read on the probe.
qint64 periodIndex(DbProbe &probe) {
  const QStringList rows = probe.rows(accountset::sql::settingsQuery());
  const QStringList v = rows.value(0).split(QLatin1Char('|'));
  if (v.size() < 2) broken(QStringLiteral("cannot read the module's period"));
  return v[0].trimmed().toLongLong() * 12 + v[1].trimmed().toLongLong() - 1;
}

// The atomic plain client: one connection, autocommit off, each batch
// executed and committed with SQLEndTran. Fails the bench on any error.
// With `timeoutSeconds`, each statement gets that time limit, as the
// program's statements do.
Timed plainAtomic(const QString &connectionString, int passes, int timeoutSeconds = 0) {
  SQLHENV env;
  SQLHDBC dbc;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  QString cs = connstring::forDriver(connectionString, adodb::driverIsMicrosoft());
  if (!SQL_SUCCEEDED(SQLDriverConnectW(dbc, nullptr, (SQLWCHAR *)cs.utf16(), (SQLSMALLINT)cs.size(), nullptr, 0,
                                       nullptr, SQL_DRIVER_NOPROMPT)))
    broken(QStringLiteral("the plain client cannot connect"));
  const QString batch = accountset::sql::reverseClosingBatch();
  SQLSetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0);
  bool failed = false;
  Timed r = timed([&] {
    for (int i = 0; i < passes && !failed; i++) {
      SQLHSTMT st;
      SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
      if (timeoutSeconds > 0) SQLSetStmtAttrW(st, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)(intptr_t)timeoutSeconds, 0);
      SQLRETURN rc = SQLExecDirectW(st, (SQLWCHAR *)batch.utf16(), (SQLINTEGER)batch.size());
      while (rc != SQL_NO_DATA && rc != SQL_ERROR) rc = SQLMoreResults(st);
      failed = rc == SQL_ERROR;
      SQLFreeHandle(SQL_HANDLE_STMT, st);
      failed = failed || !SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT));
    }
  });
  SQLSetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  if (failed) broken(QStringLiteral("the plain client's batch failed"));
  return r;
}

// The program's connection layer alone: BeginTrans, (the settings read,
// plain or under update locks,) the batch, CommitTrans.
// OneRequest: the locked read and the batch sent as one request, the read's
// row checked before the commit (a way to keep the check without its round
// trip).
enum class Read { None, Plain, Locked, OneRequest };
Timed layerAtomic(const accountset::Credentials &credentials, int passes, Read read) {
  auto conn = accountset::connectTo(credentials, kDatabase);
  return timed([&] {
    for (int i = 0; i < passes; i++) {
      conn->BeginTrans();
      if (read == Read::OneRequest) {
        auto rs = conn->Execute(accountset::sql::lockedSettingsQuery() + QStringLiteral("\r\n") +
                                accountset::sql::reverseClosingBatch());
        rs->MoveFirst();
        if (conn->RowCounts().size() < 3) broken(QStringLiteral("the batch after the read reported no counts"));
      } else {
        if (read != Read::None) accountset::readSettings(*conn, read == Read::Locked);
        conn->Execute(accountset::sql::reverseClosingBatch());
      }
      conn->CommitTrans();
    }
  });
}

// The pass runner as both programs use it, without the window: the locked
// settings read, (the journal's read and write,) the batch, the row counts,
// the commit. With `journalDir`, a journal is kept there.
Timed runnerPasses(const accountset::Credentials &credentials, int passes, const QString &journalDir) {
  auto conn = accountset::connectTo(credentials, kDatabase);
  accountset::Settings settings = accountset::readSettings(*conn);
  accountset::Plan plan = accountset::planPasses(settings, accountset::Target{passes, std::nullopt});
  if ((int)plan.passes.size() != passes) broken(QStringLiteral("the plan has too few passes"));
  std::unique_ptr<accountset::Journal> journal;
  qint64 setId = 0;
  if (!journalDir.isEmpty()) {
    journal = accountset::Journal::create(accountset::newJournalPath(journalDir, credentials.server, kDatabase),
                                          credentials.server, accountset::serverIdentity(*conn));
    setId = journal->addAccountSet(kDatabase, QString(), settings, accountset::describeTables(*conn));
  }
  accountset::PassRunner runner(*conn, credentials, kDatabase, journal.get(), setId);
  return timed([&] {
    for (int k = 0; k < passes; k++) {
      accountset::PassReport report = runner.run(k + 1, plan.passes[k]);
      if (!report.clean())
        broken(QStringLiteral("the pass runner stopped at pass %1: %2").arg(k + 1).arg(report.problem));
    }
  });
}

// What the journal's own calls cost in passes with no rows, summed.
struct JournalCost {
  double cpuMs = 0, syncCpuMs = 0;
  long requests = 0, syncs = 0;
};

// Passes as the pass runner makes them with a journal in `journalDir` (the
// read request with the rows of the three tables, the journal written, the
// batch, the commit, the pass marked done), where only the journal's calls
// are measured: their thread CPU time, the requests they send and the files
// they sync. Reading the tables' (empty) results is counted as the journal's.
JournalCost journalCallsAlone(const accountset::Credentials &credentials, int passes, const QString &journalDir) {
  auto conn = accountset::connectTo(credentials, kDatabase);
  const accountset::Settings settings = accountset::readSettings(*conn);
  const accountset::Plan plan = accountset::planPasses(settings, accountset::Target{passes, std::nullopt});
  if ((int)plan.passes.size() != passes) broken(QStringLiteral("the plan has too few passes"));
  auto journal = accountset::Journal::create(accountset::newJournalPath(journalDir, credentials.server, kDatabase),
                                             credentials.server, accountset::serverIdentity(*conn));
  const qint64 setId = journal->addAccountSet(kDatabase, QString(), settings, accountset::describeTables(*conn));
  JournalCost cost;
  auto measured = [&](const std::function<void()> &work) {
    const long requests = bench::requestsSent(), syncs = bench::syncsMade();
    const double cpu = threadCpuMs(), syncCpu = bench::syncCpuMs();
    work();
    cost.cpuMs += threadCpuMs() - cpu;
    cost.syncCpuMs += bench::syncCpuMs() - syncCpu;
    cost.requests += bench::requestsSent() - requests;
    cost.syncs += bench::syncsMade() - syncs;
  };
  for (int k = 0; k < passes; k++) {
    const accountset::Pass &pass = plan.passes[(size_t)k];
    QStringList request{accountset::sql::beginPassQuery()};
    for (const QString &t : accountset::kTables) request << accountset::sql::passRowsQuery(t, pass.from);
    {
      adodb::RowStream stream(*conn, request.join(QStringLiteral("\r\n")));
      if (!stream.NextResult() || accountset::settingsFromRow(*stream.ReadAll()).current != pass.from)
        broken(QStringLiteral("the journal's pass %1 read another period").arg(k + 1));
      measured([&] {
        journal->beginPass(setId, k + 1, pass);
        for (int t = 0; t < accountset::kTableCount; t++) {
          if (!stream.NextResult()) broken(QStringLiteral("a table's rows are missing"));
          journal->addRows(t, stream);
        }
        journal->writePending();
      });
    }
    conn->Execute(accountset::sql::reverseClosingBatch());
    conn->CommitTrans();
    measured([&] { journal->settlePass(setId, k + 1, accountset::PassState::Done); });
  }
  return cost;
}

// The window: the account set chosen again (the others moved it), a pause
// longer than the double-click interval, then a click of the run button.
Timed windowRun(MainWindow *w, int passes) {
  QThread::msleep((unsigned long)QApplication::doubleClickInterval() + 100);
  bool found = false;
  for (int i = 1; i <= w->databaseList()->Count(); i++)
    if (w->databaseList()->Item(i).Text() == kDatabase) {
      w->databaseList()->select(i);
      found = true;
    }
  if (!found) broken(QStringLiteral("the window does not list the account set"));
  w->onDatabaseDoubleClicked();
  w->periodCountEdit()->setText(QString::number(passes));
  Timed r = timed([w] { platform::Runtime::dispatch([w] { w->onRunClicked(); }); });
  if (w->progressBar()->Value() != passes)
    broken(QStringLiteral("the window's run did not complete: %1").arg(w->periodAfterLabel()->Caption()));
  return r;
}

// One durable write on the disk under `dir`: 4 KiB written and synced
// (fdatasync), the least a journal must wait for before the server commits.
// Its wall time and this thread's CPU time (the kernel's work for it
// included), in ms per sync over `times`.
struct SyncCost {
  double ms = 0, cpuMs = 0;
};
SyncCost syncMs(const QString &dir, int times) {
  const QByteArray path = QDir(dir).filePath(QStringLiteral("sync-probe")).toLocal8Bit();
  const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) broken(QStringLiteral("cannot write in %1").arg(dir));
  char block[4096] = {};
  QElapsedTimer t;
  t.start();
  const double cpu = threadCpuMs();
  bool failed = false;
  for (int i = 0; i < times && !failed; i++)
    failed = ::pwrite(fd, block, sizeof block, (off_t)(i % 16) * (off_t)sizeof block) != (ssize_t)sizeof block ||
             ::fdatasync(fd) != 0;
  const SyncCost cost{t.nsecsElapsed() / 1e6 / times, (threadCpuMs() - cpu) / times};
  ::close(fd);
  ::unlink(path.constData());
  if (failed) broken(QStringLiteral("the sync probe failed in %1").arg(dir));
  return cost;
}

// Repeats `work` (no database) and returns its time.
Timed repeated(int times, const std::function<void()> &work) {
  return timed([&] {
    for (int i = 0; i < times; i++) work();
  });
}

// The journal's own calls, on the disk or in memory (the same work without
// waiting for the disk): the median of kRounds runs by CPU time.
JournalCost journalMedian(const accountset::Credentials &credentials, DbProbe &probe, const QString &journalDir) {
  std::vector<JournalCost> costs;
  for (int i = 0; i < kRounds; i++) {
    const qint64 before = periodIndex(probe);
    costs.push_back(journalCallsAlone(credentials, kPasses, journalDir));
    if (before - periodIndex(probe) != kPasses) broken(QStringLiteral("the journal's passes did not move the module"));
  }
  std::sort(costs.begin(), costs.end(), [](const JournalCost &a, const JournalCost &b) { return a.cpuMs < b.cpuMs; });
  return costs[costs.size() / 2];
}

void printJournalCost(const JournalCost &onDisk, const JournalCost &inMemory, const SyncCost &sync) {
  std::printf("    syncs           : %5.2f of the journal's disk (goal 1)\n", (double)onDisk.syncs / kPasses);
  std::printf(
      "    client CPU      : %7.3f ms in the journal's own calls (goal <= 0.1), %.3f ms with the journal in "
      "memory\n",
      onDisk.cpuMs / kPasses, inMemory.cpuMs / kPasses);
  std::printf("    of which        : %7.3f ms inside its sync, %.3f ms beyond it\n", onDisk.syncCpuMs / kPasses,
              (onDisk.cpuMs - onDisk.syncCpuMs) / kPasses);
  std::printf("    a sync's CPU    : %7.3f ms for one 4 KiB write + fdatasync alone on the journal's disk\n",
              sync.cpuMs);
}

// --journal-only: the journal's own calls alone, without the other variants
// (a quicker run, to profile the journal's part of a pass).
int journalCostOnly(const accountset::Credentials &credentials, DbProbe &probe, const QString &journals,
                    const QString &memoryJournals) {
  const JournalCost onDisk = journalMedian(credentials, probe, journals),
                    inMemory = journalMedian(credentials, probe, memoryJournals);
  const SyncCost sync = syncMs(journals, 200);
  std::printf("the journal on a period with no rows, per pass (median of %d runs of %d passes):\n", kRounds, kPasses);
  std::printf("    requests        : %.2f sent by the journal's own calls\n", (double)onDisk.requests / kPasses);
  printJournalCost(onDisk, inMemory, sync);
  if (sync.ms <= 0 || onDisk.cpuMs <= 0 || onDisk.syncs <= 0)
    broken(QStringLiteral("a journal that took no CPU or made no sync"));
  return 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int benchmark(bool journalOnly) {
  QTemporaryDir dir;
  const QString fixture = dir.filePath(QStringLiteral("far_back.sql"));
  {
    QFile f(fixture);
    if (!f.open(QIODevice::WriteOnly) || f.write(fixtureSql().toUtf8()) < 0) broken(QStringLiteral("no fixture"));
  }
  StandinProcess server({}, {QStringLiteral("--init"), fixture});
  if (!server.started()) broken(server.error());
  const QString journals = dir.filePath(QStringLiteral("journals"));
  QTemporaryDir memoryJournals(QStringLiteral("/dev/shm/bench_run-XXXXXX"));
  if (!memoryJournals.isValid()) broken(QStringLiteral("no folder in /dev/shm"));
  platform::Runtime::onEnd = [] {};
  platform::Runtime::onMessageBox = [](QMessageBox &b) { b.accept(); };
  shared::serverName = server.server();
  shared::serverPassword = server.password();
  auto *w = new MainWindow();
  platform::Runtime::dispatch([w] { w->Show(); });
  const accountset::Credentials credentials{server.server(), server.password(), 180};
  DbProbe probe(server, kDatabase);

  if (journalOnly) return journalCostOnly(credentials, probe, journals, memoryJournals.path());

  // Every variant moves the module by kPasses; the order turns each round so
  // that none always runs on a warmer server.
  struct Variant {
    const char *name;
    std::function<Timed()> run;
    DbProbe *probe;
  };
  const std::vector<Variant> variants = {
      {"plain atomic", [&] { return plainAtomic(server.connectionString(kDatabase), kPasses); }, &probe},
      {"plain+time limit", [&] { return plainAtomic(server.connectionString(kDatabase), kPasses, 180); }, &probe},
      {"layer atomic", [&] { return layerAtomic(credentials, kPasses, Read::None); }, &probe},
      {"layer+read", [&] { return layerAtomic(credentials, kPasses, Read::Plain); }, &probe},
      {"layer+locked read", [&] { return layerAtomic(credentials, kPasses, Read::Locked); }, &probe},
      {"layer, read+batch 1", [&] { return layerAtomic(credentials, kPasses, Read::OneRequest); }, &probe},
      {"runner", [&] { return runnerPasses(credentials, kPasses, QString()); }, &probe},
      {"runner+journal", [&] { return runnerPasses(credentials, kPasses, journals); }, &probe},
      // The same in memory (tmpfs): the journal's work without the disk's syncs.
      {"runner+journal tmpfs", [&] { return runnerPasses(credentials, kPasses, memoryJournals.path()); }, &probe},
      {"window",
       [&] {
         JournalFolder off(QStringLiteral("off"));
         return windowRun(w, kPasses);
       },
       &probe},
      {"window+journal",
       [&] {
         JournalFolder on(journals);
         return windowRun(w, kPasses);
       },
       &probe},
  };
  std::map<std::string, std::vector<double>> ms;
  std::map<std::string, long> requests;
  for (int round = 0; round < kRounds; round++) {
    for (size_t k = 0; k < variants.size(); k++) {
      const Variant &v = variants[(k + round) % variants.size()];
      const qint64 before = periodIndex(*v.probe);
      Timed t = v.run();
      const qint64 moved = before - periodIndex(*v.probe);
      if (moved != kPasses)
        broken(QStringLiteral("%1 moved the module %2 periods, not %3").arg(v.name).arg(moved).arg(kPasses));
      if (t.ms <= 0 || t.requests <= 0) broken(QStringLiteral("%1 took no time or sent nothing").arg(v.name));
      ms[v.name].push_back(t.ms);
      requests[v.name] = t.requests;
    }
  }

  // Parts of a pass measured alone: a request that does nothing (the round
  // trip), the locked settings read, the progress bar's repaint.
  auto conn = accountset::connectTo(credentials, kDatabase);
  conn->BeginTrans();
  Timed roundTrip = repeated(kPasses, [&] { conn->Execute(QStringLiteral("select 1")); });
  Timed lockedRead = repeated(kPasses, [&] { accountset::readSettings(*conn, true); });
  conn->RollbackTrans();
  w->progressBar()->setVisible(true);
  w->progressBar()->setMax(kPasses);
  Timed repaint = repeated(kPasses, [&] { w->progressBar()->setValue(w->progressBar()->Value() + 1.0f); });
  w->progressBar()->setVisible(false);
  // The window's fixed cost per run: a run of one pass, whole (a new
  // connection, the settings, the final display).
  std::vector<double> onePass;
  {
    JournalFolder off(QStringLiteral("off"));
    for (int i = 0; i < kRounds; i++) {
      const qint64 before = periodIndex(probe);
      onePass.push_back(windowRun(w, 1).ms);
      if (before - periodIndex(probe) != 1) broken(QStringLiteral("the window's one-pass run did not move the module"));
    }
  }
  const JournalCost journalOnDisk = journalMedian(credentials, probe, journals),
                    journalInMemory = journalMedian(credentials, probe, memoryJournals.path());
  const SyncCost sync = syncMs(journals, 200);
  if (roundTrip.ms <= 0 || lockedRead.ms <= 0 || repaint.ms <= 0 || median(onePass) <= 0 || sync.ms <= 0)
    broken(QStringLiteral("a part took no time"));

  auto perPass = [&](const char *name) { return median(ms[name]) / kPasses; };
  auto requestsPerPass = [&](const char *name) { return (double)requests[name] / kPasses; };
  const double plain = perPass("plain atomic"), window = perPass("window"), journaled = perPass("window+journal");
  std::printf("reverse-closing run, %d passes on periods with no rows (median of %d)\n", kPasses, kRounds);
  for (const Variant &v : variants)
    std::printf("  %-20s : %7.3f ms per pass, %5.2f requests per pass\n", v.name, perPass(v.name),
                requestsPerPass(v.name));
  std::printf("  parts, each alone (ms per call):\n");
  std::printf("    round trip of \"select 1\"        : %7.3f\n", roundTrip.ms / kPasses);
  std::printf("    settings read under update locks: %7.3f\n", lockedRead.ms / kPasses);
  std::printf("    progress bar repaint            : %7.3f\n", repaint.ms / kPasses);
  std::printf("    the window's run of one pass    : %7.3f (its fixed cost per run)\n", median(onePass));
  std::printf("    one 4 KiB write + fdatasync     : %7.3f (the journal's disk, beside the journals; %.3f ms of CPU)\n",
              sync.ms, sync.cpuMs);
  const double checked = perPass("layer+locked read");
  std::printf(
      "  ratio            : %7.2f the window's pass, no journal, against the layer's pass that checks as it does "
      "(\"layer+locked read\"; goal <= 1.05)\n",
      window / checked);
  std::printf("  ratio            : %7.2f the same against the atomic plain client, which does not check (reference)\n",
              window / plain);
  std::printf("  ratio            : %7.2f the window's pass with the journal against the same without\n",
              journaled / window);
  std::printf("  ratio            : %7.2f the window's pass with the journal against the checked layer's pass\n",
              journaled / checked);
  std::printf(
      "  ratio            : %7.2f the settings read sent with the batch, one request, against the atomic "
      "plain client\n",
      perPass("layer, read+batch 1") / plain);
  std::printf(
      "  ratio            : %7.2f the pass runner with the journal in memory (tmpfs) against the atomic plain "
      "client: the journal's work without the disk\n",
      perPass("runner+journal tmpfs") / plain);
  std::printf("  the journal on a period with no rows, per pass (median of %d runs of %d passes):\n", kRounds, kPasses);
  std::printf(
      "    requests        : %+5.2f the window's (window+journal less window; goal 0), %+5.2f the runner's, "
      "%.2f sent by the journal's own calls\n",
      requestsPerPass("window+journal") - requestsPerPass("window"),
      requestsPerPass("runner+journal") - requestsPerPass("runner"), (double)journalOnDisk.requests / kPasses);
  printJournalCost(journalOnDisk, journalInMemory, sync);
  if (window / checked <= 0 || journaled / plain <= 0 || journalOnDisk.cpuMs <= 0 || journalOnDisk.syncs <= 0)
    broken(QStringLiteral("a ratio of zero, or a journal that took no CPU or made no sync"));
  return 0;
}

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  try {
    return benchmark(argc > 1 && QByteArrayView(argv[1]) == "--journal-only");
  } catch (const Broken &b) {
    std::fprintf(stderr, "bench_run: %s\n", qPrintable(b.why));
    return 1;
  }
}
