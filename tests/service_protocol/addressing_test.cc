// Where requests go: endpoint resolution, virtual-hosted against path-style
// addressing, and object keys that must reach the store byte for byte.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "WebStorageService.h"
#include "service/addressing.h"

namespace nvx::service {
namespace {

// Undoes percent-encoding, to check that a path carries the key unchanged.
std::string PercentDecode(std::string_view text) {
  // Walks the text once: a '%' with at least two characters after it is read as two hex digits and
  // turned into one byte, skipping past them, and every other character is copied, so "a%20b"
  // becomes "a b".
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const std::string hex(text.substr(i + 1, 2));
      decoded.push_back(static_cast<char>(std::stoi(hex, nullptr, 16)));
      i += 2;
    } else {
      decoded.push_back(text[i]);
    }
  }
  return decoded;
}

// True only if every byte is an ASCII letter or digit or one of "-._~/%"; raw spaces, '+', '?' and
// any byte of 0x80 or above fail, and an empty path passes.
bool OnlyUrlSafeBytes(std::string_view path) {
  for (char c : path) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    std::string_view("-._~/%").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// One row of the endpoint table: the store type, URL (possibly null) and number passed in, then
// the scheme, host, addressing style and region expected back.
struct EndpointCase {
  uint32_t storeType;
  const char* url;
  int32_t number;
  std::string scheme;
  std::string host;
  bool pathStyle;
  std::string region;
};

class ResolveEndpointTable : public ::testing::TestWithParam<EndpointCase> {};

TEST_P(ResolveEndpointTable, GivesSchemeHostStyleAndRegion) {
  const EndpointCase& c = GetParam();
  // Default settings, so each expected region here comes from the host itself or the fallback,
  // never from a configured region.
  const auto endpoint = ResolveEndpoint(c.storeType, c.url, c.number, ServiceSettings{});
  ASSERT_TRUE(endpoint.ok()) << endpoint.status().text();
  EXPECT_EQ(endpoint->scheme, c.scheme);
  EXPECT_EQ(endpoint->host, c.host);
  EXPECT_EQ(endpoint->pathStyle, c.pathStyle);
  EXPECT_EQ(endpoint->region, c.region);
}

// The rows show the rules: scheme and host are lowercased, a trailing slash is dropped and a
// missing scheme becomes https. A port that is the scheme's default (443, or 80 for http) is
// removed and the style stays virtual-hosted, while any other port, even on an amazonaws host as
// with 8443, is kept and forces path style. IP literals and unknown hosts get path style and
// us-east-1. A null or empty URL falls back to the number, e.g. Ali number 3 gives the Beijing
// host and Amazon 0 the global host.
INSTANTIATE_TEST_SUITE_P(
    Endpoints, ResolveEndpointTable,
    ::testing::Values(
        EndpointCase{kStoreAmazon, "https://s3.eu-west-1.amazonaws.com", 0, "https",
                     "s3.eu-west-1.amazonaws.com", false, "eu-west-1"},
        EndpointCase{kStoreAmazon, "https://s3-eu-west-1.amazonaws.com/", 0, "https",
                     "s3-eu-west-1.amazonaws.com", false, "eu-west-1"},
        EndpointCase{kStoreAmazon, "s3.dualstack.ap-south-1.amazonaws.com", 0, "https",
                     "s3.dualstack.ap-south-1.amazonaws.com", false, "ap-south-1"},
        EndpointCase{kStoreAmazon, "HTTPS://S3.US-WEST-2.AMAZONAWS.COM", 0, "https",
                     "s3.us-west-2.amazonaws.com", false, "us-west-2"},
        EndpointCase{kStoreAmazon, "https://s3.cn-north-1.amazonaws.com.cn", 0, "https",
                     "s3.cn-north-1.amazonaws.com.cn", false, "cn-north-1"},
        EndpointCase{kStoreAmazon, "https://s3.us-gov-west-1.amazonaws.com", 0, "https",
                     "s3.us-gov-west-1.amazonaws.com", false, "us-gov-west-1"},
        EndpointCase{kStoreAmazon, "http://s3.amazonaws.com", 0, "http", "s3.amazonaws.com",
                     false, "us-east-1"},
        EndpointCase{kStoreAmazon, "https://s3.us-east-2.amazonaws.com:443", 0, "https",
                     "s3.us-east-2.amazonaws.com", false, "us-east-2"},
        EndpointCase{kStoreAmazon, "https://s3.us-east-2.amazonaws.com:8443", 0, "https",
                     "s3.us-east-2.amazonaws.com:8443", true, "us-east-2"},
        EndpointCase{kStoreAmazon, "http://127.0.0.1:9000", 0, "http", "127.0.0.1:9000", true,
                     "us-east-1"},
        EndpointCase{kStoreAmazon, "http://10.1.2.3", 0, "http", "10.1.2.3", true, "us-east-1"},
        EndpointCase{kStoreAmazon, "http://[::1]:9000", 0, "http", "[::1]:9000", true,
                     "us-east-1"},
        EndpointCase{kStoreAmazon, "https://kora.example.com", 0, "https", "kora.example.com",
                     true, "us-east-1"},
        EndpointCase{kStoreAmazon, "http://minio:80", 0, "http", "minio", true, "us-east-1"},
        EndpointCase{kStoreAliOss, "https://oss-cn-hangzhou.aliyuncs.com", 0, "https",
                     "oss-cn-hangzhou.aliyuncs.com", false, "cn-hangzhou"},
        EndpointCase{kStoreAliOss, "http://oss-cn-shanghai-internal.aliyuncs.com", 0, "http",
                     "oss-cn-shanghai-internal.aliyuncs.com", false, "cn-shanghai"},
        EndpointCase{kStoreAliOss, nullptr, 0, "https", "oss-cn-hangzhou.aliyuncs.com", false,
                     "cn-hangzhou"},
        EndpointCase{kStoreAliOss, "", 3, "https", "oss-cn-beijing.aliyuncs.com", false,
                     "cn-beijing"},
        EndpointCase{kStoreAmazon, nullptr, 5, "https", "s3.eu-west-1.amazonaws.com", false,
                     "eu-west-1"},
        EndpointCase{kStoreAmazon, nullptr, 0, "https", "s3.amazonaws.com", false,
                     "us-east-1"}));

// A configured region fills in only when the host names none: the local IP and the global host
// both take eu-central-1, but a regional host keeps its own region.
TEST(ResolveEndpoint, RegionSettingAppliesWhereTheHostShowsNone) {
  ServiceSettings settings;
  settings.s3Region = "eu-central-1";
  EXPECT_EQ(ResolveEndpoint(kStoreAmazon, "http://127.0.0.1:9000", 0, settings)->region,
            "eu-central-1");
  EXPECT_EQ(ResolveEndpoint(kStoreAmazon, "https://s3.amazonaws.com", 0, settings)->region,
            "eu-central-1");
  EXPECT_EQ(ResolveEndpoint(kStoreAmazon, "https://s3.ap-northeast-1.amazonaws.com", 0,
                            settings)->region,
            "ap-northeast-1");
}

// A number looks up the endpoint table under its store, but an explicit URL wins over the table
// entry for the same number. The same number under another store has no entry and fails.
TEST(ResolveEndpoint, UsesTheConfiguredTableAndTheUrlFirst) {
  ServiceSettings settings;
  settings.endpoints.Set(kStoreAmazon, 20, "http://192.168.1.20:9000");
  const auto fromTable = ResolveEndpoint(kStoreAmazon, nullptr, 20, settings);
  ASSERT_TRUE(fromTable.ok());
  EXPECT_EQ(fromTable->host, "192.168.1.20:9000");
  EXPECT_TRUE(fromTable->pathStyle);
  const auto fromUrl = ResolveEndpoint(kStoreAmazon, "https://s3.sa-east-1.amazonaws.com", 20,
                                       settings);
  EXPECT_EQ(fromUrl->host, "s3.sa-east-1.amazonaws.com");
  EXPECT_FALSE(ResolveEndpoint(kStoreAliOss, nullptr, 20, settings).ok())
      << "numbers belong to one store";
}

// Each row must be refused: a scheme other than http or https, no host, userinfo, a path, query or
// fragment, spaces or CR/LF in the host, port 0, out of range or empty, an unclosed IPv6 bracket,
// numbers with no entry, and store types that are none, unknown or plain web.
TEST(ResolveEndpoint, RefusesWhatCannotBeAnEndpoint) {
  const ServiceSettings settings;
  const struct {
    uint32_t storeType;
    const char* url;
    int32_t number;
  } refused[] = {
      {kStoreAmazon, "ftp://s3.amazonaws.com", 0},
      {kStoreAmazon, "https://", 0},
      {kStoreAmazon, "https://user:pw@s3.amazonaws.com", 0},
      {kStoreAmazon, "https://s3.amazonaws.com/bucket", 0},
      {kStoreAmazon, "https://s3.amazonaws.com?x=1", 0},
      {kStoreAmazon, "https://s3.amazonaws.com#frag", 0},
      {kStoreAmazon, "https://bad host", 0},
      {kStoreAmazon, "https://host\r\nx:1", 0},
      {kStoreAmazon, "https://host:0", 0},
      {kStoreAmazon, "https://host:99999", 0},
      {kStoreAmazon, "https://host:", 0},
      {kStoreAmazon, "https://[::1", 0},
      {kStoreAmazon, nullptr, 999},
      {kStoreAmazon, nullptr, -1},
      {kStoreNone, "https://s3.amazonaws.com", 0},
      {4, "https://s3.amazonaws.com", 0},
      {kStorePlainWeb, "https://example.com", 0},
  };
  for (const auto& c : refused) {
    const Result<StoreEndpoint> endpoint = ResolveEndpoint(c.storeType, c.url, c.number, settings);
    // Streaming a null const char* is undefined, so null URLs print as "(null)".
    EXPECT_FALSE(endpoint.ok()) << (c.url ? c.url : "(null)") << " #" << c.number;
    // A refusal must also say why, not just fail.
    EXPECT_FALSE(endpoint.status().text().empty());
  }
}

// The cases cover the rules: 3 to 63 characters, only lowercase letters, digits, '-' and '.', a
// letter or digit at each end, no "..", ".-" or "-." and no IPv4-shaped name.
TEST(IsDnsSafeBucket, FollowsTheBucketNamingRules) {
  EXPECT_TRUE(IsDnsSafeBucket("examplebucket"));
  EXPECT_TRUE(IsDnsSafeBucket("my-bucket.logs"));
  EXPECT_TRUE(IsDnsSafeBucket("a1b"));
  EXPECT_TRUE(IsDnsSafeBucket(std::string(63, 'a')));
  EXPECT_FALSE(IsDnsSafeBucket("ab"));
  EXPECT_FALSE(IsDnsSafeBucket(std::string(64, 'a')));
  EXPECT_FALSE(IsDnsSafeBucket("MyBucket"));
  EXPECT_FALSE(IsDnsSafeBucket("my_bucket"));
  EXPECT_FALSE(IsDnsSafeBucket("-bucket"));
  EXPECT_FALSE(IsDnsSafeBucket("bucket-"));
  EXPECT_FALSE(IsDnsSafeBucket("my..bucket"));
  EXPECT_FALSE(IsDnsSafeBucket("my.-bucket"));
  EXPECT_FALSE(IsDnsSafeBucket("my-.bucket"));
  EXPECT_FALSE(IsDnsSafeBucket("192.168.1.1"));
  EXPECT_FALSE(IsDnsSafeBucket("a b"));
}

// Shared endpoints for the request tests; kMinio is the only path-style one, and kAwsHttp differs
// from kAws only in scheme.
const StoreEndpoint kAws{"https", "s3.eu-west-1.amazonaws.com", false, "eu-west-1"};
const StoreEndpoint kAwsHttp{"http", "s3.eu-west-1.amazonaws.com", false, "eu-west-1"};
const StoreEndpoint kMinio{"http", "127.0.0.1:9000", true, "us-east-1"};
const StoreEndpoint kOss{"https", "oss-cn-hangzhou.aliyuncs.com", false, "cn-hangzhou"};

// Virtual-hosted: the bucket is prefixed to the host and the path is only the percent-encoded key,
// while the bucket and key fields stay unencoded.
TEST(BuildObjectRequest, VirtualHostedForKnownHostsAndSafeBuckets) {
  const auto request =
      BuildObjectRequest(kAws, kStoreAmazon, "examplebucket", "photos/a b.jpg", "GET");
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->method, "GET");
  EXPECT_EQ(request->host, "examplebucket.s3.eu-west-1.amazonaws.com");
  EXPECT_EQ(request->path, "/photos/a%20b.jpg");
  EXPECT_EQ(request->bucket, "examplebucket");
  EXPECT_EQ(request->key, "photos/a b.jpg");
  EXPECT_EQ(request->Url(), "https://examplebucket.s3.eu-west-1.amazonaws.com/photos/a%20b.jpg");

  const auto oss = BuildObjectRequest(kOss, kStoreAliOss, "oss-example", "nelson", "PUT");
  EXPECT_EQ(oss->Url(), "https://oss-example.oss-cn-hangzhou.aliyuncs.com/nelson");
}

