// NVX_LogManagerU over spdlog. Each log object keeps the lines being built,
// keyed by the id of the thread building them and the channel, so a chain
// being built on one thread can never pick up text from another thread or
// another object. A thread's entry exists only while it has an unfinished
// line: emitting the last one removes it. There is deliberately no
// thread_local object with a destructor here: the Windows runtime runs such
// destructors at thread exit in an order that corrupted the heap.

#include "logging/NVX_LogManagerU.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <array>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "platform/platform.h"

namespace {

constexpr const char* kChannelNames[] = {"FAIL", "INFO"};

size_t ChannelIndex(uint32_t channel) { return channel == NVX_LogManagerU::kFailure ? 0 : 1; }

// Unfinished lines of every thread, one per channel, keyed by thread id.
class PendingLines {
 public:
  void Append(uint64_t thread, uint32_t channel, std::string_view text) {
    std::lock_guard<std::mutex> hold(mutex_);
    lines_[thread][ChannelIndex(channel)].append(text);
  }

  // The line of `thread` on `channel`, which is thereby finished.
  std::string Take(uint64_t thread, uint32_t channel) {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto found = lines_.find(thread);
    if (found == lines_.end()) return std::string();
    std::string line;
    line.swap(found->second[ChannelIndex(channel)]);
    EraseIfEmpty(found);
    return line;
  }

  // True when no thread has an unfinished line.
  bool Empty() {
    std::lock_guard<std::mutex> hold(mutex_);
    return lines_.empty();
  }

  // Forgets what `thread` began on `channel`, or on both channels without
  // one.
  void Drop(uint64_t thread, std::optional<uint32_t> channel = std::nullopt) noexcept {
    try {
      std::lock_guard<std::mutex> hold(mutex_);
      const auto found = lines_.find(thread);
      if (found == lines_.end()) return;
      for (size_t index = 0; index < found->second.size(); ++index)
        if (!channel || ChannelIndex(*channel) == index) std::string().swap(found->second[index]);
      EraseIfEmpty(found);
    } catch (...) {
      // Only the lock can fail, and then nothing could be appended either.
    }
  }

 private:
  using Lines = std::unordered_map<uint64_t, std::array<std::string, 2>>;

  // A thread's entry lives only while it has an unfinished line.
  void EraseIfEmpty(Lines::iterator entry) {
    if (entry->second[0].empty() && entry->second[1].empty()) lines_.erase(entry);
  }

  std::mutex mutex_;
  Lines lines_;
};

// Characters that could end a line or rewrite it on a terminal: C0 and C1
// controls, DEL and the Unicode line and paragraph separators.
bool IsControl(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

// Appends `text` as UTF-8 with every control character written as "\xNN"
// (or "\uNNNN"), so that no value can start a line of its own.
void AppendEscaped(std::string& line, std::u16string_view text) {
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!IsControl(text[i])) continue;
    line += nvx::platform::Utf16ToUtf8(text.substr(start, i - start));
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, text[i] < 0x100 ? "\\x%02X" : "\\u%04X",
                  static_cast<unsigned>(text[i]));
    line += escaped;
    start = i + 1;
  }
  line += nvx::platform::Utf16ToUtf8(text.substr(start));
}

std::string FormatDouble(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

// Where lines go, as the environment chooses it.
struct Destination {
  bool toStderr = true;
  bool toFile = false;
  std::array<bool, 2> channels{true, true};
};

std::string Environment(const char* name, const char* fallback) {
  const std::optional<std::string> value = nvx::platform::EnvironmentVariable(name);
  return value && !value->empty() ? *value : std::string(fallback);
}

Destination DestinationFromEnvironment() {
  Destination destination;
  const std::string where = Environment("NVX_LOG_DESTINATION", "stderr");
  destination.toFile = where == "file";
  destination.toStderr = where != "file" && where != "none";
  // Timing lines come with every remote block read: a host that did not ask
  // for a log file only sees failures on its standard error.
  const std::string channels =
      Environment("NVX_LOG_CHANNELS", destination.toFile ? "all" : "failure");
  if (channels == "failure") destination.channels = {true, false};
  if (channels == "info") destination.channels = {false, true};
  if (channels == "none") destination.channels = {false, false};
  return destination;
}

// "<name>.log" with anything that could leave the folder replaced.
std::string LogFileName(const char16_t* name) {
  std::string base = nvx::platform::Utf16ToUtf8(name ? name : u"");
  for (char& c : base)
    if (c == '/' || c == '\\') c = '_';
  if (base.empty() || base == "." || base == "..") base = "log";
  return base + ".log";
}

// Where the log file goes: NVX_LOG_DIR when set, else beside the shared
// object that holds this code; empty when neither is known.
std::string LogFilePath(const char16_t* name) {
  const std::string fileName = LogFileName(name);
  const std::string folder = Environment("NVX_LOG_DIR", "");
  if (!folder.empty()) return folder + "/" + fileName;
  static const char anchor = 0;
  return nvx::platform::Utf16ToUtf8(
      nvx::platform::FileBesideModule(&anchor, nvx::platform::Utf8ToUtf16(fileName)));
}

// Writes formatted lines to a file it owns and closes.
class OwnedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit OwnedFileSink(std::FILE* file) : file_(file, &std::fclose) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(message, formatted);
    std::fwrite(formatted.data(), 1, formatted.size(), file_.get());
  }
  void flush_() override { std::fflush(file_.get()); }

 private:
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_;
};

