// The credentials-file secret provider behind GetOssSKEx.

#include "secrets/secret_provider.h"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "secrets/secret_files.h"

namespace {

// A credentials file is a handful of lines; anything larger is not one.
constexpr size_t kMaxFileBytes = 1 << 20;

// Overwrites `text` so the secret does not linger in freed memory.
void Wipe(std::string& text) {
  volatile char* bytes = text.data();
  for (size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
  text.clear();
}

// Holds the file's text and wipes it on every exit path.
struct WipedText {
  std::string text;
  ~WipedText() { Wipe(text); }
};

std::optional<std::string> NonEmptyVariable(const char* name) {
  std::optional<std::string> value = nvx::platform::EnvironmentVariable(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// $NVX_SECRETS_FILE, else nvx/secret_keys in the user's settings folder
// (~/.config or $XDG_CONFIG_HOME; %APPDATA% on Windows).
std::string CredentialsFilePath() {
  if (std::optional<std::string> path = NonEmptyVariable("NVX_SECRETS_FILE")) return *path;
  const std::string folder = nvx::platform::UserSettingsFolder();
  if (folder.empty()) return {};
  const char separator = static_cast<char>(nvx::platform::PathSeparator());
  return folder + separator + "nvx" + separator + "secret_keys";
}

// $AWS_SHARED_CREDENTIALS_FILE (a leading "~" stands for the home folder,
// as S3 tools read it), else .aws/credentials in the home folder ($HOME;
// %USERPROFILE% on Windows).
std::string SharedCredentialsPath() {
  const std::string home = nvx::platform::HomeFolder();
  if (std::optional<std::string> path = NonEmptyVariable("AWS_SHARED_CREDENTIALS_FILE")) {
    const bool fromHome = (*path)[0] == '~' && (path->size() == 1 || (*path)[1] == '/' ||
                                                (*path)[1] == static_cast<char>(nvx::platform::PathSeparator()));
    if (fromHome && !home.empty()) return home + path->substr(1);
    return *path;
  }
  if (home.empty()) return {};
  const char separator = static_cast<char>(nvx::platform::PathSeparator());
  return home + separator + ".aws" + separator + "credentials";
}

int32_t StatusResult(nvx::platform::PrivateFileStatus status) {
  using nvx::platform::PrivateFileStatus;
  switch (status) {
    case PrivateFileStatus::kRead: return kSecretFound;
    case PrivateFileStatus::kMissing: return kSecretNoFile;
    case PrivateFileStatus::kOtherOwner: return kSecretOtherOwner;
    case PrivateFileStatus::kOpenToOthers: return kSecretOpenToOthers;
    case PrivateFileStatus::kFolder: return kSecretFileIsFolder;
    case PrivateFileStatus::kNotRegular: return kSecretFileNotRegular;
    case PrivateFileStatus::kTooLarge: return kSecretFileTooLarge;
    case PrivateFileStatus::kReadFailed: break;
  }
  return kSecretFileUnreadable;
}

// Looks `keyId` up in the file at `path` with `find`. On kSecretFound the
// secret is in `secretOut`.
int32_t FetchFromFile(const std::string& path,
                      nvx::secrets::Lookup (*find)(std::string_view, std::string_view,
                                                   std::string_view&),
                      const char* keyId, char* secretOut) {
  if (path.empty()) return kSecretNoFile;
  WipedText file;
  const int32_t read = StatusResult(nvx::platform::ReadPrivateFile(path, kMaxFileBytes, file.text));
  if (read != kSecretFound) return read;
  std::string_view secret;
  switch (find(file.text, keyId, secret)) {
    case nvx::secrets::Lookup::kFound: break;
    case nvx::secrets::Lookup::kKeyIdNotFound: return kSecretKeyIdNotFound;
    case nvx::secrets::Lookup::kMalformed: return kSecretMalformedLine;
  }
  if (secret.size() > NVX_SECRET_AREA_SIZE - 1) return kSecretTooLong;
  std::memcpy(secretOut, secret.data(), secret.size());
  secretOut[secret.size()] = '\0';
  return kSecretFound;
}

}  // namespace

extern "C" NVX_SECRETS_EXPORT int32_t NVX_SECRETS_CALL GetOssSKEx(const char* bucketName,
                                                                  const char* host,
                                                                  const char* objectPath,
                                                                  const char* keyId,
                                                                  char* secretOut) {
  if (!bucketName || !host || !objectPath || !keyId || !secretOut || keyId[0] == '\0')
    return kSecretInvalidArguments;
  const int32_t own = FetchFromFile(CredentialsFilePath(), nvx::secrets::FindInSecretsFile, keyId, secretOut);
  // A refused secrets file is the user's to mend, not to be passed over.
  if (own != kSecretNoFile && own != kSecretKeyIdNotFound) return own;
  const int32_t shared =
      FetchFromFile(SharedCredentialsPath(), nvx::secrets::FindInSharedCredentials, keyId, secretOut);
  if (shared == kSecretFound) return kSecretFound;
  if (shared == kSecretNoFile) return own;
  if (shared == kSecretKeyIdNotFound) return kSecretKeyIdNotFound;
  return kSecretInSharedFile + shared;
}
