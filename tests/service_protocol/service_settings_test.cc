// The service's settings and endpoint table from its nvxfsdk.ini.

#include <gtest/gtest.h>

#include <string>

#include "WebStorageService.h"
#include "platform/platform.h"
#include "service/service_settings.h"
#include "tests/support/scratch_folder.h"

namespace nvx::service {
namespace {

std::u16string PathOf(const std::filesystem::path& path) {
  return platform::Utf8ToUtf16(path.string());
}

TEST(ServiceSettings, DefaultsWithoutAFile) {
  nvx::testing::ScratchFolder folder;
  const ServiceSettings settings = LoadServiceSettingsFrom(PathOf(folder.path() / "nvxfsdk.ini"));
  EXPECT_EQ(settings.s3Region, "us-east-1");
  EXPECT_EQ(settings.caBundle, "");
  EXPECT_EQ(settings.maxRetries, kUnboundedRetries) << "the time budget bounds the retries";
  EXPECT_EQ(settings.retryTotalMs, 30000);
  EXPECT_EQ(settings.lowSpeedBytesPerSec, 1024);
  EXPECT_EQ(settings.lowSpeedSeconds, 30);
  EXPECT_EQ(settings.proxy, "") << "the environment's, or the system's";
  EXPECT_EQ(settings.noProxy, "");
  EXPECT_EQ(settings.endpoints.Lookup(kStoreAmazon, 0), "https://s3.amazonaws.com");
  EXPECT_EQ(settings.endpoints.Lookup(kStoreAmazon, 1), "https://s3.us-east-1.amazonaws.com");
  EXPECT_EQ(settings.endpoints.Lookup(kStoreAliOss, 0), "https://oss-cn-hangzhou.aliyuncs.com");
  EXPECT_EQ(settings.endpoints.Lookup(kStoreAliOss, 1), "https://oss-cn-hangzhou.aliyuncs.com");
  EXPECT_FALSE(settings.endpoints.Lookup(kStoreAmazon, 40).has_value());
  EXPECT_FALSE(settings.endpoints.Lookup(kStorePlainWeb, 0).has_value());
}

TEST(ServiceSettings, ReadsTheServiceAndEndpointsSections) {
  nvx::testing::ScratchFolder folder;
  const auto ini = folder.Write("nvxfsdk.ini",
                                "[S3]\n"
                                "ReadBlockSize=65536\n"
                                "[Service]\n"
                                "S3Region = eu-central-1\n"
                                "CABundle=/etc/ssl/corp-ca.pem\n"
                                "MaxRetries=2\n"
                                "RetryTotalMs=-10\n"
                                "LowSpeedBytesPerSec=4096\n"
                                "LowSpeedSeconds=10\n"
                                "Proxy = http://proxy.corp.example:3128 \n"
                                "ProxyUser=alice\n"
                                "ProxyPassword=p@ss:word\n"
                                "NoProxy=localhost,.corp.example\n"
                                "[Endpoints]\n"
                                "Amazon.1=http://192.168.1.20:9000\n"
                                "Amazon.20 = https://kora.example.com \n"
                                "AliOss.2=\n"
                                "AliOss.63=https://oss-cn-chengdu.aliyuncs.com\n"
                                "AliOss.64=https://ignored.example.com\n");
  const ServiceSettings settings = LoadServiceSettingsFrom(PathOf(ini));
  EXPECT_EQ(settings.s3Region, "eu-central-1");
  EXPECT_EQ(settings.caBundle, "/etc/ssl/corp-ca.pem");
  EXPECT_EQ(settings.maxRetries, 2);
  EXPECT_EQ(settings.retryTotalMs, 0) << "negative values are taken as 0";
  EXPECT_EQ(settings.lowSpeedBytesPerSec, 4096);
  EXPECT_EQ(settings.lowSpeedSeconds, 10);
  EXPECT_EQ(settings.proxy, "http://proxy.corp.example:3128");
  EXPECT_EQ(settings.proxyUser, "alice");
  EXPECT_EQ(settings.proxyPassword, "p@ss:word");
  EXPECT_EQ(settings.noProxy, "localhost,.corp.example");
  EXPECT_EQ(settings.endpoints.Lookup(kStoreAmazon, 1), "http://192.168.1.20:9000");
  EXPECT_EQ(settings.endpoints.Lookup(kStoreAmazon, 20), "https://kora.example.com");
  EXPECT_EQ(settings.endpoints.Lookup(kStoreAmazon, 2), "https://s3.us-east-2.amazonaws.com")
      << "built-in entries stay where the file has none";
  EXPECT_EQ(settings.endpoints.Lookup(kStoreAliOss, 2), "https://oss-cn-shanghai.aliyuncs.com")
      << "an empty value does not remove a built-in entry";
  EXPECT_EQ(settings.endpoints.Lookup(kStoreAliOss, 63), "https://oss-cn-chengdu.aliyuncs.com");
  EXPECT_FALSE(settings.endpoints.Lookup(kStoreAliOss, 64).has_value());
}

TEST(ServiceSettings, EmptyRegionFallsBackToTheDefault) {
  nvx::testing::ScratchFolder folder;
  const auto ini = folder.Write("nvxfsdk.ini", "[Service]\nS3Region=\n");
  EXPECT_EQ(LoadServiceSettingsFrom(PathOf(ini)).s3Region, "us-east-1");
}

TEST(ServiceSettings, FileLivesBesideTheModuleHoldingTheService) {
  const std::u16string path = ServiceIniPath();
  const std::u16string module = platform::ModulePathOf(reinterpret_cast<const void*>(&ServiceIniPath));
  const std::u16string folder = module.substr(0, module.rfind(platform::PathSeparator()) + 1);
  EXPECT_EQ(path, folder + u"nvxfsdk.ini");
  EXPECT_EQ(&GetServiceSettings(), &GetServiceSettings()) << "loaded once";
}

TEST(StoreKeyName, NamesTheStoresOfTheTable) {
  EXPECT_EQ(StoreKeyName(kStoreAmazon), "Amazon");
  EXPECT_EQ(StoreKeyName(kStoreAliOss), "AliOss");
  EXPECT_EQ(StoreKeyName(kStorePlainWeb), "");
}

}  // namespace
}  // namespace nvx::service
