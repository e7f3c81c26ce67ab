// writer_support.h - small helpers shared by the writer room: ownership of
// host strings, the service's failure text and failure lines.

#ifndef NVX_WRITER_WRITER_SUPPORT_H_
#define NVX_WRITER_WRITER_SUPPORT_H_

#include <cstdint>
#include <string>

#include "NVX_WebFileReader.h"
#include "WebStorageService.h"
#include "frame/host_string.h"
#include "frame/log_lines.h"
#include "frame/runtime.h"
#include "logging/NVX_LogManagerU.h"

namespace nvx::writer {

using nvx::LogExceptionLine;  // `text` and the last system error code
// As above, followed by "FileName = " and `fileName` (masked first).
void LogExceptionLine(const char16_t* text, uint32_t lastError,
                      const std::u16string& fileName) noexcept;

}  // namespace nvx::writer

#endif  // NVX_WRITER_WRITER_SUPPORT_H_
