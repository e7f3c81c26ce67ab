// The storage service through a real HTTP proxy (tinyproxy,
// scripts/servers/proxy.sh): the proxy named by the setting or by the
// environment, credentials, CONNECT for https, hosts that go around it, a
// proxy that refuses, and reads, writes and multipart uploads to nginx and
// the S3 gateway. No request may reach the store around the proxy: the
// fault server logs every request (a forwarded one carries the proxy's
// Via header) and every connection (a tunnelled one is a CONNECT line in
// the proxy's log).

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "service/write_file.h"
#include "tests/service/service_test_support.h"
#include "tests/support/environment.h"

namespace nvx::service::testing {
namespace {

using nvx::testing::ProxyServers;
using nvx::testing::ProxyServersFromEnvironment;

// Requests the proxy's log records whose request line holds `target`.
int ProxiedRequests(const std::string& log, const std::string& target) {
  std::ifstream in(log);
  int count = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find("Request (file descriptor") != std::string::npos && line.find(target) != std::string::npos)
      ++count;
  }
  return count;
}

// Requests the server received that the proxy did not forward.
int RequestsAroundTheProxy(const FaultServer& server) {
  int count = 0;
  for (const LoggedRequest& request : server.Requests()) {
    if (request.Header("via").find("tinyproxy") == std::string::npos) ++count;
  }
  return count;
}

// "http://USER:PASSWORD@HOST:PORT" for the proxy at `url`.
std::string WithCredentials(const std::string& url, const std::string& user, const std::string& password) {
  const size_t hostStart = url.find("://") + 3;
  return url.substr(0, hostStart) + user + ":" + password + "@" + url.substr(hostStart);
}

// An address where nothing listens: a fault server's, after it stopped.
std::string DeadAddress() {
  FaultServer gone(std::vector<std::string>{});
  return gone.Started() ? gone.HostPort() : "127.0.0.1:9";
}

class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::optional<ProxyServers> found = ProxyServersFromEnvironment();
    NVX_NEED_SERVER(found.has_value(), "the proxies (NVX_TEST_PROXY_*, scripts/servers/proxy.sh)");
    proxies = *found;
    // The caller's proxy variables play no part unless a test sets them.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                             "NO_PROXY"})
      variables.Unset(name);
    settings.maxRetries = 0;  // a refusal is reported at once
  }

  // Reads 1000 bytes at 5000 of a.bin and writes b.bin on `server`
  // through a service with `settings`; the failure text when one fails.
  std::string ReadAndWrite(const FaultServer& server) {
    StorageService service(settings);
    ClientRecord record(kStoreAmazon, server.Url());
    WebClientHandle client = service.CreateWebClient("AKID", "secret", &record.conf);
    if (client == nullptr) return service.GetLastErrorInfo();
    WebFileOpenParams readParams{1, 0, 0};
    WebFileHandle file = service.CreateWebFile(client, FaultServer::kBucket, "a.bin", kOpenModeRead, &readParams);
    if (file == nullptr) return service.GetLastErrorInfo();
    std::string bytes(1000, '\0');
    WebFilePartInfo part{0, 0, 5000, 0};
    const bool read = service.ReadWebFile(file, bytes.data(), 1000, &part) == 1000;
    service.CloseWebFile(file);
    if (!read) return service.GetLastErrorInfo();
    if (bytes != PatternBytes(5000, 1000)) return "read the wrong bytes";
    WebFileOpenParams writeParams{kOpenFlagPutMode, 0, 0};
    file = service.CreateWebFile(client, FaultServer::kBucket, "b.bin", kOpenModeWrite, &writeParams);
    if (file == nullptr) return service.GetLastErrorInfo();
    const std::string data = RandomBytes(3000, 5);
    const bool written = service.WriteWebFile(file, data.data(), 3000, nullptr) > 0;
    if (service.CloseWebFile(file) <= 0 || !written) return service.GetLastErrorInfo();
    return "";
  }

  ProxyServers proxies;
  ServiceSettings settings = FastSettings();
  nvx::testing::ScopedEnvironment variables;
};

// --- How the proxy is given ----------------------------------------------------

enum class Given { kSetting, kSettingWithCredentials, kCredentialsInUrl, kHttpProxyVariable, kAllProxyVariable,
                   kSettingOverVariable };

struct GivenCase {
  const char* name;
  Given given;
};

void PrintTo(const GivenCase& c, std::ostream* out) { *out << c.name; }

