// One pass of the reverse closing, as both programs run it: in a transaction
// of its own, after checking under update locks that the module stands where
// the plan says; with a journal, the rows it deletes are durable in the
// journal before the server commits. A commit whose answer is lost is
// settled on a new connection, by the pass's rows on the server and the
// module's period.
#pragma once

#include <memory>

#include "accountset/connect.h"
#include "accountset/journal.h"
#include "accountset/plan.h"

namespace adodb {
class RowStream;
}

namespace accountset {

struct PassReport {
  enum class Result {
    Done,       // committed on the server (and marked done in the journal)
    Moved,      // the module was not where the plan says: nothing changed
    Failed,     // rolled back: nothing of the pass stays
    Uncertain,  // the commit's answer was lost and the server could not be asked
  };
  Result result = Result::Failed;
  // What went wrong, apart from whether the pass committed: why it did not,
  // or, for a committed pass, that its journal could not be marked or that
  // its commit's answer was lost. Empty when nothing did.
  QString problem;
  // The settings read under lock at the start of the pass: where the
  // previous pass (or anyone else) left the module.
  Settings seen;
  std::array<qint64, kTableCount> deleted{};
  bool countsKnown = true;

  // Whether the pass's deletes are on the server.
  bool committed() const { return result == Result::Done; }
  // Whether it committed and nothing went wrong.
  bool clean() const { return committed() && problem.isEmpty(); }
};

class PassRunner {
 public:
  // `conn` is open on `database`; a lost commit is settled on a new
  // connection made with `credentials`. Without a journal (nullptr) the rows
  // are not kept; with one, `journalSet` is the account set's id in it.
  PassRunner(adodb::Connection &conn, Credentials credentials, QString database, Journal *journal = nullptr,
             qint64 journalSet = 0)
      : conn_(conn),
        credentials_(std::move(credentials)),
        database_(std::move(database)),
        journal_(journal),
        journalSet_(journalSet) {}

  // Runs pass `number` (from 1), expecting the module at pass.from. Never
  // throws: the report says what happened.
  PassReport run(qint64 number, const Pass &pass);
  // The batch once at the start period, where it changes nothing: what it
  // reports (a missing table, say) is the account set's state. Expects the
  // module at `start`; a batch that deletes or moves anything there is
  // rolled back. Never throws.
  PassReport runAtStart(const YearPeriod &start);

 private:
  // Opens the pass's transaction and sends, in one request, the read of
  // the settings under update locks and, with a journal, of the rows the
  // batch will delete; returns the stream at its first result, the
  // settings. Throws when the server fails or answers less.
  std::unique_ptr<adodb::RowStream> beginAndRead(const Pass &pass);
  // Moves the stream to its next result; throws when there is none.
  static void nextResult(adodb::RowStream &stream);
  // Writes the rows of the stream's remaining results to the journal as
  // they are fetched, durable; returns how many of each table.
  std::array<qint64, kTableCount> journalRows(qint64 number, const Pass &pass, adodb::RowStream &stream);
  void rollback();
  // After a lost commit: what became of the pass, and its journal entry.
  void settleLostCommit(qint64 number, const Pass &pass, PassReport &report);
  PassEffect lostCommitEffect(qint64 number, const Pass &pass);

  adodb::Connection &conn_;
  Credentials credentials_;
  QString database_;
  Journal *journal_;
  qint64 journalSet_;
};

// The message for a module found elsewhere than `expected`.
QString movedMessage(const QString &expected, const Settings &found);

}  // namespace accountset
