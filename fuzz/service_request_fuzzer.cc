// Requests built from hostile endpoint, bucket and key values, signed with
// hostile credentials: either refused, or a request whose URL is plain
// printable ASCII with its path under "/", whose host holds nothing that
// could change where it goes, and whose headers the transport will send
// only when no credential smuggled a line break in.
//
// Fields, one a line: store type (1, 2 or 3), endpoint URL (or a key id
// "HTTP"/"HTTPS" for type 3), bucket, key, key id, secret, token.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "WebStorageService.h"
#include "fuzz/service_fuzz.h"
#include "service/addressing.h"
#include "service/service_settings.h"
#include "service/signer.h"

using namespace nvx::service;

namespace {

bool HasLineBreak(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

void CheckRequest(const HttpRequest& request, bool credentialsSafe) {
  const std::string url = request.Url();
  for (char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F) nvx::fuzz::FailService("a URL byte is not plain ASCII", url);
  }
  if (request.path.empty() || request.path[0] != '/') nvx::fuzz::FailService("a path outside /", url);
  if (request.host.empty() || request.host.find_first_of("/?#@\\ ") != std::string::npos) {
    nvx::fuzz::FailService("a host that could lead elsewhere", request.host);
  }
  if (credentialsSafe && !HeadersAreSafe(request)) {
    nvx::fuzz::FailService("an unsafe header from safe values", url);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto f = nvx::fuzz::FieldsOfInput(data, size, 7);
  const uint32_t storeType = f[0] == "1" ? kStoreAliOss : f[0] == "3" ? kStorePlainWeb : kStoreAmazon;
  static const ServiceSettings settings;
  std::optional<StoreEndpoint> endpoint;
  if (storeType == kStorePlainWeb) {
    endpoint = ResolveWebEndpoint(f[1]);
  } else if (Result<StoreEndpoint> resolved = ResolveEndpoint(storeType, f[1].c_str(), 0, settings);
             resolved.ok()) {
    endpoint = std::move(*resolved);
  }
  if (!endpoint) return 0;
  const bool credentialsSafe = !HasLineBreak(f[4]) && !HasLineBreak(f[5]) && !HasLineBreak(f[6]);
  const auto signer = storeType == kStoreAmazon ? MakeSigV4Signer(f[4], f[5], f[6], endpoint->region, "s3")
                      : storeType == kStoreAliOss ? MakeOssSigner(f[4], f[5], f[6])
                                                  : MakeNoSigner();
  for (const char* method : {"GET", "PUT"}) {
    if (std::optional<HttpRequest> request = BuildObjectRequest(*endpoint, storeType, f[2], f[3], method)) {
      request->query.emplace_back("uploadId", f[3]);
      signer->Sign(*request, 1700000000);
      CheckRequest(*request, credentialsSafe);
    }
  }
  if (std::optional<HttpRequest> request = BuildBucketRequest(*endpoint, storeType, f[2], "GET")) {
    request->query.emplace_back("prefix", f[3]);
    signer->Sign(*request, 1700000000);
    CheckRequest(*request, credentialsSafe);
  }
  return 0;
}
