#include "service/signer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <utility>
#include <vector>

#include "service/crypto.h"
#include "service/object_text.h"
#include "service/uri_encoding.h"

namespace nvx::service {
namespace {

constexpr std::string_view kAuthorization = "authorization";

struct CivilTime {
  int year;
  unsigned month, day, weekday;  // weekday 0 = Sunday
  int hour, minute, second;
};

CivilTime ToCivil(std::time_t now) {
  using namespace std::chrono;
  const sys_seconds instant{seconds{static_cast<long long>(now)}};
  const sys_days day = floor<days>(instant);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> clock{instant - day};
  return {static_cast<int>(ymd.year()),
          static_cast<unsigned>(ymd.month()),
          static_cast<unsigned>(ymd.day()),
          weekday{day}.c_encoding(),
          static_cast<int>(clock.hours().count()),
          static_cast<int>(clock.minutes().count()),
          static_cast<int>(clock.seconds().count())};
}

// "  a   b  " -> "a b": SigV4 trims header values and folds inner runs of
// blanks into one.
std::string TrimAll(std::string_view value) {
  std::string folded;
  bool pendingSpace = false;
  for (char c : value) {
    if (c == ' ' || c == '\t') {
      pendingSpace = !folded.empty();
      continue;
    }
    if (pendingSpace) folded.push_back(' ');
    pendingSpace = false;
    folded.push_back(c);
  }
  return folded;
}

std::string HeaderOrEmpty(const HttpRequest& request, const std::string& name) {
  const auto found = request.headers.find(name);
  return found == request.headers.end() ? std::string() : found->second;
}

std::string PayloadHashOf(const HttpRequest& request) {
  return request.payloadSha256.empty() ? std::string(kEmptyPayloadSha256) : request.payloadSha256;
}

class SigV4Signer final : public RequestSigner {
 public:
  SigV4Signer(std::string keyId, std::string secret, std::string token, std::string region,
              std::string service)
      : keyId_(std::move(keyId)),
        secret_(std::move(secret)),
        token_(std::move(token)),
        region_(std::move(region)),
        service_(std::move(service)) {}

  void Sign(HttpRequest& request, std::time_t now) const override {
    request.headers.erase(std::string(kAuthorization));
    request.headers.erase("x-amz-security-token");
    const std::string amzDate = AmzDate(now);
    request.headers["x-amz-date"] = amzDate;
    if (!token_.empty()) request.headers["x-amz-security-token"] = token_;
    if (service_ == "s3") request.headers["x-amz-content-sha256"] = PayloadHashOf(request);

    std::string signedHeaders;
    const std::string canonical = SigV4CanonicalRequest(request, &signedHeaders);
    const std::string date = amzDate.substr(0, 8);
    const std::string scope = date + "/" + region_ + "/" + service_ + "/aws4_request";
    const std::string stringToSign = SigV4StringToSign(amzDate, scope, canonical);
    const std::string signature =
        crypto::HexLower(crypto::HmacSha256(SigningKey(date), stringToSign));
    request.headers[std::string(kAuthorization)] =
        "AWS4-HMAC-SHA256 Credential=" + keyId_ + "/" + scope +
        ", SignedHeaders=" + signedHeaders + ", Signature=" + signature;
  }

 private:
  std::string SigningKey(const std::string& date) const {
    const std::string dateKey = crypto::HmacSha256("AWS4" + secret_, date);
    const std::string regionKey = crypto::HmacSha256(dateKey, region_);
    const std::string serviceKey = crypto::HmacSha256(regionKey, service_);
    return crypto::HmacSha256(serviceKey, "aws4_request");
  }

  std::string keyId_;
  std::string secret_;
  std::string token_;
  std::string region_;
  std::string service_;
};

class OssSigner final : public RequestSigner {
 public:
  OssSigner(std::string keyId, std::string secret, std::string token)
      : keyId_(std::move(keyId)), secret_(std::move(secret)), token_(std::move(token)) {}

  void Sign(HttpRequest& request, std::time_t now) const override {
    request.headers.erase(std::string(kAuthorization));
    request.headers.erase("x-oss-security-token");
    request.headers["date"] = HttpDate(now);
    if (!token_.empty()) request.headers["x-oss-security-token"] = token_;
    const std::string signature =
        crypto::Base64(crypto::HmacSha1(secret_, OssStringToSign(request)));
    request.headers[std::string(kAuthorization)] = "OSS " + keyId_ + ":" + signature;
  }

