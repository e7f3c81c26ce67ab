// NVX_LogManagerU.h - the process-wide logger of the library.
//
// A line is built by a chain of calls ended by the `endl` manipulator:
//
//   *log << u"WebFileReader CreateWebFile() Failed,  LastErrorInfo() = "
//        << text << endl;          // failure channel
//   *log - u"this:" - int64_t(x) - endl;   // informational channel
//
// Each thread assembles its own line, so chains on different threads never
// mix. Every emitted line carries the time, the channel and the thread id.
// Lines being built are kept under the thread's id (no thread_local object
// with a destructor may live in the library), so a fragment left behind
// would start the thread's next line, or the line of a later thread that is
// given the same id (Windows reuses ids at once). Hence: an operator that
// throws drops the line it was adding to, and a path that abandons a chain
// for another reason (an exception between two values) calls DropLine.
//
// Where lines go is chosen by ConfigName(name) and the environment:
//   NVX_LOG_DESTINATION  "stderr" (default), "file", "none"
//   NVX_LOG_DIR          folder of the log file (default: the folder of the
//                        library's own file); the file is "<name>.log"
//   NVX_LOG_CHANNELS     "all", "failure", "info", "none"; the default is
//                        "failure" on standard error and "all" in a file
// The environment is read by ConfigName; before it, lines go to standard
// error (nowhere with "none"). Neither the constructor nor ConfigName
// changes the thread's last error code. A line reads
//   2024-05-01 12:00:00.123 FAIL [<thread id>] <UTF-8 message>
// Doubles are written with three decimals. Control characters inside text
// values (CR, LF, ESC, DEL, C1 controls, U+2028/U+2029) are written as
// "\xNN" or "\uNNNN", so a value can never start a line of its own.
// Tests attach a capture with AddCapture to see lines as they are emitted,
// whatever the destination and channel filter. Captures run under the log's
// lock, in emission order: a capture must not write to the log itself.

#ifndef NVX_LOGGING_NVX_LOGMANAGERU_H_
#define NVX_LOGGING_NVX_LOGMANAGERU_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class NVX_LogManagerU;

// Ends and emits the line the calling thread built on `channel`.
NVX_LogManagerU& endl(NVX_LogManagerU& log, uint32_t channel);
using NvxLogManipulator = NVX_LogManagerU& (*)(NVX_LogManagerU&, uint32_t);

class NVX_LogManagerU {
 public:
  enum Channel : uint32_t { kFailure = 0, kInfo = 1 };

  // Where a thread's id comes from: the system's id of the calling thread
  // unless a test stands in its own (two threads given one id).
  using ThreadIdSource = uint64_t (*)();

  NVX_LogManagerU();
  explicit NVX_LogManagerU(ThreadIdSource threadIds);
  virtual ~NVX_LogManagerU();
  NVX_LogManagerU(const NVX_LogManagerU&) = delete;
  NVX_LogManagerU& operator=(const NVX_LogManagerU&) = delete;

  // Selects the log configuration by name (the log file's base name).
  void ConfigName(const char16_t* name);

  // Failure lines.
  NVX_LogManagerU& operator<<(const char16_t* text);
  NVX_LogManagerU& operator<<(const std::u16string& text);
  NVX_LogManagerU& operator<<(int32_t value);
  NVX_LogManagerU& operator<<(uint32_t value);
  NVX_LogManagerU& operator<<(int64_t value);
  NVX_LogManagerU& operator<<(NvxLogManipulator manipulator);

  // Informational lines.
  NVX_LogManagerU& operator-(const char16_t* text);
  NVX_LogManagerU& operator-(const std::u16string& text);
  NVX_LogManagerU& operator-(int64_t value);
  NVX_LogManagerU& operator-(double value);
  NVX_LogManagerU& operator-(NvxLogManipulator manipulator);

  // Emits the calling thread's pending line on `channel`; used by endl.
  void EmitLine(uint32_t channel);

  // Drops whatever the calling thread has begun on either channel.
  void DropLine() noexcept;

  // True when a line on `channel` would go anywhere: the destination takes
  // the channel, or a capture is attached. Values chained onto a channel
  // nobody hears are not even formatted; a caller may skip building them.
  bool IsHeard(uint32_t channel) const noexcept;

  // A capture sees every emitted line (channel, UTF-8 message text without
  // the time/thread prefix). Returns an id for RemoveCapture.
  using Capture = std::function<void(uint32_t channel, const std::string& message)>;
  int AddCapture(Capture capture);
  void RemoveCapture(int id);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

#endif  // NVX_LOGGING_NVX_LOGMANAGERU_H_
