/*
 * Makes a file readable and writable by its owner alone. On Windows it also checks that the system
 * kept the change. On POSIX the mode is replaced with 0600. On Windows a protected access list
 * granting full access to the current user's SID replaces the file's list, and the list is read
 * back to check that it has exactly one entry and no entry naming the everyone group.
 */
#include "tests/support/private_file.h"

#if defined(_WIN32)
#include <aclapi.h>

#include <string>
#include <utility>
#endif

namespace nvx::testing {

namespace fs = std::filesystem;

#if defined(_WIN32)

Sid Sid::WellKnown(WELL_KNOWN_SID_TYPE type) {
  Sid sid;
  // Starts at the largest size a SID can have. On failure the bytes are cleared, so get() yields
  // null.
  DWORD size = SECURITY_MAX_SID_SIZE;
  sid.bytes_.resize(size);
  if (!CreateWellKnownSid(type, nullptr, sid.get(), &size)) sid.bytes_.clear();
  return sid;
}

Sid Sid::CurrentUser() {
  Sid sid;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return sid;
  DWORD size = 0;
  // The first call only asks for the buffer size. A size of zero means the query failed, and the
  // SID is left empty.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    // The SID lies inside buffer, so its bytes, as many as GetLengthSid reports, are copied out
    // before buffer goes.
    PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const auto* first = static_cast<const unsigned char*>(user);
    sid.bytes_.assign(first, first + GetLengthSid(user));
  }
  CloseHandle(token);
  return sid;
}

bool SetAccessList(const fs::path& file, std::vector<Sid> readers, bool nullList) {
  // A fixed 1024-byte buffer holds the list. An entry that does not fit makes AddAccessAllowedAce
  // fail and the function return false.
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

bool MakePrivateToUser(const fs::path& file) {
  return SetAccessList(file, {Sid::CurrentUser()}) && KeptAccessList(file, 1);
}

#else

bool MakePrivateToUser(const fs::path& file) {
  std::error_code error;
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, error);
  return !error;
}

#endif

}  // namespace nvx::testing
