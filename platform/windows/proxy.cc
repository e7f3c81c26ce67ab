// The system's proxy from WinHTTP, which is loaded only when asked: the
// DLLs that never look for a proxy do not import it.

#include <windows.h>
#include <winhttp.h>

#include "platform/platform.h"
#include "platform/windows/wide.h"

namespace nvx::platform {
namespace {

using GetDefaultProxyFn = BOOL(WINAPI*)(WINHTTP_PROXY_INFO*);
using GetUserProxyFn = BOOL(WINAPI*)(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG*);

// Text that WinHTTP allocated, as UTF-8; frees it.
std::string TakeText(LPWSTR text) {
  // A null text yields an empty string, which the callers read as no proxy.
  if (text == nullptr) return {};
  std::string utf8 = Utf16ToUtf8(FromWide(text));
  // WinHTTP allocates these strings and the caller must free each one, so every returned field
  // passes through here, even one that is not used.
  GlobalFree(text);
  return utf8;
}

std::optional<SystemProxyConfig> DefaultProxy(HMODULE winhttp) {
  auto get = reinterpret_cast<GetDefaultProxyFn>(
      reinterpret_cast<void*>(GetProcAddress(winhttp, "WinHttpGetDefaultProxyConfiguration")));
  WINHTTP_PROXY_INFO info{};
  if (get == nullptr || !get(&info)) return std::nullopt;
  // Both texts are taken before the access type is checked, so they are freed on every path.
  SystemProxyConfig config{TakeText(info.lpszProxy), TakeText(info.lpszProxyBypass)};
  if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || config.proxies.empty()) return std::nullopt;
  return config;
}

std::optional<SystemProxyConfig> UserProxy(HMODULE winhttp) {
  auto get = reinterpret_cast<GetUserProxyFn>(
      reinterpret_cast<void*>(GetProcAddress(winhttp, "WinHttpGetIEProxyConfigForCurrentUser")));
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG info{};
  if (get == nullptr || !get(&info)) return std::nullopt;
  // The auto-config URL is not used, but it must still be freed.
  TakeText(info.lpszAutoConfigUrl);
  SystemProxyConfig config{TakeText(info.lpszProxy), TakeText(info.lpszProxyBypass)};
  if (config.proxies.empty()) return std::nullopt;
  return config;
}

}  // namespace

std::optional<SystemProxyConfig> SystemProxy() {
  // Only the System32 copy of the DLL is loaded, not one found in the program's search path.
  HMODULE winhttp = LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (winhttp == nullptr) return std::nullopt;
  std::optional<SystemProxyConfig> config = DefaultProxy(winhttp);
  // The current user's settings are asked only when the machine default gives no named proxy.
  if (!config) config = UserProxy(winhttp);
  // Both lookups are done before this, since the looked-up functions live in this library.
  FreeLibrary(winhttp);
  return config;
}

}  // namespace nvx::platform
