// The credentials-file secret provider behind GetOssSKEx.

#include "secrets/secret_provider.h"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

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

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    const size_t start = pos;
    while (pos < line.size() && !IsBlank(line[pos])) ++pos;
    if (pos > start) fields.push_back(line.substr(start, pos - start));
  }
  return fields;
}

// Looks `keyId` up in the file's text. On kSecretFound, `secret` views the
// text.
int32_t FindSecret(std::string_view text, std::string_view keyId, std::string_view& secret) {
  std::optional<std::string_view> found;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::vector<std::string_view> fields = Fields(line);
    if (fields.empty() || fields.front().front() == '#') continue;
    if (fields.size() != 2) return kSecretMalformedLine;
    if (!found && fields[0] == keyId) found = fields[1];
  }
  if (!found) return kSecretKeyIdNotFound;
  secret = *found;
  return kSecretFound;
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

}  // namespace

extern "C" NVX_SECRETS_EXPORT int32_t NVX_SECRETS_CALL GetOssSKEx(const char* bucketName,
                                                                  const char* host,
                                                                  const char* objectPath,
                                                                  const char* keyId,
                                                                  char* secretOut) {
  if (!bucketName || !host || !objectPath || !keyId || !secretOut || keyId[0] == '\0')
    return kSecretInvalidArguments;
  const std::string path = CredentialsFilePath();
  if (path.empty()) return kSecretNoFile;
  WipedText file;
  const int32_t read = StatusResult(nvx::platform::ReadPrivateFile(path, kMaxFileBytes, file.text));
  if (read != kSecretFound) return read;
  std::string_view secret;
  const int32_t found = FindSecret(file.text, keyId, secret);
  if (found != kSecretFound) return found;
  if (secret.size() > NVX_SECRET_AREA_SIZE - 1) return kSecretTooLong;
  std::memcpy(secretOut, secret.data(), secret.size());
  secretOut[secret.size()] = '\0';
  return kSecretFound;
}
