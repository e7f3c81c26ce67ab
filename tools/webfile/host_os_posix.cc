/*
 * Gives the tool its POSIX services: environment, arguments, paths, a private temporary folder,
 * hidden sibling files that RenameOver later moves over their target, and interrupt handling.
 * CatchInterrupts makes a non-blocking pipe and installs OnInterrupt for SIGINT and SIGTERM. The
 * first interrupt sets g_interrupted and writes a byte to the pipe, which ends WaitForWake. A
 * second interrupt ends the process through the signal's default action. While an
 * InterruptEndsProcess lives, any interrupt prints kInterruptedLine and exits at once. Before
 * CatchInterrupts, WakeInterruptWatcher does nothing and WaitForWake sleeps in 100 ms steps.
 */
#include "host_os.h"
#include "interrupt_wake.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace webfile::os {
namespace {

// Set by the first interrupt and never cleared here; InterruptRequested reads it.
volatile sig_atomic_t g_interrupted = 0;
// Nonzero only between the constructor and the destructor of an InterruptEndsProcess.
volatile sig_atomic_t g_endOnInterrupt = 0;
// Written to by the handler (a byte per interrupt) and by a finished
// InterruptCalls, read by its watcher; -1 until CatchInterrupts.
int g_wakeRead = -1;
// Non-blocking, so when the pipe is full the handler's write fails instead of blocking inside the
// handler.
int g_wakeWrite = -1;

// Has three outcomes: end the process now, re-raise a repeated interrupt, or record the first one
// and wake the watcher.
extern "C" void OnInterrupt(int signalNumber) {
  if (g_endOnInterrupt) {
    // Only async-signal-safe calls here.
    (void)!write(STDERR_FILENO, kInterruptedLine, sizeof kInterruptedLine - 1);
    // _exit skips atexit handlers and stdio flushing, neither of which may run in a signal
    // handler.
    _exit(130);
  }
  // A repeated interrupt restores the default disposition and raises the signal again, so the
  // process ends as if nothing caught it.
  if (g_interrupted) {
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
    return;
  }
  g_interrupted = 1;
  // Runs after the flag is set, so the woken watcher sees InterruptRequested true.
  WakeInterruptWatcher();
}

}  // namespace

void WakeInterruptWatcher() {
  if (g_wakeWrite < 0) return;
  const char byte = 1;
  (void)!write(g_wakeWrite, &byte, 1);  // a full pipe already wakes the reader
}

void WaitForWake() {
  pollfd wake{g_wakeRead, POLLIN, 0};
  // Without a pipe, poll with no descriptors is just a 100 ms sleep. On an error such as EINTR it
  // returns without draining, and the caller loops.
  if (g_wakeRead < 0 ? poll(nullptr, 0, 100) < 0 : poll(&wake, 1, -1) < 0) return;  // EINTR: look again
  char drained[64];
  // Drains every queued byte, so several wakes produce one return. The non-blocking read fails
  // once the pipe is empty, which ends the loop.
  while (g_wakeRead >= 0 && read(g_wakeRead, drained, sizeof drained) > 0) {
  }
}

void UseBinaryStandardStreams() {}  // POSIX streams have no text mode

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

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::filesystem::path Utf8Path(const std::string& utf8) { return std::filesystem::path(utf8); }

std::string PathText(const std::filesystem::path& path) { return path.string(); }

std::FILE* OpenFile(const std::string& utf8Path, const char* mode) {
  return std::fopen(utf8Path.c_str(), mode);
}

std::filesystem::path MakePrivateTempFolder(const std::string& prefix) {
  const std::string pattern =
      (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  // mkdtemp rewrites the X's in place, so it needs a writable NUL-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // mkdtemp creates the folder with mode 0700.
  if (!mkdtemp(buffer.data()))
    throw std::runtime_error("cannot create a private folder under " +
                             std::filesystem::temp_directory_path().string());
  return std::filesystem::path(buffer.data());
}

SiblingFile CreateUniqueSibling(const std::filesystem::path& target) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  // For "out/data.bin" the pattern is "out/.data.bin.XXXXXX.partial", a hidden name in the
  // target's own folder, so the later rename stays within one file system.
  const std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX.partial")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // mkostemps opens with O_CREAT | O_EXCL (mode 0600): an existing name,
  // a symbolic link among them, is never opened.
  const int descriptor = mkostemps(buffer.data(), static_cast<int>(std::strlen(".partial")), O_CLOEXEC);
  if (descriptor < 0) throw std::runtime_error("cannot create a file in " + folder.string() + ": " + std::strerror(errno));
  // The finished file gets the mode any new file of this user would get.
  const mode_t mask = umask(0);
  umask(mask);
  // With a mask of 022 this gives 0644.
  fchmod(descriptor, 0666 & ~mask);
  std::FILE* file = fdopen(descriptor, "wb");
  if (!file) {
    const int saved = errno;
    close(descriptor);
    // Removes the empty file, so a failure leaves nothing behind.
    unlink(buffer.data());
    throw std::runtime_error("cannot open " + std::string(buffer.data()) + ": " + std::strerror(saved));
  }
  // The caller owns the FILE and closes it before passing the path to RenameOver.
  return {file, std::filesystem::path(buffer.data())};
}

bool RenameOver(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error) {
  // rename replaces an existing `to` in a single step when both paths are on the same file system.
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  error = std::strerror(errno);
  return false;
}

void CatchInterrupts() {
  int ends[2] = {-1, -1};
  // If pipe2 fails, both ends stay -1 and waking falls back to polling.
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
    g_wakeRead = ends[0];
    g_wakeWrite = ends[1];
  }
  // sa_flags is zero, so there is no SA_RESTART: calls blocked when a signal arrives return with
  // EINTR.
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool InterruptRequested() { return g_interrupted != 0; }

InterruptEndsProcess::InterruptEndsProcess() {
  // Set before g_interrupted is checked, so an interrupt arriving in between is ended by the
  // handler itself.
  g_endOnInterrupt = 1;
  // An interrupt that came just before still ends the process.
  if (g_interrupted) OnInterrupt(SIGINT);
}

InterruptEndsProcess::~InterruptEndsProcess() { g_endOnInterrupt = 0; }

std::optional<std::filesystem::path> FolderOfLibraryWith(const void* symbol) {
  Dl_info info{};
  // dladdr returns 0 when the address lies in no loaded object.
  if (dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return std::nullopt;
  // dli_fname holds the name the object was loaded by, which may be relative.
  return std::filesystem::absolute(info.dli_fname).parent_path();
}

}  // namespace webfile::os
