// The check of the rows a restore puts back, made while they are read to be
// sent rather than in a read of their own: each row is fed to the digest of
// its pass as it goes by, and once every table is read each pass's digest
// and row counts are compared with those written. Until then nothing read
// is known to be what was written: the restore sends it inside its
// transaction and commits nothing unless finish() passes.
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "accountset/journal.h"

namespace accountset {

struct StoredValue;

class RowsCheck {
 public:
  // The done passes of `set`, each with the digest the file keeps for it
  // (`stored`, in the order of those passes); `file` names the journal in a
  // refusal. The digests are computed under `key`; when not `checking` (a
  // journal under another key, taken as it is), rows are only sorted by
  // pass and nothing is compared.
  RowsCheck(const QByteArray &key, const JournalSet &set, const std::vector<QByteArray> &stored, QString file,
            bool checking = true);
  ~RowsCheck();
  RowsCheck(const RowsCheck &) = delete;
  RowsCheck &operator=(const RowsCheck &) = delete;

  // Feeds one row of `table` of pass `pass`: its values in their stored
  // form. False, feeding nothing, for a row of no pass checked here.
  bool add(int table, qint64 pass, const std::vector<StoredValue> &values);
  // Throws platform::Error (the journal's number) naming the first pass
  // whose rows or row counts differ from what was written.
  void finish();

 private:
  struct PassCheck;
  // The pass a row belongs to, or null.
  PassCheck *passNumbered(qint64 pass);
  // Hands the bytes gathered for the current pass to its digest.
  void flush();

  qint64 setId_;
  bool checking_;
  QString database_, file_;
  std::vector<std::unique_ptr<PassCheck>> passes_;
  PassCheck *current_ = nullptr;
  // Digest input of the current pass, handed on a block at a time rather
  // than value by value.
  std::string gathered_;
};

}  // namespace accountset
