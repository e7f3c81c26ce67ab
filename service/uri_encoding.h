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
