#include "service/service_settings.h"

#include <algorithm>
#include <array>

#include "WebStorageService.h"
#include "platform/platform.h"
#include "service/object_text.h"

namespace nvx::service {
namespace {

constexpr char16_t kServiceSection[] = u"Service";
constexpr char16_t kEndpointsSection[] = u"Endpoints";
constexpr size_t kValueCapacity = 1024;

struct BuiltInEntry {
  uint32_t storeType;
  int32_t number;
  const char* url;
};

constexpr std::array kBuiltIns = {
    BuiltInEntry{kStoreAmazon, 0, "https://s3.amazonaws.com"},
    BuiltInEntry{kStoreAmazon, 1, "https://s3.us-east-1.amazonaws.com"},
    BuiltInEntry{kStoreAmazon, 2, "https://s3.us-east-2.amazonaws.com"},
    BuiltInEntry{kStoreAmazon, 3, "https://s3.us-west-1.amazonaws.com"},
    BuiltInEntry{kStoreAmazon, 4, "https://s3.us-west-2.amazonaws.com"},
    BuiltInEntry{kStoreAmazon, 5, "https://s3.eu-west-1.amazonaws.com"},
    BuiltInEntry{kStoreAmazon, 6, "https://s3.eu-central-1.amazonaws.com"},
    BuiltInEntry{kStoreAmazon, 7, "https://s3.ap-northeast-1.amazonaws.com"},
    BuiltInEntry{kStoreAmazon, 8, "https://s3.ap-southeast-1.amazonaws.com"},
    BuiltInEntry{kStoreAmazon, 9, "https://s3.ap-southeast-2.amazonaws.com"},
    BuiltInEntry{kStoreAmazon, 10, "https://s3.ap-south-1.amazonaws.com"},
    BuiltInEntry{kStoreAmazon, 11, "https://s3.sa-east-1.amazonaws.com"},
    BuiltInEntry{kStoreAmazon, 12, "https://s3.cn-north-1.amazonaws.com.cn"},
    BuiltInEntry{kStoreAliOss, 0, "https://oss-cn-hangzhou.aliyuncs.com"},
    BuiltInEntry{kStoreAliOss, 1, "https://oss-cn-hangzhou.aliyuncs.com"},
    BuiltInEntry{kStoreAliOss, 2, "https://oss-cn-shanghai.aliyuncs.com"},
    BuiltInEntry{kStoreAliOss, 3, "https://oss-cn-beijing.aliyuncs.com"},
    BuiltInEntry{kStoreAliOss, 4, "https://oss-cn-shenzhen.aliyuncs.com"},
    BuiltInEntry{kStoreAliOss, 5, "https://oss-cn-hongkong.aliyuncs.com"},
    BuiltInEntry{kStoreAliOss, 6, "https://oss-cn-qingdao.aliyuncs.com"},
    BuiltInEntry{kStoreAliOss, 7, "https://oss-cn-zhangjiakou.aliyuncs.com"},
    BuiltInEntry{kStoreAliOss, 8, "https://oss-us-west-1.aliyuncs.com"},
    BuiltInEntry{kStoreAliOss, 9, "https://oss-ap-southeast-1.aliyuncs.com"},
    BuiltInEntry{kStoreAliOss, 10, "https://oss-eu-central-1.aliyuncs.com"},
};

std::string ReadText(std::u16string_view key, std::u16string_view fallback,
                     const std::u16string& path) {
  return platform::Utf16ToUtf8(
      platform::ReadProfileString(kServiceSection, key, fallback, kValueCapacity, path));
}

int32_t ReadNonNegative(std::u16string_view key, int32_t fallback, const std::u16string& path) {
  return std::max(0, platform::ReadProfileInt(kServiceSection, key, fallback, path));
}

void ReadEndpoints(uint32_t storeType, const std::u16string& path, EndpointTable& table) {
  const std::u16string store = platform::Utf8ToUtf16(StoreKeyName(storeType));
  for (int32_t number = 0; number <= kMaxEndpointNumber; ++number) {
    const std::u16string key = store + u"." + platform::Utf8ToUtf16(std::to_string(number));
    std::string url = std::string(TrimBlanks(platform::Utf16ToUtf8(
        platform::ReadProfileString(kEndpointsSection, key, u"", kValueCapacity, path))));
    if (!url.empty()) table.Set(storeType, number, std::move(url));
  }
}

}  // namespace

std::optional<std::string> EndpointTable::Lookup(uint32_t storeType, int32_t number) const {
  const auto found = urls_.find({storeType, number});
  if (found == urls_.end()) return std::nullopt;
  return found->second;
}

void EndpointTable::Set(uint32_t storeType, int32_t number, std::string url) {
  urls_[{storeType, number}] = std::move(url);
}

std::string_view StoreKeyName(uint32_t storeType) {
  switch (storeType) {
    case kStoreAliOss:
      return "AliOss";
    case kStoreAmazon:
      return "Amazon";
    default:
      return "";
  }
}

EndpointTable BuiltInEndpoints() {
  EndpointTable table;
  for (const BuiltInEntry& entry : kBuiltIns) table.Set(entry.storeType, entry.number, entry.url);
  return table;
}

ServiceSettings LoadServiceSettingsFrom(const std::u16string& iniPath) {
  ServiceSettings settings;
  settings.s3Region = std::string(TrimBlanks(ReadText(u"S3Region", u"us-east-1", iniPath)));
  if (settings.s3Region.empty()) settings.s3Region = "us-east-1";
  settings.caBundle = std::string(TrimBlanks(ReadText(u"CABundle", u"", iniPath)));
  settings.maxRetries = ReadNonNegative(u"MaxRetries", settings.maxRetries, iniPath);
  settings.retryTotalMs = ReadNonNegative(u"RetryTotalMs", settings.retryTotalMs, iniPath);
  settings.lowSpeedBytesPerSec =
      ReadNonNegative(u"LowSpeedBytesPerSec", settings.lowSpeedBytesPerSec, iniPath);
  settings.lowSpeedSeconds = ReadNonNegative(u"LowSpeedSeconds", settings.lowSpeedSeconds, iniPath);
  settings.openReadBytes = std::min(
      ReadNonNegative(u"OpenReadBytes", settings.openReadBytes, iniPath), kMostOpenReadBytes);
  settings.proxy = std::string(TrimBlanks(ReadText(u"Proxy", u"", iniPath)));
  settings.proxyUser = std::string(TrimBlanks(ReadText(u"ProxyUser", u"", iniPath)));
  settings.proxyPassword = std::string(TrimBlanks(ReadText(u"ProxyPassword", u"", iniPath)));
  settings.noProxy = std::string(TrimBlanks(ReadText(u"NoProxy", u"", iniPath)));
  ReadEndpoints(kStoreAmazon, iniPath, settings.endpoints);
  ReadEndpoints(kStoreAliOss, iniPath, settings.endpoints);
  return settings;
}

std::u16string ServiceIniPath() {
  return platform::FileBesideModule(reinterpret_cast<const void*>(&ServiceIniPath), u"nvxfsdk.ini");
}

const ServiceSettings& GetServiceSettings() {
  static const ServiceSettings settings = [] {
    const std::u16string path = ServiceIniPath();
    return path.empty() ? ServiceSettings{} : LoadServiceSettingsFrom(path);
  }();
  return settings;
}

}  // namespace nvx::service