// Path style puts the bucket as the first path segment and keeps the endpoint's host; a custom
// endpoint or a bucket that fails the DNS rules both lead there.
TEST(BuildObjectRequest, PathStyleForCustomEndpointsAndUnsafeBuckets) {
  const auto custom = BuildObjectRequest(kMinio, kStoreAmazon, "examplebucket", "a.mp4", "GET");
  EXPECT_EQ(custom->host, "127.0.0.1:9000");
  EXPECT_EQ(custom->path, "/examplebucket/a.mp4");

  const auto unsafe = BuildObjectRequest(kAws, kStoreAmazon, "My_Bucket", "a.mp4", "GET");
  EXPECT_EQ(unsafe->host, "s3.eu-west-1.amazonaws.com");
  EXPECT_EQ(unsafe->path, "/My_Bucket/a.mp4");

  // A dotted bucket turns path-style only under https; over plain http it stays virtual-hosted, as
  // kAwsHttp shows.
  const auto dottedTls = BuildObjectRequest(kAws, kStoreAmazon, "logs.example", "a", "GET");
  EXPECT_EQ(dottedTls->path, "/logs.example/a") << "a wildcard certificate covers one label";
  const auto dottedPlain = BuildObjectRequest(kAwsHttp, kStoreAmazon, "logs.example", "a", "GET");
  EXPECT_EQ(dottedPlain->host, "logs.example.s3.eu-west-1.amazonaws.com");
}

