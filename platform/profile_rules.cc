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

// Cuts `text` to `capacity - 1` units, never leaving half of a surrogate
// pair at the end. `capacity` must be at least 1.
void CutToCapacity(std::u16string& text, size_t capacity) {
  if (text.size() <= capacity - 1) return;
  size_t cut = capacity - 1;
  if (cut > 0 && text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF) --cut;
  text.resize(cut);
}

}  // namespace

int32_t ReadProfileInt(std::u16string_view section, std::u16string_view key, int32_t defaultValue,
                       const std::u16string& path) {
  const std::optional<std::u16string> value = FindProfileValue(section, key, path);
  // An empty value reads as missing, as GetPrivateProfileIntW does.
  if (!value || value->empty()) return defaultValue;
  return LeadingInteger(*value);
}

std::u16string ReadProfileString(std::u16string_view section, std::u16string_view key,
                                 std::u16string_view defaultValue, size_t capacity,
                                 const std::u16string& path) {
  if (capacity == 0) return {};
  const std::optional<std::u16string> value = FindProfileValue(section, key, path);
  std::u16string text = value ? *value : std::u16string(defaultValue);
  CutToCapacity(text, capacity);
  return text;
}

}  // namespace nvx::platform
