// The credentials-file secret provider and its result codes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "secrets/secret_provider.h"
#include "tests/support/environment.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

// Mode 0600. The provider refuses a file with any group or other read or write bit, so every file
// a test means to be read gets this mode.
constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

// Covers the accepted layout: a comment, an empty line, a line of blanks only, fields split by
// spaces or by tabs, trailing blanks and CR dropped from the secret, an indented comment, and a
// second AKIDFIRST entry that is never returned.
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
  // Members are built before this body runs and destroyed in reverse order, so environment_ puts
  // the variables back before folder_ is torn down.
  SecretProviderTest() {
    // With NVX_SECRETS_FILE unset the provider looks under XDG_CONFIG_HOME, so a value from the
    // caller could supply a file and change results.
    environment_.Unset("XDG_CONFIG_HOME");
    // No shared credentials file unless a test writes one.
    environment_.Set("AWS_SHARED_CREDENTIALS_FILE", (folder_.path() / "no-credentials").string());
  }

  // Writes a credentials file with `mode` and makes it the provider's file.
  fs::path UseFile(const std::string& text, fs::perms mode = kOwnerOnly) {
    // Every call writes under the same name, secret_keys, and sets the mode after writing, so a
    // mode wider than 0600 really applies.
    const fs::path file = folder_.Write("secret_keys", text);
    fs::permissions(file, mode);
    // NVX_SECRETS_FILE names the provider's own file, which is searched before the shared
    // credentials file.
    environment_.Set("NVX_SECRETS_FILE", file.c_str());
    return file;
  }

  // Writes a shared credentials file with `mode` and makes it the one the
  // provider finds after its own.
  fs::path UseSharedFile(const std::string& text, fs::perms mode = kOwnerOnly) {
    const fs::path file = folder_.Write("credentials", text);
    fs::permissions(file, mode);
    environment_.Set("AWS_SHARED_CREDENTIALS_FILE", file.c_str());
    return file;
  }
  // An own file that does not exist is no error by itself: the provider goes on to the shared
  // credentials file.
  void UseNoOwnFile() { environment_.Set("NVX_SECRETS_FILE", (folder_.path() / "no-secret-keys").c_str()); }

  // Calls the provider; `secret` receives the area's text.
  int32_t Fetch(const char* keyId, std::string* secret = nullptr) {
    // Zeroing first lets AreaUntouched and the string below reflect only this call.
    area_.fill('\0');
    // Bucket, host and object are fixed, so in these tests the answer depends only on the key id
    // and the files the environment points at.
    const int32_t result = GetOssSKEx("bucket", "127.0.0.1:9000", "/dir/clip.mp4", keyId, area_.data());
    // The text runs to the first NUL, which the zeroed area supplies wherever the provider wrote
    // less.
    if (secret) *secret = std::string(area_.data());
    return result;
  }
  // True when the call wrote nothing at all into the area, not even part of a secret.
  bool AreaUntouched() const {
    for (char c : area_)
      if (c != '\0') return false;
    return true;
  }

  nvx::testing::ScratchFolder folder_;
  // A secret of this size less one still fits, with the last byte kept as terminator.
  std::array<char, NVX_SECRET_AREA_SIZE> area_{};
  nvx::testing::ScopedEnvironment environment_;  // every variable a test sets comes back
};

// The first AKIDFIRST line wins over the later one, and the tab-separated entry comes back without
// its trailing blanks and CR.
TEST_F(SecretProviderTest, FindsTheFirstEntryOfAKeyIdAmongBlanksAndComments) {
  UseFile(kKeys);
  std::string secret;
  EXPECT_EQ(Fetch("AKIDFIRST", &secret), kSecretFound);
  EXPECT_EQ(secret, "first-secret");
  EXPECT_EQ(Fetch("AKIDTABS", &secret), kSecretFound);
  EXPECT_EQ(secret, "sec/ret+2==");
}

// Each failure has its own code and leaves the area all zero.
TEST_F(SecretProviderTest, ResultCodesForEveryFailure) {
  struct Case {
    const char* label;
    std::string text;
    fs::perms mode;
    const char* keyId;
    int32_t expected;
  };
  // The one-field case shows the whole file is checked: AKIDFIRST is on a valid first line, yet
  // the bad second line fails the call. The size case adds 1 << 20 = 1048576 '#' bytes to kKeys as
  // one comment line, so only the size is at fault.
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
  // UseFile writes each case's text and mode afresh before the call.
  for (const Case& c : cases) {
    UseFile(c.text, c.mode);
    EXPECT_EQ(Fetch(c.keyId), c.expected) << c.label;
    EXPECT_TRUE(AreaUntouched()) << c.label;
  }
}