// Every key, including '%', '+', dot segments, doubled or leading slashes and UTF-8, must survive
// encoding under both styles: it decodes back exactly, the path holds only URL-safe bytes, and the
// URL contains the path unchanged.
TEST(BuildObjectRequest, KeysRoundTripByteForByte) {
  const std::string keys[] = {"a b",      "a+b",       "100%",  "%20literal",
                              "what?",    "#hash",     "a&b",   "it's",
                              "k=v",      "~tilde",    "\xE6\x97\xA5\xE6\x9C\xAC/\xC3\xA9.mp4",
                              "a//b",     "./x",       "../x",  "dir/./x/../y",
                              "/leading", "trailing/", "..",    "semi;colon,comma"};
  for (const StoreEndpoint& endpoint : {kAws, kMinio}) {
    for (const std::string& key : keys) {
      const auto request = BuildObjectRequest(endpoint, kStoreAmazon, "examplebucket", key, "PUT");
      ASSERT_TRUE(request.has_value()) << key;
      // kAws is virtual-hosted, so its path is "/" plus the key; kMinio's is "/examplebucket/"
      // plus the key.
      const std::string prefix = endpoint.pathStyle ? "/examplebucket/" : "/";
      ASSERT_EQ(request->path.substr(0, prefix.size()), prefix) << key;
      EXPECT_EQ(PercentDecode(request->path.substr(prefix.size())), key);
      EXPECT_TRUE(OnlyUrlSafeBytes(request->path)) << request->path;
      EXPECT_NE(request->Url().find(request->path), std::string::npos)
          << "the URL carries the path unnormalised";
    }
  }
  // "b0b" passes the bucket rules, so the path is "/" plus the key with "./", "../" and "//" left
  // in place rather than resolved.
  EXPECT_EQ(BuildObjectRequest(kAws, kStoreAmazon, "b0b", "dir/./x/../y", "GET")->path,
            "/dir/./x/../y");
  EXPECT_EQ(BuildObjectRequest(kAws, kStoreAmazon, "b0b", "a//b", "GET")->path, "/a//b");
}

