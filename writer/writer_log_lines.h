// writer_log_lines.h - the writer room's failure lines: the frame's, and an
// exception line that also names the file.

#ifndef NVX_WRITER_WRITER_LOG_LINES_H_
#define NVX_WRITER_WRITER_LOG_LINES_H_

#include <cstdint>
#include <string>

#include "frame/log_lines.h"

namespace nvx::writer {

using nvx::LogExceptionLine;  // `text` and the last system error code
// As above, followed by "FileName = " and `fileName` (masked first).
void LogExceptionLine(const char16_t* text, uint32_t lastError,
                      const std::u16string& fileName) noexcept;

}  // namespace nvx::writer

#endif  // NVX_WRITER_WRITER_LOG_LINES_H_
