#include "accountset/passrunner.h"

#include "accountset/rowsonserver.h"
#include "accountset/sql.h"
#include "platform/adodb/rowstream.h"

namespace accountset {

namespace {
using platform::kPassError;
// How long settling a lost commit may wait for the server, to log in and to
// answer.
constexpr int kSettleSeconds = 30;
}  // namespace

QString movedMessage(const QString &expected, const Settings &found) {
  QString now = found.problem.isEmpty() ? found.current.text() : found.problem;
  return QStringLiteral("工业系统期间已被其他人改动（应为 %1，现为 %2），本次未做任何改动").arg(expected, now);
}

void PassRunner::rollback() {
  try {
    conn_.RollbackTrans();
  } catch (const platform::Error &) {
    // a lost connection has rolled back on the server already
  }
}

std::unique_ptr<adodb::RowStream> PassRunner::beginAndRead(const Pass &pass) {
  // One request: the transaction, the settings under update locks and, with
  // a journal, the rows the batch will delete (read under the same locks).
  QStringList request{sql::beginPassQuery()};
  if (journal_)
    for (const QString &t : kTables) request << sql::passRowsQuery(t, pass.from);
  auto stream = std::make_unique<adodb::RowStream>(conn_, request.join(QStringLiteral("\r\n")));
  nextResult(*stream);
  return stream;
}

void PassRunner::nextResult(adodb::RowStream &stream) {
  if (!stream.NextResult()) throw platform::Error(kPassError, QStringLiteral("服务器对本次读取的回应不完整"));
}

std::array<qint64, kTableCount> PassRunner::journalRows(qint64 number, const Pass &pass, adodb::RowStream &stream) {
  journal_->beginPass(journalSet_, number, pass);
  std::array<qint64, kTableCount> counts{};
  for (int t = 0; t < kTableCount; t++) {
    nextResult(stream);
    counts[t] = journal_->addRows(t, stream);
  }
  journal_->writePending();
  return counts;
}

PassReport PassRunner::run(qint64 number, const Pass &pass) {
  PassReport report;
  bool pending = false, committing = false;
  try {
    auto stream = beginAndRead(pass);
    report.seen = settingsFromRow(*stream->ReadAll());
    if (!report.seen.problem.isEmpty() || report.seen.current != pass.from) {
      stream.reset();
      rollback();
      report.result = PassReport::Result::Moved;
      report.problem = movedMessage(pass.from.text(), report.seen);
      return report;
    }
    std::array<qint64, kTableCount> journaled{};
    if (journal_) {
      journaled = journalRows(number, pass, *stream);
      pending = true;
    }
    stream.reset();  // every result read: the connection is free for the batch
    conn_.Execute(sql::reverseClosingBatch());
    // The three deletes report their counts first.
    const std::vector<qint64> &counts = conn_.RowCounts();
    report.countsKnown = counts.size() >= (size_t)kTableCount;
    for (int t = 0; t < kTableCount && report.countsKnown; t++) report.deleted[t] = counts[t];
    if (journal_ && (!report.countsKnown || report.deleted != journaled))
      throw platform::Error(kPassError, QStringLiteral("删除的行数与日志中的行数不一致，本次已撤销"));
    committing = true;
    conn_.CommitTrans();
  } catch (const platform::Error &e) {
    report.problem = e.Description();
    if (committing) {
      settleLostCommit(number, pass, report);
      return report;
    }
    rollback();
    if (journal_) journal_->abandonPass();
    if (pending) {
      try {
        journal_->dropPass(journalSet_, number);
      } catch (const platform::Error &) {
        // it stays pending; a restore settles it from the server
      }
    }
    report.result = PassReport::Result::Failed;
    return report;
  }
  report.result = PassReport::Result::Done;
  if (journal_) {
    try {
      journal_->settlePass(journalSet_, number, PassState::Done);
    } catch (const platform::Error &e) {
      report.problem = QStringLiteral("本次已生效，但日志没能标记为完成（恢复时会向服务器确认）：") + e.Description();
    }
  }
  return report;
}

PassReport PassRunner::runAtStart(const YearPeriod &start) {
  PassReport report;
  try {
    report.seen = readSettingsInNewTransaction(conn_);
    if (!report.seen.problem.isEmpty() || report.seen.current != start) {
      rollback();
      report.result = PassReport::Result::Moved;
      report.problem = movedMessage(start.text(), report.seen);
      return report;
    }
    conn_.Execute(sql::reverseClosingBatch());
    for (qint64 n : conn_.RowCounts())
      if (n != 0) throw platform::Error(kPassError, QStringLiteral("在启用期间的一次改动了帐套，已撤销"));
    conn_.CommitTrans();
    report.result = PassReport::Result::Done;
  } catch (const platform::Error &e) {
    rollback();
    report.result = PassReport::Result::Failed;
    report.problem = e.Description();
  }
  return report;
}

// What became of a pass whose commit's answer was lost, asked on a new
// connection: by its rows where a journal holds them (passEffectByRows),
// else by the module's period alone.
PassEffect PassRunner::lostCommitEffect(qint64 number, const Pass &pass) {
  try {
    // A server that lost the answer may be gone too: ask it briefly.
    Credentials brief = credentials_;
    brief.commandTimeout = brief.commandTimeout > 0 ? qMin(brief.commandTimeout, kSettleSeconds) : kSettleSeconds;
    auto fresh = connectTo(brief, database_);
    const Settings now = readSettings(*fresh);
    if (!journal_) return passEffect(now, pass.from, pass.to);
    for (const JournalSet &set : journal_->accountSets()) {
      if (set.id != journalSet_) continue;
      for (const JournalPass &p : set.passes)
        if (p.number == number) return passEffectByRows(now, p, passRowsOnServer(*fresh, *journal_, set, p));
    }
  } catch (const platform::Error &) {
  }
  return PassEffect::Unknown;
}

void PassRunner::settleLostCommit(qint64 number, const Pass &pass, PassReport &report) {
  const PassEffect effect = lostCommitEffect(number, pass);
  if (effect == PassEffect::TookEffect) {
    report.result = PassReport::Result::Done;
    report.countsKnown = false;
    report.problem += QStringLiteral("；提交的回应丢失，服务器上本次已生效");
    if (journal_) {
      try {
        journal_->settlePass(journalSet_, number, PassState::Done);
      } catch (const platform::Error &) {
      }
    }
  } else if (effect == PassEffect::DidNotTakeEffect) {
    report.result = PassReport::Result::Failed;
    report.problem += QStringLiteral("；服务器上本次没有生效");
    if (journal_) {
      try {
        journal_->dropPass(journalSet_, number);
      } catch (const platform::Error &) {
      }
    }
  } else {
    report.result = PassReport::Result::Uncertain;
    report.problem += journal_
                          ? QStringLiteral("；无法确认本次是否已生效，日志中保留了本次的行，恢复前会再向服务器确认")
                          : QStringLiteral("；无法确认本次是否已生效（日志已关闭）");
    if (journal_) {
      try {
        journal_->settlePass(journalSet_, number, PassState::Uncertain);
      } catch (const platform::Error &) {
      }
    }
  }
}

}  // namespace accountset
