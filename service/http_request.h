// http_request.h - one HTTP request to a store, as the protocol layer builds
// it and the transport sends it.
//
// The request is plain data: builders (addressing.h) fill it, signers
// (signer.h) add their headers, and the transport turns it into exactly one
// HTTP exchange. Nothing here touches the network.
//
// Transport contract (what libcurl must be told so that the bytes on the
// wire are the bytes that were signed):
//   - The URL is Url(), passed with CURLOPT_PATH_AS_IS set: object keys may
//     hold "//", "./" and "../" segments that must reach the store as they
//     are, and the signature covers the path exactly as written.
//   - The Host header is `host`; libcurl derives that same text from Url(),
//     so no explicit Host header is needed (signers sign `host`, not a
//     "host" entry of `headers`).
//   - Every entry of `headers` is sent as "name: value". libcurl must not
//     invent a Content-Type of its own (a POST with CURLOPT_POSTFIELDS adds
//     "application/x-www-form-urlencoded" unless "Content-Type:" is given):
//     send the request's "content-type", or "Content-Type:" when it has none,
//     because OSS signs the Content-Type that reaches the server.
//   - Headers libcurl adds by itself (Accept, Expect, Content-Length) are
//     not signed and may stay.

#ifndef NVX_SERVICE_HTTP_REQUEST_H_
#define NVX_SERVICE_HTTP_REQUEST_H_

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nvx::service {

// Payload hash of a request whose body is not hashed before sending.
inline constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";
// SHA-256 of the empty body, hex.
inline constexpr std::string_view kEmptyPayloadSha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

struct HttpRequest {
  std::string method;  // "GET", "PUT", "POST", "HEAD", "DELETE"
  std::string scheme;  // "http" or "https"
  std::string host;    // host[:port] exactly as sent in Host
  std::string path;    // URI-encoded, begins with "/"
  // Query parameters, raw (not encoded); Url() encodes them. A subresource
  // such as "uploads" has an empty value and appears without "=".
  std::vector<std::pair<std::string, std::string>> query;
  // Query text of a plain web URL that arrives already encoded; Url()
  // appends it verbatim before `query`. Empty for store requests.
  std::string encodedQuery;
  // Header names are lower-case. Values never hold CR or LF: use SetHeader.
  std::map<std::string, std::string> headers;
  // Hex SHA-256 of the body, or kUnsignedPayload. Empty means an empty body.
  std::string payloadSha256;
  // Raw bucket and object key, for signers whose canonical form names them
  // (OSS). Empty for plain web requests.
  std::string bucket;
  std::string key;

  // scheme "://" host path ["?" encodedQuery "&" name[=value]...], with
  // query names and values encoded by UriEncode(.., false).
  std::string Url() const;

  // Sets header `name` (lower-cased) to `value`. Refuses, returning false and
  // leaving the request unchanged, a value holding CR or LF, or a name that
  // is empty or holds anything but token characters.
  bool SetHeader(std::string_view name, std::string_view value);
};

// True when `value` holds neither CR nor LF (nor NUL), so it cannot end a
// header line early or smuggle another header in.
bool HeaderValueIsSafe(std::string_view value);

// True when every header value of `request` is safe. The transport checks
// this before sending and refuses the request otherwise.
bool HeadersAreSafe(const HttpRequest& request);

// Lower-case hex SHA-256 of `data`, for payloadSha256.
std::string Sha256Hex(std::string_view data);

}  // namespace nvx::service

#endif  // NVX_SERVICE_HTTP_REQUEST_H_
