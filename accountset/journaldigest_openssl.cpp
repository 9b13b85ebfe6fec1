// JournalDigest on libcrypto's EVP_MAC interface (OpenSSL 3).
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include "accountset/journaldigest.h"
#include "platform/error.h"

namespace accountset {

namespace {

constexpr int kCodeBytes = 32;

[[noreturn]] void fail(const char *step) {
  throw platform::Error(platform::kJournalError, QStringLiteral("无法计算日志摘要（OpenSSL：%1）").arg(step));
}

// The HMAC algorithm, looked up once: the lookup walks the providers and
// costs more than a short message.
EVP_MAC *hmac() {
  static EVP_MAC *const mac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
  if (!mac) fail("EVP_MAC_fetch");
  return mac;
}

}  // namespace

struct JournalDigest::State {
  EVP_MAC_CTX *context = nullptr;
  ~State() { EVP_MAC_CTX_free(context); }
  // The context, told its digest once: naming it again at every start
  // would look the digest up again among the providers.
  void create() {
    context = EVP_MAC_CTX_new(hmac());
    if (!context) fail("EVP_MAC_CTX_new");
    char digestName[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                                 OSSL_PARAM_construct_end()};
    if (!EVP_MAC_CTX_set_params(context, params)) fail("EVP_MAC_CTX_set_params");
  }
};

JournalDigest::JournalDigest(const QByteArray &key) : state_(std::make_unique<State>()) {
  state_->create();
  setKey(key);
}

JournalDigest::~JournalDigest() = default;

void JournalDigest::addData(QByteArrayView data) {
  if (data.isEmpty()) return;
  if (!EVP_MAC_update(state_->context, reinterpret_cast<const unsigned char *>(data.data()), (size_t)data.size()))
    fail("EVP_MAC_update");
}

QByteArray JournalDigest::result() const {
  // Finished on a copy, so that this one can go on.
  EVP_MAC_CTX *copy = EVP_MAC_CTX_dup(state_->context);
  if (!copy) fail("EVP_MAC_CTX_dup");
  QByteArray code(kCodeBytes, '\0');
  size_t length = 0;
  const bool ok = EVP_MAC_final(copy, reinterpret_cast<unsigned char *>(code.data()), &length, code.size());
  EVP_MAC_CTX_free(copy);
  if (!ok || length != (size_t)kCodeBytes) fail("EVP_MAC_final");
  return code;
}

QByteArray JournalDigest::finish() {
  QByteArray code(kCodeBytes, '\0');
  size_t length = 0;
  if (!EVP_MAC_final(state_->context, reinterpret_cast<unsigned char *>(code.data()), &length, code.size()) ||
      length != (size_t)kCodeBytes)
    fail("EVP_MAC_final");
  restart();
  return code;
}

void JournalDigest::restart() {
  // No key: HMAC starts again from the key's inner and outer blocks, which
  // it keeps, rather than hashing the key anew.
  if (!EVP_MAC_init(state_->context, nullptr, 0, nullptr)) fail("EVP_MAC_init");
}

void JournalDigest::start() {
  // An empty key is given as a pointer to no bytes: a null one would mean
  // "the key from before".
  if (!EVP_MAC_init(state_->context, reinterpret_cast<const unsigned char *>(key_.constData()), (size_t)key_.size(),
                    nullptr))
    fail("EVP_MAC_init");
}

}  // namespace accountset
