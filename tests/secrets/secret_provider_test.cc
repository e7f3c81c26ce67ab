// The credentials-file secret provider and its result codes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "secrets/secret_provider.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

const std::string kKeys =
    "# access key id   secret key\n"
    "\n"
    "   \t\n"
    "AKIDFIRST  first-secret\n"
    "\tAKIDTABS\tsec/ret+2==  \r\n"
    "  # AKIDCOMMENTED commented-secret\n"
    "AKIDFIRST  second-entry-of-the-same-id\n";

// Points the provider at files of the test's own and restores the caller's
// environment afterwards.
class SecretProviderTest : public ::testing::Test {
 protected:
  SecretProviderTest() {
    for (const char* name : {"NVX_SECRETS_FILE", "XDG_CONFIG_HOME", "HOME"})
      saved_.emplace_back(name, nvx::platform::EnvironmentVariable(name));
    unsetenv("XDG_CONFIG_HOME");
  }
  ~SecretProviderTest() override {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name, value->c_str(), 1);
      else
        unsetenv(name);
    }
  }

  // Writes a credentials file with `mode` and makes it the provider's file.
  fs::path UseFile(const std::string& text, fs::perms mode = kOwnerOnly) {
    const fs::path file = folder_.Write("secret_keys", text);
    fs::permissions(file, mode);
    setenv("NVX_SECRETS_FILE", file.c_str(), 1);
    return file;
  }

  // Calls the provider; `secret` receives the area's text.
  int32_t Fetch(const char* keyId, std::string* secret = nullptr) {
    area_.fill('\0');
    const int32_t result = GetOssSKEx("bucket", "127.0.0.1:9000", "/dir/clip.mp4", keyId, area_.data());
    if (secret) *secret = std::string(area_.data());
    return result;
  }
  bool AreaUntouched() const {
    for (char c : area_)
      if (c != '\0') return false;
    return true;
  }

  nvx::testing::ScratchFolder folder_;
  std::array<char, NVX_SECRET_AREA_SIZE> area_{};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(SecretProviderTest, FindsTheFirstEntryOfAKeyIdAmongBlanksAndComments) {
  UseFile(kKeys);
  std::string secret;
  EXPECT_EQ(Fetch("AKIDFIRST", &secret), kSecretFound);
  EXPECT_EQ(secret, "first-secret");
  EXPECT_EQ(Fetch("AKIDTABS", &secret), kSecretFound);
  EXPECT_EQ(secret, "sec/ret+2==");
}

TEST_F(SecretProviderTest, ResultCodesForEveryFailure) {
  struct Case {
    const char* label;
    std::string text;
    fs::perms mode;
    const char* keyId;
    int32_t expected;
  };
  const Case cases[] = {
      {"key id not found", kKeys, kOwnerOnly, "AKIDMISSING", kSecretKeyIdNotFound},
      {"key ids are case-sensitive", kKeys, kOwnerOnly, "akidfirst", kSecretKeyIdNotFound},
      {"commented entry", kKeys, kOwnerOnly, "AKIDCOMMENTED", kSecretKeyIdNotFound},
      {"readable by others (0644)", kKeys, kOwnerOnly | fs::perms::group_read | fs::perms::others_read,
       "AKIDFIRST", kSecretOpenToOthers},
      {"writable by group", kKeys, kOwnerOnly | fs::perms::group_write, "AKIDFIRST",
       kSecretOpenToOthers},
      {"writable by others", kKeys, kOwnerOnly | fs::perms::others_write, "AKIDFIRST",
       kSecretOpenToOthers},
      {"line with one field", "AKIDFIRST first-secret\nAKIDLONELY\n", kOwnerOnly, "AKIDFIRST",
       kSecretMalformedLine},
      {"line with three fields", "AKIDFIRST first secret\n", kOwnerOnly, "AKIDFIRST",
       kSecretMalformedLine},
      {"secret of 256 bytes", "AKIDLONG " + std::string(256, 's') + "\n", kOwnerOnly, "AKIDLONG",
       kSecretTooLong},
      {"file of more than 1 MiB", kKeys + std::string(1 << 20, '#'), kOwnerOnly, "AKIDFIRST",
       kSecretFileTooLarge},
  };
  for (const Case& c : cases) {
    UseFile(c.text, c.mode);
    EXPECT_EQ(Fetch(c.keyId), c.expected) << c.label;
    EXPECT_TRUE(AreaUntouched()) << c.label;
  }
}

TEST_F(SecretProviderTest, SecretOfTheWholeAreaLessTheTerminatorFits) {
  const std::string longest(NVX_SECRET_AREA_SIZE - 1, 'k');
  UseFile("AKIDLONG " + longest + "\n");
  std::string secret;
  EXPECT_EQ(Fetch("AKIDLONG", &secret), kSecretFound);
  EXPECT_EQ(secret, longest);
  EXPECT_EQ(area_.back(), '\0');
}

