// The nvxfsdk.ini the packages ship (cmake/package/nvxfsdk.ini) lists the
// settings with their defaults: as shipped it must read exactly like no
// file at all, and each of its active keys must be one the library reads
// (a misspelt key would be ignored silently), which changing its value
// shows.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frame/settings.h"
#include "platform/platform.h"
#include "service/service_settings.h"
#include "tests/support/scratch_folder.h"

namespace nvx {
namespace {

bool SameFrameSettings(const Settings& a, const Settings& b) {
  return a.amazonConnectType == b.amazonConnectType &&
         std::strcmp(a.amazonServerUrl, b.amazonServerUrl) == 0 &&
         a.amazonServerEndpoint == b.amazonServerEndpoint && a.aliOssConnectType == b.aliOssConnectType &&
         std::strcmp(a.aliOssServerUrl, b.aliOssServerUrl) == 0 &&
         a.aliOssServerEndpoint == b.aliOssServerEndpoint && a.readBlockSize == b.readBlockSize &&
         a.writeBlockSize == b.writeBlockSize && a.connectionTimeOut == b.connectionTimeOut &&
         std::strcmp(a.nameDerivationKey, b.nameDerivationKey) == 0;
}

bool SameServiceSettings(const service::ServiceSettings& a, const service::ServiceSettings& b) {
  if (a.s3Region != b.s3Region || a.caBundle != b.caBundle || a.maxRetries != b.maxRetries ||
      a.retryTotalMs != b.retryTotalMs || a.lowSpeedBytesPerSec != b.lowSpeedBytesPerSec ||
      a.lowSpeedSeconds != b.lowSpeedSeconds)
    return false;
  for (uint32_t store : {1u, 2u}) {
    for (int32_t number = 0; number <= service::kMaxEndpointNumber; ++number) {
      if (a.endpoints.Lookup(store, number) != b.endpoints.Lookup(store, number)) return false;
    }
  }
  return true;
}

std::vector<std::string> ShippedLines() {
  std::ifstream file(NVX_SHIPPED_INI);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::ostringstream text;
  for (const std::string& line : lines) text << line << '\n';
  return text.str();
}

// Whether `line` sets a key (not a comment, not a section).
bool IsActiveKey(const std::string& line) {
  return !line.empty() && line[0] != ';' && line[0] != '[' && line.find('=') != std::string::npos;
}

// Both halves of the settings, read from `text` written as nvxfsdk.ini.
struct Loaded {
  explicit Loaded(const std::string& text) {
    testing::ScratchFolder folder;
    const std::u16string path = platform::Utf8ToUtf16(folder.Write("nvxfsdk.ini", text).string());
    frame = LoadSettingsFrom(path);
    service = service::LoadServiceSettingsFrom(path);
  }
  Settings frame;
  service::ServiceSettings service;
};

TEST(ShippedIni, ReadsLikeNoFile) {
  const std::vector<std::string> lines = ShippedLines();
  ASSERT_GT(lines.size(), 10u) << NVX_SHIPPED_INI;
  testing::ScratchFolder empty;
  const std::u16string missing = platform::Utf8ToUtf16((empty.path() / "nvxfsdk.ini").string());
  const Loaded shipped(Joined(lines));
  EXPECT_TRUE(SameFrameSettings(shipped.frame, LoadSettingsFrom(missing)));
  EXPECT_TRUE(SameServiceSettings(shipped.service, service::LoadServiceSettingsFrom(missing)));
}

TEST(ShippedIni, EveryActiveKeyIsRead) {
  const std::vector<std::string> lines = ShippedLines();
  const Loaded shipped(Joined(lines));
  int keys = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!IsActiveKey(lines[i])) continue;
    ++keys;
    // A number one more, any other value with a letter more.
    std::vector<std::string> changed = lines;
    const size_t equals = lines[i].find('=');
    const std::string value = lines[i].substr(equals + 1);
    const bool numeric = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
    changed[i] = lines[i].substr(0, equals + 1) + (numeric ? std::to_string(std::stoll(value) + 1) : value + "x");
    const Loaded edited(Joined(changed));
    EXPECT_FALSE(SameFrameSettings(edited.frame, shipped.frame) &&
                 SameServiceSettings(edited.service, shipped.service))
        << "no setting follows the shipped line \"" << lines[i] << "\"";
  }
  EXPECT_GE(keys, 14);  // nine of section S3, five of Service
}

}  // namespace
}  // namespace nvx