std::shared_ptr<spdlog::logger> MakeLogger(spdlog::sink_ptr sink) {
  auto logger = std::make_shared<spdlog::logger>("nvx", std::move(sink));
  logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %v");
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::trace);
  return logger;
}

std::shared_ptr<spdlog::logger> StderrLogger() {
  return MakeLogger(std::make_shared<spdlog::sinks::stderr_sink_mt>());
}

// Keeps the thread's last error code over the log's start-up: the system
// calls behind it (the environment, the module's path, the file) set codes
// of their own, and the host's call that started the log, and its failure
// lines, must still see the code from before.
class KeepLastError {
 public:
  KeepLastError() : code_(nvx::platform::GetLastErrorCode()) {}
  ~KeepLastError() { nvx::platform::SetLastErrorCode(code_); }
  KeepLastError(const KeepLastError&) = delete;
  KeepLastError& operator=(const KeepLastError&) = delete;

 private:
  const uint32_t code_;
};

}  // namespace

struct NVX_LogManagerU::Impl {
  explicit Impl(ThreadIdSource threadIds) : threadId(threadIds) {}

  const ThreadIdSource threadId;
  PendingLines pending;  // has its own lock
  std::mutex mutex;  // guards everything below
  std::shared_ptr<spdlog::logger> logger;  // null: lines go nowhere
  std::array<bool, 2> channels{true, true};
  std::map<int, Capture> captures;
  int nextCaptureId = 1;
  // Per channel: whether a line would go anywhere (the destination takes
  // the channel, or a capture is attached). Kept in step with the members
  // above, under the lock, and read without it: a block read starts a
  // timing line, and on a channel nobody hears it must cost nothing (not
  // even the system call that names the thread).
  std::array<std::atomic<bool>, 2> heard{};

  // Call with `mutex` held, after changing the logger, channels or captures.
  void RefreshHeard() {
    for (size_t index = 0; index < heard.size(); ++index)
      heard[index].store((logger && channels[index]) || !captures.empty(), std::memory_order_relaxed);
  }

  bool Heard(uint32_t channel) const {
    return heard[ChannelIndex(channel)].load(std::memory_order_relaxed);
  }

  // Appends what `format` makes to the calling thread's line on `channel`;
  // nothing on a channel nobody hears. When that throws (out of memory),
  // the line is dropped: the chain is cut and its beginning must not start
  // a later line.
  template <typename Format>
  void Append(uint32_t channel, Format&& format) {
    if (!Heard(channel)) return;
    const uint64_t thread = threadId();
    try {
      pending.Append(thread, channel, format());
    } catch (...) {
      pending.Drop(thread, channel);
      throw;
    }
  }

  // Appends a text value, escaped (AppendEscaped), to the calling thread's line.
  void AppendText(uint32_t channel, std::u16string_view text) {
    Append(channel, [text] {
      std::string escaped;
      AppendEscaped(escaped, text);
      return escaped;
    });
  }

  void AppendNumber(uint32_t channel, int64_t value) {
    Append(channel, [value] { return std::to_string(value); });
  }

  void Configure(const Destination& destination, const char16_t* name) {
    std::shared_ptr<spdlog::logger> chosen;
    if (destination.toFile) {
      // Opened here, not by spdlog, so that a link planted at the log's
      // name is refused rather than followed.
      const std::string path = LogFilePath(name);
      std::FILE* file = path.empty() ? nullptr : nvx::platform::OpenLogFileForAppend(path);
      // An unwritable folder (or a planted link) must not silence the log.
      chosen = file ? MakeLogger(std::make_shared<OwnedFileSink>(file)) : StderrLogger();
    } else if (destination.toStderr) {
      chosen = StderrLogger();
    }
    std::lock_guard<std::mutex> hold(mutex);
    logger = std::move(chosen);
    channels = destination.channels;
    RefreshHeard();
  }
};

