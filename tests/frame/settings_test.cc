// Settings from "nvxfsdk.ini": defaults, values, text limits, connect types.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "NVX_WebFileReader.h"
#include "frame/settings.h"
#include "platform/platform.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/settings.h"
#include "tests/support/test_env.h"

namespace {

using nvx::LoadSettingsFrom;
using nvx::Settings;

// The bytes of a settings file holding `utf8`, as an administrator saves
// text that is not all ASCII: Windows reads a profile file in the ANSI code
// page unless it starts with a UTF-16 byte order mark, so there the file is
// UTF-16LE.
std::string SettingsFileBytes(const std::string& utf8) {
#if defined(_WIN32)
  // UTF-16LE starts with the byte order mark, then each unit's low byte before its high byte; 'u'
  // (0x0075) becomes 0x75 0x00.
  std::string bytes = "\xFF\xFE";
  for (const char16_t unit : nvx::platform::Utf8ToUtf16(utf8)) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
#else
  return utf8;
#endif
}

// Writes the encoded file and returns its path in the UTF-16 form LoadSettingsFrom takes.
std::u16string Ini(const nvx::testing::ScratchFolder& folder, const std::string& text) {
  return folder.Write("nvxfsdk.ini", SettingsFileBytes(text)).u16string();
}

TEST(SettingsTest, MissingFileGivesTheDefaults) {
  nvx::testing::ScratchFolder folder;
  const Settings s = LoadSettingsFrom((folder.path() / "nvxfsdk.ini").u16string());
  EXPECT_EQ(s.amazonConnectType, 1);
  EXPECT_STREQ(s.amazonServerUrl, "");
  EXPECT_EQ(s.amazonServerEndpoint, 0);
  EXPECT_EQ(s.aliOssConnectType, 2);
  EXPECT_STREQ(s.aliOssServerUrl, "");
  EXPECT_EQ(s.aliOssServerEndpoint, 0);
  EXPECT_EQ(s.readBlockSize, 131072);
  EXPECT_EQ(s.writeBlockSize, 5242880);
  EXPECT_EQ(s.connectionTimeOut, 30000);
  EXPECT_STREQ(s.nameDerivationKey, "lfagmau_dvgew_ynu");
}

// The section name matches regardless of case, since "[s3]" is read. ReadBlockSize=1 under [Other]
// is ignored. Spaces around a value are trimmed. "1234ms" yields its leading number 1234. A
// negative endpoint is kept as is.
TEST(SettingsTest, EveryKeyIsReadFromSectionS3Only) {
  nvx::testing::ScratchFolder folder;
  const Settings s = LoadSettingsFrom(Ini(folder,
                                          "[Other]\n"
                                          "ReadBlockSize=1\n"
                                          "[s3]\n"
                                          "AmazonConnectType=0\n"
                                          "AmazonServerURL=http://127.0.0.1:9000\n"
                                          "AmazonServerEndpoint=7\n"
                                          "AliOssConnectType=1\n"
                                          "AliOssServerURL = https://oss.example.test \n"
                                          "AliOssServerEndpoint=-3\n"
                                          "ReadBlockSize=65536\n"
                                          "WriteBlockSize=1048576\n"
                                          "ConnectionTimeOut=1234ms\n"
                                          "NameDerivationKey=another key\n"));
  EXPECT_EQ(s.amazonConnectType, 0);
  EXPECT_STREQ(s.amazonServerUrl, "http://127.0.0.1:9000");
  EXPECT_EQ(s.amazonServerEndpoint, 7);
  EXPECT_EQ(s.aliOssConnectType, 1);
  EXPECT_STREQ(s.aliOssServerUrl, "https://oss.example.test");
  EXPECT_EQ(s.aliOssServerEndpoint, -3);
  EXPECT_EQ(s.readBlockSize, 65536);
  EXPECT_EQ(s.writeBlockSize, 1048576);
  EXPECT_EQ(s.connectionTimeOut, 1234);
  EXPECT_STREQ(s.nameDerivationKey, "another key");
}

// Two limits apply: at most 259 UTF-16 units, then whole UTF-8 characters within 259 bytes. 256
// 'u' plus the euro sign is exactly 259 bytes and fits. 257 'u' plus the euro sign would need 260
// bytes, so the euro sign goes. 259 e-acutes (518 bytes) keep 129 whole ones, which is 258 bytes.
// 258 'u' plus the emoji make 260 units, so the pair is split and dropped.
TEST(SettingsTest, UrlsAreCutTo259CharactersThenToWholeUtf8Characters) {
  const std::string euro = "\xE2\x82\xAC";       // 3 bytes, 1 unit
  const std::string eAcute = "\xC3\xA9";         // 2 bytes, 1 unit
  const std::string emoji = "\xF0\x9F\x98\x80";  // 4 bytes, 2 units
  std::string repeatedEAcute;
  for (int i = 0; i < 259; ++i) repeatedEAcute += eAcute;
  struct Case {
    const char* label;
    std::string value;
    std::string stored;
  };
  const Case cases[] = {
      {"259 characters fit", std::string(259, 'u'), std::string(259, 'u')},
      {"characters past 259 are cut", std::string(300, 'u'), std::string(259, 'u')},
      {"UTF-8 of exactly 259 bytes fits", std::string(256, 'u') + euro,
       std::string(256, 'u') + euro},
      {"a character that does not fit whole is dropped", std::string(257, 'u') + euro,
       std::string(257, 'u')},
      {"two-byte characters", repeatedEAcute, repeatedEAcute.substr(0, 258)},
      {"a pair cut by the character limit", std::string(258, 'u') + emoji, std::string(258, 'u')},
  };
  // Each case gets a fresh folder and file, so no value carries over from the case before.
  for (const Case& c : cases) {
    nvx::testing::ScratchFolder folder;
    const Settings s = LoadSettingsFrom(
        Ini(folder, "[S3]\nAmazonServerURL=" + c.value + "\nAliOssServerURL=" + c.value + "\n"));
    EXPECT_EQ(std::string(s.amazonServerUrl), c.stored) << c.label;
    EXPECT_EQ(std::string(s.aliOssServerUrl), c.stored) << c.label;
    // Even a value that fills the array leaves its last byte as the terminator.
    EXPECT_EQ(s.amazonServerUrl[sizeof s.amazonServerUrl - 1], '\0') << c.label;
  }
}

// Short storage names take their endpoint from the settings: connect type 1
// selects the configured URL, any other value the endpoint number.
class ConnectTypeTest : public ::testing::Test {
 protected:
  // The endpoint is preset to -1, so a case expecting -1 shows that the parse left the caller's
  // field untouched.
  static OssNameInfo Parse(const char16_t* name) {
    OssNameInfo info;
    info.endpoint = -1;  // what the caller had
    EXPECT_EQ(ParseOssName(nvx::testing::MakeBstr(name), &info), 1);
    return info;
  }

