// The hashing seam over the system's BCrypt (Windows). Algorithm providers
// are opened once per process and shared: a provider handle may be used
// from any thread to create hash objects.

#include <windows.h>
#include <bcrypt.h>

#include <limits>
#include <memory>
#include <stdexcept>

#include "service/crypto.h"

namespace nvx::service::crypto {
namespace {

bool Succeeded(NTSTATUS status) { return status >= 0; }

// An opened algorithm provider, plain or keyed (HMAC).
class Provider {
 public:
  Provider(const wchar_t* algorithm, bool keyed) {
    if (!Succeeded(BCryptOpenAlgorithmProvider(&handle_, algorithm, nullptr,
                                               keyed ? BCRYPT_ALG_HANDLE_HMAC_FLAG : 0)))
      handle_ = nullptr;
  }
  ~Provider() {
    if (handle_ != nullptr) BCryptCloseAlgorithmProvider(handle_, 0);
  }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
  BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

struct HashCloser {
  void operator()(void* hash) const { BCryptDestroyHash(hash); }
};

ULONG CheckedLength(size_t length) {
  if (length > std::numeric_limits<ULONG>::max()) throw std::runtime_error("input too long to hash");
  return static_cast<ULONG>(length);
}

// The digest of `data` with `provider`, keyed with `key` for an HMAC.
std::string Hash(const Provider& provider, std::string_view key, std::string_view data) {
  if (provider.get() == nullptr) throw std::runtime_error("hash algorithm unavailable");
  DWORD digestLength = 0;
  ULONG got = 0;
  if (!Succeeded(BCryptGetProperty(provider.get(), BCRYPT_HASH_LENGTH,
                                   reinterpret_cast<PUCHAR>(&digestLength), sizeof digestLength,
                                   &got, 0)))
    throw std::runtime_error("hash length unknown");
  BCRYPT_HASH_HANDLE raw = nullptr;
  // With a null object buffer the system allocates the hash object itself.
  if (!Succeeded(BCryptCreateHash(provider.get(), &raw, nullptr, 0,
                                  reinterpret_cast<PUCHAR>(const_cast<char*>(key.data())),
                                  CheckedLength(key.size()), 0)))
    throw std::runtime_error("hash creation failed");
  std::unique_ptr<void, HashCloser> hash(raw);
  if (!Succeeded(BCryptHashData(raw, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                                CheckedLength(data.size()), 0)))
    throw std::runtime_error("hashing failed");
  std::string digest(digestLength, '\0');
  if (!Succeeded(BCryptFinishHash(raw, reinterpret_cast<PUCHAR>(digest.data()), digestLength, 0)))
    throw std::runtime_error("hash completion failed");
  return digest;
}

const Provider& Sha256Provider() {
  static const Provider provider(BCRYPT_SHA256_ALGORITHM, false);
  return provider;
}

}  // namespace

std::string Sha256(std::string_view data) { return Hash(Sha256Provider(), {}, data); }

std::string Md5(std::string_view data) {
  static const Provider provider(BCRYPT_MD5_ALGORITHM, false);
  return Hash(provider, {}, data);
}

std::string HmacSha256(std::string_view key, std::string_view data) {
  static const Provider provider(BCRYPT_SHA256_ALGORITHM, true);
  return Hash(provider, key, data);
}

std::string HmacSha1(std::string_view key, std::string_view data) {
  static const Provider provider(BCRYPT_SHA1_ALGORITHM, true);
  return Hash(provider, key, data);
}

}  // namespace nvx::service::crypto
