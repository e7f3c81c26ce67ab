// The secret fetch for storage names that carry no secret key.
//
// The same program is registered several times (see CMakeLists.txt): once
// as it is, with no secret provider on the library search path, and once
// per provider folder, with NVX_TEST_SECRET_PROVIDER naming the provider.
// Each suite runs only in the registration made for it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "NVX_WebFileReader.h"
#include "names/web_file_name_info.h"
#include "platform/platform.h"
#include "tests/names/names_test_util.h"
#include "tests/support/private_file.h"
#include "tests/support/test_env.h"

namespace nvx::testing {
namespace {

std::string ProviderMode() {
  const char* mode = std::getenv("NVX_TEST_SECRET_PROVIDER");
  return mode ? mode : "";
}

#define REQUIRE_PROVIDER_MODE(mode) \
  if (ProviderMode() != (mode)) GTEST_SKIP() << "runs in the '" << (mode) << "' registration"

// "AKIDFETCH" in base64, and no secret code.
constexpr char kShortNameNoSecret[] = "oss://Amazon/QUtJREZFVENI@/bkt/dir/f.mp4";
constexpr char kShortNameNoSecretShown[] = "oss://Amazon/QUtJREZFVENI@****/bkt/dir/f.mp4";

class SecretFetchTest : public ::testing::Test {
 protected:
  // True when an informational line shows `name` and, after it, the notice.
  bool NoticeShows(const std::string& name) const {
    for (const std::string& line : log_.Infos()) {
      const size_t at = line.find(name);
      if (at != std::string::npos && line.find("is encrypted, call DodIruzeva API", at + name.size()) != std::string::npos)
        return true;
    }
    return false;
  }

  ScopedSettings settings_{DefaultSettings()};
  ScriptedServiceScope service_;
  LogCapture log_;
};

struct FetchCase {
  const char* name;
  const char* secretKeyW;  // as the name gave it
  const char* shown;       // the name as the notice shows it
};

// --- No provider on the search path ----------------------------------------

class SecretFetchWithoutProvider : public SecretFetchTest {};

TEST_F(SecretFetchWithoutProvider, EncryptedNamesFailWithMinus53) {
  REQUIRE_PROVIDER_MODE("");
  const FetchCase cases[] = {
      {kShortNameNoSecret, "", kShortNameNoSecretShown},
      {"oss://AKID:NULL@h/b/f?sdk=amazon", "NULL", "oss://AKID:****@h/b/f?sdk=amazon"},
      {"oss://AKID@h:81/b/f", "", "oss://AKID@h:81/b/f"},
      {"oss://x/i=AKID&k=NULL&b=b&f=f", "NULL", "oss://x/i=AKID&k=****&b=b&f=f"},
  };
  for (const FetchCase& c : cases) {
    log_.Clear();
    WebFileNameInfo info;
    EXPECT_EQ(ParseFileName(info, U16(c.name)), -53) << c.name;
    EXPECT_TRUE(NoticeShows(c.shown)) << c.name;
    EXPECT_EQ(log_.Count("load DodIruzeva failed"), 1) << c.name;
    EXPECT_EQ(U8(info.secretKeyW), c.secretKeyW) << c.name;
  }
}

TEST_F(SecretFetchWithoutProvider, NoticeShowsTheNameMasked) {
  REQUIRE_PROVIDER_MODE("");
  WebFileNameInfo info;
  ASSERT_EQ(ParseFileName(info, u"oss://AKID@h/b/f?securitytoken=TOPSECRETTOKEN"), -53);
  EXPECT_TRUE(NoticeShows("oss://AKID@h/b/f?securitytoken=****"));
  EXPECT_TRUE(log_.NeverShows("TOPSECRETTOKEN"));
}

TEST_F(SecretFetchWithoutProvider, NamesWithASecretDoNotFetch) {
  REQUIRE_PROVIDER_MODE("");
  WebFileNameInfo info;
  ASSERT_EQ(ParseFileName(info, u"oss://AKID:S@h/b/f"), 1);
  EXPECT_TRUE(log_.Lines().empty());
}

// --- The secret provider of this project -----------------------------------

constexpr char kKnownKeyId[] = "AKIDFETCH";
constexpr char kKnownSecret[] = "fetched-Secret/Value+1";

class SecretFetchWithProvider : public SecretFetchTest {
 protected:
  void SetUp() override {
    REQUIRE_PROVIDER_MODE("real");
    const char* path = std::getenv("NVX_SECRETS_FILE");
    ASSERT_NE(path, nullptr);
    if (!WriteSecretsFile(path)) {
#if defined(_WIN32)
      // The provider refuses a file that others may open; its answer still
      // comes through.
      WebFileNameInfo info;
      EXPECT_EQ(ParseFileName(info, u"oss://AKIDFETCH@h/b/f"), -54);
      EXPECT_TRUE(log_.Contains("AccessID=AKIDFETCH, ret=6"));
      GTEST_SKIP() << "refusal checked; this system keeps no file private to its user (Wine)";
#else
      FAIL() << "could not write a secrets file private to its user: " << path;
#endif
    }
  }

