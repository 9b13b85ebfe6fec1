// What JournalDigest does alike on every back end.
#include "accountset/journaldigest.h"

namespace accountset {

void JournalDigest::reset() {
  restart();
}

void JournalDigest::setKey(const QByteArray &key) {
  key_ = key;
  start();
}

QByteArray JournalDigest::hash(QByteArrayView message, const QByteArray &key) {
  JournalDigest digest(key);
  digest.addData(message);
  return digest.finish();
}

}  // namespace accountset
