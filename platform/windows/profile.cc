// Private-profile reading with GetPrivateProfileStringW. Integers are read
// from the value text with the library's own rule (leading decimal digits,
// clamped), not with GetPrivateProfileIntW, which also takes "0x" numbers
// and wraps on overflow: a setting must mean the same on every system.
//
// A file that starts with the UTF-8 byte-order mark is read by the library's
// own reader, as on Linux: Windows takes the mark for three characters of
// the first line, so the first section would be lost (Wine skips it).

#include <windows.h>

#include <cstdio>
#include <memory>

#include "platform/profile_rules.h"
#include "platform/windows/wide.h"

namespace nvx::platform {
namespace {

using File = std::unique_ptr<FILE, decltype(&fclose)>;

// The whole file when it starts with the UTF-8 byte-order mark; nullopt when
// it does not, or cannot be read.
std::optional<std::string> Utf8FileWithMark(const std::u16string& path) {
  File file(_wfopen(Wide(path).c_str(), L"rb"), &fclose);
  if (!file) return std::nullopt;
  char start[3] = {};
  if (fread(start, 1, sizeof start, file.get()) != sizeof start ||
      std::string_view(start, sizeof start) != kUtf8ByteOrderMark)
    return std::nullopt;
  std::string bytes(start, sizeof start);
  char buffer[4096];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, file.get())) > 0) bytes.append(buffer, got);
  return bytes;
}

// The value as the system reads it. The buffer grows until the value fits:
// the system cuts silently.
std::optional<std::u16string> SystemProfileValue(std::u16string_view section, std::u16string_view key,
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

}  // namespace

std::optional<std::u16string> FindProfileValue(std::u16string_view section,
                                               std::u16string_view key,
                                               const std::u16string& path) {
  if (const std::optional<std::string> bytes = Utf8FileWithMark(path))
    return FindValueInUtf8Profile(*bytes, section, key);
  return SystemProfileValue(section, key, path);
}

}  // namespace nvx::platform
