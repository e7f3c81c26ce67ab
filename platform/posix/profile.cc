// Private-profile ("ini") reading with the Windows rules: section and key
// names compare case-insensitively, the first matching section and the first
// matching key in it win, ';' starts a comment line, blanks around names and
// values are dropped and one pair of matching quotes around a value is
// removed. The file is UTF-8, with or without a byte-order mark.

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>

#include "platform/platform.h"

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

// The value of `key` in `section`, trimmed and unquoted; nullopt when the
// file, the section or the key is missing.
std::optional<std::u16string> FindValue(std::u16string_view section, std::u16string_view key,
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

// Leading decimal digits with an optional sign, clamped to the 32-bit range;
// 0 when there are no digits.
int32_t LeadingInteger(std::u16string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == u'-' || text.front() == u'+')) {
    negative = text.front() == u'-';
    text.remove_prefix(1);
  }
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  int64_t magnitude = 0;
  for (const char16_t c : text) {
    if (c < u'0' || c > u'9') break;
    magnitude = std::min(kLimit, magnitude * 10 + (c - u'0'));
  }
  const int64_t value = negative ? -magnitude : std::min<int64_t>(magnitude, kLimit - 1);
  return static_cast<int32_t>(value);
}

}  // namespace

int32_t GetPrivateProfileInt(std::u16string_view section, std::u16string_view key,
                             int32_t defaultValue, const std::u16string& path) {
  const std::optional<std::u16string> value = FindValue(section, key, path);
  // An empty value reads as missing, as GetPrivateProfileInt does.
  if (!value || value->empty()) return defaultValue;
  return LeadingInteger(*value);
}

std::u16string GetPrivateProfileString(std::u16string_view section, std::u16string_view key,
                                       std::u16string_view defaultValue, size_t capacity,
                                       const std::u16string& path) {
  if (capacity == 0) return {};
  const std::optional<std::u16string> value = FindValue(section, key, path);
  std::u16string text = value ? *value : std::u16string(defaultValue);
  if (text.size() > capacity - 1) {
    size_t cut = capacity - 1;
    // Never leave half of a surrogate pair at the end.
    if (cut > 0 && text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF) --cut;
    text.resize(cut);
  }
  return text;
}

}  // namespace nvx::platform