class ProxyGivenTest : public ProxyTest, public ::testing::WithParamInterface<GivenCase> {};

TEST_P(ProxyGivenTest, EveryRequestGoesThroughTheProxy) {
  const bool withCredentials =
      GetParam().given == Given::kSettingWithCredentials || GetParam().given == Given::kCredentialsInUrl;
  const std::string& log = withCredentials ? proxies.authLog : proxies.log;
  switch (GetParam().given) {
    case Given::kSetting:
      settings.proxy = proxies.url;
      break;
    case Given::kSettingWithCredentials:
      settings.proxy = proxies.authUrl;
      settings.proxyUser = proxies.user;
      settings.proxyPassword = proxies.password;
      break;
    case Given::kCredentialsInUrl:
      settings.proxy = WithCredentials(proxies.authUrl, proxies.user, proxies.password);
      break;
    case Given::kHttpProxyVariable:
      variables.Set("http_proxy", proxies.url);
      variables.Set("https_proxy", "http://" + DeadAddress());  // for https stores only
      break;
    case Given::kAllProxyVariable:
      variables.Set("ALL_PROXY", proxies.url);
      break;
    case Given::kSettingOverVariable:
      variables.Set("http_proxy", "http://" + DeadAddress());
      settings.proxy = proxies.url;
      break;
  }
  FaultServer server({"--object", "nvx-fault/a.bin=100000"});
  ASSERT_TRUE(server.Started()) << server.StartError();
  EXPECT_EQ(ReadAndWrite(server), "");
  const std::vector<LoggedRequest> requests = server.Requests();
  EXPECT_GE(requests.size(), 2u);
  EXPECT_EQ(RequestsAroundTheProxy(server), 0);
  EXPECT_EQ(ProxiedRequests(log, server.HostPort()), static_cast<int>(requests.size()));
  for (const LoggedRequest& request : requests) {
    EXPECT_EQ(request.Header("proxy-authorization"), "") << "credentials stay with the proxy";
  }
}

const GivenCase kGivenCases[] = {
    {"Setting", Given::kSetting},
    {"SettingWithCredentials", Given::kSettingWithCredentials},
    {"CredentialsInTheUrl", Given::kCredentialsInUrl},
    {"HttpProxyVariable", Given::kHttpProxyVariable},
    {"AllProxyVariable", Given::kAllProxyVariable},
    {"SettingWinsOverTheVariable", Given::kSettingOverVariable},
};

INSTANTIATE_TEST_SUITE_P(Ways, ProxyGivenTest, ::testing::ValuesIn(kGivenCases), CaseName());

TEST_F(ProxyTest, HttpsGoesThroughACONNECTTunnelWithCredentials) {
  FaultServer server({"--tls", "--object", "nvx-fault/a.bin=100000"});
  ASSERT_TRUE(server.Started()) << server.StartError();
  ScratchFolder folder;
  settings.caBundle = folder.PathOf("bundle.pem").string();
  ASSERT_TRUE(WriteWholeFile(settings.caBundle, FaultServer::TlsCertificate()));
  variables.Set("https_proxy", proxies.authUrl);
  variables.Set("http_proxy", "http://" + DeadAddress());  // for http stores only
  settings.proxyUser = proxies.user;
  settings.proxyPassword = proxies.password;

  EXPECT_EQ(ReadAndWrite(server), "");
  const std::set<int> connections = server.Connections();
  ASSERT_FALSE(connections.empty());
  EXPECT_EQ(ProxiedRequests(proxies.authLog, "CONNECT " + server.HostPort()),
            static_cast<int>(connections.size()))
      << "every connection the store saw is a tunnel of the proxy";
}

// --- Hosts that go around it -------------------------------------------------------

struct AroundCase {
  const char* name;
  const char* settingNoProxy;
  const char* variableNoProxy;
};

void PrintTo(const AroundCase& c, std::ostream* out) { *out << c.name; }

class ProxyAroundTest : public ProxyTest, public ::testing::WithParamInterface<AroundCase> {};

TEST_P(ProxyAroundTest, HostsListedInNoProxyAreReachedDirectly) {
  variables.Set("http_proxy", proxies.url);
  settings.noProxy = GetParam().settingNoProxy;
  if (*GetParam().variableNoProxy != '\0') variables.Set("NO_PROXY", GetParam().variableNoProxy);
  FaultServer server({"--object", "nvx-fault/a.bin=100000"});
  ASSERT_TRUE(server.Started()) << server.StartError();
  EXPECT_EQ(ReadAndWrite(server), "");
  EXPECT_EQ(ProxiedRequests(proxies.log, server.HostPort()), 0);
  EXPECT_EQ(RequestsAroundTheProxy(server), static_cast<int>(server.Requests().size()));
}