  // Every test writes the same content; the rename keeps a test running at
  // the same time from reading a half-written file. False when the file
  // could not be made private, which the provider requires.
  static bool WriteSecretsFile(const std::string& path) {
    const std::string temporary = path + "." + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    {
      std::ofstream out(temporary, std::ios::trunc);
      out << "OTHERKEY other-secret\n" << kKnownKeyId << " " << kKnownSecret << "\n";
    }
    const bool madePrivate = MakePrivateToUser(temporary);
    std::filesystem::rename(temporary, path);
    return madePrivate;
  }
};

TEST_F(SecretFetchWithProvider, FetchedSecretGoesToTheNarrowKeyOnly) {
  const FetchCase cases[] = {
      {kShortNameNoSecret, "", kShortNameNoSecretShown},
      {"oss://AKIDFETCH:NULL@h/b/f", "NULL", "oss://AKIDFETCH:****@h/b/f"},
      {"oss://AKIDFETCH@h/b/f?type=https", "", "oss://AKIDFETCH@h/b/f?type=https"},
  };
  for (const FetchCase& c : cases) {
    log_.Clear();
    WebFileNameInfo info;
    EXPECT_EQ(ParseFileName(info, U16(c.name)), 1) << c.name;
    EXPECT_STREQ(info.secretKey, kKnownSecret) << c.name;
    EXPECT_EQ(U8(info.secretKeyW), c.secretKeyW) << c.name;
    EXPECT_TRUE(NoticeShows(c.shown)) << c.name;
    EXPECT_TRUE(log_.Failures().empty()) << c.name;
    EXPECT_TRUE(log_.NeverShows(kKnownSecret)) << c.name;
  }
}

TEST_F(SecretFetchWithProvider, LongHostAndObjectPathAreHandedOver) {
  WebFileNameInfo info;
  const std::string name = "oss://AKIDFETCH@" + std::string(251, 'h') + "/b/" + std::string(2046, 'o');
  ASSERT_EQ(ParseFileName(info, U16(name)), 1);
  EXPECT_STREQ(info.secretKey, kKnownSecret);
}

TEST_F(SecretFetchWithProvider, UnknownKeyFailsWithMinus54AndTheProvidersResult) {
  WebFileNameInfo info;
  ASSERT_EQ(ParseFileName(info, u"oss://UNKNOWNKEY@h/b/d/f"), -54);
  EXPECT_TRUE(log_.Contains("GetOssSKEx failed: bucketName=b,url=http://h,fileName=d/f,AccessID=UNKNOWNKEY, ret=3"));
  EXPECT_STREQ(info.secretKey, "");
}

// --- A recording stand-in provider -------------------------------------------

class SecretFetchWithFakeProvider : public SecretFetchTest {
 protected:
  void SetUp() override {
    REQUIRE_PROVIDER_MODE("fake");
    void* library = platform::LoadLibraryByName(platform::LibraryFileName("DodIruzeva"));
    ASSERT_NE(library, nullptr);
    lastArgument_ = reinterpret_cast<const char* (*)(int)>(platform::FindExport(library, "FakeProviderLastArgument"));
    ASSERT_NE(lastArgument_, nullptr);
  }

