// platform.h - the seam between the library and the operating system.
//
// Every system facility the library relies on goes through this header;
// no other folder calls the operating system directly. platform/posix/
// implements it for Linux; a Windows implementation maps each function to
// the Win32 call named beside it.

#ifndef NVX_PLATFORM_PLATFORM_H_
#define NVX_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nvx::platform {

// --- Text -----------------------------------------------------------------

// UTF-8 -> UTF-16. Invalid sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
// UTF-16 -> UTF-8. Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);
// Bytes the UTF-8 form of `utf16` takes, without a terminator.
size_t Utf8Length(std::u16string_view utf16);
// Narrow (ANSI) code page conversions. This platform's narrow code page is
// UTF-8. (Windows: MultiByteToWideChar/WideCharToMultiByte with CP_ACP.)
std::u16string AnsiToUtf16(std::string_view narrow);
std::string Utf16ToAnsi(std::u16string_view wide);

// --- Locks (Windows: CRITICAL_SECTION) -------------------------------------

class CriticalSection {
 public:
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  void Enter();
  void Leave();

 private:
  alignas(std::max_align_t) unsigned char storage_[64];
};

// Holds a CriticalSection for the scope, released on every exit path.
class ScopedLock {
 public:
  explicit ScopedLock(CriticalSection& cs) : cs_(cs) { cs_.Enter(); }
  ~ScopedLock() { cs_.Leave(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  CriticalSection& cs_;
};

// --- Private-profile files (Windows: GetPrivateProfileStringW) -------------
//
// Section and key names compare case-insensitively; a missing file, section
// or key gives the default. Integers are read from the value's leading
// decimal digits (an optional sign first, clamped to the 32-bit range); a
// value without digits gives 0, an empty one the default. A path that names
// no folder (empty, or a bare file name) reads as a missing file: the
// system would look for it where it chooses. A file that starts with the
// UTF-8 byte-order mark reads the same on every system. (Named apart from
// the Win32 functions, which <windows.h> turns into macros.)

int32_t ReadProfileInt(std::u16string_view section, std::u16string_view key, int32_t defaultValue,
                       const std::u16string& path);
// The value text, cut to `capacity - 1` characters (259 for the usual
// 260-character area).
std::u16string ReadProfileString(std::u16string_view section, std::u16string_view key,
                                 std::u16string_view defaultValue, size_t capacity,
                                 const std::u16string& path);

// --- Module and process ----------------------------------------------------

// Full path of the shared object (or executable) that contains `address`.
// (Windows: GetModuleFileNameExW with the module's handle.)
std::u16string ModulePathOf(const void* address);
// Path of `fileName` in the folder of the module that contains `address`.
// Empty when that folder cannot be found: a caller then uses no such file
// at all, never one by a relative path, since the working folder is not
// ours to trust.
std::u16string FileBesideModule(const void* address, std::u16string_view fileName);
// Folder separator of this platform: u'/' here, u'\\' on Windows.
char16_t PathSeparator();
// Id of the calling thread, for log lines.
uint64_t CurrentThreadId();

// --- Time (Windows: QueryPerformanceCounter/Frequency) ---------------------

int64_t PerformanceCounter();
int64_t PerformanceFrequency();

// --- Errors (Windows: GetLastError/SetLastError) ---------------------------

uint32_t GetLastErrorCode();
void SetLastErrorCode(uint32_t code);

// --- Dynamic libraries (Windows: LoadLibraryW/GetProcAddress) --------------

// File name of library `base` on this platform: "libBASE.so" here,
// "BASE.dll" on Windows.
std::string LibraryFileName(std::string_view base);
// File names under which a library that carries `majorVersion` in its
// name is looked for, in order: here the run-time name "libBASE.so.N" (all
// an installed copy ships without its development files), then the link
// name "libBASE.so"; on Windows "BASE.dll" alone.
std::vector<std::string> VersionedLibraryFileNames(std::string_view base, int majorVersion);
// Loads a library by file name with the system's default search order;
// null on failure. Libraries loaded here are never unloaded.
void* LoadLibraryByName(const std::string& fileName);
// Address of export `name` in `library`, or null.
void* FindExport(void* library, const char* name);

// --- Process exit ------------------------------------------------------------

// Has `hook` run once when the process ends through exit() or a return from
// main, on the thread that ends it, before the exit handlers registered
// earlier (so the libraries set up before this call still work while it
// runs). True when it was registered. False, with nothing registered, where
// a library must not do work at process exit: a Windows DLL's exit handlers
// run at process detach, under the loader lock and after the system ended
// every other thread, where a network request can deadlock the process.
bool RegisterProcessExitHook(void (*hook)());

// --- Log files ---------------------------------------------------------------

// Opens `path` for appending, creating it when missing, without following
// a symbolic link at the last component (a link planted there would send
// the lines into another file). Null with the system's error code set on
// failure. (Windows: CreateFileW with FILE_FLAG_OPEN_REPARSE_POINT.)
std::FILE* OpenLogFileForAppend(const std::string& path);

// --- Page memory (Windows: VirtualAlloc/VirtualFree) -------------------------

// Memory taken from the system in whole pages and given back to it when the
// object goes. For buffers that live long beside short-lived ones (cached
// blocks) and for large short-lived ones (read-ahead windows): from the heap,
// either kind leaves holes between the other's chunks that the process keeps
// resident after they are freed.
class PageMemory {
 public:
  // Holds nothing.
  PageMemory() = default;
  // `bytes` of zeroed memory; holds nothing when `bytes` is 0 or the system
  // refuses.
  static PageMemory Allocate(size_t bytes);
  ~PageMemory();
  PageMemory(PageMemory&& other) noexcept;
  PageMemory& operator=(PageMemory&& other) noexcept;
  PageMemory(const PageMemory&) = delete;
  PageMemory& operator=(const PageMemory&) = delete;

  char* data() const { return data_; }
  // The bytes asked for (the pages behind them may hold more).
  size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  PageMemory(char* data, size_t size) : data_(data), size_(size) {}
  void Release();

  char* data_ = nullptr;
  size_t size_ = 0;
};

// --- The system's HTTP proxy (Windows: WinHTTP) ------------------------------

struct SystemProxyConfig {
  std::string proxies;  // WinHTTP's list: "host:port" or "http=h:p;https=h2:p2"
  std::string bypass;   // WinHTTP's bypass list: "<local>;*.corp;10.0.0.1"
};
// The proxy the system is configured with: WinHTTP's default ("netsh
// winhttp set proxy"), else the current user's own ("Internet Options",
// WinHttpGetIEProxyConfigForCurrentUser) when it names a fixed proxy
// (automatic detection and configuration scripts are not evaluated).
// Nullopt when neither names one, and always here: Linux programs take
// their proxy from the environment.
std::optional<SystemProxyConfig> SystemProxy();

// --- Environment and private files (used by the secret provider) ----------

// Value of environment variable `name`; nullopt when it is not set.
std::optional<std::string> EnvironmentVariable(const char* name);
// Home folder of the effective user: $HOME when set and not empty, else the
// user database's entry; empty when neither is known.
std::string HomeFolder();
// Folder of the user's own settings files: $XDG_CONFIG_HOME when it is an
// absolute path, else HomeFolder()/.config; empty when neither is known.
// (Windows: %APPDATA%, the roaming application-data folder.)
std::string UserSettingsFolder();

enum class PrivateFileStatus {
  kRead,          // the contents were read
  kMissing,       // no such file (or a folder on the path is missing)
  kOtherOwner,    // another user owns it
  kOpenToOthers,  // group or others may read or write it (Windows: its access
                  // list admits someone besides the user, SYSTEM and the
                  // Administrators, or it has no access list)
  kFolder,        // a folder stands at the path
  kNotRegular,    // a fifo, device or socket stands at the path
  kTooLarge,      // larger than allowed
  kReadFailed,    // it could not be opened or read for another reason
};
// Reads the whole of a small file that only the effective user may read or
// write. Owner and mode are checked on the opened file itself, so the file
// cannot be swapped between the check and the read, in the order of the
// statuses above. `contents` is filled only on kRead; files larger than
// `maxBytes` are kTooLarge.
PrivateFileStatus ReadPrivateFile(const std::string& path, size_t maxBytes,
                                  std::string& contents);

}  // namespace nvx::platform

#endif  // NVX_PLATFORM_PLATFORM_H_
