// Private-profile reading on Linux: the file is UTF-8, with or without a
// byte-order mark, read by the library's own reader (profile_rules.h).

#include <cstdio>
#include <memory>

#include "platform/platform.h"
#include "platform/profile_rules.h"

namespace nvx::platform {
namespace {

// The file's bytes; nullopt when it cannot be opened.
std::optional<std::string> ReadProfileBytes(const std::u16string& path) {
  std::unique_ptr<FILE, decltype(&fclose)> file(fopen(Utf16ToUtf8(path).c_str(), "rbe"), &fclose);
  if (!file) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, file.get())) > 0) bytes.append(buffer, got);
  return bytes;
}

}  // namespace

std::optional<std::u16string> FindProfileValue(std::u16string_view section,
                                               std::u16string_view key,
                                               const std::u16string& path) {
  const std::optional<std::string> bytes = ReadProfileBytes(path);
  if (!bytes) return std::nullopt;
  return FindValueInUtf8Profile(*bytes, section, key);
}

}  // namespace nvx::platform
