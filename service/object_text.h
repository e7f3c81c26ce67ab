// object_text.h - small text helpers of the network layer.

#ifndef NVX_SERVICE_OBJECT_TEXT_H_
#define NVX_SERVICE_OBJECT_TEXT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nvx::service {

// A non-negative decimal number of at most 18 digits (so it fits an
// int64_t); none for anything else, empty text included.
inline std::optional<int64_t> ParseDecimal(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace nvx::service

#endif  // NVX_SERVICE_OBJECT_TEXT_H_
