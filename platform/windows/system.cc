// Module paths, thread ids, clocks, error codes and dynamic libraries.

#include <windows.h>

#include "platform/host_programs.h"
#include "platform/platform.h"
#include "platform/windows/wide.h"

namespace nvx::platform {
namespace {

// Full path of `module`, however long; empty on failure.
std::wstring ModuleFileName(HMODULE module) {
  for (DWORD size = MAX_PATH; size <= 32768 * 2; size *= 2) {
    std::wstring buffer(size, L'\0');
    const DWORD got = GetModuleFileNameW(module, buffer.data(), size);
    if (got == 0) return {};
    if (got < size) {
      buffer.resize(got);
      return buffer;
    }
  }
  return {};
}

}  // namespace

std::u16string ModulePathOf(const void* address) {
  // GetModuleHandleExW takes a null name as "the program itself"; an
  // address in no module has no path, as on POSIX.
  if (address == nullptr) return {};
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module))
    return {};
  return FromWide(ModuleFileName(module));
}

char16_t PathSeparator() { return u'\\'; }

bool HostsCatchLibraryExceptions() { return false; }

uint64_t CurrentThreadId() { return GetCurrentThreadId(); }

int64_t PerformanceCounter() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

int64_t PerformanceFrequency() {
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

uint32_t GetLastErrorCode() { return GetLastError(); }

void SetLastErrorCode(uint32_t code) { SetLastError(code); }

std::string LibraryFileName(std::string_view base) { return std::string(base) + ".dll"; }

// A DLL's name carries no version.
std::vector<std::string> VersionedLibraryFileNames(std::string_view base, int /*majorVersion*/) {
  return {LibraryFileName(base)};
}

// A DLL's atexit handlers run at process detach, under the loader lock and
// after ExitProcess ended every other thread: no network request may be made
// there, so a library is offered no exit hook at all.
bool RegisterProcessExitHook(void (*)()) { return false; }

// A library this one loads by name is looked for beside this module first,
// as the Linux build's $ORIGIN run path does, and then in the system's
// default order.
void* LoadLibraryByName(const std::string& fileName) {
  const std::wstring name = Wide(Utf8ToUtf16(fileName));
  static const char anchor = 0;  // any address inside this module
  const std::wstring besideUs = Wide(FileBesideModule(&anchor, Utf8ToUtf16(fileName)));
  if (!besideUs.empty()) {
    if (GetFileAttributesW(besideUs.c_str()) != INVALID_FILE_ATTRIBUTES) {
      HMODULE module = LoadLibraryExW(besideUs.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
      if (module != nullptr) return module;
    }
  }
  return LoadLibraryW(name.c_str());
}

void* FindExport(void* library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

}  // namespace nvx::platform
