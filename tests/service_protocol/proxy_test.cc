// The choice of a client's proxy and the texts that name it.

#include "service/proxy.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/environment.h"

namespace nvx::service {
namespace {

constexpr const char* kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// Clears the proxy variables for one test and restores them after it.
class ChooseProxyTest : public ::testing::Test {
 protected:
  ChooseProxyTest() {
    for (const char* name : kProxyVariables) variables_.Unset(name);
  }
  nvx::testing::ScopedEnvironment variables_;
};

TEST_F(ChooseProxyTest, SettingThenTheVariablesOfTheScheme) {
  struct Case {
    const char* label;
    std::vector<std::pair<const char*, const char*>> variables;
    const char* setting;
    const char* scheme;
    const char* url;
  };
  const Case cases[] = {
      {"setting", {{"https_proxy", "http://env:1"}}, "http://set:2", "https", "http://set:2"},
      {"https_proxy", {{"https_proxy", "http://s:1"}, {"http_proxy", "http://p:1"}}, "", "https", "http://s:1"},
      {"HTTPS_PROXY", {{"HTTPS_PROXY", "http://S:1"}, {"all_proxy", "http://a:1"}}, "", "https", "http://S:1"},
      {"http_proxy", {{"https_proxy", "http://s:1"}, {"http_proxy", "http://p:1"}}, "", "http", "http://p:1"},
#if !defined(_WIN32)
      // Windows' environment names ignore case: there HTTP_PROXY is http_proxy.
      {"HTTP_PROXY is never read", {{"HTTP_PROXY", "http://cgi:1"}, {"all_proxy", "http://a:1"}}, "", "http",
       "http://a:1"},
#endif
      {"ALL_PROXY", {{"ALL_PROXY", "http://A:1"}}, "", "https", "http://A:1"},
  };
  for (const Case& c : cases) {
    for (const char* name : kProxyVariables) nvx::testing::UnsetEnvironment(name);
    for (const auto& [name, value] : c.variables) nvx::testing::SetEnvironment(name, value);
    ServiceSettings settings;
    settings.proxy = c.setting;
    EXPECT_EQ(ChooseProxy(settings, c.scheme).url, c.url) << c.label;
  }
}

TEST_F(ChooseProxyTest, NoProxyFromTheSettingElseTheVariable) {
  ServiceSettings settings;
  settings.proxy = "http://set:2";
  nvx::testing::SetEnvironment("NO_PROXY", "env.example");
  EXPECT_EQ(ChooseProxy(settings, "http").noProxy, "env.example");
  nvx::testing::SetEnvironment("no_proxy", "lower.example");
  EXPECT_EQ(ChooseProxy(settings, "http").noProxy, "lower.example");
  settings.noProxy = "*";
  EXPECT_EQ(ChooseProxy(settings, "http").noProxy, "*");
}

#if !defined(_WIN32)
TEST_F(ChooseProxyTest, NoneWithoutSettingOrVariable) {
  EXPECT_EQ(ChooseProxy(ServiceSettings{}, "https").url, "");
}
#endif

TEST(ProxyChoiceTest, TextsNeverShowTheCredentials) {
  ProxyChoice proxy;
  proxy.url = "http://bob:s%40cret@proxy.corp:3128/";
  proxy.password = "other-secret";
  EXPECT_EQ(proxy.Shown(), "http://proxy.corp:3128");
  EXPECT_EQ(proxy.HostAndPort(), "proxy.corp port 3128");
  EXPECT_EQ(proxy.Masked("for http://bob:s%40cret@proxy.corp, s@cret and other-secret"),
            "for http://bob:****@proxy.corp, **** and ****");
  proxy.url = "[::1]";
  EXPECT_EQ(proxy.HostAndPort(), "::1 port 1080") << "libcurl's default port";
  proxy.url = "https://[::1]:8443";
  EXPECT_EQ(proxy.HostAndPort(), "::1 port 8443");
}

TEST(SystemProxyListTest, TheEntryOfTheSchemeWinsOverTheOneForAll) {
  EXPECT_EQ(ProxyFromSystemList("proxy:8080", "https"), "proxy:8080");
  EXPECT_EQ(ProxyFromSystemList("http=web:80;https=tls:443", "https"), "tls:443");
  EXPECT_EQ(ProxyFromSystemList("http=web:80 https=tls:443", "http"), "web:80");
  EXPECT_EQ(ProxyFromSystemList("all:3128;HTTPS=http://tls:443", "https"), "http://tls:443");
  EXPECT_EQ(ProxyFromSystemList("ftp=f:21", "https"), "");
  EXPECT_EQ(ProxyFromSystemList("", "https"), "");
  EXPECT_EQ(NoProxyFromSystemBypass("<local>;*.corp.example; 10.1.2.3 *;x*y"), ".corp.example,10.1.2.3,*");
  EXPECT_EQ(NoProxyFromSystemBypass(""), "");
}

}  // namespace
}  // namespace nvx::service
