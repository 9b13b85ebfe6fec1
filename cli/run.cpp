// run: the reverse-closing batch on one or more account sets, one pass per
// period, each pass in a transaction of its own and journaled before it
// commits, as the window runs it.
#include "accountset/run.h"

#include "accountset/journalfolder.h"
#include "accountset/sql.h"
#include "cli/commands.h"
#include "cli/signals.h"
#include "cli/terminal.h"
#include "platform/text.h"

namespace cli {

using namespace accountset;

namespace {

struct Job {
  QString database, name;
  PreparedRun prepared;
  // The connection the account set was prepared on, kept for its run when no
  // one is asked to confirm in between (an operator may take long enough for
  // an idle connection to be dropped).
  std::unique_ptr<adodb::Connection> conn;
  QString failure;  // set when the account set cannot be run, or a pass failed
  // What was done.
  RunReport done;
  std::optional<YearPeriod> reached;  // read back from the server

  Job(QString database, QString name) : database(std::move(database)), name(std::move(name)) {}
  const Settings &settings() const { return prepared.settings; }
  const Plan &plan() const { return prepared.plan; }
  bool notRestorable() const { return prepared.refusal == PreparedRun::Refusal::NotRestorable; }
};

// The account sets of --all: every catalogue entry whose database exists.
std::vector<Job> catalogueJobs(adodb::Connection &master, QString &problem) {
  std::vector<Job> jobs;
  try {
    auto rs = master.Execute(sql::catalogueQuery());
    while (!rs->Eof()) {
      const QString name = exactName(*rs, 0);
      // A database the catalogue names twice is still one account set.
      bool seen = false;
      for (const Job &j : jobs) seen = seen || j.database.compare(name, Qt::CaseInsensitive) == 0;
      if (!seen) jobs.emplace_back(name, exactName(*rs, 1));
      rs->MoveNext();
    }
  } catch (const platform::Error &e) {
    problem = QStringLiteral("无法读取帐套目录：") + briefError(e.Description());
  }
  return jobs;
}

// The databases of -d as the server names them, each once: names the server
// takes for the same database (A1 and a1 on a server that ignores case) are
// one account set. A name the server does not know stays as given, and fails
// when it is opened.
std::vector<Job> namedJobs(adodb::Connection &master, const QStringList &names) {
  std::vector<Job> jobs;
  for (const QString &given : names) {
    QString name = given;
    try {
      auto rs = master.Execute(sql::databaseNameQuery(given));
      if (!rs->Eof()) name = exactName(*rs, 0);
    } catch (const platform::Error &) {
    }
    bool seen = false;
    for (const Job &j : jobs) seen = seen || j.database == name;
    if (!seen) jobs.emplace_back(name, QString());
  }
  return jobs;
}

// The account-set name the catalogue gives a database; empty when it has
// none or there is no catalogue.
QString catalogueName(adodb::Connection &conn, const QString &database) {
  try {
    auto rs = conn.Execute(sql::catalogueNameQuery(database));
    return rs->Eof() ? QString() : exactName(*rs, 0);
  } catch (const platform::Error &) {
    return QString();
  }
}

// Reads an account set's settings and plans its passes; with `count`, the
// rows of each pass too; with `journaled`, checks that what the passes delete
// can be journaled and put back. Sets job.failure instead of throwing. The
// connection stays with the job when the run follows without a question.
void prepare(Job &job, const Credentials &credentials, const Options &options, bool count, bool journaled) {
  try {
    auto conn = connectTo(credentials, job.database);
    if (job.name.isEmpty()) job.name = catalogueName(*conn, job.database);
    job.prepared = prepareRun(*conn, options.target, Expected{}, journaled);
    switch (job.prepared.refusal) {
      case PreparedRun::Refusal::UnusableSettings:
        job.failure = job.prepared.settings.problem;
        return;
      case PreparedRun::Refusal::NotRestorable:
        job.failure = job.prepared.whyNotRestorable;
        return;
      case PreparedRun::Refusal::Moved:
      case PreparedRun::Refusal::None:
        break;
    }
    if (count) countRows(*conn, job.prepared.plan);
    if (options.yes) job.conn = std::move(conn);
  } catch (const platform::Error &e) {
    job.failure = briefError(e.Description());
  }
}

QString label(const Job &job) {
  const QString database = platform::visibleName(job.database);
  return job.name.isEmpty() ? database
                            : database + QStringLiteral("（") + platform::visibleName(job.name) + QStringLiteral("）");
}

// Where the module stands now, read on a new connection; nothing when it
// cannot be read.
std::optional<YearPeriod> periodNow(const Credentials &credentials, const QString &database) {
  try {
    auto conn = connectTo(credentials, database);
    Settings s = readSettings(*conn);
    if (s.problem.isEmpty()) return s.current;
  } catch (const platform::Error &) {
  }
  return std::nullopt;
}

// What ended a run short, in the summary's words.
QString whyShort(const Job &job) {
  const RunReport &done = job.done;
  if (done.end == RunReport::End::Stopped)
    return QStringLiteral("已按要求停止：其余 %1 期未做").arg((qint64)job.plan().passes.size() - done.endedAt + 1);
  if (done.endedAt == 0) return briefError(done.ending.problem);  // the batch at the start period
  const Pass &pass = job.plan().passes[(size_t)done.endedAt - 1];
  return QStringLiteral("第 %1 次（%2 → %3）：%4")
      .arg(done.endedAt)
      .arg(pass.from.text(), pass.to.text(), briefError(done.ending.problem));
}

// Runs the planned passes of one account set, or the batch once at its
// start period, where it changes nothing (an account set the batch fails on
// is then reported as failing). Stops at the first failure, which goes into
// job.failure; the passes committed before it stay.
void runAccountSet(Job &job, const Credentials &credentials, Journal *journal) {
  const bool atStart = job.plan().passes.empty();
  std::unique_ptr<adodb::Connection> conn = std::move(job.conn);
  qint64 setId = 0;
  try {
    if (!conn) conn = connectTo(credentials, job.database);
    if (journal && !atStart)
      setId = journal->addAccountSet(job.database, job.name, job.settings(), job.prepared.shapes);
  } catch (const platform::Error &e) {
    job.failure = briefError(e.Description());
    if (atStart) job.reached = periodNow(credentials, job.database);
    return;
  }
  std::optional<Progress> progress;
  if (!atStart) progress.emplace(label(job), (qint64)job.plan().passes.size());
  RunHooks hooks;
  hooks.stopRequested = stopRequested;
  hooks.passDone = [&](qint64 number, const Pass &pass, const PassReport &) { progress->step(number, pass.to.text()); };
  job.done = runPasses(*conn, credentials, job.database, job.prepared, atStart ? nullptr : journal, setId, hooks);
  if (job.done.end != RunReport::End::Done) job.failure = whyShort(job);
  if (progress) progress->finish();
  // The summary states what the server says, not what the plan said.
  job.reached = periodNow(credentials, job.database);
}

QString summary(const Job &job) {
  QString text = label(job) + QStringLiteral("：");
  const Settings &settings = job.settings();
  const RunReport &done = job.done;
  const bool ran = settings.problem.isEmpty() && settings.current.year != 0;
  if (ran) {
    text += QStringLiteral("%1 → %2，反结转 %3 期")
                .arg(settings.current.text(), job.reached ? job.reached->text() : QStringLiteral("（无法读取）"))
                .arg(done.passesDone);
    if (done.passesDone > 0) {
      if (done.countsKnown)
        text += QStringLiteral("，删除 %1 %2 行、%3 %4 行、%5 %6 行")
                    .arg(kTables[0])
                    .arg(done.deleted[0])
                    .arg(kTables[1])
                    .arg(done.deleted[1])
                    .arg(kTables[2])
                    .arg(done.deleted[2]);
      else
        text += QStringLiteral("，删除的行数未知");
    }
    if (job.failure.isEmpty() && job.plan().stopsAtStart) text += QStringLiteral("（到启用期间为止）");
    if (job.failure.isEmpty() && job.plan().targetNotBehind) text += QStringLiteral("（已不晚于目标期间）");
  }
  if (!job.failure.isEmpty()) text += (ran ? QStringLiteral("；") : QString()) + QStringLiteral("失败：") + job.failure;
  return text + QLatin1Char('\n');
}

bool journaled(const Options &options) {
  return !options.backupFile.isEmpty() || !journalFolder().isEmpty();
}

// The account sets to run, named by -d or all of the catalogue's, with the
// server's own name for the journal. Returns kExitOk, or the status to end
// with after the message was written.
int gatherJobs(const Options &options, const Credentials &credentials, std::vector<Job> &jobs, QString &identity) {
  try {
    auto master = connectTo(credentials, QStringLiteral("master"));
    identity = serverIdentity(*master);
    if (!options.all) {
      jobs = namedJobs(*master, options.databases);
      return kExitOk;
    }
    QString problem;
    jobs = catalogueJobs(*master, problem);
    if (!problem.isEmpty()) {
      err(problem + QLatin1Char('\n'));
      return kExitFailed;
    }
    if (jobs.empty()) {
      err(QStringLiteral("服务器上没有帐套\n"));
      return kExitFailed;
    }
  } catch (const platform::Error &e) {
    err(QStringLiteral("无法连接服务器 %1：%2\n").arg(credentials.server, briefError(e.Description())));
    return kExitFailed;
  }
  return kExitOk;
}

// What cannot be journaled and put back refuses the whole run up front:
// false, with the message written, when an account set is such.
bool allRestorable(const std::vector<Job> &jobs) {
  for (const Job &job : jobs)
    if (job.notRestorable()) {
      err(QStringLiteral("%1：%2；没有运行任何帐套\n").arg(label(job), job.failure));
      return false;
    }
  return true;
}

// Shows what the run would do to each account set and asks for "yes".
// False, with the message written, when the operator did not confirm.
bool previewAndConfirm(const Options &options, const std::vector<Job> &jobs) {
  for (const Job &job : jobs) {
    if (job.failure.isEmpty())
      out(previewText(label(job), job.settings(), job.plan(), options.target));
    else
      out(QStringLiteral("%1：无法运行：%2\n").arg(label(job), job.failure));
  }
  if (!confirm(QStringLiteral("确认反结转？输入 yes 继续："))) {
    err(QStringLiteral("已取消，未做任何改动\n"));
    return false;
  }
  return true;
}

// The run's journal, when it is `journaled` and there are passes to journal
// (or --backup asked for the file); says where it is. False, with the
// message written, when it cannot be made.
bool openRunJournal(const Options &options, const Credentials &credentials, const QString &identity,
                    const std::vector<Job> &jobs, bool journaled, std::unique_ptr<Journal> &journal) {
  bool anyPasses = false;
  for (const Job &job : jobs) anyPasses = anyPasses || (job.failure.isEmpty() && !job.plan().passes.empty());
  if (!journaled || (!anyPasses && options.backupFile.isEmpty())) return true;
  try {
    journal = createRunJournal(options.backupFile, credentials.server,
                               jobs.size() == 1 ? jobs[0].database : QStringLiteral("多个帐套"), identity);
  } catch (const platform::Error &e) {
    err(QStringLiteral("%1；没有运行任何帐套\n").arg(e.Description()));
    return false;
  }
  if (journal) err(QStringLiteral("日志：%1\n").arg(journal->path()));
  return true;
}

// Runs each account set that can run, in turn, and writes its summary; a
// stop request leaves those not begun. True when every one went through.
bool runJobs(std::vector<Job> &jobs, const Credentials &credentials, Journal *journal) {
  catchStopRequests();
  bool allDone = true;
  for (Job &job : jobs) {
    if (stopRequested() && job.failure.isEmpty()) job.failure = QStringLiteral("已按要求停止：未开始");
    if (job.failure.isEmpty() && (!job.plan().passes.empty() || job.plan().stopsAtStart))
      runAccountSet(job, credentials, journal);
    else if (job.failure.isEmpty())
      job.reached = job.settings().current;
    if (!job.failure.isEmpty()) allDone = false;
    out(summary(job));
  }
  return allDone;
}

}  // namespace

int run(const Options &options, const Credentials &credentials) {
  if (!options.yes && !isTerminal(Stream::In)) {
    err(QStringLiteral("不在终端上，无法确认：请加 --yes\n"));
    return kExitUsage;
  }
  std::vector<Job> jobs;
  QString identity;
  if (int status = gatherJobs(options, credentials, jobs, identity); status != kExitOk) return status;
  const bool withJournal = journaled(options);
  for (Job &job : jobs) prepare(job, credentials, options, !options.yes, withJournal);
  if (!allRestorable(jobs)) return kExitFailed;
  if (!options.yes && !previewAndConfirm(options, jobs)) return kExitFailed;
  std::unique_ptr<Journal> journal;
  if (!openRunJournal(options, credentials, identity, jobs, withJournal, journal)) return kExitFailed;
  return runJobs(jobs, credentials, journal.get()) ? kExitOk : kExitFailed;
}

}  // namespace cli
