#include "frame/log_lines.h"

#include "platform/platform.h"

namespace nvx {

namespace {
// Room for the converted text, terminator included.
constexpr size_t kErrorTextUnits = 1024;
}  // namespace

void LogExceptionLine(const char16_t* text, uint32_t lastError) noexcept {
  DropUnfinishedLine();
  try {
    LogFailure(text, lastError);
  } catch (...) {
    // Nothing more can be reported when the log itself fails.
  }
}

void DropUnfinishedLine() noexcept {
  if (NVX_LogManagerU* log = Log()) log->DropLine();
}

std::u16string ServiceErrorText(WebStorageService* service) {
  const char* text = service ? service->GetLastErrorInfo() : nullptr;
  if (!text) return {};
  std::u16string wide = platform::Utf8ToUtf16(text);
  if (wide.size() + 1 > kErrorTextUnits) return {};
  return wide;
}

}  // namespace nvx
