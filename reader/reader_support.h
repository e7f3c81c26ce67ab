// reader_support.h - small helpers shared by the reader's source files.

#ifndef NVX_READER_READER_SUPPORT_H_
#define NVX_READER_READER_SUPPORT_H_

#include <cstdint>
#include <string>

#include "WebStorageService.h"
#include "frame/runtime.h"

namespace nvx::reader {

// The service's text for its last failure as a wide string. It must fit in
// 1024 UTF-16 units with a terminator; a longer text (or none) gives "".
std::u16string ServiceErrorText(WebStorageService* service);

// Writes one failure line made of `values`, when the log object exists.
template <typename... Values>
void LogFailure(const Values&... values) {
  NVX_LogManagerU* log = nvx::Log();
  if (!log) return;
  ((*log << values), ...);
  *log << ::endl;
}

// a + b with wrap-around instead of overflow (positions are host input).
inline int64_t WrappingAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

}  // namespace nvx::reader

#endif  // NVX_READER_READER_SUPPORT_H_
