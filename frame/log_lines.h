// log_lines.h - writing whole lines to the process-wide log.
//
// A line is written only when the log object exists. Build every value
// before the call: a throw half-way through a chain would leave a broken
// line behind.

#ifndef NVX_FRAME_LOG_LINES_H_
#define NVX_FRAME_LOG_LINES_H_

#include <cstdint>
#include <string>

#include "WebStorageService.h"
#include "frame/runtime.h"
#include "logging/NVX_LogManagerU.h"

namespace nvx {

// One failure line (the log's << channel) made of `values`.
template <typename... Values>
void LogFailure(const Values&... values) {
  if (NVX_LogManagerU* log = Log()) (*log << ... << values) << ::endl;
}

// One failure line: `text` followed by `lastError` (the thread's last
// system error code, read by the caller before anything could change it).
// Used from catch blocks, so it never throws. The exception may have cut a
// line this thread was building: that is dropped first (DropUnfinishedLine).
void LogExceptionLine(const char16_t* text, uint32_t lastError) noexcept;

// Drops whatever line the calling thread had begun and will not finish,
// for paths that abandon one. Left behind it would begin the thread's next
// line, or that of a later thread given the same id.
void DropUnfinishedLine() noexcept;

// The service's text of its last failure as a wide string. It must fit in
// 1024 UTF-16 units with a terminator; a longer text (or none) gives "".
std::u16string ServiceErrorText(WebStorageService* service);

}  // namespace nvx

#endif  // NVX_FRAME_LOG_LINES_H_