NVX_LogManagerU::NVX_LogManagerU() : NVX_LogManagerU(&nvx::platform::CurrentThreadId) {}

NVX_LogManagerU::NVX_LogManagerU(ThreadIdSource threadIds) : impl_(std::make_unique<Impl>(threadIds)) {
  const KeepLastError keep;
  // Until ConfigName names the file, a file destination has nowhere to
  // write; such early lines go to standard error.
  Destination initial = DestinationFromEnvironment();
  if (initial.toFile) {
    initial.toFile = false;
    initial.toStderr = true;
  }
  impl_->Configure(initial, nullptr);
}

NVX_LogManagerU::~NVX_LogManagerU() = default;

void NVX_LogManagerU::ConfigName(const char16_t* name) {
  const KeepLastError keep;
  impl_->Configure(DestinationFromEnvironment(), name);
}

NVX_LogManagerU& NVX_LogManagerU::operator<<(const char16_t* text) {
  if (text) impl_->AppendText(kFailure, text);
  return *this;
}

NVX_LogManagerU& NVX_LogManagerU::operator<<(const std::u16string& text) {
  impl_->AppendText(kFailure, text);
  return *this;
}

NVX_LogManagerU& NVX_LogManagerU::operator<<(int32_t value) {
  impl_->AppendNumber(kFailure, value);
  return *this;
}

NVX_LogManagerU& NVX_LogManagerU::operator<<(uint32_t value) {
  impl_->AppendNumber(kFailure, value);
  return *this;
}

NVX_LogManagerU& NVX_LogManagerU::operator<<(int64_t value) {
  impl_->AppendNumber(kFailure, value);
  return *this;
}

NVX_LogManagerU& NVX_LogManagerU::operator<<(NvxLogManipulator manipulator) {
  return manipulator(*this, kFailure);
}

NVX_LogManagerU& NVX_LogManagerU::operator-(const char16_t* text) {
  if (text) impl_->AppendText(kInfo, text);
  return *this;
}

NVX_LogManagerU& NVX_LogManagerU::operator-(const std::u16string& text) {
  impl_->AppendText(kInfo, text);
  return *this;
}

NVX_LogManagerU& NVX_LogManagerU::operator-(int64_t value) {
  impl_->AppendNumber(kInfo, value);
  return *this;
}

NVX_LogManagerU& NVX_LogManagerU::operator-(double value) {
  impl_->Append(kInfo, [value] { return FormatDouble(value); });
  return *this;
}

NVX_LogManagerU& NVX_LogManagerU::operator-(NvxLogManipulator manipulator) {
  return manipulator(*this, kInfo);
}

void NVX_LogManagerU::EmitLine(uint32_t channel) {
  // A line begun while the channel was heard is still taken (and then shown
  // or dropped as the channel now is), so it never starts a later line.
  if (!impl_->Heard(channel) && impl_->pending.Empty()) return;
  const size_t index = ChannelIndex(channel);
  const uint32_t normalized = index == 0 ? kFailure : kInfo;
  const uint64_t thread = impl_->threadId();
  const std::string message = impl_->pending.Take(thread, normalized);
  char prefix[48];
  std::snprintf(prefix, sizeof prefix, "%s [%" PRIu64 "] ", kChannelNames[index], thread);

  std::lock_guard<std::mutex> hold(impl_->mutex);
  if (impl_->logger && impl_->channels[index]) {
    const std::string line = prefix + message;
    impl_->logger->log(index == 0 ? spdlog::level::err : spdlog::level::info,
                       spdlog::string_view_t(line.data(), line.size()));
  }
  for (const auto& [id, capture] : impl_->captures) capture(normalized, message);
}

void NVX_LogManagerU::DropLine() noexcept { impl_->pending.Drop(impl_->threadId()); }

bool NVX_LogManagerU::IsHeard(uint32_t channel) const noexcept { return impl_->Heard(channel); }

int NVX_LogManagerU::AddCapture(Capture capture) {
  std::lock_guard<std::mutex> hold(impl_->mutex);
  const int id = impl_->nextCaptureId++;
  impl_->captures.emplace(id, std::move(capture));
  impl_->RefreshHeard();
  return id;
}

void NVX_LogManagerU::RemoveCapture(int id) {
  std::lock_guard<std::mutex> hold(impl_->mutex);
  impl_->captures.erase(id);
  impl_->RefreshHeard();
}

NVX_LogManagerU& endl(NVX_LogManagerU& log, uint32_t channel) {
  log.EmitLine(channel);
  return log;
}
