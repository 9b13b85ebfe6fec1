/*
 * Checks restored rows against the journal's digests while they stream past. The constructor makes
 * one PassCheck per done pass, and add routes each row to its pass through passNumbered. add
 * appends the row's digest input to one shared buffer. flush hands that buffer to the current
 * pass's digest whenever the pass changes, or once the buffer passes kGatherBytes. finish closes
 * every digest with its pass header and compares both the digest and the counted rows with what
 * was written.
 */
#include "accountset/journalrowscheck.h"

#include "accountset/journaldigest.h"
#include "accountset/journalformat.h"
#include "accountset/journalvalues.h"

namespace accountset {

namespace {

// How much digest input is gathered before it is handed to the digest.
constexpr size_t kGatherBytes = 64 * 1024;

// Appends digest input to a buffer, as feedStored gives it.
struct Gather {
  std::string &bytes;
  void addData(QByteArrayView b) { bytes.append(b.data(), (size_t)b.size()); }
};

}  // namespace

struct RowsCheck::PassCheck {
  PassCheck(const QByteArray &key, const JournalPass &p, QByteArray storedDigest)
      : pass(p), stored(std::move(storedDigest)), digest(key) {}
  JournalPass pass;
  QByteArray stored;  // as the file keeps it, in hex
  JournalDigest digest;
  std::array<qint64, kTableCount> counted{};
};

RowsCheck::RowsCheck(const QByteArray &key, const JournalSet &set, const std::vector<QByteArray> &stored, QString file,
                     bool checking)
    : setId_(set.id), checking_(checking), database_(set.database), file_(std::move(file)) {
  // Digests in `stored` go to the done passes in turn; a done pass beyond the end of `stored` gets
  // an empty one.
  size_t next = 0;
  for (const JournalPass &p : set.passes)
    if (p.state == PassState::Done)
      passes_.push_back(std::make_unique<PassCheck>(key, p, next < stored.size() ? stored[next++] : QByteArray()));
  // The extra room lets most rows that push the buffer past kGatherBytes be appended without
  // reallocating.
  gathered_.reserve(kGatherBytes + 4096);
}

RowsCheck::~RowsCheck() = default;

// The last pass found is kept, so consecutive rows of one pass skip the search. A change of pass
// first flushes, since the gathered bytes belong to the previous pass's digest.
RowsCheck::PassCheck *RowsCheck::passNumbered(qint64 pass) {
  if (current_ && current_->pass.number == pass) return current_;
  flush();
  current_ = nullptr;
  for (auto &p : passes_)
    if (p->pass.number == pass) current_ = p.get();
  return current_;
}

void RowsCheck::flush() {
  if (current_ && !gathered_.empty())
    current_->digest.addData(QByteArrayView(gathered_.data(), (qsizetype)gathered_.size()));
  gathered_.clear();
}

bool RowsCheck::add(int table, qint64 pass, const std::vector<StoredValue> &values) {
  PassCheck *p = passNumbered(pass);
  if (!p) return false;
  // When not checking, a row of a done pass is accepted, but nothing is fed or counted.
  if (!checking_) return true;
  // As the pass's digest was fed when its rows were written: the table's
  // number, then each value.
  Gather into{gathered_};
  feedStored(into, StoredValue{Stored::Integer, table, 0, {}});
  for (const StoredValue &v : values) feedStored(into, v);
  p->counted[table]++;
  if (gathered_.size() >= kGatherBytes) flush();
  return true;
}

void RowsCheck::finish() {
  flush();
  if (!checking_) return;
  for (auto &p : passes_) {
    const Pass header{p->pass.from, p->pass.to, {}};
    feedPassHeader(p->digest, setId_, p->pass.number, header, p->counted);
    // Both must hold: a matching digest with a different row count is refused too.
    if (p->digest.finish().toHex() != p->stored || p->counted != p->pass.rows)
      throw platform::Error(kJournalError,
                            QStringLiteral("日志文件 %1 中数据库 %2 第 %3 次删除的行已被改动，与写入时的摘要不符；"
                                           "未做任何改动")
                                .arg(file_, database_, QString::number(p->pass.number)));
  }
}

}  // namespace accountset
