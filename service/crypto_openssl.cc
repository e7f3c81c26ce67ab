// The hashing seam over OpenSSL's EVP and HMAC APIs.

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

#include "service/crypto.h"

namespace nvx::service::crypto {
namespace {

std::string Digest(const EVP_MD* md, std::string_view data) {
  // EVP_MAX_MD_SIZE bounds every digest, so this buffer holds MD5's 16, SHA-1's 20 or SHA-256's 32
  // bytes, and `length` reports how many were written.
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest returns 1 on success, and the null engine selects the default implementation.
  if (EVP_Digest(data.data(), data.size(), out, &length, md, nullptr) != 1) {
    throw std::runtime_error("digest failed");
  }
  // The result is raw bytes, not text, and callers render it with HexLower or Base64.
  return std::string(reinterpret_cast<const char*>(out), length);
}

std::string Hmac(const EVP_MD* md, std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // HMAC signals failure by returning null rather than a status code.
  if (HMAC(md, key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), out,
           &length) == nullptr) {
    throw std::runtime_error("HMAC failed");
  }
  return std::string(reinterpret_cast<const char*>(out), length);
}

}  // namespace

// These entry points differ only in the EVP_MD they pass to Digest or Hmac.
std::string Sha256(std::string_view data) { return Digest(EVP_sha256(), data); }

std::string Md5(std::string_view data) { return Digest(EVP_md5(), data); }

std::string HmacSha256(std::string_view key, std::string_view data) {
  return Hmac(EVP_sha256(), key, data);
}

std::string HmacSha1(std::string_view key, std::string_view data) {
  return Hmac(EVP_sha1(), key, data);
}

}  // namespace nvx::service::crypto
