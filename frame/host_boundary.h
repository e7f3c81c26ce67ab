// host_boundary.h - what an exception may do at an export's boundary.
//
// A Linux host is built with the same C++ ABI and runtime as the library
// and may catch what an export lets pass (running out of memory while
// composing or parsing a storage name, a failing one-time initialisation).
// A Windows host may be built by another compiler, whose runtime cannot
// catch the library's exceptions: there an exception would end the host. So
// the Windows build catches at the boundary, logs one line and returns the
// export's failure code instead.

#ifndef NVX_FRAME_HOST_BOUNDARY_H_
#define NVX_FRAME_HOST_BOUNDARY_H_

#include <cstdint>

#include "frame/log_lines.h"
#include "platform/platform.h"

namespace nvx {

enum class ExceptionPolicy { kPassToHost, kCatchAtBoundary };

#if defined(_WIN32)
inline constexpr ExceptionPolicy kHostExceptionPolicy = ExceptionPolicy::kCatchAtBoundary;
#else
inline constexpr ExceptionPolicy kHostExceptionPolicy = ExceptionPolicy::kPassToHost;
#endif

// Runs `body`, which returns a status code. Under kCatchAtBoundary an
// exception from `body` is logged as `exceptionLine` followed by the
// thread's last error code, and `failure` is returned.
template <ExceptionPolicy policy = kHostExceptionPolicy, typename Body>
int32_t AtHostBoundary(const char16_t* exceptionLine, int32_t failure, Body&& body) {
  if constexpr (policy == ExceptionPolicy::kPassToHost) {
    return body();
  } else {
    try {
      return body();
    } catch (...) {
      LogExceptionLine(exceptionLine, platform::GetLastErrorCode());
      return failure;
    }
  }
}

// The one-time initialisation of an open or a deletion, with the block
// cache's set-up for a reader. False only when it threw under
// kCatchAtBoundary (logged with `exceptionLine`); the export then fails
// with 0, as when the storage service could not be created.
bool InitializeForExport(const char16_t* exceptionLine);
bool InitializeForReader(const char16_t* exceptionLine, int32_t readerBlockSize);

}  // namespace nvx

#endif  // NVX_FRAME_HOST_BOUNDARY_H_
