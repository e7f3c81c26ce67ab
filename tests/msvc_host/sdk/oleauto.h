// Stand-in for the counted-string declarations of OLE Automation that the
// library's public header takes from the system on Windows.

#ifndef NVX_MSVC_HOST_SDK_OLEAUTO_H_
#define NVX_MSVC_HOST_SDK_OLEAUTO_H_

#include "windows.h"

typedef wchar_t OLECHAR;
typedef OLECHAR* BSTR;

extern "C" {
__declspec(dllimport) BSTR WINAPI SysAllocString(const OLECHAR* text);
__declspec(dllimport) BSTR WINAPI SysAllocStringLen(const OLECHAR* text, unsigned int length);
__declspec(dllimport) void WINAPI SysFreeString(BSTR text);
__declspec(dllimport) unsigned int WINAPI SysStringLen(BSTR text);
}

#endif  // NVX_MSVC_HOST_SDK_OLEAUTO_H_
