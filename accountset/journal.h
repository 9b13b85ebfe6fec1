// The journal of a run: an SQLite file holding, per account set, the
// module's settings before the run and every row each pass deleted, every
// value in a form that reads back exactly (journalvalues.h), beside its
// column's server type. A pass's rows are durable in it,
// marked pending, before the server commits the pass; once the commit is
// answered the pass is marked done. An HMAC-SHA-256 digest (journaldigest.h)
// under this user's journal key over the content is kept
// beside it, so a file changed since it was written is refused. Readable with
// the sqlite3 shell; it never holds the password.
#pragma once

#include <QString>
#include <QVariant>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "accountset/journalkey.h"
#include "accountset/plan.h"
#include "accountset/tables.h"
#include "platform/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace adodb {
class RowStream;
struct ColumnInfo;
}  // namespace adodb

namespace accountset {

class Statements;
class FileLock;
class RowsCheck;
struct StoredValue;

using platform::kJournalError;

enum class PassState { Pending, Done, Uncertain };

struct JournalPass {
  qint64 number = 0;
  YearPeriod from, to;
  std::array<qint64, kTableCount> rows{};
  PassState state = PassState::Pending;
};

struct JournalSet {
  qint64 id = 0;
  QString database, name;
  std::array<QVariant, 4> before;    // the four settings as read before the first pass
  YearPeriod after;                  // where the last pass marked done left the module
  std::array<QVariant, 2> afterRaw;  // CurrentYear and CurrentPeriod as that pass left them
  std::array<TableShape, kTableCount> shapes;
  std::vector<JournalPass> passes;
  QString restoredAt;  // empty until restored
  qint64 passesIn(PassState state) const;
};

class Journal {
 public:
  ~Journal();
  Journal(const Journal &) = delete;
  Journal &operator=(const Journal &) = delete;

  // How an existing journal is opened. Read: to list it, never changing
  // it, beside a run that may be writing it (running() says so). Restore:
  // to settle and restore it, owning it as a run does; refused while a run
  // or another restore holds it.
  enum class Access { Read, Restore };

  // Creates a new file (exclusively, never through a link, mode 0600) and
  // holds it until destroyed; refuses (throws platform::Error) when the name
  // exists or the file cannot be written.
  static std::unique_ptr<Journal> create(const QString &path, const QString &server, const QString &serverIdentity);
  // Opens a file written by create. Throws when it is not one, when it is
  // busy past a few seconds, when it is another user's file (unless
  // `foreign`), and, for Restore, while another program holds it.
  static std::unique_ptr<Journal> open(const QString &path, Access access = Access::Read, bool foreign = false);

  const QString &path() const { return path_; }
  QString server() const;
  QString serverIdentity() const;
  QString createdAt() const;
  // Whether a run (or a restore) still holds the file: only for Read.
  bool running() const { return running_; }
  // Whether the file was written under this user's journal key; a journal
  // from another user or machine was not, and its digests cannot be checked.
  bool ownKey() const;

  // Records an account set before its first pass; returns its id.
  qint64 addAccountSet(const QString &database, const QString &name, const Settings &before,
                       const std::array<TableShape, kTableCount> &shapes);

  // One pass, written ahead of the server's commit: begin, add each table's
  // rows (read inside the pass's transaction), then writePending makes it
  // durable. Before writePending, abandonPass leaves nothing of it. Every
  // call throws platform::Error when the file cannot be written.
  void beginPass(qint64 accountSet, qint64 number, const Pass &pass);
  // Writes the rest of the stream's current result, the rows of `table`,
  // as they are fetched; returns how many. Throws also when its columns are
  // not of the kinds the account set's shapes say, and passes on the
  // stream's errors.
  qint64 addRows(int table, adodb::RowStream &rows);
  void writePending();
  void abandonPass();
  // Settles a pending pass: done (the server committed it) or uncertain.
  void settlePass(qint64 accountSet, qint64 number, PassState state);
  // Removes a pass the server rolled back, rows and all.
  void dropPass(qint64 accountSet, qint64 number);

  // Reading writes the done mark a run keeps for its next write first, so
  // that what is read is what the file will hold.
  std::vector<JournalSet> accountSets();
  // The check of the rows a restore of `set` (as loaded, its passes
  // settled) reads, against the digests the file holds for its done passes.
  std::unique_ptr<RowsCheck> rowsCheck(const JournalSet &set);
  // Hands each row of one table of an account set's done passes to `each`,
  // in the order they were written, as the table's values in their stored
  // form (journalvalues.h), valid until `each` returns; every row is fed to
  // `check` before it is handed on, and rows of no pass it checks are
  // passed over. Throws when the file cannot be read, and passes on what
  // `each` throws.
  void readRows(qint64 accountSet, int table, RowsCheck &check,
                const std::function<void(const std::vector<StoredValue> &row)> &each);
  // Hands each row of one table of one pass (in any state) to `each`, in the
  // order written, as readRows does but unchecked: for a pass whose digest
  // verify() has checked.
  void readPassRows(qint64 accountSet, int table, qint64 pass,
                    const std::function<void(const std::vector<StoredValue> &row)> &each);
  // Checks every digest against what the file holds. Throws naming the first
  // account set or pass that differs, and for a journal written under
  // another key, unless it was opened as `foreign`. The rows of the done
  // passes of account set `rowsCheckedLater` (when not 0) are left out:
  // its restore checks them as it reads them to send (rowsCheck), inside
  // the server's transaction, and commits nothing unless they match.
  void verify(qint64 rowsCheckedLater = 0);
  void markRestored(qint64 accountSet);

