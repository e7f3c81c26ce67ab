// crypto.h - the digests the signers need, on OpenSSL's EVP and HMAC APIs.
//
// Results are raw bytes in std::string; HexLower and Base64 render them.

#ifndef NVX_SERVICE_CRYPTO_H_
#define NVX_SERVICE_CRYPTO_H_

#include <string>
#include <string_view>

namespace nvx::service::crypto {

std::string Sha256(std::string_view data);
std::string HmacSha256(std::string_view key, std::string_view data);
std::string HmacSha1(std::string_view key, std::string_view data);

std::string HexLower(std::string_view bytes);
// RFC 4648 base64 with padding.
std::string Base64(std::string_view bytes);

}  // namespace nvx::service::crypto

#endif  // NVX_SERVICE_CRYPTO_H_
