// crypto.h - every digest the storage service makes: the signers' SHA-256
// and HMACs and the Content-MD5 of uploads. The one seam for hashing:
// crypto_openssl.cc implements it over OpenSSL (Linux), crypto_bcrypt.cc
// over the system's BCrypt (Windows); nothing else in the service hashes.
//
// Results are raw bytes in std::string; HexLower and Base64 render them.
// A digest that cannot be made throws std::runtime_error.

#ifndef NVX_SERVICE_CRYPTO_H_
#define NVX_SERVICE_CRYPTO_H_

#include <string>
#include <string_view>

namespace nvx::service::crypto {

std::string Sha256(std::string_view data);
std::string HmacSha256(std::string_view key, std::string_view data);
std::string HmacSha1(std::string_view key, std::string_view data);
// For Content-MD5 only (an integrity check the stores ask for, not security).
std::string Md5(std::string_view data);

std::string HexLower(std::string_view bytes);
// RFC 4648 base64 with padding.
std::string Base64(std::string_view bytes);

}  // namespace nvx::service::crypto

#endif  // NVX_SERVICE_CRYPTO_H_
