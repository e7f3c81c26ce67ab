// wrapping_add.h - position arithmetic of the reader: host positions wrap
// rather than overflow.

#ifndef NVX_READER_WRAPPING_ADD_H_
#define NVX_READER_WRAPPING_ADD_H_

#include <cstdint>

namespace nvx::reader {

// a + b with wrap-around instead of overflow (positions are host input).
inline int64_t WrappingAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

}  // namespace nvx::reader

#endif  // NVX_READER_WRAPPING_ADD_H_
