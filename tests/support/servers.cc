#include "tests/support/servers.h"

#include <cstdio>
#include <fstream>
#include <utility>

#include "platform/platform.h"

namespace nvx::testing {

std::optional<std::string> NonEmptyVariable(const char* name) {
  std::optional<std::string> value = platform::EnvironmentVariable(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::optional<S3Server> S3ServerFromEnvironment() {
  const auto url = NonEmptyVariable("NVX_TEST_S3_URL");
  const auto keyId = NonEmptyVariable("NVX_TEST_S3_KEY_ID");
  const auto secret = NonEmptyVariable("NVX_TEST_S3_SECRET");
  const auto bucket = NonEmptyVariable("NVX_TEST_S3_BUCKET");
  if (!url || !keyId || !secret || !bucket) return std::nullopt;
  return S3Server{*url, *keyId, *secret, *bucket,
                  NonEmptyVariable("NVX_TEST_S3_REGION").value_or("us-east-1"),
                  NonEmptyVariable("NVX_TEST_AWS").value_or("aws")};
}

std::optional<NginxServer> NginxServerFromEnvironment() {
  const auto url = NonEmptyVariable("NVX_TEST_NGINX_URL");
  const auto davUrl = NonEmptyVariable("NVX_TEST_NGINX_DAV_URL");
  const auto root = NonEmptyVariable("NVX_TEST_NGINX_ROOT");
  if (!url || !davUrl || !root) return std::nullopt;
  return NginxServer{*url, *davUrl, *root};
}

std::optional<std::vector<int64_t>> LoggedGets(const NginxServer& server, const std::string& path) {
  std::ifstream log(server.root + "/../logs/access.log");
  if (!log) return std::nullopt;
  // A line: ... "GET /PATH HTTP/1.1" STATUS BYTES ...
  const std::string request = "\"GET /" + path + " HTTP/";
  std::vector<int64_t> gets;
  for (std::string line; std::getline(log, line);) {
    const size_t at = line.find(request);
    if (at == std::string::npos) continue;
    const size_t after = line.find("\" ", at + request.size());
    int status = 0;
    long long sent = -1;  // stays so when the line has no size
    if (after != std::string::npos) std::sscanf(line.c_str() + after + 2, "%d %lld", &status, &sent);
    gets.push_back(sent);
  }
  return gets;
}

std::optional<ProxyServers> ProxyServersFromEnvironment() {
  ProxyServers proxies;
  const std::pair<const char*, std::string*> variables[] = {
      {"NVX_TEST_PROXY_URL", &proxies.url},           {"NVX_TEST_PROXY_LOG", &proxies.log},
      {"NVX_TEST_PROXY_AUTH_URL", &proxies.authUrl},  {"NVX_TEST_PROXY_AUTH_LOG", &proxies.authLog},
      {"NVX_TEST_PROXY_USER", &proxies.user},         {"NVX_TEST_PROXY_PASSWORD", &proxies.password}};
  for (const auto& [name, value] : variables) {
    const std::optional<std::string> found = NonEmptyVariable(name);
    if (!found) return std::nullopt;
    *value = *found;
  }
  return proxies;
}

bool ServersRequired() { return NonEmptyVariable("NVX_REQUIRE_SERVERS") == "1"; }

}  // namespace nvx::testing
