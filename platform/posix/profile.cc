// Private-profile ("ini") reading with the Windows rules: section and key
// names compare case-insensitively, the first matching section and the first
// matching key in it win, ';' starts a comment line, blanks around names and
// values are dropped and one pair of matching quotes around a value is
// removed. The file is UTF-8, with or without a byte-order mark.

#include <cstdio>
#include <memory>

#include "platform/platform.h"
#include "platform/profile_rules.h"

namespace nvx::platform {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\v' || c == u'\f'; }

std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

char16_t FoldCase(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}

std::u16string_view StripQuotes(std::u16string_view value) {
  if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
      value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

// Whole file as UTF-16; nullopt when it cannot be opened.
std::optional<std::u16string> ReadProfileFile(const std::u16string& path) {
  std::unique_ptr<FILE, decltype(&fclose)> file(fopen(Utf16ToUtf8(path).c_str(), "rbe"), &fclose);
  if (!file) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, file.get())) > 0) bytes.append(buffer, got);
  std::string_view text = bytes;
  if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom) text.remove_prefix(kUtf8Bom.size());
  return Utf8ToUtf16(text);
}

}  // namespace

std::optional<std::u16string> FindProfileValue(std::u16string_view section,
                                               std::u16string_view key,
                                               const std::u16string& path) {
  const std::optional<std::u16string> text = ReadProfileFile(path);
  if (!text) return std::nullopt;
  bool sectionSeen = false;
  bool inSection = false;
  std::u16string_view rest = *text;
  while (!rest.empty()) {
    const size_t end = rest.find(u'\n');
    const std::u16string_view line = Trim(rest.substr(0, end));
    rest = end == std::u16string_view::npos ? std::u16string_view() : rest.substr(end + 1);
    if (line.empty() || line.front() == u';') continue;
    if (line.front() == u'[') {
      // Only the first section of a name counts, as on Windows.
      if (inSection) return std::nullopt;
      const size_t close = line.find(u']');
      const std::u16string_view name = Trim(line.substr(1, close == line.npos ? line.npos : close - 1));
      inSection = !sectionSeen && SameName(name, section);
      sectionSeen = sectionSeen || inSection;
      continue;
    }
    if (!inSection) continue;
    const size_t equals = line.find(u'=');
    if (equals == std::u16string_view::npos) continue;
    if (SameName(Trim(line.substr(0, equals)), key))
      return std::u16string(StripQuotes(Trim(line.substr(equals + 1))));
  }
  return std::nullopt;
}

}  // namespace nvx::platform
