/*
 * Turns a store type and an endpoint URL or table number into a StoreEndpoint, then builds bucket
 * and object HttpRequests against it. ResolveEndpoint and ResolveWebEndpoint fill the endpoint
 * once. BuildObjectRequest and BuildBucketRequest read it for each request and choose
 * virtual-hosted or path-style addressing through UseVirtualHost. Host text from endpoint URLs and
 * from web buckets both goes through ParseHostPort, which lower-cases it and checks the port. The
 * region comes from the labels of Amazon or Aliyun hosts, else from the settings.
 */
#include "service/addressing.h"

#include <algorithm>
#include <vector>

#include "WebStorageService.h"
#include "service/object_text.h"
#include "service/uri_encoding.h"

namespace nvx::service {
namespace {

struct HostPort {
  std::string host;  // lower-case; IPv6 literals keep their brackets
  std::string port;  // digits, or empty
};

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLowerAlnum(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z'); }

bool AllOf(std::string_view text, bool (*accept)(char)) {
  return std::all_of(text.begin(), text.end(), accept);
}

bool IsHostNameChar(char c) { return IsLowerAlnum(c) || c == '-' || c == '.' || c == '_'; }
bool IsIpv6Char(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || c == ':' || c == '.';
}

// Splits on every '.', keeping empty labels: "" gives one empty label and "a..b" gives "a", "",
// "b". The last substr takes the rest because npos minus start reaches past the end.
std::vector<std::string_view> SplitLabels(std::string_view host) {
  std::vector<std::string_view> labels;
  size_t start = 0;
  while (true) {
    const size_t dot = host.find('.', start);
    labels.push_back(host.substr(start, dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return labels;
}

bool IsIpv4(std::string_view host) {
  const auto labels = SplitLabels(host);
  return labels.size() == 4 && std::all_of(labels.begin(), labels.end(), [](std::string_view l) {
           return !l.empty() && l.size() <= 3 && AllOf(l, IsDigit);
         });
}

// ParseHostPort keeps the brackets of an IPv6 host, so a leading "[" marks an IPv6 literal.
bool IsIpLiteral(std::string_view host) { return IsIpv4(host) || StartsWith(host, "["); }

// "host", "host:port", "[v6]" or "[v6]:port"; none for anything else.
std::optional<HostPort> ParseHostPort(std::string_view text) {
  HostPort result;
  std::string_view rest;
  // Lower-casing first makes every resulting host lower-case, so the ".amazonaws.com" and
  // ".aliyuncs.com" suffix tests need no case folding.
  const std::string lower = LowerAscii(text);
  std::string_view view = lower;
  if (StartsWith(view, "[")) {
    const size_t close = view.find(']');
    // view[0] is '[', so close < 2 only excludes "[]"; a missing "]" is refused too.
    if (close == std::string_view::npos || close < 2) return std::nullopt;
    if (!AllOf(view.substr(1, close - 1), IsIpv6Char)) return std::nullopt;
    result.host = std::string(view.substr(0, close + 1));
    rest = view.substr(close + 1);
  } else {
    const size_t colon = view.find(':');
    result.host = std::string(view.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : view.substr(colon);
    if (result.host.empty() || !AllOf(result.host, IsHostNameChar)) return std::nullopt;
    // Only the first character is checked for '.' or '-'; dots or dashes elsewhere pass.
    if (result.host.front() == '.' || result.host.front() == '-') return std::nullopt;
  }
  if (!rest.empty()) {
    if (rest.front() != ':') return std::nullopt;
    result.port = std::string(rest.substr(1));
    // At most five digits keeps stoi within int, and the range check then refuses 0 and 65536 to
    // 99999. Example: "host:8080" gives port "8080", while "host:" and "host:0" give none.
    if (result.port.empty() || result.port.size() > 5 || !AllOf(result.port, IsDigit)) {
      return std::nullopt;
    }
    const int port = std::stoi(result.port);
    if (port < 1 || port > 65535) return std::nullopt;
  }
  return result;
}

bool IsDefaultPort(std::string_view scheme, std::string_view port) {
  return (scheme == "https" && port == "443") || (scheme == "http" && port == "80");
}

bool IsAmazonHost(std::string_view host) {
  return EndsWith(host, ".amazonaws.com") || EndsWith(host, ".amazonaws.com.cn");
}

bool IsAliyunHost(std::string_view host) { return EndsWith(host, ".aliyuncs.com"); }

// "us-east-1", "eu-central-2", "us-gov-west-1", "cn-north-1"...
bool LooksLikeAwsRegion(std::string_view label) {
  // Trace "us-east-1": the last dash precedes the digits "1", and "us-east" has its first dash at
  // 2 and two lower-case letters before it, so it matches. "dualstack" has no dash and fails.
  const size_t lastDash = label.rfind('-');
  if (lastDash == std::string_view::npos || lastDash + 1 >= label.size()) return false;
  if (!AllOf(label.substr(lastDash + 1), IsDigit)) return false;
  const auto words = label.substr(0, lastDash);
  const size_t firstDash = words.find('-');
  return firstDash == 2 && words.size() > 3 &&
         AllOf(words.substr(0, 2), [](char c) { return c >= 'a' && c <= 'z'; });
}

std::optional<std::string> AmazonRegionOf(std::string_view host) {
  for (std::string_view label : SplitLabels(host)) {
    if (LooksLikeAwsRegion(label)) return std::string(label);
    // "s3-eu-west-1" fails as a whole because "s3" holds a digit, so the "s3-" prefix is stripped
    // and "eu-west-1" is tried.
    if (StartsWith(label, "s3-") && LooksLikeAwsRegion(label.substr(3))) {
      return std::string(label.substr(3));
    }
  }
  return std::nullopt;
}

// "oss-cn-hangzhou[-internal].aliyuncs.com" -> "cn-hangzhou".
std::optional<std::string> AliyunRegionOf(std::string_view host) {
  for (std::string_view label : SplitLabels(host)) {
    if (!StartsWith(label, "oss-") || label.size() <= 4) continue;
    std::string_view region = label.substr(4);
    if (EndsWith(region, "-internal")) region.remove_suffix(9);
    if (!region.empty()) return std::string(region);
  }
  return std::nullopt;
}

Result<StoreEndpoint> EndpointFromUrl(std::string_view url, const ServiceSettings& settings) {
  StoreEndpoint endpoint;
  endpoint.scheme = "https";
  // Without "://" the whole text is host[:port] and the scheme stays https.
  const size_t schemeEnd = url.find("://");
  if (schemeEnd != std::string_view::npos) {
    endpoint.scheme = LowerAscii(url.substr(0, schemeEnd));
    if (endpoint.scheme != "http" && endpoint.scheme != "https") {
      return Status::Error("endpoint URL scheme is neither http nor https");
    }
    url.remove_prefix(schemeEnd + 3);
  }
  // Only one trailing "/" is dropped, so "host//" keeps a "/" and is refused below.
  if (EndsWith(url, "/")) url.remove_suffix(1);
  if (url.find_first_of("/?#@") != std::string_view::npos) {
    return Status::Error("endpoint URL has a path, query or user part");
  }
  const auto hostPort = ParseHostPort(url);
  if (!hostPort) return Status::Error("endpoint URL has no valid host");
  const bool customPort = !hostPort->port.empty() && !IsDefaultPort(endpoint.scheme, hostPort->port);
  endpoint.host = hostPort->host + (customPort ? ":" + hostPort->port : "");
  const bool knownHost = IsAmazonHost(hostPort->host) || IsAliyunHost(hostPort->host);
  endpoint.pathStyle = customPort || !knownHost || IsIpLiteral(hostPort->host);
  std::optional<std::string> region;
  // No host ends with both suffixes, so at most one of these assigns. A known host without a
  // recognisable region label also falls back to settings.s3Region.
  if (IsAmazonHost(hostPort->host)) region = AmazonRegionOf(hostPort->host);
  if (IsAliyunHost(hostPort->host)) region = AliyunRegionOf(hostPort->host);
  endpoint.region = region.value_or(settings.s3Region);
  return endpoint;
}

bool UseVirtualHost(const StoreEndpoint& endpoint, std::string_view bucket) {
  if (endpoint.pathStyle || !IsDnsSafeBucket(bucket)) return false;
  // Example: bucket "my.data" is virtual-hosted over http but path-style over https.
  return !(endpoint.scheme == "https" && bucket.find('.') != std::string_view::npos);
}

HttpRequest BaseRequest(const StoreEndpoint& endpoint, std::string_view method) {
  HttpRequest request;
  request.method = std::string(method);
  request.scheme = endpoint.scheme;
  request.host = endpoint.host;
  return request;
}

// Bytes a URL may carry as they are (RFC 3986 unreserved, reserved and "%").
bool IsUrlChar(unsigned char c) {
  // Refuses controls, space, DEL and every byte from 0x80 up, so all non-ASCII UTF-8 gets escaped.
  if (c <= 0x20 || c >= 0x7F) return false;
  return std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) == std::string_view::npos;
}

// Keeps URL text as written (existing %XX escapes included) and escapes
// only the bytes that cannot appear in a URL at all.
std::string EscapeNonUrlBytes(std::string_view text) { return PercentEncode(text, IsUrlChar); }

std::optional<HttpRequest> BuildWebRequest(const StoreEndpoint& endpoint, std::string_view host,
                                           std::string_view target, std::string_view method) {
  if (endpoint.scheme != "http" && endpoint.scheme != "https") return std::nullopt;
  const auto hostPort = ParseHostPort(host);
  if (!hostPort) return std::nullopt;
  HttpRequest request = BaseRequest(endpoint, method);
  const bool customPort = !hostPort->port.empty() && !IsDefaultPort(endpoint.scheme, hostPort->port);
  // Replaces BaseRequest's host, which is empty for endpoints from ResolveWebEndpoint, with the
  // host named by the bucket; a default port is dropped as in EndpointFromUrl.
  request.host = hostPort->host + (customPort ? ":" + hostPort->port : "");
  // A fragment names a place inside the document and is never sent.
  target = target.substr(0, target.find('#'));
  // Example: "docs/a b.html?x=1#top" loses "#top", its path part becomes "/docs/a%20b.html" and
  // encodedQuery becomes "x=1".
  const size_t queryStart = target.find('?');
  request.path = "/" + EscapeNonUrlBytes(target.substr(0, queryStart));
  if (queryStart != std::string_view::npos) {
    request.encodedQuery = EscapeNonUrlBytes(target.substr(queryStart + 1));
  }
  return request;
}

}  // namespace

Result<StoreEndpoint> ResolveEndpoint(uint32_t storeType, const char* url, int32_t endpointNumber,
                                      const ServiceSettings& settings) {
  if (storeType != kStoreAliOss && storeType != kStoreAmazon) {
    return Status::Error(storeType == kStorePlainWeb ? "plain web clients have no store endpoint"
                                                     : "unknown store type");
  }
  // A non-empty url wins; a null or empty one falls back to the numbered table entry.
  if (url != nullptr && *url != '\0') return EndpointFromUrl(url, settings);
  const auto tableUrl = settings.endpoints.Lookup(storeType, endpointNumber);
  if (!tableUrl) {
    return Status::Error("no endpoint " + std::to_string(endpointNumber) + " for store " +
                         std::string(StoreKeyName(storeType)));
  }
  return EndpointFromUrl(*tableUrl, settings);
}

std::optional<StoreEndpoint> ResolveWebEndpoint(std::string_view keyId) {
  const std::string scheme = LowerAscii(keyId);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  StoreEndpoint endpoint;
  endpoint.scheme = scheme;
  endpoint.pathStyle = true;
  return endpoint;
}

bool IsDnsSafeBucket(std::string_view bucket) {
  if (bucket.size() < 3 || bucket.size() > 63) return false;
  if (!AllOf(bucket, [](char c) { return IsLowerAlnum(c) || c == '-' || c == '.'; })) return false;
  if (!IsLowerAlnum(bucket.front()) || !IsLowerAlnum(bucket.back())) return false;
  // A dot beside another dot or a dash would make an empty label or one that starts or ends with
  // '-'.
  for (std::string_view bad : {"..", ".-", "-."}) {
    if (bucket.find(bad) != std::string_view::npos) return false;
  }
  return !IsIpv4(bucket);
}

std::optional<HttpRequest> BuildObjectRequest(const StoreEndpoint& endpoint, uint32_t storeType,
                                              std::string_view bucket, std::string_view key,
                                              std::string_view method) {
  // Store type 3 is handled before the empty checks, so an empty key is not refused here, and the
  // bucket is parsed as the web host.
  if (storeType == kStorePlainWeb) return BuildWebRequest(endpoint, bucket, key, method);
  if (storeType != kStoreAliOss && storeType != kStoreAmazon) return std::nullopt;
  if (bucket.empty() || key.empty() || endpoint.host.empty()) return std::nullopt;
  HttpRequest request = BaseRequest(endpoint, method);
  request.bucket = std::string(bucket);
  request.key = std::string(key);
  // Example: endpoint host "s3.eu-west-1.amazonaws.com" and bucket "photos" give host
  // "photos.s3.eu-west-1.amazonaws.com" and the encoded key as path. Bucket "Photos" fails
  // IsDnsSafeBucket and goes path-style.
  if (UseVirtualHost(endpoint, bucket)) {
    request.host = std::string(bucket) + "." + endpoint.host;
    request.path = "/" + UriEncode(key, true);
  } else {
    // The bucket is encoded with keepSlash false, so a "/" in it cannot split it into two path
    // segments.
    request.path = "/" + UriEncode(bucket, false) + "/" + UriEncode(key, true);
  }
  return request;
}

std::optional<HttpRequest> BuildBucketRequest(const StoreEndpoint& endpoint, uint32_t storeType,
                                              std::string_view bucket, std::string_view method) {
  if (storeType != kStoreAliOss && storeType != kStoreAmazon) return std::nullopt;
  if (bucket.empty() || endpoint.host.empty()) return std::nullopt;
  HttpRequest request = BaseRequest(endpoint, method);
  request.bucket = std::string(bucket);
  if (UseVirtualHost(endpoint, bucket)) {
    request.host = std::string(bucket) + "." + endpoint.host;
    request.path = "/";
  } else {
    request.path = "/" + UriEncode(bucket, false) + "/";
  }
  return request;
}

}  // namespace nvx::service
