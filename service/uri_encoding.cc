/*
 * Percent-encodes text for request URLs and the signed canonical forms. UriEncode keeps only
 * unreserved bytes, plus "/" when asked, and passes every other byte to PercentEncode.
 * CanonicalQueryString encodes each pair before it sorts them, so the order follows the encoded
 * text.
 */
#include "service/uri_encoding.h"

#include <algorithm>

namespace nvx::service {
namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string UriEncode(std::string_view raw, bool keepSlash) {
  return PercentEncode(raw, [keepSlash](unsigned char c) {
    return IsUnreserved(c) || (keepSlash && c == '/');
  });
}

std::string CanonicalQueryString(const std::vector<std::pair<std::string, std::string>>& query) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(query.size());
  for (const auto& [name, value] : query) {
    encoded.emplace_back(UriEncode(name, false), UriEncode(value, false));
  }
  // Pairs compare by encoded name, then by encoded value, so a=2 and a=1 are joined as a=1&a=2.
  std::sort(encoded.begin(), encoded.end());
  std::string text;
  for (const auto& [name, value] : encoded) {
    if (!text.empty()) text.push_back('&');
    text += name;
    text.push_back('=');
    text += value;
  }
  return text;
}

}  // namespace nvx::service
