#include "writer/writer_support.h"

#include "names/web_file_name_info.h"
#include "platform/platform.h"

namespace nvx::writer {

namespace {
// Room the wide form of a failure text may take, terminator included.
constexpr size_t kErrorTextCapacity = 1024;
}  // namespace

std::u16string OwnedBstr::Text() const {
  if (text_ == nullptr) return std::u16string();
  return std::u16string(text_, SysStringLen(text_));
}

BSTR OwnedBstr::Release() {
  BSTR text = text_;
  text_ = nullptr;
  return text;
}

std::u16string ServiceErrorText(WebStorageService& service) {
  const char* text = service.GetLastErrorInfo();
  if (text == nullptr) return std::u16string();
  std::u16string wide = platform::Utf8ToUtf16(text);
  if (wide.size() + 1 > kErrorTextCapacity) return std::u16string();
  return wide;
}

void LogExceptionLine(const char16_t* text, uint32_t lastError) noexcept {
  try {
    LogFailure(text, lastError);
  } catch (...) {
    // Nothing more can be reported when the log itself fails.
  }
}

void LogExceptionLine(const char16_t* text, uint32_t lastError,
                      const std::u16string& fileName) noexcept {
  try {
    const std::u16string shown = MaskFileName(fileName);
    LogFailure(text, lastError, u"FileName = ", shown);
  } catch (...) {
    LogExceptionLine(text, lastError);
  }
}

}  // namespace nvx::writer