const AroundCase kAroundCases[] = {
    {"Setting", "example.invalid,127.0.0.1", ""},
    {"Variable", "", "127.0.0.1"},
    {"EveryHost", "*", ""},
    {"SettingWinsOverTheVariable", "127.0.0.1", "example.invalid"},
};

INSTANTIATE_TEST_SUITE_P(Lists, ProxyAroundTest, ::testing::ValuesIn(kAroundCases), CaseName());

// --- A proxy that refuses -----------------------------------------------------------

enum class Refusal { kNothingListens, kNoCredentials, kWrongPasswordInUrl, kWrongPasswordSetting };

struct RefusalCase {
  const char* name;
  Refusal refusal;
  bool https;
  const char* expected;  // in the error text
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class ProxyRefusalTest : public ProxyTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ProxyRefusalTest, IsAClearErrorThatShowsNoCredentials) {
  const RefusalCase& c = GetParam();
  const std::string wrongPassword = "Wr0ng-Pass%word";
  std::string shownProxy = proxies.authUrl;
  switch (c.refusal) {
    case Refusal::kNothingListens:
      settings.proxy = "http://" + DeadAddress();
      shownProxy = settings.proxy;
      break;
    case Refusal::kNoCredentials:
      settings.proxy = proxies.authUrl;
      break;
    case Refusal::kWrongPasswordInUrl:
      settings.proxy = WithCredentials(proxies.authUrl, proxies.user, "Wr0ng-Pass%25word");
      break;
    case Refusal::kWrongPasswordSetting:
      settings.proxy = proxies.authUrl;
      settings.proxyUser = proxies.user;
      settings.proxyPassword = wrongPassword;
      break;
  }
  std::vector<std::string> args = {"--object", "nvx-fault/a.bin=100000"};
  if (c.https) args.insert(args.begin(), "--tls");
  FaultServer server(args);
  ASSERT_TRUE(server.Started()) << server.StartError();
  ScratchFolder folder;
  if (c.https) {
    settings.caBundle = folder.PathOf("bundle.pem").string();
    ASSERT_TRUE(WriteWholeFile(settings.caBundle, FaultServer::TlsCertificate()));
  }
  const std::string error = ReadAndWrite(server);
  EXPECT_NE(error.find(c.expected), std::string::npos) << error;
  EXPECT_NE(error.find("proxy"), std::string::npos) << error;
  EXPECT_NE(error.find(shownProxy), std::string::npos) << "names the proxy: " << error;
  EXPECT_EQ(error.find("Wr0ng-Pass"), std::string::npos) << error;
  EXPECT_EQ(error.find(proxies.password), std::string::npos) << error;
  EXPECT_TRUE(server.Requests().empty()) << "nothing reached the store";
}

const RefusalCase kRefusalCases[] = {
    {"NothingListens", Refusal::kNothingListens, false, "connect"},
    {"NothingListensHttps", Refusal::kNothingListens, true, "connect"},
    {"NoCredentials", Refusal::kNoCredentials, false, "407"},
    {"NoCredentialsHttps", Refusal::kNoCredentials, true, "407"},
    // tinyproxy refuses wrong credentials with 401, which only a tunnel
    // tells apart from the store's own 401.
    {"WrongPasswordInTheUrlHttps", Refusal::kWrongPasswordInUrl, true, "credentials are missing or wrong"},
    {"WrongPasswordSettingHttps", Refusal::kWrongPasswordSetting, true, "credentials are missing or wrong"},
};

INSTANTIATE_TEST_SUITE_P(Refusals, ProxyRefusalTest, ::testing::ValuesIn(kRefusalCases), CaseName());

// --- Real stores through the proxy -----------------------------------------------------

