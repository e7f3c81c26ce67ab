// environment.h - setting the process environment from a test, on either
// system. Values are UTF-8.

#ifndef NVX_TESTS_SUPPORT_ENVIRONMENT_H_
#define NVX_TESTS_SUPPORT_ENVIRONMENT_H_

#include <cstdlib>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace nvx::testing {

inline void SetEnvironment(const char* name, const std::string& value) {
#if defined(_WIN32)
  // _putenv_s with an empty value would remove the variable; the system
  // call keeps it, set and empty, as setenv does.
  _putenv_s(name, value.empty() ? " " : value.c_str());
  if (value.empty()) {
    const std::wstring wide(name, name + std::char_traits<char>::length(name));
    SetEnvironmentVariableW(wide.c_str(), L"");
  }
#else
  setenv(name, value.c_str(), 1);
#endif
}

inline void UnsetEnvironment(const char* name) {
#if defined(_WIN32)
  _putenv_s(name, "");
#else
  unsetenv(name);
#endif
}

}  // namespace nvx::testing

#endif  // NVX_TESTS_SUPPORT_ENVIRONMENT_H_
