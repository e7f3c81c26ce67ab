// Resolving file names into WebFileNameInfo (ParseFileName), without the
// secret fetch.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "names/web_file_name_info.h"
#include "tests/names/names_test_util.h"

namespace nvx::testing {
namespace {

template <size_t N>
bool AllZero(const char (&area)[N]) {
  for (char c : area)
    if (c != 0) return false;
  return true;
}

Settings TestSettings() {
  Settings s = DefaultSettings();
  std::strcpy(s.amazonServerUrl, "http://s3.local:9000");
  s.aliOssConnectType = 2;
  s.aliOssServerEndpoint = 7;
  s.connectionTimeOut = 12345;
  return s;
}

struct CodeCase {
  std::string name;
  int32_t result;
};

class ParseFileNameTest : public ::testing::Test {
 protected:
  ScopedSettings settings_{TestSettings()};
};

TEST_F(ParseFileNameTest, FreshRecordIsZeroFilledWithDefaultConfig) {
  const WebFileNameInfo info;
  EXPECT_TRUE(AllZero(info.keyId) && AllZero(info.secretKey) && AllZero(info.bucketName) &&
              AllZero(info.securityToken) && AllZero(info.url) && AllZero(info.fileName));
  EXPECT_TRUE(info.keyIdW.empty() && info.secretKeyW.empty() && info.fileNameW.empty());
  EXPECT_EQ(std::string(info.conf.magic, 4), "FNOC");
  EXPECT_EQ(info.conf.version, 1u);
  EXPECT_EQ(info.conf.storeType, 0u);
  EXPECT_EQ(info.conf.url, nullptr);
  EXPECT_EQ(info.conf.endpoint, 0);
  EXPECT_EQ(info.conf.timeout, 30000);
  EXPECT_EQ(info.conf.securityToken, nullptr);
}

struct WebCase {
  const char* label;
  std::string name;
  const char* scheme;
  std::string bucket;
  std::string file;
};

TEST_F(ParseFileNameTest, WebNames) {
  const WebCase cases[] = {
      {"https with port", "https://host:81/dir/clip.mp4", "HTTPS", "host:81", "dir/clip.mp4"},
      {"scheme in mixed case", "hTtP://h/a", "HTTP", "h", "a"},
      {"companion extension moved before the query", "http://host/get?id=7&name=a.xml", "HTTP", "host",
       "get.xml?id=7&name=a.xml"},
      {"extension in capitals not moved", "http://host/get?id=7&name=a.XML", "HTTP", "host", "get?id=7&name=a.XML"},
      {"no companion extension at the end", "http://host/a.mp4?x=1", "HTTP", "host", "a.mp4?x=1"},
      {"idx", "http://h/p?q=1.idx", "HTTP", "h", "p.idx?q=1.idx"},
      {"extension without query stays", "http://h/a.pgs", "HTTP", "h", "a.pgs"},
      {"no slash after the host", "http://host:8080", "HTTP", "host:8080", ""},
      {"slash only", "http://host/", "HTTP", "host", ""},
      {"258-byte host", "http://" + std::string(258, 'h') + "/f", "HTTP", std::string(258, 'h'), "f"},
      {"258 bytes of multi-byte host", "http://" + Repeat("\xc3\xa9", 129) + "/f", "HTTP", Repeat("\xc3\xa9", 129),
       "f"},
      {"2046-byte path", "http://h/" + std::string(2046, 'p'), "HTTP", "h", std::string(2046, 'p')},
      {"multi-byte path", "http://h/d/\xc3\xa9t\xc3\xa9.mp4", "HTTP", "h", "d/\xc3\xa9t\xc3\xa9.mp4"},
  };
  for (const WebCase& c : cases) {
    WebFileNameInfo info;
    EXPECT_EQ(ParseFileName(info, U16(c.name)), 1) << c.label;
    EXPECT_EQ(info.conf.storeType, 3u) << c.label;
    EXPECT_STREQ(info.keyId, c.scheme) << c.label;
    EXPECT_STREQ(info.secretKey, c.scheme) << c.label;
    EXPECT_EQ(U8(info.keyIdW), c.scheme) << c.label;
    EXPECT_EQ(U8(info.secretKeyW), c.scheme) << c.label;
    EXPECT_EQ(std::string(info.bucketName), c.bucket) << c.label;
    EXPECT_EQ(std::string(info.fileName), c.file) << c.label;
    EXPECT_EQ(U8(info.bucketNameW), c.bucket) << c.label;
    EXPECT_EQ(U8(info.fileNameW), c.file) << c.label;
    EXPECT_EQ(info.conf.timeout, 30000) << c.label;
    EXPECT_EQ(info.conf.url, nullptr) << c.label;
    EXPECT_EQ(info.conf.securityToken, nullptr) << c.label;
  }
}

TEST_F(ParseFileNameTest, WebNamesTooLong) {
  const CodeCase cases[] = {
      {"http://" + std::string(259, 'h') + "/f", -14},
      {"http://" + Repeat("\xc3\xa9", 130) + "/f", -14},  // 130 characters, 260 bytes
      {"http://h/" + std::string(2047, 'p'), -15},
      {"http://h/" + std::string(2040, 'p') + "?a=1.xml", -15},  // the moved extension counts
  };
  for (const CodeCase& c : cases) {
    WebFileNameInfo info;
    EXPECT_EQ(ParseFileName(info, U16(c.name)), c.result) << c.name.substr(0, 20);
    EXPECT_EQ(info.bucketName[259], 0);
    EXPECT_EQ(info.fileName[2047], 0);
  }
}

TEST_F(ParseFileNameTest, SchemesOtherThanWebAndStorage) {
  for (const char* name : {"", "C:/local/path.mp4", "://host/a", "file://host/a", "oss:/K:S@h/b/f", "s3://b/o"}) {
    WebFileNameInfo info;
    EXPECT_EQ(ParseFileName(info, U16(name)), -10) << name;
    EXPECT_EQ(info.conf.storeType, 0u) << name;
  }
  for (const char* name : {"ftp://host/a", "Ftp://user:pw@host/a"}) {
    WebFileNameInfo info;
    EXPECT_EQ(ParseFileName(info, U16(name)), 1) << name;
    EXPECT_EQ(info.conf.storeType, 0u) << name;
    EXPECT_TRUE(AllZero(info.keyId) && AllZero(info.bucketName)) << name;
    EXPECT_TRUE(info.keyIdW.empty()) << name;
  }
}

// A NUL would cut the zero-terminated values the service gets into a name
// of another object.
TEST_F(ParseFileNameTest, NamesHoldingNulAreRefused) {
  using namespace std::string_literals;
  for (const std::string& name : {"http://host/ok/a\0b.bin"s, "https://host\0.evil/a"s, "oss://K:S@h/b/f\0.mp4"s,
                                  "oss://Amazon/QUtJRA==@c2VjcmV0/b\0/f"s, "ftp://host/a\0"s, "\0http://h/a"s}) {
    WebFileNameInfo info;
    EXPECT_EQ(ParseFileName(info, U16(name)), -11) << name.size();
    EXPECT_EQ(info.conf.storeType, 0u);
    EXPECT_TRUE(AllZero(info.bucketName) && AllZero(info.fileName));
  }
}

TEST_F(ParseFileNameTest, StorageNameWithUrlAndToken) {
  WebFileNameInfo info;
  ASSERT_EQ(ParseFileName(info, u"oss://K:S@Host:9/b/d/f.mp4?sdk=amazon&type=https&securitytoken=T&timeout=77"), 1);
  EXPECT_EQ(info.conf.storeType, 2u);
  EXPECT_STREQ(info.keyId, "K");
  EXPECT_STREQ(info.secretKey, "S");
  EXPECT_STREQ(info.bucketName, "b");
  EXPECT_STREQ(info.fileName, "d/f.mp4");
  EXPECT_STREQ(info.url, "https://Host:9");
  EXPECT_EQ(info.conf.url, info.url);
  EXPECT_EQ(info.conf.endpoint, 0);
  EXPECT_STREQ(info.securityToken, "T");
  EXPECT_EQ(info.conf.securityToken, info.securityToken);
  EXPECT_EQ(info.conf.timeout, 77);
  EXPECT_EQ(U8(info.keyIdW), "K");
  EXPECT_EQ(U8(info.secretKeyW), "S");
  EXPECT_EQ(U8(info.bucketNameW), "b");
  EXPECT_EQ(U8(info.fileNameW), "d/f.mp4");
  EXPECT_EQ(U8(info.urlW), "https://Host:9");
  EXPECT_EQ(U8(info.securityTokenW), "T");
}

TEST_F(ParseFileNameTest, StorageNameStoreTypesAndEndpoints) {
  struct Case {
    const char* name;
    uint32_t storeType;
    bool hasUrl;
    int32_t endpoint;
    int32_t timeout;
  };
  const Case cases[] = {
      {"oss://AliOss/QUtJRA==@c2VjcmV0/bkt/f", 1, false, 7, 12345},
      {"oss://Amazon/QUtJRA==@c2VjcmV0/bkt/f", 2, true, 0, 12345},
      {"oss://K:S@h/b/f?product=kora", 2, true, 0, 30000},
      {"oss://K:S@h/b/f?sdk=aliyun", 1, true, 0, 30000},
      {"oss://x/i=K&k=S&b=b&f=f&endpoint=11&url=NULL&t=1&timeout=3", 1, false, 11, 3},
  };
  for (const Case& c : cases) {
    WebFileNameInfo info;
    ASSERT_EQ(ParseFileName(info, U16(c.name)), 1) << c.name;
    EXPECT_EQ(info.conf.storeType, c.storeType) << c.name;
    EXPECT_EQ(info.conf.url, c.hasUrl ? info.url : nullptr) << c.name;
    EXPECT_EQ(info.conf.endpoint, c.endpoint) << c.name;
    EXPECT_EQ(info.conf.timeout, c.timeout) << c.name;
    EXPECT_EQ(info.conf.securityToken, nullptr) << c.name;
  }
}

TEST_F(ParseFileNameTest, StorageNameRefusedByTheParserLeavesTheRecordAlone) {
  const CodeCase cases[] = {
      {"oss://K:S@h", -32},
      {"oss://K:S@h/b", -33},
      {"oss://nothing", -30},
      {"oss://Amazon/" + std::string(259, 'Q') + "@c2VjcmV0/bkt/f", -22},
  };
  for (const CodeCase& c : cases) {
    WebFileNameInfo info;
    EXPECT_EQ(ParseFileName(info, U16(c.name)), c.result) << c.name;
    EXPECT_TRUE(info.keyIdW.empty() && info.bucketNameW.empty() && AllZero(info.keyId)) << c.name;
    EXPECT_EQ(info.conf.storeType, 0u) << c.name;
  }
}

TEST_F(ParseFileNameTest, StorageNameFieldLengths) {
  const std::string k258(258, 'k'), k259(259, 'k');
  const CodeCase cases[] = {
      {"oss://" + k258 + ":S@h/b/f", 1},
      {"oss://" + k259 + ":S@h/b/f", -31},
      {"oss://K:" + k259 + "@h/b/f", -32},
      {"oss://K:S@h/" + k259 + "/f", -33},
      {"oss://K:S@h/b/" + std::string(2046, 'o'), 1},
      {"oss://K:S@h/b/" + std::string(2047, 'o'), -34},
      {"oss://K:S@" + std::string(251, 'h') + "/b/f", 1},   // url of 258 bytes
      {"oss://K:S@" + std::string(252, 'h') + "/b/f", -35},  // url of 259 bytes
      {"oss://K:S@h/b/f?securitytoken=" + k259, -36},
      {"oss://" + k259 + ":" + k259 + "@h/b/f", -31},  // key id checked first
  };
  for (const CodeCase& c : cases) {
    WebFileNameInfo info;
    EXPECT_EQ(ParseFileName(info, U16(c.name)), c.result) << c.name.substr(0, 40);
    EXPECT_EQ(info.keyId[259], 0);
    EXPECT_EQ(info.url[259], 0);
    EXPECT_EQ(info.securityToken[259], 0);
    EXPECT_EQ(info.fileName[2047], 0);
  }
}

TEST_F(ParseFileNameTest, FailureKeepsWhatEarlierStepsAssigned) {
  WebFileNameInfo info;
  ASSERT_EQ(ParseFileName(info, U16("oss://K:S@h/" + std::string(259, 'b') + "/f")), -33);
  EXPECT_STREQ(info.keyId, "K");
  EXPECT_STREQ(info.secretKey, "S");
  EXPECT_EQ(U8(info.bucketNameW), std::string(259, 'b'));
  EXPECT_STREQ(info.bucketName, "");
  EXPECT_EQ(U8(info.fileNameW), "f");
}

TEST_F(ParseFileNameTest, SecondResolutionKeepsWhatItDoesNotSet) {
  WebFileNameInfo info;
  ASSERT_EQ(ParseFileName(info, u"oss://K:S@h/b/f?securitytoken=T&timeout=5"), 1);
  ASSERT_EQ(ParseFileName(info, u"http://web/x"), 1);
  EXPECT_EQ(info.conf.storeType, 3u);
  EXPECT_STREQ(info.keyId, "HTTP");
  EXPECT_STREQ(info.securityToken, "T");
  EXPECT_EQ(info.conf.securityToken, info.securityToken);
  EXPECT_EQ(info.conf.timeout, 5);
  EXPECT_EQ(info.conf.url, info.url);
  EXPECT_STREQ(info.url, "http://h");
}

TEST_F(ParseFileNameTest, ShorterValueLeavesNoOldBytesBehindTheTerminator) {
  WebFileNameInfo info;
  ASSERT_EQ(ParseFileName(info, u"oss://K:a-long-old-secret@h/b/f"), 1);
  ASSERT_EQ(ParseFileName(info, u"oss://K:new@h/b/f"), 1);
  EXPECT_STREQ(info.secretKey, "new");
  for (size_t i = 3; i < sizeof info.secretKey; ++i) ASSERT_EQ(info.secretKey[i], 0) << i;
}

}  // namespace
}  // namespace nvx::testing
