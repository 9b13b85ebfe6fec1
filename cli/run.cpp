// run: the reverse-closing batch on one or more account sets, one pass per
// period, each pass in a transaction of its own, as the window runs it; with
// --backup, the rows each pass deletes are kept in an SQLite file.
#include <map>

#include "cli/backup.h"
#include "cli/commands.h"
#include "cli/terminal.h"
#include "mainwindow/accountsetsql.h"
#include "mainwindow/periodcount.h"

namespace cli {

namespace {

constexpr long kRunError = 9002;

struct Job {
  QString database, name;
  Settings settings;
  Plan plan;
  std::array<TableShape, kTableCount> shapes;
  QString failure;  // set when the account set cannot be run, or a pass failed
  // What was done.
  qint64 passesDone = 0;
  std::array<qint64, kTableCount> deleted{};
  bool countsKnown = true;
  YearPeriod reached;
};

// The account sets of --all: every catalogue entry whose database exists.
std::vector<Job> catalogueJobs(const Credentials &credentials, QString &problem) {
  std::vector<Job> jobs;
  try {
    auto conn = connectTo(credentials, QStringLiteral("master"));
    auto rs =
        conn->Execute(QStringLiteral("select d.name, g.cacc_name from master..sysdatabases d inner join "
                                     "master..t_kdaccount_gl g on d.name = g.cdbname "
                                     "order by d.name"));
    while (!rs->Eof()) {
      QString name = rs->Fields(0).Value().toString();
      while (name.endsWith(QLatin1Char(' '))) name.chop(1);
      // A database the catalogue names twice is still one account set.
      bool seen = false;
      for (const Job &j : jobs) seen = seen || j.database.compare(name, Qt::CaseInsensitive) == 0;
      if (!seen) jobs.push_back(Job{name, adodb::FieldText(*rs, 1), {}, {}, {}, {}, 0, {}, true, {}});
      rs->MoveNext();
    }
  } catch (const platform::Error &e) {
    problem = QStringLiteral("无法读取帐套目录：") + briefError(e.Description());
  }
  return jobs;
}

// The account-set name the catalogue gives a database; empty when it has
// none or there is no catalogue.
QString catalogueName(adodb::Connection &conn, const QString &database) {
  try {
    auto rs = conn.Execute(
        QStringLiteral("select cacc_name from master..t_kdaccount_gl where cdbname = %1").arg(quoteText(database)));
    return rs->Eof() ? QString() : adodb::FieldText(*rs, 0);
  } catch (const platform::Error &) {
    return QString();
  }
}

// The shape of each balance table, from an empty SELECT.
std::array<TableShape, kTableCount> describeTables(adodb::Connection &conn) {
  std::array<TableShape, kTableCount> shapes;
  for (int t = 0; t < kTableCount; t++) {
    auto rs = conn.Execute(QStringLiteral("select * from %1 where 1 = 0").arg(kTables[t]));
    shapes[t].names = rs->ColumnNames();
    shapes[t].types = rs->ColumnTypes();
  }
  return shapes;
}

// Reads an account set's settings and plans its passes; with `count`, the
// rows of each pass too. Sets job.failure instead of throwing.
void prepare(Job &job, const Credentials &credentials, const Options &options, bool count) {
  try {
    auto conn = connectTo(credentials, job.database);
    if (job.name.isEmpty()) job.name = catalogueName(*conn, job.database);
    job.settings = readSettings(*conn);
    if (!job.settings.problem.isEmpty()) {
      job.failure = job.settings.problem;
      return;
    }
    job.plan = planPasses(job.settings, options.target);
    job.reached = job.plan.before;
    if (!options.backupFile.isEmpty()) {
      job.shapes = describeTables(*conn);
      for (int t = 0; t < kTableCount; t++)
        for (qsizetype i = 0; i < job.shapes[t].types.size(); i++)
          if (!backupCarries(job.shapes[t].types[i])) {
            job.failure = QStringLiteral("%1 的列 %2 的类型 %3 不能备份")
                              .arg(kTables[t], job.shapes[t].names[i], job.shapes[t].types[i]);
            return;
          }
    }
    if (count) countRows(*conn, job.plan);
  } catch (const platform::Error &e) {
    job.failure = briefError(e.Description());
  }
}

QString label(const Job &job) {
  return job.name.isEmpty() ? job.database : QStringLiteral("%1（%2）").arg(job.database, job.name);
}

// Whether the pass took effect, read on a new connection: used when the
// commit itself failed and the server may or may not have committed.
std::optional<Settings> settingsAfterLostCommit(const Credentials &credentials, const QString &database) {
  try {
    auto conn = connectTo(credentials, database);
    return readSettings(*conn);
  } catch (const platform::Error &) {
    return std::nullopt;
  }
}

// Runs the planned passes of one account set. Stops at the first failure,
// which goes into job.failure; the passes committed before it stay.
void runPasses(Job &job, const Credentials &credentials, BackupFile *backup) {
  std::unique_ptr<adodb::Connection> conn;
  qint64 backupId = 0;
  try {
    conn = connectTo(credentials, job.database);
    Settings now = readSettings(*conn);
    if (now.raw != job.settings.raw) {
      job.failure = QStringLiteral("工业系统期间在预览后已变动（现为 %1），未做任何改动").arg(now.current.text());
      return;
    }
    if (backup) {
      // The rows read before the batch are exactly the rows it deletes only
      // if nobody changes them in between.
      conn->Execute(QStringLiteral("set transaction isolation level serializable"));
      backupId = backup->addAccountSet(job.database, job.name, job.settings, job.shapes);
    }
  } catch (const platform::Error &e) {
    job.failure = briefError(e.Description());
    return;
  }
  const QString batch = accountsetsql::reverseClosingBatch();
  Progress progress(label(job), (qint64)job.plan.passes.size());
  for (size_t k = 0; k < job.plan.passes.size(); k++) {
    const Pass &pass = job.plan.passes[k];
    std::array<qint64, kTableCount> backedUp{};
    QVariant afterYear, afterPeriod;
    bool committing = false;
    try {
      conn->BeginTrans();
      if (backup) {
        Settings s = readSettings(*conn);
        if (!s.problem.isEmpty() || !(s.current == pass.from))
          throw platform::Error(
              kRunError,
              QStringLiteral("工业系统期间在运行中被改动（应为 %1，现为 %2）").arg(pass.from.text(), s.current.text()));
        backup->beginPass(backupId, (qint64)k + 1, pass);
        for (int t = 0; t < kTableCount; t++) {
          auto rs = conn->Execute(QStringLiteral("select * from %1 where FPeriod >= %2 and FYear = %3")
                                      .arg(kTables[t])
                                      .arg(pass.from.period)
                                      .arg(pass.from.year));
          backedUp[t] = rs->RecordCount();
          backup->addRows(backupId, t, *rs);
        }
      }
      conn->Execute(batch);
      // The three deletes report their counts first.
      const std::vector<qint64> counts = conn->RowCounts();
      if (counts.size() < (size_t)kTableCount) job.countsKnown = false;
      if (backup && (counts.size() < (size_t)kTableCount || counts[0] != backedUp[0] || counts[1] != backedUp[1] ||
                     counts[2] != backedUp[2]))
        throw platform::Error(kRunError, QStringLiteral("删除的行数与备份的行数不一致，已撤销本期"));
      if (backup) {
        Settings s = readSettings(*conn);
        afterYear = s.raw[0];
        afterPeriod = s.raw[1];
      }
      committing = true;
      conn->CommitTrans();
      for (int t = 0; t < kTableCount && (size_t)t < counts.size(); t++) job.deleted[t] += counts[t];
    } catch (const platform::Error &e) {
      try {
        conn->RollbackTrans();
      } catch (const platform::Error &) {
        // a lost connection has rolled back on the server already
      }
      QString message = QStringLiteral("第 %1 次（%2 → %3）出错：%4")
                            .arg(k + 1)
                            .arg(pass.from.text(), pass.to.text(), briefError(e.Description()));
      bool tookEffect = false;
      if (committing) {
        // The commit was sent but its answer lost: ask the server afresh.
        std::optional<Settings> s = settingsAfterLostCommit(credentials, job.database);
        if (!s) {
          message += QStringLiteral("；无法确认本次是否已生效，备份中没有本次删除的行");
        } else if (s->current == pass.to) {
          tookEffect = true;
          afterYear = s->raw[0];
          afterPeriod = s->raw[1];
          message += QStringLiteral("；服务器上本次已生效");
          job.countsKnown = false;
        }
      }
      if (backup) {
        try {
          if (tookEffect)
            backup->commitPass(backupId, afterYear, afterPeriod);
          else
            backup->abandonPass();
        } catch (const platform::Error &b) {
          message += QStringLiteral("；") + b.Description();
        }
      }
      if (tookEffect) {
        job.passesDone++;
        job.reached = pass.to;
      }
      job.failure = message;
      progress.finish();
      return;
    }
    if (backup) {
      try {
        backup->commitPass(backupId, afterYear, afterPeriod);
      } catch (const platform::Error &e) {
        job.passesDone++;
        job.reached = pass.to;
        job.failure = QStringLiteral("第 %1 次已生效，但没能写入备份：%2；运行已停止").arg(k + 1).arg(e.Description());
        progress.finish();
        return;
      }
    }
    job.passesDone++;
    job.reached = pass.to;
    progress.step((qint64)k + 1, pass.to.text());
  }
  progress.finish();
}

QString summary(const Job &job) {
  QString text = label(job) + QStringLiteral("：");
  const bool ran = job.settings.problem.isEmpty() && job.reached.year != 0;
  if (ran) {
    text += QStringLiteral("%1 → %2，反结转 %3 期").arg(job.plan.before.text(), job.reached.text()).arg(job.passesDone);
    if (job.passesDone > 0) {
      if (job.countsKnown)
        text += QStringLiteral("，删除 %1 %2 行、%3 %4 行、%5 %6 行")
                    .arg(kTables[0])
                    .arg(job.deleted[0])
                    .arg(kTables[1])
                    .arg(job.deleted[1])
                    .arg(kTables[2])
                    .arg(job.deleted[2]);
      else
        text += QStringLiteral("，删除的行数未知");
    }
    if (job.failure.isEmpty() && job.plan.stopsAtStart) text += QStringLiteral("（到启用期间为止）");
    if (job.failure.isEmpty() && job.plan.targetNotBehind) text += QStringLiteral("（已不晚于目标期间）");
  }
  if (!job.failure.isEmpty()) text += (ran ? QStringLiteral("；") : QString()) + QStringLiteral("失败：") + job.failure;
  return text + QLatin1Char('\n');
}

}  // namespace

int run(const Options &options, const Credentials &credentials) {
  std::vector<Job> jobs;
  if (options.all) {
    QString problem;
    jobs = catalogueJobs(credentials, problem);
    if (!problem.isEmpty()) {
      err(problem + QLatin1Char('\n'));
      return kExitFailed;
    }
    if (jobs.empty()) {
      err(QStringLiteral("服务器上没有帐套\n"));
      return kExitFailed;
    }
  } else {
    for (const QString &d : options.databases) jobs.push_back(Job{d, {}, {}, {}, {}, {}, 0, {}, true, {}});
  }

  std::unique_ptr<BackupFile> backup;
  if (!options.backupFile.isEmpty()) {
    backup = std::make_unique<BackupFile>();
    try {
      backup->create(options.backupFile, credentials.server);
    } catch (const platform::Error &e) {
      err(e.Description() + QLatin1Char('\n'));
      return kExitFailed;
    }
  }

  for (Job &job : jobs) prepare(job, credentials, options, !options.yes);
  if (!options.yes) {
    for (const Job &job : jobs) {
      if (job.failure.isEmpty())
        out(previewText(label(job), job.settings, job.plan, options.target));
      else
        out(QStringLiteral("%1：无法运行：%2\n").arg(label(job), job.failure));
    }
    if (!isTerminal(Stream::In)) {
      err(QStringLiteral("不在终端上，无法确认：请加 --yes\n"));
      return kExitUsage;
    }
    if (!confirm(QStringLiteral("确认反结转？输入 yes 继续："))) {
      err(QStringLiteral("已取消，未做任何改动\n"));
      return kExitFailed;
    }
  }

  bool allDone = true;
  for (Job &job : jobs) {
    if (job.failure.isEmpty() && !job.plan.passes.empty()) runPasses(job, credentials, backup.get());
    if (!job.failure.isEmpty()) allDone = false;
    out(summary(job));
  }
  return allDone ? kExitOk : kExitFailed;
}

}  // namespace cli
