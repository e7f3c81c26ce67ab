// host_boundary.h - what an exception may do at an export's boundary.
//
// Where hosts can catch the library's exceptions (a platform fact:
// platform::HostsCatchLibraryExceptions), an export lets pass what it does
// not handle itself (running out of memory while composing or parsing a
// storage name, a failing one-time initialisation). Where they cannot (a
// Windows host may be built by another compiler), an exception would end
// the host, so the boundary catches it, logs one line and returns the
// export's failure code instead.

#ifndef NVX_FRAME_HOST_BOUNDARY_H_
#define NVX_FRAME_HOST_BOUNDARY_H_

#include <cstdint>
#include <utility>

#include "frame/log_lines.h"
#include "platform/host_programs.h"
#include "platform/platform.h"

namespace nvx {

enum class ExceptionPolicy { kPassToHost, kCatchAtBoundary };

// The policy for this system's hosts.
inline ExceptionPolicy HostExceptionPolicy() {
  return platform::HostsCatchLibraryExceptions() ? ExceptionPolicy::kPassToHost
                                                 : ExceptionPolicy::kCatchAtBoundary;
}

// Runs `body`, which returns a status code. Under kCatchAtBoundary an
// exception from `body` is logged as `exceptionLine` followed by the
// thread's last error code, and `failure` is returned.
template <typename Body>
int32_t AtHostBoundary(ExceptionPolicy policy, const char16_t* exceptionLine, int32_t failure,
                       Body&& body) {
  if (policy == ExceptionPolicy::kPassToHost) return body();
  try {
    return body();
  } catch (...) {
    LogExceptionLine(exceptionLine, platform::GetLastErrorCode());
    return failure;
  }
}

// The same under this system's policy.
template <typename Body>
int32_t AtHostBoundary(const char16_t* exceptionLine, int32_t failure, Body&& body) {
  return AtHostBoundary(HostExceptionPolicy(), exceptionLine, failure, std::forward<Body>(body));
}

// The one-time initialisation of an open or a deletion, with the block
// cache's set-up for a reader. False only when it threw under
// kCatchAtBoundary (logged with `exceptionLine`); the export then fails
// with 0, as when the storage service could not be created.
bool InitializeForExport(const char16_t* exceptionLine);
bool InitializeForReader(const char16_t* exceptionLine, int32_t readerBlockSize);

}  // namespace nvx

#endif  // NVX_FRAME_HOST_BOUNDARY_H_