  std::string Bucket() const { return lastArgument_(0); }
  std::string Host() const { return lastArgument_(1); }
  std::string ObjectPath() const { return lastArgument_(2); }
  std::string KeyId() const { return lastArgument_(3); }

  const char* (*lastArgument_)(int) = nullptr;
};

TEST_F(SecretFetchWithFakeProvider, ProviderReceivesWholeHostAndObjectPath) {
  struct Case {
    std::string name;
    std::string host;
    std::string objectPath;
    std::string keyId;
  };
  const std::string longHost(251, 'h');
  const std::string longObject = "d/" + std::string(2044, 'o');
  const Case cases[] = {
      {"oss://K1@" + longHost + "/bkt/" + longObject, longHost, "/" + longObject, "K1"},
      {"oss://K2@host:81/bkt/a/b.mp4?type=https", "host:81", "/a/b.mp4", "K2"},
      {"oss://K3:NULL@host/bkt/c", "host", "/c", "K3"},
  };
  for (const Case& c : cases) {
    WebFileNameInfo info;
    ASSERT_EQ(ParseFileName(info, U16(c.name)), 1) << c.keyId;
    EXPECT_EQ(Host(), c.host) << c.keyId;
    EXPECT_EQ(ObjectPath(), c.objectPath) << c.keyId;
    EXPECT_EQ(Bucket(), "bkt") << c.keyId;
    EXPECT_EQ(KeyId(), c.keyId);
    EXPECT_EQ(std::string(info.secretKey), "secret-for-" + c.keyId);
  }
}

TEST_F(SecretFetchWithFakeProvider, ShortFormWithoutConfiguredUrlHandsOverAnEmptyHost) {
  Settings s = DefaultSettings();
  s.amazonConnectType = 0;
  const ScopedSettings scoped(s);
  WebFileNameInfo info;
  ASSERT_EQ(ParseFileName(info, U16(kShortNameNoSecret)), 1);
  EXPECT_EQ(Host(), "");
  EXPECT_EQ(ObjectPath(), "/dir/f.mp4");
  EXPECT_EQ(KeyId(), "AKIDFETCH");
  EXPECT_STREQ(info.secretKey, "secret-for-AKIDFETCH");
}

TEST_F(SecretFetchWithFakeProvider, OutputWithoutTerminatorIsCutAt255Bytes) {
  WebFileNameInfo info;
  ASSERT_EQ(ParseFileName(info, u"oss://FILL256@h/b/f"), 1);
  EXPECT_EQ(std::string(info.secretKey), std::string(255, 'x'));
  EXPECT_TRUE(log_.NeverShows(std::string(16, 'x')));
}

TEST_F(SecretFetchWithFakeProvider, RefusalIsReportedWithTheWideValues) {
  WebFileNameInfo info;
  ASSERT_EQ(ParseFileName(info, u"oss://FAIL7@Host:9/bkt/d/\u00e9.mp4?type=https"), -54);
  EXPECT_TRUE(log_.Contains(
      "GetOssSKEx failed: bucketName=bkt,url=https://Host:9,fileName=d/\xc3\xa9.mp4,AccessID=FAIL7, ret=7"));
  EXPECT_STREQ(info.secretKey, "");
}

// --- A library of the provider's name without its export --------------------

class SecretFetchWithoutExport : public SecretFetchTest {};

TEST_F(SecretFetchWithoutExport, MissingExportFailsWithMinus53) {
  REQUIRE_PROVIDER_MODE("no-export");
  WebFileNameInfo info;
  ASSERT_EQ(ParseFileName(info, u"oss://AKID@h/b/f"), -53);
  EXPECT_TRUE(NoticeShows("oss://AKID@h/b/f"));
  EXPECT_EQ(log_.Count("load DodIruzeva API failed"), 1);
  EXPECT_FALSE(log_.Contains("load DodIruzeva failed"));
}

}  // namespace
}  // namespace nvx::testing
