/*
 * Decides which proxy a connection uses and how to show it. ChooseProxy takes the URL and its
 * bypass list from the settings first, then from the environment, then from the platform's system
 * proxy configuration, which is read once per process. ProxyFromSystemList and
 * NoProxyFromSystemBypass turn the system's lists into one proxy URL and a comma-separated
 * no-proxy list. ProxyChoice's helpers split the URL to display it without credentials, name its
 * host and port, and mask its password in any text.
 */
#include "service/proxy.h"

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "service/object_text.h"

namespace nvx::service {
namespace {

std::optional<std::string> NonEmptyVariable(const char* name) {
  std::optional<std::string> value = platform::EnvironmentVariable(name);
  // A variable set only to blanks counts as unset, so the next name in the list is tried.
  if (value && TrimBlanks(*value).empty()) return std::nullopt;
  return value;
}

// The first of `names` set in the environment, with its name.
std::optional<std::pair<std::string, std::string>> FirstVariable(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (std::optional<std::string> value = NonEmptyVariable(name)) return std::pair{std::string(name), *value};
  }
  return std::nullopt;
}

std::optional<platform::SystemProxyConfig> SystemProxyOnce() {
  // This is a function-local static: the first call asks the platform, and every later call
  // returns that same answer, even if the system settings change.
  static const std::optional<platform::SystemProxyConfig> config = platform::SystemProxy();
  return config;
}

// Splits a URL "[scheme://][userinfo@]hostport[/...]" into its userinfo and
// its host and port; either may be empty.
struct ProxyUrlParts {
  std::string_view scheme;
  std::string_view userinfo;
  std::string_view hostPort;
};

ProxyUrlParts SplitProxyUrl(std::string_view url) {
  ProxyUrlParts parts;
  const size_t schemeEnd = url.find("://");
  std::string_view rest = url;
  if (schemeEnd != std::string_view::npos) {
    parts.scheme = url.substr(0, schemeEnd);
    rest = url.substr(schemeEnd + 3);
  }
  // The path, query or fragment is cut off before looking for '@'. Because rfind takes the last
  // '@', a password that holds '@' stays in the userinfo.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  const size_t at = rest.rfind('@');
  if (at != std::string_view::npos) {
    parts.userinfo = rest.substr(0, at);
    rest = rest.substr(at + 1);
  }
  parts.hostPort = rest;
  return parts;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(std::string_view text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

// Entries of a WinHTTP list: separated by ';' or blanks.
std::vector<std::string_view> ListEntries(std::string_view list) {
  std::vector<std::string_view> entries;
  size_t pos = 0;
  while (pos < list.size()) {
    const size_t end = std::min(list.find_first_of("; \t\r\n", pos), list.size());
    if (end > pos) entries.push_back(list.substr(pos, end - pos));
    pos = end + 1;
  }
  return entries;
}

}  // namespace

std::string ProxyChoice::Shown() const {
  const ProxyUrlParts parts = SplitProxyUrl(url);
  std::string shown;
  if (!parts.scheme.empty()) shown = std::string(parts.scheme) + "://";
  return shown + std::string(parts.hostPort);
}

std::string ProxyChoice::HostAndPort() const {
  const ProxyUrlParts parts = SplitProxyUrl(url);
  std::string_view host = parts.hostPort;
  std::string port = LowerAscii(parts.scheme) == "https" ? "443" : "1080";  // libcurl's defaults
  const size_t colon = host.rfind(':');
  // The colon splits off a port only when no ']' follows it. "[::1]:8080" gives host ::1 and port
  // 8080, while "[::1]" keeps its colons and gets the default port.
  if (colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos) {
    port = std::string(host.substr(colon + 1));
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::string(host) + " port " + port;
}

std::string ProxyChoice::Masked(std::string_view text) const {
  // The password is masked both as given and percent-decoded, and so is the one in the URL's
  // userinfo. An empty one is skipped by ReplaceAll.
  std::vector<std::string> secrets = {password, PercentDecoded(password)};
  const std::string_view userinfo = SplitProxyUrl(url).userinfo;
  const size_t colon = userinfo.find(':');
  if (colon != std::string_view::npos) {
    secrets.emplace_back(userinfo.substr(colon + 1));
    secrets.push_back(PercentDecoded(userinfo.substr(colon + 1)));
  }
  // Longer first, so that no part of a longer secret is left beside "****".
  std::sort(secrets.begin(), secrets.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  std::string masked(text);
  for (const std::string& secret : secrets) ReplaceAll(masked, secret, "****");
  return masked;
}

ProxyChoice ChooseProxy(const ServiceSettings& settings, std::string_view scheme) {
  ProxyChoice choice;
  choice.user = settings.proxyUser;
  choice.password = settings.proxyPassword;
  const bool https = scheme == "https";
  std::optional<platform::SystemProxyConfig> system;
  if (!settings.proxy.empty()) {
    choice.url = settings.proxy;
    choice.source = "the setting Proxy";
  } else if (auto variable = https ? FirstVariable({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
                                   : FirstVariable({"http_proxy", "all_proxy", "ALL_PROXY"})) {
    choice.url = std::string(TrimBlanks(variable->second));
    choice.source = "the environment variable " + variable->first;
  } else if ((system = SystemProxyOnce())) {
    // This branch is reached only after the settings and the environment gave nothing, so `system`
    // stays empty otherwise. That means the system bypass list below is used only with a system
    // proxy. The URL may come back empty when the list has no entry for this scheme.
    choice.url = ProxyFromSystemList(system->proxies, scheme);
    choice.source = "the system's proxy settings";
  }
  if (!settings.noProxy.empty()) {
    choice.noProxy = settings.noProxy;
  } else if (auto variable = FirstVariable({"no_proxy", "NO_PROXY"})) {
    choice.noProxy = std::string(TrimBlanks(variable->second));
  } else if (system) {
    choice.noProxy = NoProxyFromSystemBypass(system->bypass);
  }
  return choice;
}

std::string ProxyFromSystemList(std::string_view list, std::string_view scheme) {
  std::string forEveryScheme;
  for (std::string_view entry : ListEntries(list)) {
    const size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      if (forEveryScheme.empty()) forEveryScheme = std::string(entry);
      continue;
    }
    // Scheme names compare case-insensitively, and an empty value is passed over. For "https", the
    // list "http=a:80;HTTPS=b:443;c:8080" gives "b:443"; "c:8080" is used only when no entry names
    // the scheme.
    if (LowerAscii(entry.substr(0, equals)) == LowerAscii(scheme) && equals + 1 < entry.size()) {
      return std::string(entry.substr(equals + 1));
    }
  }
  return forEveryScheme;
}

std::string NoProxyFromSystemBypass(std::string_view bypass) {
  std::string noProxy;
  for (std::string_view entry : ListEntries(bypass)) {
    // A leading "*." becomes ".", so "*.corp.net" gives ".corp.net". Other entries with wildcards
    // or angle brackets, such as "<local>" or "10.*", are dropped, but a lone "*" is kept. Entries
    // holding commas are dropped too, because commas separate the result.
    if (entry.substr(0, 2) == "*.") entry.remove_prefix(1);
    if (entry.find_first_of("*<>?") != std::string_view::npos && entry != "*") continue;
    if (entry.find(',') != std::string_view::npos) continue;
    if (!noProxy.empty()) noProxy += ',';
    noProxy += entry;
  }
  return noProxy;
}

}  // namespace nvx::service
