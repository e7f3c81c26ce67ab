// DodIruzeva.dll on Windows: where it finds the credentials file and how it
// judges a file by its access list. (The file's format is the same on both
// systems and is tested by secret_provider_test.cc.)

#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "secrets/secret_provider.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/environment.h"

namespace {

namespace fs = std::filesystem;

constexpr char kKeys[] = "AKIDWIN  windows-secret\n";

// A security identifier, held in its own storage.
class Sid {
 public:
  static Sid WellKnown(WELL_KNOWN_SID_TYPE type) {
    Sid sid;
    DWORD size = SECURITY_MAX_SID_SIZE;
    sid.bytes_.resize(size);
    if (!CreateWellKnownSid(type, nullptr, sid.get(), &size)) sid.bytes_.clear();
    return sid;
  }
  static Sid CurrentUser() {
    Sid sid;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return sid;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
      PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
      const auto* first = static_cast<const unsigned char*>(user);
      sid.bytes_.assign(first, first + GetLengthSid(user));
    }
    CloseHandle(token);
    return sid;
  }
  PSID get() { return bytes_.empty() ? nullptr : bytes_.data(); }

 private:
  std::vector<unsigned char> bytes_;
};

// Replaces the file's access list with one that allows `readers` full
// access, inheriting nothing. No readers at all: a missing (null) list,
// which lets everyone in.
bool SetAccessList(const fs::path& file, std::vector<Sid> readers, bool nullList = false) {
  std::vector<unsigned char> storage(1024);
  PACL acl = reinterpret_cast<PACL>(storage.data());
  if (!InitializeAcl(acl, static_cast<DWORD>(storage.size()), ACL_REVISION)) return false;
  for (Sid& reader : readers)
    if (!AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, reader.get())) return false;
  std::wstring path = file.wstring();
  return SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                               nullptr, nullptr, nullList ? nullptr : acl,
                               nullptr) == ERROR_SUCCESS;
}

// Whether the system kept the private list of `entries` entries it was given. Wine
// keeps no access list of its own on a Unix file system: it derives one from
// the file's mode, which always lets Everyone read a file made with the
// usual umask, so a private list cannot be made there.
bool KeptAccessList(const fs::path& file, DWORD entries) {
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::wstring path = file.wstring();
  if (GetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &acl, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  bool kept = acl != nullptr && acl->AceCount == entries;
  // None of the private lists names Everyone; a derived list does.
  for (DWORD i = 0; kept && i < acl->AceCount; ++i) {
    void* entry = nullptr;
    kept = GetAce(acl, i, &entry) &&
           !IsWellKnownSid(&static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart, WinWorldSid);
  }
  LocalFree(descriptor);
  return kept;
}

class SecretProviderWindowsTest : public ::testing::Test {
 protected:
  SecretProviderWindowsTest() {
    for (const char* name : {"NVX_SECRETS_FILE", "APPDATA"})
      saved_.emplace_back(name, nvx::platform::EnvironmentVariable(name));
  }
  ~SecretProviderWindowsTest() override {
    for (const auto& [name, value] : saved_) {
      if (value)
        nvx::testing::SetEnvironment(name, *value);
      else
        nvx::testing::UnsetEnvironment(name);
    }
  }

  int32_t Fetch(std::string* secret = nullptr) {
    area_.fill('\0');
    const int32_t result = GetOssSKEx("bucket", "127.0.0.1:9000", "/dir/clip.mp4", "AKIDWIN",
                                      area_.data());
    if (secret) *secret = std::string(area_.data());
    return result;
  }

  nvx::testing::ScratchFolder folder_;
  std::array<char, NVX_SECRET_AREA_SIZE> area_{};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(SecretProviderWindowsTest, FindsTheFileInTheRoamingApplicationDataFolder) {
  nvx::testing::UnsetEnvironment("NVX_SECRETS_FILE");
  nvx::testing::SetEnvironment("APPDATA", folder_.path().string());
  EXPECT_EQ(Fetch(), kSecretNoFile);

  fs::create_directories(folder_.path() / "nvx");
  const fs::path file = folder_.Write("nvx/secret_keys", kKeys);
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

TEST_F(SecretProviderWindowsTest, RefusesFilesOthersMayOpen) {
  const fs::path file = folder_.Write("secret_keys", kKeys);
  nvx::testing::SetEnvironment("NVX_SECRETS_FILE", file.string());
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
  bool privateListsKept = true;
  for (const Case& c : cases) {
    std::vector<Sid> readers = {Sid::CurrentUser()};
    for (WELL_KNOWN_SID_TYPE other : c.others) readers.push_back(Sid::WellKnown(other));
    const DWORD entries = static_cast<DWORD>(readers.size());
    ASSERT_TRUE(SetAccessList(file, std::move(readers), c.nullList)) << c.label;
    if (c.expected == kSecretFound && !KeptAccessList(file, entries)) {
      privateListsKept = false;
      continue;
    }
    EXPECT_EQ(Fetch(), c.expected) << c.label;
  }
  if (!privateListsKept)
    GTEST_SKIP() << "refusals checked; this system does not keep a private access list (Wine)";
}

}  // namespace
