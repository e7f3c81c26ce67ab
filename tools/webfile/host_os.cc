#include "host_os.h"

#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace webfile::os {
namespace {

volatile sig_atomic_t g_interrupted = 0;

extern "C" void OnInterrupt(int signalNumber) {
  if (g_interrupted) {
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
    return;
  }
  g_interrupted = 1;
}

}  // namespace

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }
bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

std::optional<std::string> Environment(const char* name) {
  const char* value = getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

void SetEnvironment(const char* name, const std::string& value) {
  if (setenv(name, value.c_str(), 1) != 0)
    throw std::runtime_error(std::string("cannot set ") + name);
}

std::filesystem::path MakePrivateTempFolder(const std::string& prefix) {
  const std::string pattern =
      (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // mkdtemp creates the folder with mode 0700.
  if (!mkdtemp(buffer.data()))
    throw std::runtime_error("cannot create a private folder under " +
                             std::filesystem::temp_directory_path().string());
  return std::filesystem::path(buffer.data());
}

void CatchInterrupts() {
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool InterruptRequested() { return g_interrupted != 0; }

std::optional<std::filesystem::path> FolderOfLibraryWith(const void* symbol) {
  Dl_info info{};
  if (dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return std::nullopt;
  return std::filesystem::absolute(info.dli_fname).parent_path();
}

}  // namespace webfile::os
