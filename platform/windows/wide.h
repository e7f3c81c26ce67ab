// wide.h - the library's UTF-16 text as the system's wide text (platform
// internal, Windows). wchar_t is a 16-bit UTF-16 unit here, so the two
// views share their bytes.

#ifndef NVX_PLATFORM_WINDOWS_WIDE_H_
#define NVX_PLATFORM_WINDOWS_WIDE_H_

#include <string>
#include <string_view>

namespace nvx::platform {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wide text must be UTF-16");

// A zero-terminated wide copy of `text`.
inline std::wstring Wide(std::u16string_view text) {
  return std::wstring(reinterpret_cast<const wchar_t*>(text.data()), text.size());
}

inline std::u16string FromWide(std::wstring_view text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.data()), text.size());
}

}  // namespace nvx::platform

#endif  // NVX_PLATFORM_WINDOWS_WIDE_H_
