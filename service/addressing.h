// addressing.h - where a store request goes: endpoint resolution and the
// host/path form of bucket and object.
//
// Store types (WebClientConfig::storeType): 1 AliOss (OSS REST API),
// 2 Amazon S3 and S3-compatible stores (Kora...), 3 plain http(s) web.
//
// Addressing: virtual-hosted ("bucket.host/key") for Amazon and Aliyun
// hosts; path-style ("host/bucket/key") for custom endpoints (any other
// host, an IP address, or a URL with an explicit non-default port), for
// bucket names that are not DNS-safe, and, over https, for bucket names
// with dots (a wildcard certificate covers one label only).
//
// Object keys go into the path through UriEncode(key, keepSlash=true), so
// every byte survives: " ", "+", "%", "?", "#", "&", "'", "=", "~", UTF-8,
// "//", "./" and "../" segments. The transport MUST set CURLOPT_PATH_AS_IS
// or libcurl collapses "/./" and "/../" before sending (see http_request.h).

#ifndef NVX_SERVICE_ADDRESSING_H_
#define NVX_SERVICE_ADDRESSING_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/http_request.h"
#include "service/service_settings.h"
#include "service/status.h"

namespace nvx::service {

struct StoreEndpoint {
  std::string scheme;      // "http" or "https"
  std::string host;        // host[:port]; a default port is dropped
  bool pathStyle = false;  // custom endpoint: always path-style
  std::string region;      // signing region ("us-east-1"...); "" for web
};

// The endpoint of a client. `url` ("http[s]://host[:port][/]", scheme
// optional and then https) wins over `endpointNumber`, which is looked up in
// settings.endpoints. Region: from the host (s3.eu-west-1.amazonaws.com,
// s3-eu-west-1.amazonaws.com, s3.dualstack.eu-west-1.amazonaws.com,
// oss-cn-hangzhou.aliyuncs.com -> "cn-hangzhou"), else settings.s3Region.
// Store type 3 needs neither (see ResolveWebEndpoint). A failure saying
// why for an unknown store type or endpoint number, a URL with another
// scheme, an empty host, user info, a path beyond "/", a query, or
// characters not allowed in a host.
Result<StoreEndpoint> ResolveEndpoint(uint32_t storeType, const char* url, int32_t endpointNumber,
                                      const ServiceSettings& settings);

// Plain web clients carry their scheme as the key id ("HTTP" or "HTTPS",
// any case) and the host of each object as its bucket. The endpoint gets
// that scheme and no host. None for any other key id.
std::optional<StoreEndpoint> ResolveWebEndpoint(std::string_view keyId);

// True when `bucket` can be a DNS label sequence: 3-63 characters of
// lower-case letters, digits, "-" and ".", starting and ending with a letter
// or digit, no "..", no ".-"/"-.", not shaped like an IPv4 address.
bool IsDnsSafeBucket(std::string_view bucket);

// A request for object `key` in `bucket` (method as given, no headers, no
// query, empty payload hash). Store types 1 and 2 address the bucket as
// described above. For store type 3, `bucket` is the host[:port] and `key`
// the URL path after the host's "/" with any "?query": the path is kept as
// it is (already URL text) except that bytes that may not appear in a URL
// (controls, space, non-ASCII, '"', '<', '>', '\', '^', '`', '{', '|', '}')
// are percent-encoded; the query goes to encodedQuery the same way.
// None when the bucket or key is empty (type 1/2), the web host is empty or
// not a valid host[:port], or the store type is unknown.
std::optional<HttpRequest> BuildObjectRequest(const StoreEndpoint& endpoint, uint32_t storeType,
                                              std::string_view bucket, std::string_view key,
                                              std::string_view method);

// A request on `bucket` itself ("/" of a virtual-hosted bucket, "/bucket/"
// path-style), e.g. for ListMultipartUploads. None for store type 3 or an
// empty bucket.
std::optional<HttpRequest> BuildBucketRequest(const StoreEndpoint& endpoint, uint32_t storeType,
                                              std::string_view bucket, std::string_view method);

}  // namespace nvx::service

#endif  // NVX_SERVICE_ADDRESSING_H_
