// Private-profile reading with GetPrivateProfileStringW. Integers are read
// from the value text with the library's own rule (leading decimal digits,
// clamped), not with GetPrivateProfileIntW, which also takes "0x" numbers
// and wraps on overflow: a setting must mean the same on every system.

#include <windows.h>

#include "platform/profile_rules.h"
#include "platform/windows/wide.h"

namespace nvx::platform {

// The buffer grows until the value fits: the system cuts silently.
std::optional<std::u16string> FindProfileValue(std::u16string_view section,
                                               std::u16string_view key,
                                               const std::u16string& path) {
  // A value that is missing must be told from one that is empty: the default
  // is a text no value of a text file holds (control characters around it).
  static constexpr wchar_t kAbsent[] = L"\x01absent\x01";
  const std::wstring sectionW = Wide(section);
  const std::wstring keyW = Wide(key);
  const std::wstring pathW = Wide(path);
  for (DWORD size = 512; size <= (DWORD{1} << 24); size *= 2) {
    std::wstring buffer(size, L'\0');
    const DWORD got = GetPrivateProfileStringW(sectionW.c_str(), keyW.c_str(), kAbsent,
                                               buffer.data(), size, pathW.c_str());
    if (got + 1 >= size) continue;  // possibly cut: try a larger buffer
    buffer.resize(got);
    if (buffer == kAbsent) return std::nullopt;
    return FromWide(buffer);
  }
  return std::nullopt;
}

}  // namespace nvx::platform
