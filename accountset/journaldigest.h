// The HMAC-SHA-256 behind every digest a journal keeps, fed piece by piece.
// It is computed by the system's own cryptography, several times faster than
// Qt's SHA-256 on the wide rows a pass journals: OpenSSL's libcrypto on
// Linux (with the processor's SHA instructions where it has them), CNG
// (bcrypt) on Windows. The codes are the HMAC-SHA-256 of RFC 2104 and 4231,
// so journals written by any build verify in any other under the same key.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <memory>

namespace accountset {

class JournalDigest {
 public:
  // Starts a code under `key` (any length, empty included). Throws
  // platform::Error (the journal's number) when the system's cryptography
  // cannot make one.
  explicit JournalDigest(const QByteArray &key);
  ~JournalDigest();
  JournalDigest(const JournalDigest &) = delete;
  JournalDigest &operator=(const JournalDigest &) = delete;

  void addData(QByteArrayView data);
  // The 32-byte code of everything fed since the start; feeding may go on.
  QByteArray result() const;
  // The same code, and a new start under the same key (cheaper than
  // result() and reset()).
  QByteArray finish();
  // Starts anew under the same key.
  void reset();
  // Starts anew under another key.
  void setKey(const QByteArray &key);

  // The code of one message.
  static QByteArray hash(QByteArrayView message, const QByteArray &key);

 private:
  struct State;
  // (Re)starts the code under key_: each back end its own way.
  void start();
  // Starts anew under the key already given.
  void restart();
  std::unique_ptr<State> state_;
  QByteArray key_;
};

}  // namespace accountset