 private:
  nvx::testing::ScopedSettings settings_;
};

TEST_F(ConnectTypeTest, OnlyTypeOneSelectsTheUrl) {
  struct Case {
    int32_t connectType;
    std::u16string url;
    int32_t endpoint;
  };
  // Only type 1 gives the URL and leaves the endpoint at -1. Types 0, 2 and 3 give the text "NULL"
  // and endpoint 5. The timeout comes from the settings in every case.
  const Case cases[] = {
      {1, u"http://127.0.0.1:9000", -1}, {0, u"NULL", 5}, {2, u"NULL", 5}, {3, u"NULL", 5}};
  for (const Case& c : cases) {
    // Starts from the current settings, so only the fields set below differ from what was loaded.
    Settings s = nvx::GetSettings();
    s.amazonConnectType = c.connectType;
    s.aliOssConnectType = c.connectType;
    std::strcpy(s.amazonServerUrl, "http://127.0.0.1:9000");
    std::strcpy(s.aliOssServerUrl, "http://127.0.0.1:9000");
    s.amazonServerEndpoint = 5;
    s.aliOssServerEndpoint = 5;
    s.connectionTimeOut = 4321;
    nvx::testing::ReplaceSettings(s);
    // Both store names are parsed, since each store has its own connect type, URL and endpoint
    // fields.
    for (const char16_t* name : {u"oss://Amazon/QUtJRA==@c2VjcmV0/bucket/obj",
                                 u"oss://AliOss/QUtJRA==@c2VjcmV0/bucket/obj"}) {
      const OssNameInfo info = Parse(name);
      EXPECT_EQ(nvx::testing::TextOf(info.url), c.url) << c.connectType;
      EXPECT_EQ(info.endpoint, c.endpoint) << c.connectType;
      EXPECT_EQ(info.timeout, 4321);
    }
  }
}

}  // namespace