 private:
  explicit Journal(QString path);
  // Opens the SQLite file behind the handle held in lock_.
  void openDatabase(int flags);
  // Refuses a file that is not a journal of this version, or is busy.
  void checkProgramAndFormat();
  JournalDigest newDigest() const { return JournalDigest(key_); }
  void exec(const char *sql) const;
  // Runs `work` in one SQLite transaction: committed, or rolled back and the
  // error passed on.
  void inTransaction(const std::function<void()> &work);
  // Journal mode and durability for writing.
  void prepareWriting();
  // Puts every commit made so far on disk; throws when it cannot.
  void syncLog();
  // The statements that settle a pass, inside the caller's transaction:
  // its state (markSettled), then its set's chain relinked from it and the
  // set's digest stored (settle).
  void settle(qint64 accountSet, qint64 number, PassState state);
  void markSettled(qint64 accountSet, qint64 number, PassState state);
  // Writes a done mark kept by settlePass, in its own transaction, unless a
  // transaction is open (then the mark stays kept).
  void writeDoneMark();
  JournalSet loadSet(qint64 id, bool withPasses = true) const;
  // An account set's own row alone (no shapes, no passes), and its shapes.
  JournalSet loadSetRecord(qint64 id) const;
  std::array<TableShape, kTableCount> loadShapes(qint64 id) const;
  QString info(const char *key) const;
  // Recomputes and stores an account set's digest, given the last link of
  // its chain of passes (inside the caller's SQLite transaction).
  void storeSetDigest(qint64 accountSet, const QVariant &chainHead);
  // Keeps account_sets.passes, the number of done passes, for readers of the
  // file: called before a pass is settled (done or not after it) or dropped.
  void countDoneChange(qint64 accountSet, qint64 number, bool doneAfter);
  // The digest of an account set's own fields, its shapes as fed by
  // shapesFed, and the last link of its chain of passes (null without
  // passes).
  QByteArray setDigest(const JournalSet &set, const QByteArray &shapesFed, const QVariant &chainHead) const;
  static QByteArray shapesFed(const std::array<TableShape, kTableCount> &shapes);
  // Each pass carries a link: a digest of the link before it and its own
  // number, state and digest. relinkFrom brings the links from `number` on up
  // to date after a pass is added, settled or dropped (normally the last one,
  // so one link) and returns the chain's last link; storedChainBefore reads
  // the link before `number`; recomputedChain makes the last link anew from
  // the passes alone.
  QVariant relinkFrom(qint64 accountSet, qint64 number);
  QVariant storedChainBefore(qint64 accountSet, qint64 number) const;
  QVariant recomputedChain(qint64 accountSet) const;
  // The digest of a pass from its stored rows; `counted`, when given,
  // receives how many rows of each table it holds.
  QByteArray passDigest(qint64 accountSet, qint64 number, std::array<qint64, kTableCount> *counted = nullptr) const;
  // Throws unless a result's columns are of the kinds the pass's account
  // set journals for `table`.
  void checkKinds(int table, const std::vector<adodb::ColumnInfo> &columns) const;
  // Runs one statement of the file's cache that returns no rows.
  void run(const char *sql);

  // What the passes of one account set need from the file, read once per
  // run: its shapes, the kinds its tables' values are stored as, their
  // decimal columns' scales, the statements that insert their rows, and its
  // shapes' digest input.
  struct SetShapes {
    qint64 id = 0;
    std::array<TableShape, kTableCount> shapes;
    std::array<std::vector<std::optional<adodb::ValueKind>>, kTableCount> kinds;  // none: not journaled
    std::array<std::vector<int>, kTableCount> scales;                             // -1: not a decimal
    std::array<QByteArray, kTableCount> insertRow;
    QByteArray fed;
  };
  const SetShapes &shapesOf(qint64 accountSet);

  QString path_;
  std::unique_ptr<FileLock> lock_;
  QByteArray key_;
  bool writer_ = false, running_ = false, foreign_ = false;
  sqlite3 *db_ = nullptr;
  std::unique_ptr<Statements> statements_;
  QString server_, serverIdentity_;
  // The pass being written.
  qint64 set_ = 0, number_ = 0;
  Pass pass_;
  std::array<qint64, kTableCount> counts_{};
  SetShapes shapes_;
  JournalDigest digest_{QByteArray()};  // of the pass being written
  // The short codes (chain links, account sets), one after another under
  // the same key: made once, started anew for each.
  mutable JournalDigest codes_{QByteArray()};
  // The done mark kept for the next write (doneNumber_ 0: none).
  qint64 doneSet_ = 0, doneNumber_ = 0;
  // The first pass of the pass's set whose link writePending recomputes
  // besides its own: the one whose done mark the pass's transaction carries
  // (0: none).
  qint64 relinkStart_ = 0;
  // Whether the file keeps a write-ahead log: then commits are not synced
  // one by one, syncLog syncs the log where one must be on disk.
  bool walLog_ = false;
};

}  // namespace accountset
