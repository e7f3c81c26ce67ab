// hmac.h - HMAC (RFC 2104) over SHA-1, block size 64 bytes.

#ifndef NVX_NAMES_HMAC_H_
#define NVX_NAMES_HMAC_H_

#include <string_view>

#include "names/sha1.h"

namespace nvx {

// HMAC-SHA1 of `message` under `key` (any length; keys longer than the
// block are hashed first, as RFC 2104 requires).
Sha1Digest HmacSha1(std::string_view key, std::string_view message);

}  // namespace nvx

#endif  // NVX_NAMES_HMAC_H_
