#include "platform/profile_rules.h"

#include "platform/platform.h"

#include <algorithm>
#include <limits>

namespace nvx::platform {
namespace {

// Leading decimal digits with an optional sign, clamped to the 32-bit range;
// 0 when there are no digits. No other base is recognised ("0x10" is 0).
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

// True when `path` names a folder for the file. A bare name (or none) would
// be looked for by the system where it chooses (Windows: in its own folder;
// elsewhere: the working folder), neither of which is ours to read from.
bool NamesItsFolder(const std::u16string& path) {
  return path.find(PathSeparator()) != std::u16string::npos || path.find(u'/') != std::u16string::npos;
}

// Cuts `text` to `capacity - 1` units, never leaving half of a surrogate
// pair at the end. `capacity` must be at least 1.
void CutToCapacity(std::u16string& text, size_t capacity) {
  if (text.size() <= capacity - 1) return;
  size_t cut = capacity - 1;
  if (cut > 0 && text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF) --cut;
  text.resize(cut);
}

}  // namespace

std::optional<std::u16string> FindValueInUtf8Profile(std::string_view bytes,
                                                     std::u16string_view section,
                                                     std::u16string_view key) {
  if (bytes.substr(0, kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark)
    bytes.remove_prefix(kUtf8ByteOrderMark.size());
  const std::u16string text = Utf8ToUtf16(bytes);
  bool sectionSeen = false;
  bool inSection = false;
  std::u16string_view rest = text;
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

int32_t ReadProfileInt(std::u16string_view section, std::u16string_view key, int32_t defaultValue,
                       const std::u16string& path) {
  const std::optional<std::u16string> value =
      NamesItsFolder(path) ? FindProfileValue(section, key, path) : std::nullopt;
  // An empty value reads as missing, as GetPrivateProfileIntW does.
  if (!value || value->empty()) return defaultValue;
  return LeadingInteger(*value);
}

std::u16string ReadProfileString(std::u16string_view section, std::u16string_view key,
                                 std::u16string_view defaultValue, size_t capacity,
                                 const std::u16string& path) {
  if (capacity == 0) return {};
  const std::optional<std::u16string> value =
      NamesItsFolder(path) ? FindProfileValue(section, key, path) : std::nullopt;
  std::u16string text = value ? *value : std::u16string(defaultValue);
  CutToCapacity(text, capacity);
  return text;
}

}  // namespace nvx::platform
