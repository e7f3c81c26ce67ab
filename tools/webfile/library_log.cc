#include "library_log.h"

#include <fstream>
#include <system_error>

#include "host_os.h"

namespace webfile {
namespace {

constexpr std::string_view kFailureTag = "FAIL [";

std::map<std::filesystem::path, std::uintmax_t> LogFileSizes(const std::filesystem::path& folder) {
  std::map<std::filesystem::path, std::uintmax_t> sizes;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() != ".log") continue;
    std::error_code sizeError;
    const std::uintmax_t size = entry.file_size(sizeError);
    if (!sizeError) sizes[entry.path()] = size;
  }
  return sizes;
}

// Text of `path` from byte `from` on.
std::string TailOf(const std::filesystem::path& path, std::uintmax_t from) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  in.seekg(static_cast<std::streamoff>(from));
  std::string text;
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
    text.append(buffer, static_cast<size_t>(in.gcount()));
  return text;
}

std::string TrimEnd(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return text;
}

}  // namespace

std::optional<std::string> FailureMessageOf(std::string_view line) {
  // "<date> <time> FAIL [<thread id>] <message>"
  size_t at = 0;
  for (int field = 0; field < 2; ++field) {
    at = line.find(' ', at);
    if (at == std::string_view::npos) return std::nullopt;
    ++at;
  }
  if (line.substr(at, kFailureTag.size()) != kFailureTag) return std::nullopt;
  at += kFailureTag.size();
  const size_t digits = at;
  while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
  if (at == digits || line.substr(at, 2) != "] ") return std::nullopt;
  return TrimEnd(std::string(line.substr(at + 2)));
}

LibraryLog::LibraryLog() : folder_(os::MakePrivateTempFolder("webfile-log-")) {
  os::SetEnvironment("NVX_LOG_DESTINATION", "file");
  os::SetEnvironment("NVX_LOG_DIR", folder_.string());
  // Timing lines would only grow the file; the reasons are failure lines.
  os::SetEnvironment("NVX_LOG_CHANNELS", "failure");
}

LibraryLog::~LibraryLog() {
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void LibraryLog::Mark() { marks_ = LogFileSizes(folder_); }

std::string LibraryLog::LastFailure() const {
  std::string last;
  for (const auto& [path, size] : LogFileSizes(folder_)) {
    const auto mark = marks_.find(path);
    const std::uintmax_t from = mark == marks_.end() || mark->second > size ? 0 : mark->second;
    const std::string tail = TailOf(path, from);
    size_t start = 0;
    while (start < tail.size()) {
      size_t end = tail.find('\n', start);
      if (end == std::string::npos) end = tail.size();
      if (auto message = FailureMessageOf(std::string_view(tail).substr(start, end - start)))
        last = *message;
      start = end + 1;
    }
  }
  return last;
}

}  // namespace webfile
