// web_file_block_size.h - which block sizes a reader accepts.
//
// The read path divides by the block size and allocates block size + 64
// bytes, so a size must be positive and leave room for that slack in 32
// bits. Sizes outside that range are refused; a reader built with such a
// configured size uses the default instead.

#ifndef NVX_READER_WEB_FILE_BLOCK_SIZE_H_
#define NVX_READER_WEB_FILE_BLOCK_SIZE_H_

#include <cstdint>
#include <limits>

namespace nvx::reader {

// Bytes allocated beyond the block size in a reader's block buffer.
constexpr int32_t kBufferSlack = 64;
// The block size a reader falls back to (the configured default).
constexpr int32_t kDefaultBlockSize = 131072;

constexpr bool IsUsableBlockSize(int32_t size) {
  return size > 0 && size <= std::numeric_limits<int32_t>::max() - kBufferSlack;
}

constexpr int32_t UsableBlockSize(int32_t configured) {
  return IsUsableBlockSize(configured) ? configured : kDefaultBlockSize;
}

}  // namespace nvx::reader

#endif  // NVX_READER_WEB_FILE_BLOCK_SIZE_H_
