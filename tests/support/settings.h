// settings.h - changing the process settings from a test.
//
//   Settings settings = GetSettings();
//   settings.readBlockSize = 4096;
//   const ScopedSettings scoped(settings);   // the old settings come back at scope exit

#ifndef NVX_TESTS_SUPPORT_SETTINGS_H_
#define NVX_TESTS_SUPPORT_SETTINGS_H_

#include "frame/settings.h"

namespace nvx::testing {

// Replaces the process settings for one test; puts the settings it found
// back when the object goes. Built without an argument it only keeps them,
// for a test that replaces them itself.
class ScopedSettings {
 public:
  ScopedSettings() : saved_(GetSettings()) {}
  explicit ScopedSettings(const Settings& replacement) : ScopedSettings() { ReplaceSettings(replacement); }
  ScopedSettings(const ScopedSettings&) = delete;
  ScopedSettings& operator=(const ScopedSettings&) = delete;
  ~ScopedSettings() { ReplaceSettings(saved_); }

  // The settings found when the object was made.
  const Settings& saved() const { return saved_; }

 private:
  Settings saved_;
};

}  // namespace nvx::testing

#endif  // NVX_TESTS_SUPPORT_SETTINGS_H_
