// Module paths, thread ids, clocks, error codes and dynamic libraries.

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/host_programs.h"
#include "platform/platform.h"

namespace nvx::platform {
namespace {

// Path of the running executable; empty when it cannot be read.
std::string ExecutablePath() {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return {};
  return std::string(buffer, static_cast<size_t>(length));
}

// A loaded object's name is the path it was loaded by, which may be
// relative; made absolute so callers can take its folder.
std::string AbsolutePath(const char* loadedName) {
  if (loadedName[0] == '/') return loadedName;
  std::unique_ptr<char, decltype(&free)> resolved(realpath(loadedName, nullptr), &free);
  return resolved ? std::string(resolved.get()) : std::string(loadedName);
}

}  // namespace

std::u16string ModulePathOf(const void* address) {
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
      map == nullptr)
    return {};
  // The main program's link map carries an empty name.
  const std::string path =
      map->l_name[0] == '\0' ? ExecutablePath() : AbsolutePath(map->l_name);
  return Utf8ToUtf16(path);
}

char16_t PathSeparator() { return u'/'; }

bool HostsCatchLibraryExceptions() { return true; }

uint64_t CurrentThreadId() { return static_cast<uint64_t>(gettid()); }

int64_t PerformanceCounter() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t PerformanceFrequency() { return 1000000000; }

uint32_t GetLastErrorCode() { return static_cast<uint32_t>(errno); }

void SetLastErrorCode(uint32_t code) { errno = static_cast<int>(code); }

std::string LibraryFileName(std::string_view base) {
  return "lib" + std::string(base) + ".so";
}

std::vector<std::string> VersionedLibraryFileNames(std::string_view base, int majorVersion) {
  const std::string linkName = LibraryFileName(base);
  return {linkName + "." + std::to_string(majorVersion), linkName};
}

bool RegisterProcessExitHook(void (*hook)()) { return std::atexit(hook) == 0; }

void* LoadLibraryByName(const std::string& fileName) {
  return dlopen(fileName.c_str(), RTLD_NOW);
}

void* FindExport(void* library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return dlsym(library, name);
}

}  // namespace nvx::platform
