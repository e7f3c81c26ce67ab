// The Windows twin of host_os_posix.cc: the same services over the console,
// the wide environment and file calls, and a console control handler for
// Ctrl-C and Ctrl-Break (and the console closing), which do here what
// SIGINT and SIGTERM do on Linux.

#include "host_os.h"
#include "interrupt_wake.h"

#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "text.h"

namespace webfile::os {
namespace {

std::atomic<bool> g_interrupted{false};
std::atomic<bool> g_endOnInterrupt{false};
// Set by the handler and by a finished InterruptCalls, waited on by
// its watcher; null until CatchInterrupts.
HANDLE g_wake = nullptr;

std::wstring Wide(const std::string& utf8) {
  const std::u16string units = Utf8ToUtf16(utf8).value_or(u"");
  return std::wstring(units.begin(), units.end());
}

std::string Narrow(const std::wstring& wide) {
  return Utf16ToUtf8(std::u16string(wide.begin(), wide.end()));
}

std::string SystemReason(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring reason = length ? std::wstring(text, length) : L"error " + std::to_wstring(code);
  LocalFree(text);
  while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r' || reason.back() == L'.'))
    reason.pop_back();
  return Narrow(reason);
}

void WriteInterruptedLine() {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), kInterruptedLine, sizeof kInterruptedLine - 1, &written,
            nullptr);
}

// Runs on a thread the system starts for each console event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  if (g_endOnInterrupt) {
    WriteInterruptedLine();
    // As _exit: no exit handlers, no library teardown.
    TerminateProcess(GetCurrentProcess(), 130);
  }
  // A second interrupt: the system's default, which ends the process.
  if (g_interrupted.exchange(true)) return FALSE;
  WakeInterruptWatcher();
  return TRUE;
}

bool IsConsole(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

}  // namespace

void WakeInterruptWatcher() {
  if (g_wake != nullptr) SetEvent(g_wake);
}

void WaitForWake() {
  if (g_wake == nullptr || WaitForSingleObject(g_wake, INFINITE) != WAIT_OBJECT_0) Sleep(100);
}

void UseBinaryStandardStreams() {
  std::fflush(stdout);
  std::fflush(stderr);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

bool StdoutIsTerminal() { return IsConsole(STD_OUTPUT_HANDLE); }
bool StderrIsTerminal() { return IsConsole(STD_ERROR_HANDLE); }

std::optional<std::string> Environment(const char* name) {
  const wchar_t* value = _wgetenv(Wide(name).c_str());
  if (value == nullptr) return std::nullopt;
  return Narrow(value);
}

void SetEnvironment(const char* name, const std::string& value) {
  // The C runtime's copy (getenv in the libraries) and the process's own.
  const std::wstring wideName = Wide(name);
  const std::wstring wideValue = Wide(value);
  if (_wputenv_s(wideName.c_str(), wideValue.c_str()) != 0 ||
      !SetEnvironmentVariableW(wideName.c_str(), wideValue.c_str()))
    throw std::runtime_error(std::string("cannot set ") + name);
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  // The narrow argv holds the command line in the ANSI code page, which
  // cannot carry every name: the wide one can.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(Narrow(wide[i]));
  LocalFree(wide);
  return arguments;
}

std::filesystem::path Utf8Path(const std::string& utf8) { return std::filesystem::path(Wide(utf8)); }

std::string PathText(const std::filesystem::path& path) { return Narrow(path.wstring()); }

std::FILE* OpenFile(const std::string& utf8Path, const char* mode) {
  return _wfopen(Wide(utf8Path).c_str(), Wide(mode).c_str());
}

std::filesystem::path MakePrivateTempFolder(const std::string& prefix) {
  // The user's temporary folder admits only that user (and the system):
  // a folder made in it inherits that.
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path folder =
        base / Wide(prefix + std::to_string(GetCurrentProcessId()) + "-" +
                    std::to_string(GetTickCount64()) + "-" + std::to_string(attempt));
    if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("cannot create a private folder under " + PathText(base));
}

SiblingFile CreateUniqueSibling(const std::filesystem::path& target) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = L".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path path =
        folder / (L"." + target.filename().wstring() + L"." + std::to_wstring(GetCurrentProcessId()) +
                  L"-" + std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(attempt) +
                  L".partial");
    // CREATE_NEW: an existing name, a link among them, is never opened.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      throw std::runtime_error("cannot create a file in " + PathText(folder) + ": " +
                               SystemReason(GetLastError()));
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    std::FILE* file = descriptor < 0 ? nullptr : _fdopen(descriptor, "wb");
    if (file == nullptr) {
      if (descriptor < 0) CloseHandle(handle); else _close(descriptor);
      DeleteFileW(path.c_str());
      throw std::runtime_error("cannot open " + PathText(path));
    }
    return {file, path};
  }
  throw std::runtime_error("cannot create a file in " + PathText(folder));
}

bool RenameOver(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  error = SystemReason(GetLastError());
  return false;
}

void CatchInterrupts() {
  g_wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool InterruptRequested() { return g_interrupted; }

InterruptEndsProcess::InterruptEndsProcess() {
  g_endOnInterrupt = true;
  // An interrupt that came just before still ends the process.
  if (g_interrupted) {
    WriteInterruptedLine();
    TerminateProcess(GetCurrentProcess(), 130);
  }
}

InterruptEndsProcess::~InterruptEndsProcess() { g_endOnInterrupt = false; }

std::optional<std::filesystem::path> FolderOfLibraryWith(const void* symbol) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(symbol), &module))
    return std::nullopt;
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::nullopt;
    if (length < path.size()) {
      path.resize(length);
      return std::filesystem::path(path).parent_path();
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace webfile::os
