// bounded_read.h - reading a small file to its end within a bound: the loop
// that ReadPrivateFile of both systems (posix/, windows/) shares around
// their own read call.

#ifndef NVX_PLATFORM_BOUNDED_READ_H_
#define NVX_PLATFORM_BOUNDED_READ_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace nvx::platform {

// One read of the system into `buffer` (at most `capacity` bytes): the bytes
// read, 0 at the end of the file, none on failure.
using ReadSome = std::function<std::optional<size_t>(char* buffer, size_t capacity)>;

// Reads with `readSome` until the end: kRead with the bytes in `out`,
// kReadFailed, or kTooLarge once more than `maxBytes` came (a file that grew
// while being read). `out` is changed only on kRead. The expected size is
// reserved up front, so the text sits in one allocation and leaves no
// stray copies of itself behind in freed memory.
PrivateFileStatus ReadToEndWithin(size_t expectedBytes, size_t maxBytes, const ReadSome& readSome,
                                  std::string& out);

}  // namespace nvx::platform

#endif  // NVX_PLATFORM_BOUNDED_READ_H_