// The secret may fill every byte of the area but the last, which stays NUL.
TEST_F(SecretProviderTest, SecretOfTheWholeAreaLessTheTerminatorFits) {
  const std::string longest(NVX_SECRET_AREA_SIZE - 1, 'k');
  UseFile("AKIDLONG " + longest + "\n");
  std::string secret;
  EXPECT_EQ(Fetch("AKIDLONG", &secret), kSecretFound);
  EXPECT_EQ(secret, longest);
  EXPECT_EQ(area_.back(), '\0');
}

// An absent own file gives kSecretNoFile, because the shared file set up by the constructor is
// absent too.
TEST_F(SecretProviderTest, MissingOrUnreadableFiles) {
  environment_.Set("NVX_SECRETS_FILE", (folder_.path() / "absent").c_str());
  EXPECT_EQ(Fetch("AKIDFIRST"), kSecretNoFile);

  fs::create_directory(folder_.path() / "folder");
  // Mode 0700 keeps the folder private, so kSecretFileIsFolder comes from the file type alone.
  fs::permissions(folder_.path() / "folder", fs::perms::owner_all);
  environment_.Set("NVX_SECRETS_FILE", (folder_.path() / "folder").c_str());
  EXPECT_EQ(Fetch("AKIDFIRST"), kSecretFileIsFolder);
  EXPECT_TRUE(AreaUntouched());

  const fs::path fifo = folder_.path() / "fifo";
  // A FIFO made with mode 0600 passes the permission rule and is refused only for not being a
  // regular file.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  environment_.Set("NVX_SECRETS_FILE", fifo.c_str());
  EXPECT_EQ(Fetch("AKIDFIRST"), kSecretFileNotRegular);
  EXPECT_TRUE(AreaUntouched());
}

