// environment.h - setting the process environment from a test, on either
// system. Values are UTF-8.

#ifndef NVX_TESTS_SUPPORT_ENVIRONMENT_H_
#define NVX_TESTS_SUPPORT_ENVIRONMENT_H_

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// Sets and unsets variables for one test; puts every one it touched back as
// it was when the object goes.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        SetEnvironment(it->first.c_str(), *it->second);
      else
        UnsetEnvironment(it->first.c_str());
    }
  }
  void Set(const char* name, const std::string& value) {
    Save(name);
    SetEnvironment(name, value);
  }
  void Unset(const char* name) {
    Save(name);
    UnsetEnvironment(name);
  }

 private:
  void Save(const char* name) {
    const char* value = std::getenv(name);
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace nvx::testing

#endif  // NVX_TESTS_SUPPORT_ENVIRONMENT_H_
