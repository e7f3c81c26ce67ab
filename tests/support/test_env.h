// test_env.h - fixtures that put the library in a known state.
//
//   ScriptedServiceScope service;   // the library now talks to service.store
//   LogCapture log;                 // lines emitted from here on
//   ... EXPECT_TRUE(log.Contains("WebFileReader CreateWebFile() Failed"));

#ifndef NVX_TESTS_SUPPORT_TEST_ENV_H_
#define NVX_TESTS_SUPPORT_TEST_ENV_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "NVX_WebFileReader.h"
#include "tests/support/scripted_storage_service.h"

namespace nvx::testing {

// Resets the process objects and makes the next one-time initialisation
// create `store` as the storage service (or no service at all when
// `failCreation` is set). Undone at scope exit.
class ScriptedServiceScope {
 public:
  explicit ScriptedServiceScope(bool failCreation = false);
  ~ScriptedServiceScope();
  ScriptedStorageService store;
};

// Captures the log lines emitted while it lives. Runs the one-time
// initialisation (so the log object exists): create it after the
// ScriptedServiceScope.
class LogCapture {
 public:
  struct Line {
    uint32_t channel;  // NVX_LogManagerU::kFailure or kInfo
    std::string text;  // UTF-8
  };
  LogCapture();
  ~LogCapture();
  std::vector<Line> Lines() const;
  // Lines of the failure channel / informational channel.
  std::vector<std::string> Failures() const;
  std::vector<std::string> Infos() const;
  // True when some line contains `text`.
  bool Contains(const std::string& text) const;
  // Number of lines that contain `text`.
  int Count(const std::string& text) const;
  // True when no line contains `text` (for secrets that must never appear).
  bool NeverShows(const std::string& text) const { return Count(text) == 0; }
  void Clear();

 private:
  mutable std::mutex mu_;
  std::vector<Line> lines_;
  int id_ = -1;
};

// A counted copy of UTF-8 or UTF-16 text, for arguments that the library
// releases; the same on both systems, whatever OLECHAR is there.
BSTR MakeBstr(const std::string& utf8);
BSTR MakeBstr(std::u16string_view text);

// The UTF-16 text of a host string.
std::u16string TextOf(const NvxWString& text);

}  // namespace nvx::testing

#endif  // NVX_TESTS_SUPPORT_TEST_ENV_H_
