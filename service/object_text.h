// object_text.h - small text helpers of the network layer.

#ifndef NVX_SERVICE_OBJECT_TEXT_H_
#define NVX_SERVICE_OBJECT_TEXT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nvx::service {

// `text` with A-Z turned into a-z; every other byte as it was (header and
// host names compare so, whatever the locale).
inline std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// `text` without the `blanks` (spaces and tabs unless told) at either end.
inline std::string_view TrimBlanks(std::string_view text, std::string_view blanks = " \t") {
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// The whole of `text` read as a non-negative decimal number of at most 18
// digits (so it fits an int64_t); none for anything else (a sign, a blank,
// empty text). For numbers from replies, which must be exactly that.
inline std::optional<int64_t> ParseWholeDecimal(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// A Content-Range value: "bytes FIRST-LAST/TOTAL" (TOTAL may be "*") or
// "bytes */TOTAL". Every number is a ParseWholeDecimal one, and FIRST <= LAST,
// and LAST < TOTAL when both are known; none for anything else. The caller
// still checks the range against the one it asked for.
struct ContentRange {
  std::optional<int64_t> first;
  std::optional<int64_t> last;
  std::optional<int64_t> total;
};

inline std::optional<ContentRange> ParseContentRange(std::string_view value) {
  constexpr std::string_view kUnit = "bytes ";
  if (value.substr(0, kUnit.size()) != kUnit) return std::nullopt;
  value.remove_prefix(kUnit.size());
  const size_t slash = value.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  ContentRange range;
  const std::string_view span = value.substr(0, slash);
  const std::string_view total = value.substr(slash + 1);
  if (span != "*") {
    const size_t dash = span.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    range.first = ParseWholeDecimal(span.substr(0, dash));
    range.last = ParseWholeDecimal(span.substr(dash + 1));
    if (!range.first || !range.last || *range.first > *range.last) return std::nullopt;
  }
  if (total != "*") {
    range.total = ParseWholeDecimal(total);
    if (!range.total || (range.last && *range.last >= *range.total)) return std::nullopt;
  }
  return range;
}

}  // namespace nvx::service

#endif  // NVX_SERVICE_OBJECT_TEXT_H_
