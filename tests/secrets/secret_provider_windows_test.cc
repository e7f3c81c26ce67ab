// DodIruzeva.dll on Windows: where it finds the credentials file and how it
// judges a file by its access list. (The file's format is the same on both
// systems and is tested by secret_provider_test.cc.)

#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "secrets/secret_provider.h"
#include "tests/support/environment.h"
#include "tests/support/private_file.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr char kKeys[] = "AKIDWIN  windows-secret\n";

using nvx::testing::KeptAccessList;
using nvx::testing::SetAccessList;
using nvx::testing::Sid;

class SecretProviderWindowsTest : public ::testing::Test {
 protected:
  // Members are built in declaration order and destroyed in reverse, so environment_ is torn down
  // first and puts every variable back before folder_ and its files go away.
  SecretProviderWindowsTest() {
    // No shared credentials file unless a test writes one.
    environment_.Set("AWS_SHARED_CREDENTIALS_FILE", (folder_.path() / "none").string());
  }

  // The area is zero-filled before each call, so a secret left by an earlier Fetch can never be
  // read back after a call that writes nothing, and the copy below always finds a NUL that ends
  // the text.
  int32_t Fetch(std::string* secret = nullptr) {
    area_.fill('\0');
    const int32_t result = GetOssSKEx("bucket", "127.0.0.1:9000", "/dir/clip.mp4", "AKIDWIN",
                                      area_.data());
    // The secret is read as a C string, up to the first NUL in the area; with kKeys that is
    // "windows-secret", the text after the key id AKIDWIN.
    if (secret) *secret = std::string(area_.data());
    return result;
  }

  nvx::testing::ScratchFolder folder_;
  std::array<char, NVX_SECRET_AREA_SIZE> area_{};
  nvx::testing::ScopedEnvironment environment_;  // every variable a test sets comes back
};

// With NVX_SECRETS_FILE unset and APPDATA pointing at the scratch folder, the first Fetch finds no
// file and must say kSecretNoFile; the second is looked up at APPDATA\nvx\secret_keys.
TEST_F(SecretProviderWindowsTest, FindsTheFileInTheRoamingApplicationDataFolder) {
  environment_.Unset("NVX_SECRETS_FILE");
  environment_.Set("APPDATA", folder_.path().string());
  EXPECT_EQ(Fetch(), kSecretNoFile);

  fs::create_directories(folder_.path() / "nvx");
  const fs::path file = folder_.Write("nvx/secret_keys", kKeys);
  // The list names the current user alone, the one entry KeptAccessList is asked about on the next
  // line.
  ASSERT_TRUE(SetAccessList(file, {Sid::CurrentUser()}));
  if (!KeptAccessList(file, 1)) {
    // Found there, and judged by the access list the system reports.
    EXPECT_EQ(Fetch(), kSecretOpenToOthers);
    GTEST_SKIP() << "this system does not keep a private access list (Wine)";
  }
  std::string secret;
  EXPECT_EQ(Fetch(&secret), kSecretFound);
  EXPECT_EQ(secret, "windows-secret");
}

// One file is reused and its access list is replaced on each round, so each case is judged only by
// the list set for it.
TEST_F(SecretProviderWindowsTest, RefusesFilesOthersMayOpen) {
  const fs::path file = folder_.Write("secret_keys", kKeys);
  environment_.Set("NVX_SECRETS_FILE", file.string());
  struct Case {
    const char* label;
    std::vector<WELL_KNOWN_SID_TYPE> others;  // besides the user
    bool nullList;
    int32_t expected;
  };
  const Case cases[] = {
      {"the user alone", {}, false, kSecretFound},
      {"the user, SYSTEM and Administrators",
       {WinLocalSystemSid, WinBuiltinAdministratorsSid}, false, kSecretFound},
      {"Everyone too", {WinWorldSid}, false, kSecretOpenToOthers},
      {"the Users group too", {WinBuiltinUsersSid}, false, kSecretOpenToOthers},
      {"authenticated users too", {WinAuthenticatedUserSid}, false, kSecretOpenToOthers},
      {"no access list at all", {}, true, kSecretOpenToOthers},
  };
  // Cleared when a case expected to be found had to be passed over; the refusal cases still run,
  // and the skip is reported only after all of them.
  bool privateListsKept = true;
  for (const Case& c : cases) {
    std::vector<Sid> readers = {Sid::CurrentUser()};
    for (WELL_KNOWN_SID_TYPE other : c.others) readers.push_back(Sid::WellKnown(other));
    // Counted before readers is moved into SetAccessList, since the moved-from vector can no
    // longer be relied on for its size.
    const DWORD entries = static_cast<DWORD>(readers.size());
    // With nullList set the file gets no access list at all, which must count as open to others.
    ASSERT_TRUE(SetAccessList(file, std::move(readers), c.nullList)) << c.label;
    // Only cases that expect kSecretFound depend on a private list being kept; a refusal is
    // checked even where the system widened the list.
    if (c.expected == kSecretFound && !KeptAccessList(file, entries)) {
      privateListsKept = false;
      continue;
    }
    // Each refusal must give kSecretOpenToOthers, so a group such as Everyone, Users or
    // authenticated users is never treated like SYSTEM or Administrators.
    EXPECT_EQ(Fetch(), c.expected) << c.label;
  }
  if (!privateListsKept)
    GTEST_SKIP() << "refusals checked; this system does not keep a private access list (Wine)";
}

// The secrets file is pointed at a path that is never written and the AWS variable is removed, so
// the only file left to find is USERPROFILE\.aws\credentials.
TEST_F(SecretProviderWindowsTest, FindsTheSharedCredentialsFileInTheUserProfile) {
  environment_.Set("NVX_SECRETS_FILE", (folder_.path() / "no-secret-keys").string());
  environment_.Unset("AWS_SHARED_CREDENTIALS_FILE");
  environment_.Set("USERPROFILE", folder_.path().string());
  EXPECT_EQ(Fetch(), kSecretNoFile);

  fs::create_directories(folder_.path() / ".aws");
  const fs::path file = folder_.Write(".aws/credentials",
                                      "[default]\r\naws_access_key_id = AKIDWIN\r\n"
                                      "aws_secret_access_key = profile-secret\r\n");
  // The credentials file is first readable by Everyone, so it must be refused with the shared-file
  // result before any private list is tried.
  ASSERT_TRUE(SetAccessList(file, {Sid::CurrentUser(), Sid::WellKnown(WinWorldSid)}));
  EXPECT_EQ(Fetch(), kSecretSharedOpenToOthers) << "held to the rules of the secrets file";
  ASSERT_TRUE(SetAccessList(file, {Sid::CurrentUser()}));
  if (!KeptAccessList(file, 1)) GTEST_SKIP() << "this system does not keep a private access list (Wine)";
  std::string secret;
  EXPECT_EQ(Fetch(&secret), kSecretFound);
  EXPECT_EQ(secret, "profile-secret");
}

}  // namespace
