/*
 * Builds a request's URL from its pre-encoded and raw query parts, guards header names and values
 * against characters that would break a header line, and gives the hex SHA-256 used as a payload
 * hash.
 */
#include "service/http_request.h"

#include <algorithm>

#include "service/crypto.h"
#include "service/object_text.h"
#include "service/option_headers.h"
#include "service/uri_encoding.h"

namespace nvx::service {
namespace {

// A name of RFC 7230 token characters.
bool HeaderNameIsValid(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), IsHeaderTokenChar);
}

}  // namespace

std::string HttpRequest::Url() const {
  // `path` is appended as given, because it is already encoded.
  std::string url = scheme + "://" + host + path;
  std::string queryText = encodedQuery;
  for (const auto& [name, value] : query) {
    // The '&' goes in only after existing text, so an empty encodedQuery leaves no leading
    // separator.
    if (!queryText.empty()) queryText.push_back('&');
    queryText += UriEncode(name, false);
    // An empty value omits '=', so {"uploads", ""} yields "?uploads".
    if (!value.empty()) {
      queryText.push_back('=');
      queryText += UriEncode(value, false);
    }
  }
  if (!queryText.empty()) url += "?" + queryText;
  return url;
}

bool HttpRequest::SetHeader(std::string_view name, std::string_view value) {
  if (!HeaderNameIsValid(name) || !HeaderValueIsSafe(value)) return false;
  // Keys are lower-cased, so setting "Content-Type" and then "content-type" leaves a single entry.
  headers[LowerAscii(name)] = std::string(value);
  return true;
}

bool HeaderValueIsSafe(std::string_view value) {
  // The explicit length of 3 keeps NUL in the searched set, since a plain literal would end at it.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool HeadersAreSafe(const HttpRequest& request) {
  return std::all_of(request.headers.begin(), request.headers.end(), [](const auto& header) {
    return HeaderNameIsValid(header.first) && HeaderValueIsSafe(header.second);
  });
}

std::string Sha256Hex(std::string_view data) { return crypto::HexLower(crypto::Sha256(data)); }

}  // namespace nvx::service
