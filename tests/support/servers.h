// servers.h - the live test servers named by the environment.
//
// The test run starts nginx and an S3 gateway on 127.0.0.1
// (scripts/servers/*.sh) and exports their env files: NVX_TEST_NGINX_*,
// NVX_TEST_S3_*, NVX_TEST_PROXY_*. A test whose server is missing skips, unless
// NVX_REQUIRE_SERVERS=1: then it fails.

#ifndef NVX_TESTS_SUPPORT_SERVERS_H_
#define NVX_TESTS_SUPPORT_SERVERS_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nvx::testing {

// The S3 gateway.
struct S3Server {
  std::string url;  // http://127.0.0.1:PORT
  std::string keyId;
  std::string secret;
  std::string bucket;
  std::string region;  // "us-east-1" unless NVX_TEST_S3_REGION says otherwise
  std::string aws;     // the aws program: NVX_TEST_AWS, else "aws"
};
// Nullopt when one of its variables is missing or empty.
std::optional<S3Server> S3ServerFromEnvironment();

// The nginx server.
struct NginxServer {
  std::string url;     // http://127.0.0.1:PORT, the static files of `root`
  std::string davUrl;  // its writable WebDAV location
  std::string root;    // the folder behind url
};
// Nullopt when one of its variables is missing or empty.
std::optional<NginxServer> NginxServerFromEnvironment();
// The body bytes of each GET of the file at `path` (under root) that the
// server's access log records so far, oldest first (-1 where a line's size
// cannot be read); nullopt when there is no log beside root, as nginx.sh
// lays it out.
std::optional<std::vector<int64_t>> LoggedGets(const NginxServer& server, const std::string& path);

// The two HTTP proxies (tinyproxy, scripts/servers/proxy.sh).
struct ProxyServers {
  std::string url;          // http://127.0.0.1:PORT, open to all
  std::string log;          // its log: one "Request (...): METHOD TARGET" line a request
  std::string authUrl;      // one that wants Basic credentials
  std::string authLog;
  std::string user;         // the credentials it wants
  std::string password;
};
// Nullopt when one of its variables is missing or empty.
std::optional<ProxyServers> ProxyServersFromEnvironment();

// A variable of the environment; nullopt when it is missing or empty.
std::optional<std::string> NonEmptyVariable(const char* name);

// True when NVX_REQUIRE_SERVERS is "1": a missing server is then a failure.
bool ServersRequired();

}  // namespace nvx::testing

// Skips the test (or fails it, when servers are required) unless `present`;
// `what` names the missing server in the message.
#define NVX_NEED_SERVER(present, what)                                               \
  do {                                                                               \
    if (!(present)) {                                                                \
      if (::nvx::testing::ServersRequired())                                         \
        FAIL() << what << " is required (NVX_REQUIRE_SERVERS=1) but not set";        \
      GTEST_SKIP() << what << " not set";                                            \
    }                                                                                \
  } while (0)

#endif  // NVX_TESTS_SUPPORT_SERVERS_H_
