/*
 * Reads a file to its end in 4096-byte pieces through the caller's read callback and gives up once
 * the total would pass maxBytes.
 */
#include "platform/bounded_read.h"

#include <algorithm>

namespace nvx::platform {

PrivateFileStatus ReadToEndWithin(size_t expectedBytes, size_t maxBytes, const ReadSome& readSome,
                                  std::string& out) {
  std::string bytes;
  bytes.reserve(std::min(expectedBytes, maxBytes));
  char buffer[4096];
  for (;;) {
    const std::optional<size_t> got = readSome(buffer, sizeof buffer);
    if (!got) return PrivateFileStatus::kReadFailed;
    if (*got == 0) break;
    // The check comes before appending, so a file of exactly maxBytes still reads.
    if (bytes.size() + *got > maxBytes) return PrivateFileStatus::kTooLarge;
    bytes.append(buffer, *got);
  }
  out.swap(bytes);
  return PrivateFileStatus::kRead;
}

}  // namespace nvx::platform
