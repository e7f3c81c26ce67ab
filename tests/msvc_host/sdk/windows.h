// Stand-in for the few system declarations the MSVC-ABI host test uses. The
// host is built without any vendor headers or libraries: these lines are
// all it needs from the system, and the import libraries are made from
// kernel32.def and oleaut32.def beside this folder.

#ifndef NVX_MSVC_HOST_SDK_WINDOWS_H_
#define NVX_MSVC_HOST_SDK_WINDOWS_H_

#include <stddef.h>
#include <stdint.h>

#define WINAPI __stdcall
typedef void* HMODULE;
typedef void* HANDLE;
typedef uint32_t DWORD;
typedef int BOOL;

enum : DWORD {
  STD_OUTPUT_HANDLE = static_cast<DWORD>(-11),
  PAGE_READWRITE = 0x04,
};

extern "C" {
__declspec(dllimport) HMODULE WINAPI LoadLibraryW(const wchar_t* fileName);
__declspec(dllimport) HMODULE WINAPI GetModuleHandleW(const wchar_t* moduleName);
__declspec(dllimport) void* WINAPI GetProcAddress(HMODULE module, const char* name);
__declspec(dllimport) BOOL WINAPI VirtualProtect(void* address, size_t size, DWORD protect,
                                                 DWORD* oldProtect);
__declspec(dllimport) HANDLE WINAPI GetStdHandle(DWORD which);
__declspec(dllimport) BOOL WINAPI WriteFile(HANDLE file, const void* data, DWORD size,
                                            DWORD* written, void* overlapped);
__declspec(dllimport) DWORD WINAPI GetEnvironmentVariableW(const wchar_t* name, wchar_t* value,
                                                           DWORD capacity);
__declspec(dllimport) DWORD WINAPI GetCurrentProcessId();
__declspec(dllimport) DWORD WINAPI GetTickCount();
__declspec(dllimport) __declspec(noreturn) void WINAPI ExitProcess(unsigned int code);
}

#endif  // NVX_MSVC_HOST_SDK_WINDOWS_H_
