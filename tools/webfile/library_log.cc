/*
 * Sends the library's log to a private temporary folder and extracts failure messages from it.
 * Mark records the size of each .log file. Later reads take only the bytes written past those
 * sizes and keep the lines that FailureMessageOf accepts. ExplainedFailure joins the last failure
 * with causes from earlier lines: the service's own text and the secret provider's result code in
 * words. The destructor deletes the folder.
 */
#include "library_log.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "host_os.h"
#include "secrets/secret_provider.h"
#include "text.h"

namespace webfile {
namespace {

constexpr std::string_view kFailureTag = "FAIL [";

std::map<std::filesystem::path, std::uintmax_t> LogFileSizes(const std::filesystem::path& folder) {
  std::map<std::filesystem::path, std::uintmax_t> sizes;
  std::error_code error;
  // The error_code overload turns an unreadable folder into an empty map instead of an exception.
  // Files that cannot be sized are left out.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() != ".log") continue;
    std::error_code sizeError;
    const std::uintmax_t size = entry.file_size(sizeError);
    if (!sizeError) sizes[entry.path()] = size;
  }
  return sizes;
}

// Text of `path` from byte `from` on.
std::string TailOf(const std::filesystem::path& path, std::uintmax_t from) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  in.seekg(static_cast<std::streamoff>(from));
  std::string text;
  char buffer[4096];
  // The last, partial read sets failbit but still has a gcount, so those bytes are appended; the
  // loop ends when gcount is 0.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
    text.append(buffer, static_cast<size_t>(in.gcount()));
  return text;
}

}  // namespace

std::optional<std::string> FailureMessageOf(std::string_view line) {
  // "<date> <time> FAIL [<thread id>] <message>"
  size_t at = 0;
  // Steps past the date and the time. In "2024-05-01 12:00:00.000 FAIL [1234] msg", `at` ends on
  // the F.
  for (int field = 0; field < 2; ++field) {
    at = line.find(' ', at);
    if (at == std::string_view::npos) return std::nullopt;
    ++at;
  }
  if (line.substr(at, kFailureTag.size()) != kFailureTag) return std::nullopt;
  at += kFailureTag.size();
  const size_t digits = at;
  while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
  // Requires at least one digit and then "] ". "[1234] msg\r" yields "msg", with the trailing CR,
  // LF and blanks trimmed.
  if (at == digits || line.substr(at, 2) != "] ") return std::nullopt;
  return std::string(TrimEnd(line.substr(at + 2), "\r\n "));
}

LibraryLog::LibraryLog() : folder_(os::MakePrivateTempFolder("webfile-log-")) {
  // The library takes these from the environment, so they must be set before it first logs.
  os::SetEnvironment("NVX_LOG_DESTINATION", "file");
  os::SetEnvironment("NVX_LOG_DIR", os::PathText(folder_));
  // Timing lines would only grow the file; the reasons are failure lines.
  os::SetEnvironment("NVX_LOG_CHANNELS", "failure");
}

LibraryLog::~LibraryLog() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(folder_, ignored);
}

// Files created after this call have no entry and are read from their start.
void LibraryLog::Mark() { marks_ = LogFileSizes(folder_); }

std::vector<std::string> LibraryLog::FailuresSinceMark() const {
  std::vector<std::string> failures;
  for (const auto& [path, size] : LogFileSizes(folder_)) {
    const auto mark = marks_.find(path);
    // A file with no mark, or one now smaller than its mark because it shrank or was replaced, is
    // read from byte 0.
    const std::uintmax_t from = mark == marks_.end() || mark->second > size ? 0 : mark->second;
    const std::string tail = TailOf(path, from);
    size_t start = 0;
    // Splits on '\n'; a final line with no newline is still checked, and start = end + 1 then
    // passes the end.
    while (start < tail.size()) {
      size_t end = tail.find('\n', start);
      if (end == std::string::npos) end = tail.size();
      if (auto message = FailureMessageOf(std::string_view(tail).substr(start, end - start)))
        failures.push_back(std::move(*message));
      start = end + 1;
    }
  }
  return failures;
}

std::string LibraryLog::LastFailure() const {
  const std::vector<std::string> failures = FailuresSinceMark();
  return failures.empty() ? std::string() : failures.back();
}

namespace {

// Why a file of the secret provider was refused; `file` names it.
std::string FileRefusal(int code, const std::string& file, const char* lineFormat) {
  // An unknown code gives an empty text, and the caller falls back to the numeric result.
  switch (code) {
    case kSecretOtherOwner: return file + " is not private: another user owns it";
    case kSecretTooLong: return "the secret in " + file + " is longer than 255 bytes";
    case kSecretOpenToOthers: return file + " is not private: group or others may read or write it";
    case kSecretFileIsFolder: return file + " is not a regular file but a folder";
    case kSecretFileNotRegular: return file + " is not a regular file but a fifo, device or socket";
    case kSecretFileTooLarge: return file + " is larger than 1 MiB";
    case kSecretMalformedLine: return file + " has a line that is not " + lineFormat;
    case kSecretFileUnreadable: return file + " cannot be read";
    default: return {};
  }
}

}  // namespace

std::string SecretProviderReason(int code) {
  switch (code) {
    case kSecretNoFile:
      return "the secrets file is missing, and so is the shared credentials file (~/.aws/credentials)";
    case kSecretKeyIdNotFound:
      return "the key id is not in the secrets file nor in the shared credentials file";
    case kSecretInvalidArguments: return "the key id is empty";
    default: break;
  }
  // Codes above kSecretInSharedFile concern the shared credentials file. Subtracting the offset
  // maps them onto the same refusals as the secrets file, with that file's name and line format.
  std::string reason = code > kSecretInSharedFile
                           ? FileRefusal(code - kSecretInSharedFile, "the shared credentials file",
                                         "[profile], key = value or a comment")
                           : FileRefusal(code, "the secrets file", "KEYID SECRET");
  if (reason.empty()) reason = "the secret provider refused (result " + std::to_string(code) + ")";
  return reason;
}

std::string LibraryLog::ExplainedFailure() const {
  const std::vector<std::string> failures = FailuresSinceMark();
  if (failures.empty()) return {};
  constexpr std::string_view kServiceText = "LastErrorInfo() = ";
  constexpr std::string_view kProviderLine = "GetOssSKEx failed: ";
  constexpr std::string_view kProviderResult = ", ret=";
  std::vector<std::string> causes;
  // Stops one short of the end, because the last line is the headline and not a cause.
  for (size_t i = 0; i + 1 < failures.size(); ++i) {
    const std::string& line = failures[i];
    // rfind with position 0 is a prefix test. A provider line adds only its result code and is
    // never searched for the service text.
    if (line.rfind(kProviderLine, 0) == 0) {
      const size_t at = line.rfind(kProviderResult);
      if (at != std::string::npos)
        causes.push_back(SecretProviderReason(std::atoi(line.c_str() + at + kProviderResult.size())));
      continue;
    }
    const size_t at = line.find(kServiceText);
    // Requires text after the marker, so no empty cause is added.
    if (at != std::string::npos && at + kServiceText.size() < line.size())
      causes.push_back(line.substr(at + kServiceText.size()));
  }
  std::string explained = failures.back();
  // Causes follow in log order, giving "last; because: first; because: second".
  for (const std::string& cause : causes) explained += "; because: " + cause;
  return explained;
}

}  // namespace webfile
