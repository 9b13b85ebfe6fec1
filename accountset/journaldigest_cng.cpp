// JournalDigest on Windows' CNG (bcrypt.dll).
#include <windows.h>
// (after windows.h, which bcrypt.h needs)
#include <bcrypt.h>

#include "accountset/journaldigest.h"
#include "platform/error.h"

namespace accountset {

namespace {

constexpr ULONG kCodeBytes = 32;

[[noreturn]] void fail(const char *step, NTSTATUS status) {
  throw platform::Error(platform::kJournalError, QStringLiteral("无法计算日志摘要（CNG：%1，0x%2）")
                                                     .arg(QLatin1String(step))
                                                     .arg((quint32)status, 8, 16, QLatin1Char('0')));
}

// The HMAC-SHA-256 provider, opened once for the process.
BCRYPT_ALG_HANDLE hmacSha256() {
  static NTSTATUS status = 0;
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    status = BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG);
    return BCRYPT_SUCCESS(status) ? h : nullptr;
  }();
  if (!provider) fail("BCryptOpenAlgorithmProvider", status);
  return provider;
}

}  // namespace

struct JournalDigest::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() { drop(); }
  void drop() {
    if (hash) BCryptDestroyHash(hash);
    hash = nullptr;
  }
};

JournalDigest::JournalDigest(const QByteArray &key) : state_(std::make_unique<State>()) {
  setKey(key);
}

JournalDigest::~JournalDigest() = default;

void JournalDigest::addData(QByteArrayView data) {
  if (data.isEmpty()) return;
  // BCryptHashData does not write its input, whatever its type says.
  NTSTATUS status =
      BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<char *>(data.data())), (ULONG)data.size(), 0);
  if (!BCRYPT_SUCCESS(status)) fail("BCryptHashData", status);
}

QByteArray JournalDigest::result() const {
  // Finished on a copy, so that this one can go on.
  BCRYPT_HASH_HANDLE copy = nullptr;
  NTSTATUS status = BCryptDuplicateHash(state_->hash, &copy, nullptr, 0, 0);
  if (!BCRYPT_SUCCESS(status)) fail("BCryptDuplicateHash", status);
  QByteArray code(kCodeBytes, '\0');
  status = BCryptFinishHash(copy, reinterpret_cast<PUCHAR>(code.data()), kCodeBytes, 0);
  BCryptDestroyHash(copy);
  if (!BCRYPT_SUCCESS(status)) fail("BCryptFinishHash", status);
  return code;
}

QByteArray JournalDigest::finish() {
  QByteArray code(kCodeBytes, '\0');
  const NTSTATUS status = BCryptFinishHash(state_->hash, reinterpret_cast<PUCHAR>(code.data()), kCodeBytes, 0);
  if (!BCRYPT_SUCCESS(status)) fail("BCryptFinishHash", status);
  start();
  return code;
}

void JournalDigest::restart() {
  start();
}

void JournalDigest::start() {
  // CNG keeps the hash object itself: a new one for each start.
  state_->drop();
  static UCHAR none = 0;  // an empty key, given as a pointer to no bytes
  PUCHAR secret = key_.isEmpty() ? &none : reinterpret_cast<PUCHAR>(key_.data());
  NTSTATUS status = BCryptCreateHash(hmacSha256(), &state_->hash, nullptr, 0, secret, (ULONG)key_.size(), 0);
  if (!BCRYPT_SUCCESS(status)) {
    state_->hash = nullptr;
    fail("BCryptCreateHash", status);
  }
}

}  // namespace accountset
