/*
 * Turns a bucket, key and upload id into a nonzero 64-bit value by hashing them with SHA-256, and
 * finds an upload in a listing by recomputing that value for each entry with the same key.
 */
#include "service/continue_value.h"

#include "service/crypto.h"

namespace nvx::service {

uint64_t ContinueValueOf(std::string_view bucket, std::string_view key, std::string_view uploadId) {
  std::string material;
  material.reserve(bucket.size() + key.size() + uploadId.size() + 2);
  material.append(bucket).append("\n").append(key).append("\n").append(uploadId);
  const std::string digest = crypto::Sha256(material);
  uint64_t value = 0;
  // Bytes are taken big-endian, so digest bytes 01 02 03 04 05 06 07 08 give 0x0102030405060708.
  for (int i = 0; i < 8; ++i) value = (value << 8) | static_cast<unsigned char>(digest[i]);
  return value == 0 ? 1 : value;
}

std::optional<std::string> UploadIdInListing(uint64_t value, std::string_view bucket,
                                             std::string_view key,
                                             const std::vector<UploadEntry>& uploads) {
  // Zero is never produced by ContinueValueOf, so it cannot match any entry.
  if (value == 0) return std::nullopt;
  for (const UploadEntry& upload : uploads) {
    if (upload.key == key && ContinueValueOf(bucket, key, upload.uploadId) == value) {
      return upload.uploadId;
    }
  }
  return std::nullopt;
}

}  // namespace nvx::service
