// sha1.h - SHA-1 message digest (FIPS 180-4).
//
// Used only for the HMAC of the storage-name key derivation; not for
// anything that needs collision resistance.

#ifndef NVX_NAMES_SHA1_H_
#define NVX_NAMES_SHA1_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nvx {

using Sha1Digest = std::array<uint8_t, 20>;

// Incremental SHA-1: Update any number of times, then Final once.
class Sha1 {
 public:
  static constexpr size_t kBlockSize = 64;

  Sha1();
  void Update(const uint8_t* data, size_t size);
  void Update(std::string_view bytes);
  // The digest of everything passed to Update. The object must not be
  // used afterwards.
  Sha1Digest Final();

 private:
  void ProcessBlock(const uint8_t* block);

  std::array<uint32_t, 5> state_;
  std::array<uint8_t, kBlockSize> pending_{};
  size_t pendingSize_ = 0;
  uint64_t totalBytes_ = 0;
};

// One-shot digest of `bytes`.
Sha1Digest Sha1Of(std::string_view bytes);

}  // namespace nvx

#endif  // NVX_NAMES_SHA1_H_
