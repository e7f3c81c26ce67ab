// library_log.h - keeps the library's log out of the terminal and finds
// the reason of a failure in it.
//
// The library writes one line per failure to its log. webfile sends that
// log to a file in a private temporary folder (removed at exit) and, when
// an export reports a failure, prints the last failure line written since
// the operation began. Lines look like
//   2024-05-01 12:00:00.000 FAIL [1234] WebFileReader CreateWebFile() Failed, ...
// and only the message after the thread id is shown.

#ifndef WEBFILE_LIBRARY_LOG_H_
#define WEBFILE_LIBRARY_LOG_H_

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webfile {

class LibraryLog {
 public:
  // Creates the folder and points the library's log at it (environment
  // NVX_LOG_DESTINATION=file, NVX_LOG_DIR, NVX_LOG_CHANNELS=failure).
  // Must run before the first export is called. Throws std::runtime_error
  // when no private folder can be made.
  LibraryLog();
  // Removes the folder and the log in it.
  ~LibraryLog();
  LibraryLog(const LibraryLog&) = delete;
  LibraryLog& operator=(const LibraryLog&) = delete;

  // Starts an operation: LastFailure considers only lines written later.
  void Mark();
  // Messages of the failure lines written since Mark, oldest first.
  std::vector<std::string> FailuresSinceMark() const;
  // Message of the last failure line written since Mark, or empty.
  std::string LastFailure() const;
  // The last failure line and, when earlier lines of the same operation
  // know more, why in words: the storage service's own text of its last
  // failure ("LastErrorInfo() = ...") and the secret provider's result.
  // Empty when nothing was written since Mark.
  std::string ExplainedFailure() const;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::map<std::filesystem::path, std::uintmax_t> marks_;  // log file -> size at Mark
};

// The message of one log line when it is a failure line, else none.
std::optional<std::string> FailureMessageOf(std::string_view line);

// The secret provider's result code in words (the codes of libDodIruzeva).
std::string SecretProviderReason(int code);

}  // namespace webfile

#endif  // WEBFILE_LIBRARY_LOG_H_
