// Settings from "nvxfsdk.ini", section "S3".

#include "frame/settings.h"

#include <cstring>
#include <string_view>

#include "frame/module.h"
#include "platform/platform.h"

namespace nvx {
namespace {

constexpr char16_t kSection[] = u"S3";
// Text values are read into an area of this many characters (one for the
// terminator), then stored as UTF-8 in an area of as many bytes.
constexpr size_t kTextArea = 260;

// Stores `text` as zero-terminated UTF-8. A UTF-8 form too long for the area
// is cut at the last whole character that fits.
void StoreUtf8(std::u16string_view text, char (&area)[kTextArea]) {
  const std::string utf8 = platform::Utf16ToUtf8(text);
  size_t length = utf8.size();
  if (length > kTextArea - 1) {
    length = kTextArea - 1;
    while (length > 0 && (static_cast<unsigned char>(utf8[length]) & 0xC0) == 0x80) --length;
  }
  std::memset(area, 0, kTextArea);
  std::memcpy(area, utf8.data(), length);
}

int32_t ReadInt(const char16_t* key, int32_t defaultValue, const std::u16string& iniPath) {
  return platform::ReadProfileInt(kSection, key, defaultValue, iniPath);
}

void ReadText(const char16_t* key, std::u16string_view defaultValue, const std::u16string& iniPath,
              char (&area)[kTextArea]) {
  StoreUtf8(platform::ReadProfileString(kSection, key, defaultValue, kTextArea, iniPath),
            area);
}

}  // namespace

Settings LoadSettingsFrom(const std::u16string& iniPath) {
  Settings s;
  s.amazonConnectType = ReadInt(u"AmazonConnectType", 1, iniPath);
  ReadText(u"AmazonServerURL", u"", iniPath, s.amazonServerUrl);
  s.amazonServerEndpoint = ReadInt(u"AmazonServerEndpoint", 0, iniPath);
  s.aliOssConnectType = ReadInt(u"AliOssConnectType", 2, iniPath);
  ReadText(u"AliOssServerURL", u"", iniPath, s.aliOssServerUrl);
  s.aliOssServerEndpoint = ReadInt(u"AliOssServerEndpoint", 0, iniPath);
  s.readBlockSize = ReadInt(u"ReadBlockSize", 131072, iniPath);
  s.writeBlockSize = ReadInt(u"WriteBlockSize", 5242880, iniPath);
  s.connectionTimeOut = ReadInt(u"ConnectionTimeOut", 30000, iniPath);
  ReadText(u"NameDerivationKey", u"lfagmau_dvgew_ynu", iniPath, s.nameDerivationKey);
  return s;
}

const Settings& GetSettings() { return Process().settings; }

void testing::ReplaceSettings(const Settings& settings) { Process().settings = settings; }

std::u16string SettingsFilePath() {
  static const char anchor = 0;  // any address inside this library
  return platform::FileBesideModule(&anchor, u"nvxfsdk.ini");
}

}  // namespace nvx
