// Environment, home folder and private files for the secret provider.

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/platform.h"

namespace nvx::platform {
namespace {

// Closes a descriptor when the scope ends.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool IsPrivateToEffectiveUser(const struct stat& status) {
  constexpr mode_t kGroupOrOthersReadWrite = S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;
  return status.st_uid == geteuid() && (status.st_mode & kGroupOrOthersReadWrite) == 0;
}

// Reserving the expected size up front keeps the text in one allocation, so
// no stray copies of it are left behind in freed memory.
bool ReadAll(int fd, size_t expectedBytes, size_t maxBytes, std::string& out) {
  std::string bytes;
  bytes.reserve(std::min(expectedBytes, maxBytes));
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    if (bytes.size() + static_cast<size_t>(got) > maxBytes) return false;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  out.swap(bytes);
  return true;
}

}  // namespace

std::optional<std::string> EnvironmentVariable(const char* name) {
  const char* value = getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string HomeFolder() {
  const std::optional<std::string> home = EnvironmentVariable("HOME");
  if (home && !home->empty()) return *home;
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
  if (config && !config->empty() && config->front() == '/') return *config;
  const std::string home = HomeFolder();
  return home.empty() ? std::string() : home + "/.config";
}

PrivateFileStatus ReadPrivateFile(const std::string& path, size_t maxBytes,
                                  std::string& contents) {
  // Non-blocking, so a fifo planted at the path cannot hang the caller.
  FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0)
    return errno == ENOENT || errno == ENOTDIR ? PrivateFileStatus::kMissing
                                               : PrivateFileStatus::kUnreadable;
  struct stat status {};
  if (fstat(file.get(), &status) != 0) return PrivateFileStatus::kUnreadable;
  if (!S_ISREG(status.st_mode)) return PrivateFileStatus::kUnreadable;
  if (!IsPrivateToEffectiveUser(status)) return PrivateFileStatus::kNotPrivate;
  if (!ReadAll(file.get(), static_cast<size_t>(status.st_size), maxBytes, contents))
    return PrivateFileStatus::kUnreadable;
  return PrivateFileStatus::kRead;
}

std::FILE* OpenLogFileForAppend(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "a");
  if (!file) close(fd);
  return file;
}

}  // namespace nvx::platform