// Object requests need a bucket, a key, a resolved endpoint and a known store type; an empty key
// is refused here, unlike the plain web store below.
TEST(BuildObjectRequest, RefusesMissingParts) {
  EXPECT_FALSE(BuildObjectRequest(kAws, kStoreAmazon, "", "key", "GET").has_value());
  EXPECT_FALSE(BuildObjectRequest(kAws, kStoreAmazon, "bucket", "", "GET").has_value());
  EXPECT_FALSE(BuildObjectRequest(StoreEndpoint{}, kStoreAmazon, "bucket", "k", "GET").has_value());
  EXPECT_FALSE(BuildObjectRequest(kAws, 7, "bucket", "key", "GET").has_value());
}

// A bucket request has an empty key: path "/" when virtual-hosted, "/bucket/" in path style. The
// plain web store has no buckets and is refused.
TEST(BuildBucketRequest, AddressesTheBucketItself) {
  const auto virtualHosted = BuildBucketRequest(kAws, kStoreAmazon, "examplebucket", "GET");
  EXPECT_EQ(virtualHosted->host, "examplebucket.s3.eu-west-1.amazonaws.com");
  EXPECT_EQ(virtualHosted->path, "/");
  EXPECT_EQ(virtualHosted->bucket, "examplebucket");
  EXPECT_TRUE(virtualHosted->key.empty());
  const auto pathStyle = BuildBucketRequest(kMinio, kStoreAmazon, "examplebucket", "GET");
  EXPECT_EQ(pathStyle->host, "127.0.0.1:9000");
  EXPECT_EQ(pathStyle->path, "/examplebucket/");
  EXPECT_FALSE(BuildBucketRequest(kAws, kStoreAmazon, "", "GET").has_value());
  EXPECT_FALSE(BuildBucketRequest(kAws, kStorePlainWeb, "host", "GET").has_value());
}