TEST_F(SecretProviderTest, MissingOrUnreadableFiles) {
  setenv("NVX_SECRETS_FILE", (folder_.path() / "absent").c_str(), 1);
  EXPECT_EQ(Fetch("AKIDFIRST"), kSecretNoFile);

  fs::create_directory(folder_.path() / "folder");
  fs::permissions(folder_.path() / "folder", fs::perms::owner_all);
  setenv("NVX_SECRETS_FILE", (folder_.path() / "folder").c_str(), 1);
  EXPECT_EQ(Fetch("AKIDFIRST"), kSecretFileIsFolder);
  EXPECT_TRUE(AreaUntouched());

  const fs::path fifo = folder_.path() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  setenv("NVX_SECRETS_FILE", fifo.c_str(), 1);
  EXPECT_EQ(Fetch("AKIDFIRST"), kSecretFileNotRegular);
  EXPECT_TRUE(AreaUntouched());
}

TEST_F(SecretProviderTest, RefusesAFileAnotherUserOwns) {
  const fs::path file = UseFile(kKeys);
  // Only the superuser can give a file away.
  if (std::system(("chown 65534 '" + file.string() + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "cannot give a file to another user here";
  EXPECT_EQ(Fetch("AKIDFIRST"), kSecretOtherOwner);
  EXPECT_TRUE(AreaUntouched());
}

TEST_F(SecretProviderTest, InvalidArguments) {
  UseFile(kKeys);
  char out[NVX_SECRET_AREA_SIZE] = {};
  EXPECT_EQ(GetOssSKEx(nullptr, "h", "/o", "AKIDFIRST", out), kSecretInvalidArguments);
  EXPECT_EQ(GetOssSKEx("b", nullptr, "/o", "AKIDFIRST", out), kSecretInvalidArguments);
  EXPECT_EQ(GetOssSKEx("b", "h", nullptr, "AKIDFIRST", out), kSecretInvalidArguments);
  EXPECT_EQ(GetOssSKEx("b", "h", "/o", nullptr, out), kSecretInvalidArguments);
  EXPECT_EQ(GetOssSKEx("b", "h", "/o", "AKIDFIRST", nullptr), kSecretInvalidArguments);
  EXPECT_EQ(GetOssSKEx("b", "h", "/o", "", out), kSecretInvalidArguments);
  EXPECT_EQ(out[0], '\0');
}

TEST_F(SecretProviderTest, FallsBackToTheConfigFolders) {
  unsetenv("NVX_SECRETS_FILE");
  const fs::path xdg = folder_.path() / "xdg";
  const fs::path home = folder_.path() / "home";
  fs::create_directories(xdg / "nvx");
  fs::create_directories(home / ".config" / "nvx");
  fs::path xdgFile = xdg / "nvx" / "secret_keys";
  fs::path homeFile = home / ".config" / "nvx" / "secret_keys";
  for (const auto& [path, secret] : {std::pair{xdgFile, "from-xdg"}, std::pair{homeFile, "from-home"}}) {
    folder_.Write(fs::relative(path, folder_.path()).string(), std::string("AKIDFIRST ") + secret + "\n");
    fs::permissions(path, kOwnerOnly);
  }
  setenv("HOME", home.c_str(), 1);
  std::string secret;

  setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  EXPECT_EQ(Fetch("AKIDFIRST", &secret), kSecretFound);
  EXPECT_EQ(secret, "from-xdg");

  setenv("XDG_CONFIG_HOME", "relative/xdg", 1);  // not absolute: ignored
  EXPECT_EQ(Fetch("AKIDFIRST", &secret), kSecretFound);
  EXPECT_EQ(secret, "from-home");

  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(Fetch("AKIDFIRST", &secret), kSecretFound);
  EXPECT_EQ(secret, "from-home");
}

TEST_F(SecretProviderTest, IsFoundByNameInTheBuiltLibrary) {
  void* library = nvx::platform::LoadLibraryByName(NVX_SECRET_PROVIDER_PATH);
  ASSERT_NE(library, nullptr);
  auto fetch = reinterpret_cast<GetOssSKExFn>(nvx::platform::FindExport(library, "GetOssSKEx"));
  ASSERT_NE(fetch, nullptr);
  UseFile(kKeys);
  EXPECT_EQ(fetch("b", "h", "/o", "AKIDTABS", area_.data()), kSecretFound);
  EXPECT_STREQ(area_.data(), "sec/ret+2==");
}

}  // namespace
