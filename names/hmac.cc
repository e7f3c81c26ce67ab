// hmac.cc - HMAC-SHA1: H((K ^ opad) || H((K ^ ipad) || message)).

#include "names/hmac.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace nvx {

Sha1Digest HmacSha1(std::string_view key, std::string_view message) {
  // A key longer than the block is replaced by its digest; a shorter one, or that digest, is
  // zero-padded to the full block.
  std::array<uint8_t, Sha1::kBlockSize> blockKey{};
  if (key.size() > Sha1::kBlockSize) {
    const Sha1Digest hashedKey = Sha1Of(key);
    std::copy(hashedKey.begin(), hashedKey.end(), blockKey.begin());
  } else {
    std::copy(key.begin(), key.end(), blockKey.begin());
  }

  std::array<uint8_t, Sha1::kBlockSize> innerPad;
  std::array<uint8_t, Sha1::kBlockSize> outerPad;
  // 0x36 and 0x5C are the HMAC inner and outer pad bytes.
  for (size_t i = 0; i < Sha1::kBlockSize; ++i) {
    innerPad[i] = static_cast<uint8_t>(blockKey[i] ^ 0x36);
    outerPad[i] = static_cast<uint8_t>(blockKey[i] ^ 0x5C);
  }

  Sha1 inner;
  inner.Update(innerPad.data(), innerPad.size());
  inner.Update(message);
  const Sha1Digest innerDigest = inner.Final();

  Sha1 outer;
  outer.Update(outerPad.data(), outerPad.size());
  // The outer hash covers only the padded key and the 20-byte inner digest, never the message
  // itself.
  outer.Update(innerDigest.data(), innerDigest.size());
  return outer.Final();
}

}  // namespace nvx
