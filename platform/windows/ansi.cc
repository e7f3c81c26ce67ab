// Narrow text in the system's ANSI code page (CP_ACP).

#include <windows.h>

#include <limits>

#include "platform/platform.h"
#include "platform/windows/wide.h"

namespace nvx::platform {

std::u16string AnsiToUtf16(std::string_view narrow) {
  // Empty input and lengths that do not fit the int the Win32 calls take both return empty text.
  if (narrow.empty() || narrow.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
    return {};
  const int length = static_cast<int>(narrow.size());
  // The first call passes no buffer and only measures the result in UTF-16 units; 0 means the
  // conversion failed.
  const int units = MultiByteToWideChar(CP_ACP, 0, narrow.data(), length, nullptr, 0);
  if (units <= 0) return {};
  std::wstring wide(static_cast<size_t>(units), L'\0');
  // The length is passed explicitly, so no terminator is counted or written.
  MultiByteToWideChar(CP_ACP, 0, narrow.data(), length, wide.data(), units);
  return FromWide(wide);
}

std::string Utf16ToAnsi(std::u16string_view wide) {
  if (wide.empty() || wide.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return {};
  const std::wstring text = Wide(wide);
  const int length = static_cast<int>(text.size());
  // The same measure-then-convert pair as above; no default character is passed, so the system
  // default stands in for characters the code page lacks.
  const int bytes = WideCharToMultiByte(CP_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string narrow(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), length, narrow.data(), bytes, nullptr, nullptr);
  return narrow;
}

}  // namespace nvx::platform
