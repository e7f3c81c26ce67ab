// proxy.h - which HTTP proxy a client's requests go through.
//
// The first of these that names a proxy for the client's scheme:
//   1. the setting "Proxy" of section "Service" (service_settings.h), with
//      "ProxyUser"/"ProxyPassword" or credentials inside its URL;
//   2. the environment, as curl reads it: https_proxy (or HTTPS_PROXY) for
//      https stores, http_proxy for http stores (never HTTP_PROXY, which a
//      CGI program's request may set), then all_proxy (or ALL_PROXY);
//   3. on Windows, the proxy the system is configured with
//      (platform::SystemProxy: WinHTTP's default, else the user's).
// The hosts that go around it come from the setting "NoProxy", else
// no_proxy (or NO_PROXY), else the system's bypass list; libcurl matches
// them: comma-separated names, each matching itself and its subdomains, IP
// addresses or CIDR ranges, "*" for every host.
//
// https requests travel through a CONNECT tunnel, so the proxy sees only
// the store's host and port; http requests go to the proxy whole. Proxy
// credentials go only to the proxy (Basic) and never into an error text.

#ifndef NVX_SERVICE_PROXY_H_
#define NVX_SERVICE_PROXY_H_

#include <optional>
#include <string>
#include <string_view>

#include "service/service_settings.h"

namespace nvx::service {

struct ProxyChoice {
  std::string url;       // empty: no proxy, every request goes straight to the store
  std::string user;      // from the settings; the URL may carry its own
  std::string password;
  std::string noProxy;   // libcurl's list; empty: none
  std::string source;    // where `url` came from, for error texts ("setting Proxy", ...)

  // `url` without the credentials in it ("http://proxy:3128").
  std::string Shown() const;
  // "HOST port PORT" as libcurl names the proxy in a failed connect.
  std::string HostAndPort() const;
  // `text` with every credential of the proxy replaced by "****".
  std::string Masked(std::string_view text) const;
};

// The proxy for a client whose store speaks `scheme` ("http" or "https").
// Reads the environment now; the system's proxy once per process.
ProxyChoice ChooseProxy(const ServiceSettings& settings, std::string_view scheme);

// The proxy URL for `scheme` in a proxy list as WinHTTP gives it: entries
// separated by ';' or blanks, each "[SCHEME=][SCHEME://]HOST[:PORT]"; an
// entry for the scheme wins over one for every scheme. "" when none fits.
std::string ProxyFromSystemList(std::string_view list, std::string_view scheme);
// libcurl's no-proxy list for a WinHTTP bypass list ("<local>;*.corp;10.1.2.3"):
// "*.name" becomes ".name"; "<local>" (names without a dot) and other
// wildcard patterns have no libcurl form and are left out.
std::string NoProxyFromSystemBypass(std::string_view bypass);

}  // namespace nvx::service

#endif  // NVX_SERVICE_PROXY_H_