 private:
  std::string keyId_;
  std::string secret_;
  std::string token_;
};

class NoSigner final : public RequestSigner {
 public:
  void Sign(HttpRequest& /*request*/, std::time_t /*now*/) const override {}
};

// The sub-resources that OSS includes in the canonical resource.
constexpr std::array<std::string_view, 76> kOssSubResources = {
    "acl", "append", "asyncFetch", "bucketInfo", "callback", "callback-var", "cname", "comp",
    "continuation-token", "cors", "delete", "encryption", "endTime", "img", "inventory",
    "inventoryId", "lifecycle", "live", "location", "logging", "metaQuery", "objectMeta",
    "partNumber", "policy", "position", "qos", "qosInfo", "referer", "replication",
    "replicationLocation", "replicationProgress", "requestPayment", "response-cache-control",
    "response-content-disposition", "response-content-encoding", "response-content-language",
    "response-content-type", "response-expires", "restore", "security-token", "sequential",
    "startTime", "stat", "status", "style", "styleName", "symlink", "tagging",
    "transferAcceleration", "udf", "udfApplication", "udfApplicationLog", "udfId", "udfImage",
    "udfImageDesc", "udfName", "uploadId", "uploads", "versionId", "versioning", "versions",
    "vod", "website", "worm", "wormExtend", "wormId", "x-oss-ac-forward-allow",
    "x-oss-ac-source-ip", "x-oss-ac-subnet-mask", "x-oss-ac-vpc-id", "x-oss-async-process",
    "x-oss-process", "x-oss-request-payer", "x-oss-traffic-limit", "objectInfo", "link"};

}  // namespace

std::unique_ptr<RequestSigner> MakeSigV4Signer(std::string keyId, std::string secret,
                                               std::string token, std::string region,
                                               std::string service) {
  return std::make_unique<SigV4Signer>(std::move(keyId), std::move(secret), std::move(token),
                                       std::move(region), std::move(service));
}

std::unique_ptr<RequestSigner> MakeOssSigner(std::string keyId, std::string secret,
                                             std::string token) {
  return std::make_unique<OssSigner>(std::move(keyId), std::move(secret), std::move(token));
}

std::unique_ptr<RequestSigner> MakeNoSigner() { return std::make_unique<NoSigner>(); }

std::string AmzDate(std::time_t now) {
  const CivilTime t = ToCivil(now);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02u%02uT%02d%02d%02dZ", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

std::string HttpDate(std::time_t now) {
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const CivilTime t = ToCivil(now);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT", kDays[t.weekday],
                t.day, kMonths[t.month - 1], t.year, t.hour, t.minute, t.second);
  return text;
}

std::string SigV4CanonicalRequest(const HttpRequest& request, std::string* signedHeaders) {
  std::map<std::string, std::string> headers;
  for (const auto& [name, value] : request.headers) {
    if (name != kAuthorization) headers[name] = TrimAll(value);
  }
  headers["host"] = request.host;

  std::string canonicalHeaders;
  std::string names;
  for (const auto& [name, value] : headers) {
    canonicalHeaders += name + ":" + value + "\n";
    if (!names.empty()) names.push_back(';');
    names += name;
  }
  if (signedHeaders != nullptr) *signedHeaders = names;

  return request.method + "\n" + (request.path.empty() ? "/" : request.path) + "\n" +
         CanonicalQueryString(request.query) + "\n" + canonicalHeaders + "\n" + names + "\n" +
         PayloadHashOf(request);
}

std::string SigV4StringToSign(std::string_view amzDate, std::string_view scope,
                              std::string_view canonicalRequest) {
  return "AWS4-HMAC-SHA256\n" + std::string(amzDate) + "\n" + std::string(scope) + "\n" +
         crypto::HexLower(crypto::Sha256(canonicalRequest));
}

bool IsOssSubResource(std::string_view name) {
  return std::find(kOssSubResources.begin(), kOssSubResources.end(), name) !=
         kOssSubResources.end();
}

std::string OssStringToSign(const HttpRequest& request) {
  std::string text = request.method + "\n" + HeaderOrEmpty(request, "content-md5") + "\n" +
                     HeaderOrEmpty(request, "content-type") + "\n" +
                     HeaderOrEmpty(request, "date") + "\n";
  for (const auto& [name, value] : request.headers) {
    if (name.rfind("x-oss-", 0) == 0) text += name + ":" + std::string(TrimBlanks(value)) + "\n";
  }
  std::string resource = "/";
  if (!request.bucket.empty()) resource += request.bucket + "/" + request.key;
  std::vector<std::pair<std::string, std::string>> subResources;
  for (const auto& entry : request.query) {
    if (IsOssSubResource(entry.first)) subResources.push_back(entry);
  }
  std::stable_sort(subResources.begin(), subResources.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < subResources.size(); ++i) {
    resource += i == 0 ? "?" : "&";
    resource += subResources[i].first;
    if (!subResources[i].second.empty()) resource += "=" + subResources[i].second;
  }
  return text + resource;
}

}  // namespace nvx::service
