// option_headers.h - which option pairs may become headers of a new object.
//
// Header-only, so that the storage service (object_client.h), which
// enforces the rule, and webfile, which checks `put --header` before
// anything is sent, read one table and cannot drift apart.
//
// Allowed names, compared in lower case: the content headers below, and
// user metadata under the store's prefix ("x-amz-meta-NAME" for S3,
// "x-oss-meta-NAME" for OSS) whose NAME is not empty and holds token
// characters only. Values are printable US-ASCII, tab allowed: nothing that
// could end, split or fold a header line.

#ifndef NVX_SERVICE_OPTION_HEADERS_H_
#define NVX_SERVICE_OPTION_HEADERS_H_

#include <string_view>

namespace nvx::service {

inline constexpr std::string_view kOptionContentHeaders[] = {
    "content-type", "content-disposition", "content-encoding",
    "content-language", "cache-control", "expires"};
inline constexpr std::string_view kAmazonMetaPrefix = "x-amz-meta-";
inline constexpr std::string_view kAliOssMetaPrefix = "x-oss-meta-";
// The content headers as people write them, for messages.
inline constexpr char kOptionContentHeadersText[] =
    "Content-Type, Content-Disposition, Content-Encoding, Content-Language, Cache-Control, Expires";

// An HTTP token character (RFC 9110).
inline bool IsHeaderTokenChar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

inline bool IsOptionContentHeader(std::string_view lowerName) {
  for (std::string_view allowed : kOptionContentHeaders) {
    if (lowerName == allowed) return true;
  }
  return false;
}

// "<metaPrefix>NAME" with a NAME of lower-case token characters.
inline bool IsOptionMetaHeader(std::string_view lowerName, std::string_view metaPrefix) {
  if (metaPrefix.empty() || lowerName.size() <= metaPrefix.size() ||
      lowerName.substr(0, metaPrefix.size()) != metaPrefix) {
    return false;
  }
  for (char c : lowerName) {
    if (!IsHeaderTokenChar(c) || (c >= 'A' && c <= 'Z')) return false;
  }
  return true;
}

inline bool IsOptionValueAllowed(std::string_view value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  return true;
}

}  // namespace nvx::service

#endif  // NVX_SERVICE_OPTION_HEADERS_H_