// A file owned by another user id is refused even when its mode is 0600.
TEST_F(SecretProviderTest, RefusesAFileAnotherUserOwns) {
  const fs::path file = UseFile(kKeys);
  // Only the superuser can give a file away.
  if (std::system(("chown 65534 '" + file.string() + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "cannot give a file to another user here";
  // Reached only when chown succeeded, which needs the superuser; otherwise the test is skipped.
  EXPECT_EQ(Fetch("AKIDFIRST"), kSecretOtherOwner);
  EXPECT_TRUE(AreaUntouched());
}

// Every pointer argument is required, and an empty key id is also invalid; none of these calls
// writes to out.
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

// With NVX_SECRETS_FILE unset the provider looks for nvx/secret_keys under XDG_CONFIG_HOME when
// that path is absolute, and otherwise under HOME/.config.
TEST_F(SecretProviderTest, FallsBackToTheConfigFolders) {
  environment_.Unset("NVX_SECRETS_FILE");
  const fs::path xdg = folder_.path() / "xdg";
  const fs::path home = folder_.path() / "home";
  fs::create_directories(xdg / "nvx");
  fs::create_directories(home / ".config" / "nvx");
  fs::path xdgFile = xdg / "nvx" / "secret_keys";
  fs::path homeFile = home / ".config" / "nvx" / "secret_keys";
  // Each file holds its own secret so the answer tells which one was read; Write takes a path
  // relative to the scratch folder.
  for (const auto& [path, secret] : {std::pair{xdgFile, "from-xdg"}, std::pair{homeFile, "from-home"}}) {
    folder_.Write(fs::relative(path, folder_.path()).string(), std::string("AKIDFIRST ") + secret + "\n");
    fs::permissions(path, kOwnerOnly);
  }
  environment_.Set("HOME", home.c_str());
  std::string secret;

  // An absolute XDG_CONFIG_HOME is preferred over HOME.
  environment_.Set("XDG_CONFIG_HOME", xdg.c_str());
  EXPECT_EQ(Fetch("AKIDFIRST", &secret), kSecretFound);
  EXPECT_EQ(secret, "from-xdg");

  environment_.Set("XDG_CONFIG_HOME", "relative/xdg");  // not absolute: ignored
  EXPECT_EQ(Fetch("AKIDFIRST", &secret), kSecretFound);
  EXPECT_EQ(secret, "from-home");

  // Unset, the provider falls back to HOME/.config as well.
  environment_.Unset("XDG_CONFIG_HOME");
  EXPECT_EQ(Fetch("AKIDFIRST", &secret), kSecretFound);
  EXPECT_EQ(secret, "from-home");
}

// As awscli writes and reads it: profiles, comments, either delimiter,
// option names in any case, nested settings, values with '#' in them.
const std::string kSharedCredentials =
    "# written by aws configure\n"
    "[default]\n"
    "aws_access_key_id = AKIDDEFAULT\n"
    "aws_secret_access_key = default/secret+1\n"
    "\n"
    "; a profile of another account\n"
    "[other account]\n"
    "  AWS_Access_Key_Id:AKIDOTHER  \n"
    "  aws_secret_access_key:   other#secret   \r\n"
    "  aws_session_token = token-not-used\n"
    "[nested]\n"
    "s3 =\n"
    "    max_concurrent_requests = 20\n"
    "aws_access_key_id=AKIDNESTED\n"
    "aws_secret_access_key=nested-secret\n"
    "[continued]\n"
    "aws_access_key_id = AKIDCONTINUED\n"
    "aws_secret_access_key = first-half\n"
    "   second-half\n"
    "[no secret]\n"
    "aws_access_key_id = AKIDNOSECRET\n"
    "[again]\n"
    "aws_access_key_id = AKIDDEFAULT\n"
    "aws_secret_access_key = the-second-profile-does-not-count\n";

// The own file is absent, so only the shared file is searched. A key id matches a profile's
// aws_access_key_id and is answered with that profile's aws_secret_access_key. Either '=' or ':'
// works, option names ignore case, blanks and CR around the value go, and '#' inside it stays. The
// indented s3 setting does not disturb its profile. The first profile with an id wins.
TEST_F(SecretProviderTest, FindsTheProfileOfAKeyIdInTheSharedCredentialsFile) {
  UseNoOwnFile();
  UseSharedFile(kSharedCredentials);
  const struct {
    const char* keyId;
    int32_t expected;
    const char* secret;
  } cases[] = {
      {"AKIDDEFAULT", kSecretFound, "default/secret+1"},
      {"AKIDOTHER", kSecretFound, "other#secret"},
      {"AKIDNESTED", kSecretFound, "nested-secret"},
      {"AKIDCONTINUED", kSecretKeyIdNotFound, ""},  // a secret over two lines is no secret
      {"AKIDNOSECRET", kSecretKeyIdNotFound, ""},
      {"akiddefault", kSecretKeyIdNotFound, ""},
      {"default", kSecretKeyIdNotFound, ""},  // profile names are not key ids
  };
  for (const auto& c : cases) {
    std::string secret;
    EXPECT_EQ(Fetch(c.keyId, &secret), c.expected) << c.keyId;
    EXPECT_EQ(secret, c.secret) << c.keyId;
  }
}

// An id in both files takes the own file's secret; an id only in the shared file is still found
// there.
TEST_F(SecretProviderTest, OwnFileFirstThenTheSharedCredentialsFile) {
  UseSharedFile(kSharedCredentials);
  std::string secret;
  UseFile("AKIDDEFAULT own-secret\n");
  EXPECT_EQ(Fetch("AKIDDEFAULT", &secret), kSecretFound);
  EXPECT_EQ(secret, "own-secret");
  EXPECT_EQ(Fetch("AKIDOTHER", &secret), kSecretFound) << "not in the own file";
  EXPECT_EQ(secret, "other#secret");
  EXPECT_EQ(Fetch("AKIDMISSING"), kSecretKeyIdNotFound);

  // A refused own file is reported, not passed over.
  UseFile("AKIDFIRST first-secret\n", kOwnerOnly | fs::perms::group_read);
  // AKIDOTHER sits in the shared file, yet a group-readable own file stops the search with its own
  // code, and a malformed own file does the same.
  EXPECT_EQ(Fetch("AKIDOTHER"), kSecretOpenToOthers);
  UseFile("AKIDFIRST first secret\n");
  EXPECT_EQ(Fetch("AKIDOTHER"), kSecretMalformedLine);

  // With neither file present the answer is kSecretNoFile, not kSecretKeyIdNotFound.
  UseNoOwnFile();
  environment_.Set("AWS_SHARED_CREDENTIALS_FILE", (folder_.path() / "absent").c_str());
  EXPECT_EQ(Fetch("AKIDOTHER"), kSecretNoFile) << "neither file";
}

// Faults in the shared file answer kSecretShared codes, so a caller can tell which file was
// refused; each leaves the area zero.
TEST_F(SecretProviderTest, SharedCredentialsFileRefusalsHaveTheirOwnCodes) {
  UseNoOwnFile();
  const std::string profile = "[p]\naws_access_key_id = AKIDP\naws_secret_access_key = p-secret\n";
  struct Case {
    const char* label;
    std::string text;
    fs::perms mode;
    int32_t expected;
  };
  // Option names compare without case, so AWS_ACCESS_KEY_ID repeats aws_access_key_id. An option
  // before any profile header, a line with no delimiter, a line starting with the delimiter, or a
  // header seen twice also make the file malformed.
  const Case cases[] = {
      {"readable by others (0644)", profile, kOwnerOnly | fs::perms::group_read | fs::perms::others_read,
       kSecretSharedOpenToOthers},
      {"option before the first profile", "aws_access_key_id = AKIDP\n" + profile, kOwnerOnly,
       kSecretSharedMalformedLine},
      {"line without a delimiter", profile + "just some words\n", kOwnerOnly, kSecretSharedMalformedLine},
      {"option without a name", profile + " \n= value\n", kOwnerOnly, kSecretSharedMalformedLine},
      {"profile twice", profile + profile, kOwnerOnly, kSecretSharedMalformedLine},
      {"option twice in a profile", profile + "AWS_ACCESS_KEY_ID = AKIDQ\n", kOwnerOnly,
       kSecretSharedMalformedLine},
      {"secret of 256 bytes", "[p]\naws_access_key_id = AKIDP\naws_secret_access_key = " +
                                  std::string(256, 's') + "\n",
       kOwnerOnly, kSecretSharedTooLong},
      {"file of more than 1 MiB", profile + std::string(1 << 20, '#'), kOwnerOnly,
       kSecretSharedFileTooLarge},
  };
  for (const Case& c : cases) {
    UseSharedFile(c.text, c.mode);
    EXPECT_EQ(Fetch("AKIDP"), c.expected) << c.label;
    EXPECT_TRUE(AreaUntouched()) << c.label;
  }
  // A folder in place of the shared file has its own code too.
  fs::create_directory(folder_.path() / "folder");
  environment_.Set("AWS_SHARED_CREDENTIALS_FILE", (folder_.path() / "folder").c_str());
  EXPECT_EQ(Fetch("AKIDP"), kSecretSharedFileIsFolder);
  UseSharedFile(profile);
  std::string secret;
  // Rewriting the same file name with mode 0600 makes it usable again.
  EXPECT_EQ(Fetch("AKIDP", &secret), kSecretFound) << "the same file, private";
  EXPECT_EQ(secret, "p-secret");
}

// With AWS_SHARED_CREDENTIALS_FILE unset the provider reads .aws/credentials under HOME.
TEST_F(SecretProviderTest, SharedCredentialsFileInTheHomeFolder) {
  UseNoOwnFile();
  environment_.Unset("AWS_SHARED_CREDENTIALS_FILE");
  const fs::path home = folder_.path() / "home";
  fs::create_directories(home / ".aws");
  const fs::path file = home / ".aws" / "credentials";
  folder_.Write("home/.aws/credentials", "[default]\naws_access_key_id=AKIDHOME\naws_secret_access_key=home-secret\n");
  fs::permissions(file, kOwnerOnly);
  environment_.Set("HOME", home.c_str());
  std::string secret;
  EXPECT_EQ(Fetch("AKIDHOME", &secret), kSecretFound);
  EXPECT_EQ(secret, "home-secret");

  fs::rename(file, home / ".aws" / "elsewhere");
  // Only the default name is looked for, so the renamed file is not found.
  EXPECT_EQ(Fetch("AKIDHOME"), kSecretNoFile);
  environment_.Set("AWS_SHARED_CREDENTIALS_FILE", "~/.aws/elsewhere");  // "~" as the tools read it
  // A leading '~' is replaced by HOME, so the renamed file is found again.
  EXPECT_EQ(Fetch("AKIDHOME", &secret), kSecretFound);
  EXPECT_EQ(secret, "home-secret");
}

// Loads the built provider from NVX_SECRET_PROVIDER_PATH and calls its exported GetOssSKEx, which
// reads the NVX_SECRETS_FILE set by UseFile just as the linked-in function does.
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
