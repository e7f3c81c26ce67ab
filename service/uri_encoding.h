// uri_encoding.h - percent-encoding as the request signatures define it.
//
// The same encoding serves the URL that is sent and the canonical forms
// that are signed, so the two can never disagree.

#ifndef NVX_SERVICE_URI_ENCODING_H_
#define NVX_SERVICE_URI_ENCODING_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nvx::service {

// `raw` with every byte for which `keep(byte)` is false written as %XX
// (upper-case hex), byte by byte; the others as they are. The one
// percent-encoder of the service: UriEncode below, and the plain web
// addresses (addressing.cc) that keep what a URL may carry.
template <typename Keep>
std::string PercentEncode(std::string_view raw, Keep keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(raw.size());
  for (const char byte : raw) {
    const auto c = static_cast<unsigned char>(byte);
    if (keep(c)) {
      encoded.push_back(byte);
    } else {
      encoded.push_back('%');
      encoded.push_back(kHex[c >> 4]);
      encoded.push_back(kHex[c & 0x0F]);
    }
  }
  return encoded;
}

// Encodes raw bytes: the RFC 3986 unreserved characters A-Z a-z 0-9 - . _ ~
// stay, "/" stays when `keepSlash` is set (object paths), every other byte
// becomes %XX with upper-case hex. The input is taken as raw text: a "%" in
// it is encoded as "%25", so encoding is applied exactly once and never to
// text that is already encoded. UTF-8 is encoded byte by byte.
std::string UriEncode(std::string_view raw, bool keepSlash);

// The canonical query string of Signature Version 4: each name and value
// encoded with UriEncode(.., false), pairs sorted by encoded name then
// encoded value, joined as name=value with "&"; an empty value still gives
// "name=".
std::string CanonicalQueryString(const std::vector<std::pair<std::string, std::string>>& query);

}  // namespace nvx::service

#endif  // NVX_SERVICE_URI_ENCODING_H_
