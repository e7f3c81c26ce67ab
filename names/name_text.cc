// name_text.cc - text helpers of the storage names.

#include "names/name_text.h"

#include <limits>

namespace nvx::names {

// Returns a view into the constant table, not into `text`, so it outlives `text`; empty `text` or
// no match gives the empty view.
std::u16string_view CompanionExtensionAtEnd(std::u16string_view text) {
  for (std::u16string_view extension : kCompanionExtensions) {
    if (text.size() >= extension.size() && text.substr(text.size() - extension.size()) == extension)
      return extension;
  }
  return {};
}

std::u16string AsciiUpper(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return out;
}

std::u16string AsciiLower(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return out;
}

std::u16string Widen(std::string_view ascii) {
  std::u16string out;
  out.reserve(ascii.size());
  // The cast through unsigned char maps bytes 0x80 to 0xFF onto U+0080 to U+00FF instead of
  // sign-extending them.
  for (char c : ascii) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return out;
}

// Example: "  -2147483649" skips the spaces, reads the sign, and stops at 2147483649 above the
// limit 2147483648, giving the int32 minimum; the limit is computed in int64 because negating that
// minimum overflows int32.
int32_t ParseLeadingDecimal(std::u16string_view text) {
  size_t i = 0;
  auto isSpace = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
  while (i < text.size() && isSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  int64_t magnitude = 0;
  const int64_t limit = negative ? -int64_t{std::numeric_limits<int32_t>::min()}
                                 : int64_t{std::numeric_limits<int32_t>::max()};
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - u'0');
    // Checking after each digit keeps the magnitude at most ten times the limit plus nine, far
    // inside int64.
    if (magnitude > limit) {
      magnitude = limit;
      break;
    }
  }
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

std::u16string ToDecimal(int64_t value) { return Widen(std::to_string(value)); }

}  // namespace nvx::names