TEST_F(ProxyTest, GatewayReadsWritesAndMultipartUploads) {
  std::optional<S3Server> s3 = S3ServerFromEnvironment();
  NVX_NEED_SERVER(s3.has_value(), "NVX_TEST_S3_URL/KEY_ID/SECRET/BUCKET");
  settings.proxy = proxies.authUrl;
  settings.proxyUser = proxies.user;
  settings.proxyPassword = proxies.password;
  settings.maxRetries = 3;
  StorageService service(settings);
  ClientRecord record(kStoreAmazon, s3->url);
  WebClientHandle client = service.CreateWebClient(s3->keyId.c_str(), s3->secret.c_str(), &record.conf);
  ASSERT_NE(client, nullptr) << service.GetLastErrorInfo();
  const std::string key = UniqueKeyPrefix("proxy") + "parts.bin";
  const std::string first = RandomBytes(kMinPartBytes, 21);
  const std::string last = RandomBytes(54321, 22);

  WebFileOpenParams writeParams{kOpenFlagMultipart, 0, 0};
  WebFileHandle file = service.CreateWebFile(client, s3->bucket.c_str(), key.c_str(), kOpenModeWrite, &writeParams);
  ASSERT_NE(file, nullptr) << service.GetLastErrorInfo();
  WebFilePartInfo part1{1, 0, 0, 0};
  WebFilePartInfo part2{2, 0, 0, 0};
  EXPECT_GT(service.WriteWebFile(file, first.data(), static_cast<uint32_t>(first.size()), &part1), 0)
      << service.GetLastErrorInfo();
  EXPECT_GT(service.WriteWebFile(file, last.data(), static_cast<uint32_t>(last.size()), &part2), 0)
      << service.GetLastErrorInfo();
  ASSERT_EQ(service.CloseWebFile(file), 1) << service.GetLastErrorInfo();

  WebFileOpenParams readParams{1, 0, 0};
  file = service.CreateWebFile(client, s3->bucket.c_str(), key.c_str(), kOpenModeRead, &readParams);
  ASSERT_NE(file, nullptr) << service.GetLastErrorInfo();
  EXPECT_EQ(service.GetWebFileSize(file), static_cast<int64_t>(first.size() + last.size()));
  std::string tail(last.size(), '\0');
  WebFilePartInfo at{0, 0, static_cast<int64_t>(first.size()), 0};
  EXPECT_EQ(service.ReadWebFile(file, tail.data(), static_cast<uint32_t>(tail.size()), &at),
            static_cast<int32_t>(tail.size()));
  EXPECT_TRUE(tail == last);
  service.CloseWebFile(file);
  // Initiate, two parts, complete, then the reads.
  EXPECT_GE(ProxiedRequests(proxies.authLog, key), 5);
}

TEST_F(ProxyTest, NginxReadsAndWrites) {
  std::optional<NginxServer> nginx = NginxServerFromEnvironment();
  NVX_NEED_SERVER(nginx.has_value(), "NVX_TEST_NGINX_URL/DAV_URL/ROOT");
  variables.Set("http_proxy", proxies.url);
  StorageService service(settings);
  ClientRecord record(kStorePlainWeb);
  WebClientHandle client = service.CreateWebClient("HTTP", "HTTP", &record.conf);
  ASSERT_NE(client, nullptr) << service.GetLastErrorInfo();
  const std::string host = nginx->url.substr(std::string("http://").size());
  const std::string path = "dav/" + UniqueKeyPrefix("proxy") + "page.bin";
  const std::string data = RandomBytes(200000, 23);

  WebFileOpenParams writeParams{0, 0, 0};
  WebFileHandle file = service.CreateWebFile(client, host.c_str(), path.c_str(), kOpenModeWrite, &writeParams);
  ASSERT_NE(file, nullptr) << service.GetLastErrorInfo();
  EXPECT_GT(service.WriteWebFile(file, data.data(), static_cast<uint32_t>(data.size()), nullptr), 0);
  ASSERT_EQ(service.CloseWebFile(file), 1) << service.GetLastErrorInfo();
  WebFileOpenParams readParams{1, 0, 0};
  file = service.CreateWebFile(client, host.c_str(), path.c_str(), kOpenModeRead, &readParams);
  ASSERT_NE(file, nullptr) << service.GetLastErrorInfo();
  std::string read(data.size(), '\0');
  WebFilePartInfo at{0, 0, 0, 0};
  EXPECT_EQ(service.ReadWebFile(file, read.data(), static_cast<uint32_t>(read.size()), &at),
            static_cast<int32_t>(read.size()));
  EXPECT_TRUE(read == data);
  service.CloseWebFile(file);
  EXPECT_GE(ProxiedRequests(proxies.log, path), 2) << "the PUT and the read";
}

}  // namespace
}  // namespace nvx::service::testing
