// reader_support.h - small helpers shared by the reader's source files.

#ifndef NVX_READER_READER_SUPPORT_H_
#define NVX_READER_READER_SUPPORT_H_

#include <cstdint>
#include <string>

#include "WebStorageService.h"
#include "frame/log_lines.h"

namespace nvx::reader {

// a + b with wrap-around instead of overflow (positions are host input).
inline int64_t WrappingAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

}  // namespace nvx::reader

#endif  // NVX_READER_READER_SUPPORT_H_
