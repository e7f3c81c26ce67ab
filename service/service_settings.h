// service_settings.h - the service's own settings and its endpoint table, read
// once from "nvxfsdk.ini" in the folder of the service library's own file.
//
// Section "Service":
//   S3Region=us-east-1          region signed for when the endpoint host does
//                               not show one
//   CABundle=                   PEM file of trusted CAs; empty = system store.
//                               Certificates are always verified.
//   MaxRetries=                 retries after the first attempt; unset: no
//                               count, the time bound alone ends them
//   RetryTotalMs=30000          bound on the time spent retrying one request
//   LowSpeedBytesPerSec=1024    a transfer slower than this ...
//   LowSpeedSeconds=30          ... for this long is abandoned (and retried)
//   OpenReadBytes=131072        bytes of an object's start that opening it for
//                               reading fetches with its size (one ranged GET
//                               instead of a HEAD and a GET: the reader's
//                               default first block); 0 opens with a HEAD.
//                               At most 16 MiB.
//   Proxy=                      HTTP proxy of every request,
//                               "http://HOST:PORT" (credentials may sit in
//                               it: http://USER:PASSWORD@HOST:PORT). Empty:
//                               the environment's https_proxy/http_proxy/
//                               all_proxy, else on Windows the system's
//                               proxy (proxy.h)
//   ProxyUser=, ProxyPassword=  the proxy's credentials (Basic); never
//                               shown in logs or error texts
//   NoProxy=                    hosts reached without the proxy, as curl's
//                               no_proxy: "localhost,.corp.example,10.0.0.0/8";
//                               "*" turns every proxy off. Empty: no_proxy of
//                               the environment, else the system's list
//
// The retry schedule (retry.h): retry n (from 0) waits a uniformly random
// time in [0, min(20 s, 200 ms * 2^n)], or the server's Retry-After when
// longer; no retry starts whose wait would end more than RetryTotalMs after
// the first attempt began. By default that time, not a count, ends the
// retries: on average eight or nine retries fit in 30 s, so an outage of a few seconds (a
// gateway restart) is ridden out, as a count of 5 (about 6 s) did not.
//
// Section "Endpoints": one key per store and endpoint number, "Store.N=URL",
// where Store is "Amazon" (store type 2: Amazon S3, Kora and other
// S3-compatible stores) or "AliOss" (store type 1) and N is 0..63:
//   [Endpoints]
//   Amazon.1=https://s3.us-east-1.amazonaws.com
//   AliOss.1=https://oss-cn-hangzhou.aliyuncs.com
//   Amazon.20=http://192.168.1.20:9000
// An entry in the file replaces the built-in entry of the same number.
//
// Built-in entries (see BuiltInEndpoints()):
//   Amazon.0   https://s3.amazonaws.com                  (us-east-1)
//   Amazon.1   https://s3.us-east-1.amazonaws.com
//   Amazon.2   https://s3.us-east-2.amazonaws.com
//   Amazon.3   https://s3.us-west-1.amazonaws.com
//   Amazon.4   https://s3.us-west-2.amazonaws.com
//   Amazon.5   https://s3.eu-west-1.amazonaws.com
//   Amazon.6   https://s3.eu-central-1.amazonaws.com
//   Amazon.7   https://s3.ap-northeast-1.amazonaws.com
//   Amazon.8   https://s3.ap-southeast-1.amazonaws.com
//   Amazon.9   https://s3.ap-southeast-2.amazonaws.com
//   Amazon.10  https://s3.ap-south-1.amazonaws.com
//   Amazon.11  https://s3.sa-east-1.amazonaws.com
//   Amazon.12  https://s3.cn-north-1.amazonaws.com.cn
//   AliOss.0   https://oss-cn-hangzhou.aliyuncs.com
//   AliOss.1   https://oss-cn-hangzhou.aliyuncs.com
//   AliOss.2   https://oss-cn-shanghai.aliyuncs.com
//   AliOss.3   https://oss-cn-beijing.aliyuncs.com
//   AliOss.4   https://oss-cn-shenzhen.aliyuncs.com
//   AliOss.5   https://oss-cn-hongkong.aliyuncs.com
//   AliOss.6   https://oss-cn-qingdao.aliyuncs.com
//   AliOss.7   https://oss-cn-zhangjiakou.aliyuncs.com
//   AliOss.8   https://oss-us-west-1.aliyuncs.com
//   AliOss.9   https://oss-ap-southeast-1.aliyuncs.com
//   AliOss.10  https://oss-eu-central-1.aliyuncs.com
// Number 0 is what short storage names get when no endpoint is configured.

#ifndef NVX_SERVICE_SERVICE_SETTINGS_H_
#define NVX_SERVICE_SERVICE_SETTINGS_H_

#include <climits>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "service/clock.h"

namespace nvx::service {

inline constexpr int32_t kMaxEndpointNumber = 63;

// Endpoint numbers of each store mapped to endpoint URLs.
class EndpointTable {
 public:
  // URL of endpoint `number` of `storeType` (1 AliOss, 2 Amazon), or none.
  std::optional<std::string> Lookup(uint32_t storeType, int32_t number) const;
  void Set(uint32_t storeType, int32_t number, std::string url);

 private:
  std::map<std::pair<uint32_t, int32_t>, std::string> urls_;
};

// Name of a store in "Endpoints" keys: "AliOss" (1), "Amazon" (2), else "".
std::string_view StoreKeyName(uint32_t storeType);

// The built-in table listed above.
EndpointTable BuiltInEndpoints();

// The retry count of the default settings: no count, RetryTotalMs bounds.
inline constexpr int32_t kUnboundedRetries = INT32_MAX;

inline constexpr int32_t kDefaultOpenReadBytes = 128 * 1024;
inline constexpr int32_t kMostOpenReadBytes = 16 * 1024 * 1024;

struct ServiceSettings {
  std::string s3Region = "us-east-1";  // "S3Region"
  std::string caBundle;                // "CABundle"; empty = system store
  int32_t maxRetries = kUnboundedRetries;  // "MaxRetries", at least 0
  int32_t retryTotalMs = 30000;        // "RetryTotalMs", at least 0
  int32_t lowSpeedBytesPerSec = 1024;  // "LowSpeedBytesPerSec"
  int32_t lowSpeedSeconds = 30;        // "LowSpeedSeconds"
  int32_t openReadBytes = kDefaultOpenReadBytes;  // "OpenReadBytes", 0..kMostOpenReadBytes
  std::string proxy;                   // "Proxy"; empty: environment, then system
  std::string proxyUser;               // "ProxyUser"
  std::string proxyPassword;           // "ProxyPassword"
  std::string noProxy;                 // "NoProxy"; empty: environment, then system
  EndpointTable endpoints = BuiltInEndpoints();
  // Time and waiting of the retry loop (not a file setting): tests give a
  // clock of their own, which must outlive the clients made with it.
  Clock* clock = &SystemClock();
};

// Reads sections "Service" and "Endpoints" of `iniPath`; defaults and the
// built-in table for whatever is missing (a missing file gives all
// defaults). Negative numbers are taken as 0; empty URLs are ignored.
ServiceSettings LoadServiceSettingsFrom(const std::u16string& iniPath);

// Path of "nvxfsdk.ini" in the folder of the module holding this code;
// empty when the platform cannot name that module (then all defaults).
std::u16string ServiceIniPath();

// The settings of this process, loaded from ServiceIniPath() on first use
// (thread-safe) and constant afterwards.
const ServiceSettings& GetServiceSettings();

}  // namespace nvx::service

#endif  // NVX_SERVICE_SERVICE_SETTINGS_H_
