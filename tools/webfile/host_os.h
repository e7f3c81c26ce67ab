// host_os.h - the few operating-system services webfile needs beyond the
// standard library: the command line and file names in UTF-8, terminal
// tests, the environment, a private temporary folder and a polite
// interrupt. Kept in one place so the rest of the tool stays portable:
// host_os_posix.cc for Linux, host_os_windows.cc for Windows, one of them
// built.

#ifndef WEBFILE_HOST_OS_H_
#define WEBFILE_HOST_OS_H_

#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace webfile::os {

// The program's arguments in UTF-8, the program's name first. Windows:
// from the wide command line (the narrow `argv` holds only what the ANSI
// code page can).
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// The path a UTF-8 file name names, and the other way round; on Windows
// through the wide file calls, so any name works.
std::filesystem::path Utf8Path(const std::string& utf8);
std::string PathText(const std::filesystem::path& path);
// std::fopen of a UTF-8 file name.
std::FILE* OpenFile(const std::string& utf8Path, const char* mode);

// Standard output and error from here on carry bytes as they are, so that
// `cat` copies an object's bytes unchanged and lines end in "\n" on both
// systems (Windows' text mode would turn each "\n" byte into "\r\n").
void UseBinaryStandardStreams();

bool StdoutIsTerminal();
bool StderrIsTerminal();

// Value of environment variable `name`; none when unset.
std::optional<std::string> Environment(const char* name);
// Sets environment variable `name` for this process and the libraries it
// loads. Must run before any library export is called.
void SetEnvironment(const char* name, const std::string& value);

// A new folder that only this user may enter, under the system's temporary
// folder. Throws std::runtime_error when none can be made.
std::filesystem::path MakePrivateTempFolder(const std::string& prefix);

// A new file beside `target` (same folder, so a rename over `target` is
// atomic) with a name no other process has: ".<target name>.<random>.partial".
// Created exclusively, so a link or file planted at that name is never
// opened; readable and writable as a new file would be under the umask.
struct SiblingFile {
  std::FILE* file = nullptr;
  std::filesystem::path path;
};
// Throws std::runtime_error with the system's reason when none can be made.
SiblingFile CreateUniqueSibling(const std::filesystem::path& target);

// Renames `from` over `to` in one step: `to` (or a link that stood there) is
// replaced, never followed. False with `error` set on failure.
bool RenameOver(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error);

// From the call on, SIGINT and SIGTERM (Windows: Ctrl-C, Ctrl-Break and
// the console closing) only raise a flag that InterruptRequested reports,
// so a long operation can stop at a safe point. A second one ends the
// process at once with the system's default action.
void CatchInterrupts();
bool InterruptRequested();

// For its lifetime, an interrupt (or one that came before) ends the process
// at once with status 130 instead of raising the flag: for a transfer that
// has no safe point to stop at and that, cut off, stores nothing (a single
// PUT whose body never arrives whole).
class InterruptEndsProcess {
 public:
  InterruptEndsProcess();
  ~InterruptEndsProcess();
  InterruptEndsProcess(const InterruptEndsProcess&) = delete;
  InterruptEndsProcess& operator=(const InterruptEndsProcess&) = delete;
};

// For its lifetime, an interrupt (or one that came before) calls `action`
// once, from a thread of its own, while this thread goes on: for a Close
// of a stream upload (parts on their way, the completion), which `action`
// gives up, so that the Close aborts the upload and returns. The same on
// both systems: it needs nothing at process exit. `action` must be safe
// beside what this thread is doing.
class InterruptCalls {
 public:
  explicit InterruptCalls(std::function<void()> action);
  ~InterruptCalls();
  InterruptCalls(const InterruptCalls&) = delete;
  InterruptCalls& operator=(const InterruptCalls&) = delete;

 private:
  void Watch();

  const std::function<void()> action_;
  std::mutex mutex_;
  bool finished_ = false;  // under mutex_
  std::thread watcher_;
};

// Folder of the shared library that holds `symbol` (an export of the file
// library); none when the system cannot tell.
std::optional<std::filesystem::path> FolderOfLibraryWith(const void* symbol);

}  // namespace webfile::os

#endif  // WEBFILE_HOST_OS_H_