// The key id only names a scheme, in any case; the endpoint has no host, since the host comes with
// each request, and any other id fails.
TEST(ResolveWebEndpoint, TakesTheSchemeFromTheKeyId) {
  EXPECT_EQ(ResolveWebEndpoint("HTTPS")->scheme, "https");
  EXPECT_EQ(ResolveWebEndpoint("HTTP")->scheme, "http");
  EXPECT_EQ(ResolveWebEndpoint("http")->scheme, "http");
  EXPECT_TRUE(ResolveWebEndpoint("HTTPS")->host.empty());
  EXPECT_FALSE(ResolveWebEndpoint("FTP").has_value());
  EXPECT_FALSE(ResolveWebEndpoint("").has_value());
  EXPECT_FALSE(ResolveWebEndpoint("AKIDEXAMPLE").has_value());
}

// For the plain web store the bucket argument is host[:port] and the key is URL text. A '?' splits
// it: the part after goes to encodedQuery as given and query stays empty. Existing escapes like
// %41 and '+' pass through, while spaces, CR/LF and non-ASCII bytes are escaped so no header can
// be injected. A fragment is dropped, the host is lowercased with :443 removed under https, an
// empty key gives "/", and hosts with spaces, userinfo or CR/LF are refused.
TEST(BuildObjectRequest, PlainWebKeepsUrlTextAndEscapesOnlyWhatCannotBeSent) {
  // Dereferenced directly since the previous test shows "HTTPS" always resolves.
  const StoreEndpoint web = *ResolveWebEndpoint("HTTPS");
  EXPECT_EQ(BuildObjectRequest(web, kStorePlainWeb, "host:81", "dir/clip.mp4", "GET")->Url(),
            "https://host:81/dir/clip.mp4");
  const auto withQuery =
      BuildObjectRequest(web, kStorePlainWeb, "example.com", "get.xml?id=7&name=a.xml", "GET");
  EXPECT_EQ(withQuery->path, "/get.xml");
  EXPECT_EQ(withQuery->encodedQuery, "id=7&name=a.xml");
  EXPECT_TRUE(withQuery->query.empty());
  EXPECT_EQ(withQuery->Url(), "https://example.com/get.xml?id=7&name=a.xml");
  EXPECT_EQ(BuildObjectRequest(web, kStorePlainWeb, "example.com", "a b/%41+c.mp4", "GET")->path,
            "/a%20b/%41+c.mp4");
  EXPECT_EQ(BuildObjectRequest(web, kStorePlainWeb, "example.com", "x\r\nHost: evil", "GET")->path,
            "/x%0D%0AHost:%20evil");
  EXPECT_EQ(BuildObjectRequest(web, kStorePlainWeb, "example.com", "\xC3\xA9", "GET")->path,
            "/%C3%A9");
  EXPECT_EQ(BuildObjectRequest(web, kStorePlainWeb, "example.com", "a.mp4#t=10", "GET")->Url(),
            "https://example.com/a.mp4");
  EXPECT_EQ(BuildObjectRequest(web, kStorePlainWeb, "Example.com:443", "a", "GET")->host,
            "example.com");
  EXPECT_EQ(BuildObjectRequest(web, kStorePlainWeb, "example.com", "", "GET")->Url(),
            "https://example.com/");
  EXPECT_FALSE(BuildObjectRequest(web, kStorePlainWeb, "", "a", "GET").has_value());
  EXPECT_FALSE(BuildObjectRequest(web, kStorePlainWeb, "evil host", "a", "GET").has_value());
  EXPECT_FALSE(BuildObjectRequest(web, kStorePlainWeb, "user@host", "a", "GET").has_value());
  EXPECT_FALSE(BuildObjectRequest(web, kStorePlainWeb, "host\r\n", "a", "GET").has_value());
  EXPECT_FALSE(BuildObjectRequest(StoreEndpoint{}, kStorePlainWeb, "host", "a", "GET").has_value());
}

}  // namespace
}  // namespace nvx::service
