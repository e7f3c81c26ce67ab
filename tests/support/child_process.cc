// Test-only process handling: the library itself never starts programs, so
// its platform seam has no such facility and the two systems' calls live
// here, side by side.

#include "tests/support/child_process.h"

#include <cerrno>
#include <chrono>
#include <thread>

#if defined(_WIN32)
#include <windows.h>

#include <cwctype>

#include "platform/platform.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared by hand because POSIX does not have a header declare it; MergedEnvironment reads it to
// build the child's environment.
extern char** environ;
#endif

namespace nvx::testing {
namespace {

// Names of the files inside folder_ that take the child's standard output and error. The
// constructor opens them for the child, and Wait reads them back once the child has ended.
constexpr const char* kOutName = "out";
constexpr const char* kErrName = "err";

}  // namespace

// Used in test failure messages. err already carries a start error or the overrun note that Wait
// appends.
std::string ChildResult::Describe() const {
  return "exit code " + std::to_string(exitCode) + ", stderr: " + err;
}

// The child lives only for this call. Wait resets handle_, so the destructor neither kills nor
// waits again.
ChildResult RunChild(const std::vector<std::string>& argv, const ChildOptions& options,
                     int limitSeconds) {
  ChildProcess child(argv, options);
  return child.Wait(limitSeconds);
}

#if defined(_WIN32)

namespace {

// Goes through the platform layer's UTF-16 conversion and copies each unit into wchar_t, which is
// 16 bits on Windows.
std::wstring Wide(const std::string& utf8) {
  const std::u16string text = platform::Utf8ToUtf16(utf8);
  return std::wstring(text.begin(), text.end());
}

// One argument quoted so that the child's runtime splits it back unchanged
// (backslashes count only before a quote).
std::wstring QuotedArgument(const std::wstring& arg) {
  // An argument with no space, tab, newline, vertical tab or quote passes as it is. An empty one
  // must be quoted, or it would vanish when the command line is split.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are held back until the next character is seen. Before a quote each is doubled
    // and one more escapes the quote; elsewhere they stay literal. E.g. a, backslash, quote, b
    // becomes quote, a, three backslashes, quote, b, quote.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  // Trailing backslashes are doubled because the closing quote follows them; a single one would
  // escape that quote.
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

// Joins the quoted arguments with single spaces. CreateProcessW takes this one string, and the
// child's runtime splits it back into its arguments.
std::wstring CommandLine(const std::vector<std::string>& argv) {
  std::wstring line;
  for (const std::string& arg : argv) {
    if (!line.empty()) line.push_back(L' ');
    line += QuotedArgument(Wide(arg));
  }
  return line;
}

// Windows variable names match without regard to case, so both are upper-cased first. They are
// taken by value so the caller's strings are left as they were.
bool SameVariableName(std::wstring a, std::wstring b) {
  for (auto* text : {&a, &b})
    for (wchar_t& c : *text) c = static_cast<wchar_t>(std::towupper(c));
  return a == b;
}

// This process's environment block with `extra` added or replacing.
std::wstring EnvironmentBlock(const std::map<std::string, std::string>& extra) {
  std::wstring block;
  if (wchar_t* own = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = own; *entry; entry += wcslen(entry) + 1) {
      const std::wstring text = entry;
      // The search for '=' starts at index 1, so an entry whose name itself begins with '=' keeps
      // that character in its name instead of getting an empty one.
      const std::wstring name = text.substr(0, text.find(L'=', 1));
      bool replaced = false;
      // An inherited variable is dropped when any key of extra matches its name, so the appended
      // value replaces it instead of appearing twice.
      for (const auto& [key, value] : extra) replaced = replaced || SameVariableName(name, Wide(key));
      if (!replaced) block += text + L'\0';
    }
    FreeEnvironmentStringsW(own);
  }
  // Every entry ends in a NUL, and the final push_back adds the extra NUL that ends the whole
  // block, the layout CreateProcessW reads with CREATE_UNICODE_ENVIRONMENT.
  for (const auto& [key, value] : extra) block += Wide(key + "=" + value) + L'\0';
  block.push_back(L'\0');
  return block;
}

// A file handle the child inherits; closed when the object goes.
class InheritedFile {
 public:
  // The TRUE in the attributes makes the handle inheritable, which together with CreateProcessW's
  // inherit flag lets the child use it as a standard handle. Write files are created or truncated;
  // read files must already exist.
  InheritedFile(const std::wstring& path, bool forWriting) {
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
    handle_ = CreateFileW(path.c_str(), forWriting ? GENERIC_WRITE : GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                          forWriting ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  ~InheritedFile() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  InheritedFile(const InheritedFile&) = delete;
  InheritedFile& operator=(const InheritedFile&) = delete;
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace

// Only the process handle is kept. The thread handle is closed right after the start, since only
// the process is waited on.
struct ChildProcess::Handle {
  HANDLE process = nullptr;
};

// The three files are opened here, and this process's copies close when the constructor returns;
// the child keeps its own inherited handles.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options) {
  if (argv.empty()) {
    startError_ = "no program given";
    return;
  }
  const std::wstring outPath = folder_.PathOf(kOutName).wstring();
  const std::wstring errPath = folder_.PathOf(kErrName).wstring();
  InheritedFile input(options.standardInput.empty() ? L"NUL" : Wide(options.standardInput), false);
  InheritedFile output(outPath, true);
  // With errorIntoOutput the error object must still be valid for the check below, so it is opened
  // on NUL and left unused, and standard error shares the output handle.
  InheritedFile error(options.errorIntoOutput ? std::wstring(L"NUL") : errPath, true);
  if (!input.valid() || !output.valid() || !error.valid()) {
    startError_ = "cannot open the child's standard files";
    return;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  startup.hStdInput = input.get();
  startup.hStdOutput = output.get();
  startup.hStdError = options.errorIntoOutput ? output.get() : error.get();
  std::wstring commandLine = CommandLine(argv);
  std::wstring environment = EnvironmentBlock(options.extraEnv);
  PROCESS_INFORMATION started{};
  // The TRUE argument passes the inheritable handles on. CREATE_NEW_CONSOLE gives the child a
  // console of its own, hidden by SW_HIDE, which Interrupt needs; otherwise CREATE_NO_WINDOW runs
  // it with no console window.
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT | (options.ownConsole ? CREATE_NEW_CONSOLE : CREATE_NO_WINDOW),
                      environment.data(), nullptr,
                      &startup, &started)) {
    // GetLastError is read before any other call can change it. The text is kept for Wait to
    // return in err.
    startError_ = "cannot start " + argv[0] + " (error " + std::to_string(GetLastError()) + ")";
    return;
  }
  CloseHandle(started.hThread);
  handle_ = std::make_unique<Handle>(Handle{started.hProcess});
}

// A child that was never waited for is killed and reaped here, before folder_ is removed, because
// members are destroyed after this body runs.
ChildProcess::~ChildProcess() {
  if (!handle_) return;
  TerminateProcess(handle_->process, 1);
  WaitForSingleObject(handle_->process, INFINITE);
  CloseHandle(handle_->process);
}

bool ChildProcess::Started() const { return handle_ != nullptr; }

namespace {

// This process's answer to the Ctrl-C it sends along with the child's.
BOOL WINAPI IgnoreControlEvent(DWORD event) { return event == CTRL_C_EVENT; }

}  // namespace

void ChildProcess::Interrupt() {
  if (!handle_) return;
  // Ctrl-C reaches every process attached to a console, and only from one
  // of them: this process joins the child's console for the moment, and
  // takes no harm from the event itself. (A handler rather than the
  // "ignore Ctrl-C" flag, which later children would inherit.)
  static const bool kHandlerAdded = SetConsoleCtrlHandler(IgnoreControlEvent, TRUE) != 0;
  (void)kHandlerAdded;
  // A process can be attached to only one console, so this process leaves its own first. It is not
  // reattached afterward.
  FreeConsole();
  if (AttachConsole(GetProcessId(handle_->process))) {
    // Process group 0 sends the event to every process sharing the console, this one included,
    // hence the handler above.
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    FreeConsole();
  }
}

ChildResult ChildProcess::Wait(int limitSeconds) {
  ChildResult result;
  if (!handle_) {
    result.err = startError_;
    return result;
  }
  // E.g. a limit of 120 s waits at most 120000 ms.
  const DWORD limitMs = static_cast<DWORD>(limitSeconds) * 1000u;
  const bool ended = WaitForSingleObject(handle_->process, limitMs) == WAIT_OBJECT_0;
  if (!ended) {
    TerminateProcess(handle_->process, 1);
    WaitForSingleObject(handle_->process, INFINITE);
  }
  DWORD code = 0;
  // exitCode stays -1 when the child was killed for running past its limit.
  if (ended && GetExitCodeProcess(handle_->process, &code)) result.exitCode = static_cast<int>(code);
  CloseHandle(handle_->process);
  handle_.reset();
  // Read only after the child has ended, so the files are complete. With errorIntoOutput the err
  // file is never created and reads as empty.
  result.out = ReadWholeFile(folder_.PathOf(kOutName)).value_or("");
  result.err = ReadWholeFile(folder_.PathOf(kErrName)).value_or("");
  if (!ended) result.err += "\n[killed after " + std::to_string(limitSeconds) + " s]";
  return result;
}

#else  // POSIX

namespace {

// Copies each variable of this process whose name is not a key of extra, then appends extra's
// pairs, so every name in extra appears once with its new value. Names compare with case.
std::vector<std::string> MergedEnvironment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> merged;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    if (extra.count(text.substr(0, text.find('='))) == 0) merged.push_back(text);
  }
  for (const auto& [name, value] : extra) merged.push_back(name + "=" + value);
  return merged;
}

// The pointers point into texts, which must stay alive and unresized until the spawn. The trailing
// null ends the array, as exec-style calls require.
std::vector<char*> PointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// File actions that are destroyed with the object.
class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

}  // namespace

struct ChildProcess::Handle {
  pid_t pid = -1;
};

// The file actions run in the child before the program starts: standard input is opened read-only,
// standard output is created or truncated with mode 0600, and standard error is either a copy of
// it or its own file.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options) {
  if (argv.empty()) {
    startError_ = "no program given";
    return;
  }
  const std::string input = options.standardInput.empty() ? "/dev/null" : options.standardInput;
  const std::string outPath = folder_.PathOf(kOutName).string();
  const std::string errPath = folder_.PathOf(kErrName).string();
  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (options.errorIntoOutput) {
    // This is added after the open of descriptor 1, so the copy onto descriptor 2 refers to the
    // output file.
    posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  // The arguments are copied because PointersTo needs writable strings for the char* array
  // posix_spawnp takes.
  std::vector<std::string> args = argv;
  std::vector<std::string> envp = MergedEnvironment(options.extraEnv);
  std::vector<char*> argPointers = PointersTo(args);
  std::vector<char*> envPointers = PointersTo(envp);
  pid_t pid = -1;
  // posix_spawnp searches PATH when args[0] has no slash. It returns its error number instead of
  // setting errno.
  const int rc = posix_spawnp(&pid, args[0].c_str(), actions.get(), nullptr, argPointers.data(),
                              envPointers.data());
  if (rc != 0) {
    startError_ = "cannot start " + argv[0] + ": " + std::to_string(rc);
    return;
  }
  handle_ = std::make_unique<Handle>(Handle{pid});
}

ChildProcess::~ChildProcess() {
  if (!handle_) return;
  kill(handle_->pid, SIGKILL);
  // waitpid is retried while a signal interrupts it, so the killed child is reaped before the
  // object goes.
  while (waitpid(handle_->pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool ChildProcess::Started() const { return handle_ != nullptr; }

// Does nothing when the start failed or after Wait.
void ChildProcess::Signal(int signalNumber) {
  if (handle_) kill(handle_->pid, signalNumber);
}

void ChildProcess::Interrupt() { Signal(SIGINT); }

ChildResult ChildProcess::Wait(int limitSeconds) {
  ChildResult result;
  if (!handle_) {
    result.err = startError_;
    return result;
  }
  // Polled rather than blocked on, so that an overrun child can be killed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
  int status = 0;
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    // With WNOHANG, waitpid returns 0 while the child runs. The 20 ms naps keep the loop from
    // spinning, so an ended child is noticed within about 20 ms.
    ended = waitpid(handle_->pid, &status, WNOHANG) == handle_->pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!ended) {
    kill(handle_->pid, SIGKILL);
    while (waitpid(handle_->pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // Reset once the child is reaped, so the destructor does not signal a pid that may by then
  // belong to another process.
  handle_.reset();
  // Only a normal exit sets exitCode; a child ended by a signal, e.g. after Interrupt, leaves -1.
  if (ended && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  result.out = ReadWholeFile(folder_.PathOf(kOutName)).value_or("");
  result.err = ReadWholeFile(folder_.PathOf(kErrName)).value_or("");
  if (!ended) result.err += "\n[killed after " + std::to_string(limitSeconds) + " s]";
  return result;
}

#endif

}  // namespace nvx::testing
