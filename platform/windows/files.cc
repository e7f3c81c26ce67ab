// Environment, home folder and private files for the secret provider.
//
// A file is private when its owner is the calling user and its access list
// grants access to nobody but that user, SYSTEM and the Administrators
// group: the counterpart of the POSIX rule "owned by me, no group or other
// bits". Both are read from the opened handle, so the file cannot be
// swapped between the check and the read.

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <fcntl.h>
#include <io.h>

#include <memory>
#include <vector>

#include "platform/bounded_read.h"
#include "platform/platform.h"
#include "platform/windows/wide.h"

namespace nvx::platform {
namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};
using UniqueSecurityDescriptor = std::unique_ptr<void, LocalFreer>;

// The calling thread's user (its impersonation token, else the process's).
std::vector<unsigned char> CurrentUserSid() {
  HANDLE raw = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &raw) &&
      !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
    return {};
  UniqueHandle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
  const SID* sid = static_cast<const SID*>(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
  const DWORD sidLength = GetLengthSid(const_cast<SID*>(sid));
  const auto* bytes = reinterpret_cast<const unsigned char*>(sid);
  return std::vector<unsigned char>(bytes, bytes + sidLength);
}

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
  return IsWellKnownSid(sid, type) != FALSE;
}

// Whether an allow entry for `sid` keeps the file private.
bool MayHaveAccess(PSID sid, PSID user) {
  return EqualSid(sid, user) || IsWellKnown(sid, WinLocalSystemSid) ||
         IsWellKnown(sid, WinBuiltinAdministratorsSid);
}

// Every entry that allows access names someone who may have it. A missing
// access list allows everyone everything.
bool AccessListIsPrivate(PACL acl, PSID user) {
  if (acl == nullptr) return false;
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(acl, i, &entry)) return false;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    // Entries only for children, and denials, grant nothing on this file.
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;  // unknown kinds: refuse
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if (!MayHaveAccess(reinterpret_cast<PSID>(&allowed->SidStart), user)) return false;
  }
  return true;
}

// kRead when the calling user owns the file and its access list admits
// nobody else; otherwise why not. A security record that cannot be read
// counts as another owner's.
PrivateFileStatus OwnerAndAccessRefusal(HANDLE file) {
  std::vector<unsigned char> user = CurrentUserSid();
  if (user.empty()) return PrivateFileStatus::kReadFailed;
  PSID owner = nullptr;
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      &owner, nullptr, &acl, nullptr, &raw) != ERROR_SUCCESS)
    return PrivateFileStatus::kOtherOwner;
  UniqueSecurityDescriptor descriptor(raw);
  if (owner == nullptr || !EqualSid(owner, user.data())) return PrivateFileStatus::kOtherOwner;
  if (!AccessListIsPrivate(acl, user.data())) return PrivateFileStatus::kOpenToOthers;
  return PrivateFileStatus::kRead;
}

// Why a path that cannot be opened was refused.
PrivateFileStatus OpenFailure(const std::wstring& path, DWORD error) {
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
    return PrivateFileStatus::kMissing;
  // Opening a folder without backup semantics is refused as access denied.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return PrivateFileStatus::kFolder;
  return PrivateFileStatus::kReadFailed;
}

PrivateFileStatus ReadAll(HANDLE file, size_t expectedBytes, size_t maxBytes, std::string& out) {
  return ReadToEndWithin(expectedBytes, maxBytes, [file](char* buffer, size_t capacity) {
    DWORD got = 0;
    if (!ReadFile(file, buffer, static_cast<DWORD>(capacity), &got, nullptr))
      return std::optional<size_t>();
    return std::optional<size_t>(got);
  }, out);
}

}  // namespace

std::optional<std::string> EnvironmentVariable(const char* name) {
  const std::wstring wideName = Wide(Utf8ToUtf16(name));
  SetLastError(ERROR_SUCCESS);
  const DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (size == 0)
    return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt
                                                    : std::optional<std::string>(std::string());
  std::wstring value(size, L'\0');
  const DWORD got = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
  if (got >= size) return std::nullopt;  // changed between the two calls
  value.resize(got);
  return Utf16ToUtf8(FromWide(value));
}

std::string HomeFolder() {
  std::optional<std::string> home = EnvironmentVariable("USERPROFILE");
  if (home && !home->empty()) return *home;
  return {};
}

std::string UserSettingsFolder() {
  std::optional<std::string> folder = EnvironmentVariable("APPDATA");
  if (folder && !folder->empty()) return *folder;
  return {};
}

PrivateFileStatus ReadPrivateFile(const std::string& path, size_t maxBytes,
                                  std::string& contents) {
  const std::wstring widePath = Wide(Utf8ToUtf16(path));
  UniqueHandle file(CreateFileW(widePath.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return OpenFailure(widePath, GetLastError());
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return PrivateFileStatus::kNotRegular;
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(file.get(), &information)) return PrivateFileStatus::kReadFailed;
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return PrivateFileStatus::kFolder;
  if (const PrivateFileStatus refusal = OwnerAndAccessRefusal(file.get());
      refusal != PrivateFileStatus::kRead)
    return refusal;
  const uint64_t size = (uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
  if (size > maxBytes) return PrivateFileStatus::kTooLarge;
  return ReadAll(file.get(), static_cast<size_t>(size), maxBytes, contents);
}

std::FILE* OpenLogFileForAppend(const std::string& path) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of its
  // target; a log name that is a link is then refused.
  UniqueHandle handle(CreateFileW(Wide(Utf8ToUtf16(path)).c_str(), FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle.get(), &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    SetLastError(ERROR_CANT_ACCESS_FILE);
    return nullptr;
  }
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), _O_APPEND | _O_BINARY);
  if (descriptor < 0) return nullptr;
  handle.release();  // the descriptor owns it now
  std::FILE* file = _fdopen(descriptor, "ab");
  if (!file) _close(descriptor);
  return file;
}

}  // namespace nvx::platform
