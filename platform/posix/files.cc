// Environment, home folder and private files for the secret provider.

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/bounded_read.h"
#include "platform/platform.h"

namespace nvx::platform {
namespace {

// Closes a descriptor when the scope ends.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  // A negative value, which open returns on failure, is never passed to close.
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  // Copying is deleted because two copies would close the same descriptor twice.
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// What the opened file's own status says against reading it, or kRead.
PrivateFileStatus Refusal(const struct stat& status, size_t maxBytes) {
  // Only group and other read or write bits make the file kOpenToOthers; their execute bits alone
  // do not. The checks run in order, so a folder reports kFolder before the owner or the bits are
  // looked at.
  constexpr mode_t kGroupOrOthersReadWrite = S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;
  if (S_ISDIR(status.st_mode)) return PrivateFileStatus::kFolder;
  if (!S_ISREG(status.st_mode)) return PrivateFileStatus::kNotRegular;
  if (status.st_uid != geteuid()) return PrivateFileStatus::kOtherOwner;
  if ((status.st_mode & kGroupOrOthersReadWrite) != 0) return PrivateFileStatus::kOpenToOthers;
  // A negative size is refused along with one above maxBytes; for example, maxBytes 4096 and a
  // 5000-byte file give kTooLarge.
  if (status.st_size < 0 || static_cast<uintmax_t>(status.st_size) > maxBytes)
    return PrivateFileStatus::kTooLarge;
  return PrivateFileStatus::kRead;
}

PrivateFileStatus ReadAll(int fd, size_t expectedBytes, size_t maxBytes, std::string& out) {
  // The callback returns the count read, 0 at end of file, or an empty optional for any error; an
  // interrupted read (EINTR) is retried instead.
  return ReadToEndWithin(expectedBytes, maxBytes, [fd](char* buffer, size_t capacity) {
    for (;;) {
      const ssize_t got = read(fd, buffer, capacity);
      if (got >= 0) return std::optional<size_t>(static_cast<size_t>(got));
      if (errno != EINTR) return std::optional<size_t>();
    }
  }, out);
}

}  // namespace

std::optional<std::string> EnvironmentVariable(const char* name) {
  // A variable that is set but empty yields an empty string, not nullopt.
  const char* value = getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string HomeFolder() {
  // HOME wins when it is set and not empty; otherwise the password entry of the effective user is
  // used; empty when neither gives a folder.
  const std::optional<std::string> home = EnvironmentVariable("HOME");
  if (home && !home->empty()) return *home;
  // sysconf returns -1 when the limit is indeterminate, so the buffer falls back to 16384 bytes.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir)
    return {};
  return found->pw_dir;
}

std::string UserSettingsFolder() {
  // A relative XDG_CONFIG_HOME is invalid and must be ignored.
  const std::optional<std::string> config = EnvironmentVariable("XDG_CONFIG_HOME");
  // With XDG_CONFIG_HOME unset and HOME=/home/u, the result is "/home/u/.config".
  if (config && !config->empty() && config->front() == '/') return *config;
  const std::string home = HomeFolder();
  return home.empty() ? std::string() : home + "/.config";
}

PrivateFileStatus ReadPrivateFile(const std::string& path, size_t maxBytes,
                                  std::string& contents) {
  // Non-blocking, so a fifo planted at the path cannot hang the caller.
  FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  // errno is read right after the failed open; a missing file or a non-folder path component gives
  // kMissing, and anything else, such as a permission error, gives kReadFailed.
  if (file.get() < 0)
    return errno == ENOENT || errno == ENOTDIR ? PrivateFileStatus::kMissing
                                               : PrivateFileStatus::kReadFailed;
  struct stat status {};
  // The status comes from the opened descriptor, so the checks describe the very file that is then
  // read.
  if (fstat(file.get(), &status) != 0) return PrivateFileStatus::kReadFailed;
  if (const PrivateFileStatus refusal = Refusal(status, maxBytes);
      refusal != PrivateFileStatus::kRead)
    return refusal;
  // Refusal has already bounded st_size by maxBytes and excluded negatives, so the cast cannot
  // overflow.
  return ReadAll(file.get(), static_cast<size_t>(status.st_size), maxBytes, contents);
}

std::FILE* OpenLogFileForAppend(const std::string& path) {
  // O_NOFOLLOW makes open fail when the last path component is a symbolic link; a new file gets
  // mode 0644, reduced by the umask.
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "a");
  // On success the FILE owns the descriptor and fclose closes it; on failure it is closed here.
  if (!file) close(fd);
  return file;
}

}  // namespace nvx::platform
