/*
 * Logs an exception failure line with the masked file name, falling back to a line without the
 * name if masking or logging throws.
 */
#include "writer/writer_log_lines.h"

#include "names/web_file_name_info.h"
#include "platform/platform.h"

namespace nvx::writer {

using nvx::DropUnfinishedLine;

void LogExceptionLine(const char16_t* text, uint32_t lastError,
                      const std::u16string& fileName) noexcept {
  DropUnfinishedLine();
  try {
    const std::u16string shown = MaskFileName(fileName);
    LogFailure(text, lastError, u"FileName = ", shown);
  } catch (...) {
    // The two-argument form still reports the text and error code, so the function stays noexcept.
    LogExceptionLine(text, lastError);
  }
}

}  // namespace nvx::writer
