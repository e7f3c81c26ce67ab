// The logger: whole lines per thread, channels kept apart, destinations.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "logging/NVX_LogManagerU.h"
#include "platform/platform.h"
#include "tests/support/environment.h"
#include "tests/support/scratch_folder.h"

namespace {

// Allocations the calling thread may still make before one fails; negative:
// no limit. Lets a test cut a chain at each allocation it makes.
thread_local long t_allocationsLeft = -1;

void* Allocate(size_t size) {
  if (t_allocationsLeft == 0) throw std::bad_alloc();
  if (t_allocationsLeft > 0) --t_allocationsLeft;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

struct CapturedLine {
  uint32_t channel;
  std::string text;
};

// Collects what a log object emits.
class Collector {
 public:
  explicit Collector(NVX_LogManagerU& log) : log_(log) {
    id_ = log_.AddCapture([this](uint32_t channel, const std::string& text) {
      std::lock_guard<std::mutex> hold(mutex_);
      lines_.push_back({channel, text});
    });
  }
  ~Collector() { log_.RemoveCapture(id_); }
  std::vector<CapturedLine> Lines() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return lines_;
  }

 private:
  NVX_LogManagerU& log_;
  int id_;
  mutable std::mutex mutex_;
  std::vector<CapturedLine> lines_;
};

// Sets the logger's environment for one test and restores it afterwards.
class LogEnvironment {
 public:
  LogEnvironment(const char* destination, const char* channels, const std::string& folder = "") {
    Set("NVX_LOG_DESTINATION", destination);
    Set("NVX_LOG_CHANNELS", channels);
    Set("NVX_LOG_DIR", folder.empty() ? nullptr : folder.c_str());
  }
  ~LogEnvironment() {
    for (const char* name : {"NVX_LOG_DESTINATION", "NVX_LOG_CHANNELS", "NVX_LOG_DIR"})
      nvx::testing::UnsetEnvironment(name);
  }

 private:
  static void Set(const char* name, const char* value) {
    if (value)
      nvx::testing::SetEnvironment(name, value);
    else
      nvx::testing::UnsetEnvironment(name);
  }
};

// Log files end their lines the system's way.
#if defined(_WIN32)
constexpr char kLineEnd[] = "\r\n";
#else
constexpr char kLineEnd[] = "\n";
#endif

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(LogManagerTest, LinesBuiltOnManyThreadsNeverMix) {
  LogEnvironment quiet("none", "all");
  NVX_LogManagerU log;
  log.ConfigName(u"Concurrent");
  Collector collector(log);
  constexpr int kThreads = 8;
  constexpr int kLines = 200;

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kLines; ++i) {
        // A failure line and an informational line are built at the same
        // time on this thread, one call at a time, while the other threads
        // do the same.
        log << u"thread " << int32_t{t};
        log - u"thread " - int64_t{t};
        std::this_thread::yield();
        log << u" line " << uint32_t(i);
        log - u" line " - int64_t{i};
        std::this_thread::yield();
        log << u" end" << endl;
        log - u" end" - endl;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::map<std::pair<uint32_t, int>, std::vector<int>> seen;  // (channel, thread) -> lines
  const std::vector<CapturedLine> lines = collector.Lines();
  ASSERT_EQ(lines.size(), size_t{2 * kThreads * kLines});
  for (const CapturedLine& line : lines) {
    int t = -1;
    int i = -1;
    char end[8] = {};
    ASSERT_EQ(std::sscanf(line.text.c_str(), "thread %d line %d %7s", &t, &i, end), 3) << line.text;
    ASSERT_EQ(line.text, "thread " + std::to_string(t) + " line " + std::to_string(i) + " end");
    seen[{line.channel, t}].push_back(i);
  }
  for (uint32_t channel : {NVX_LogManagerU::kFailure, NVX_LogManagerU::kInfo}) {
    for (int t = 0; t < kThreads; ++t) {
      const std::vector<int>& order = seen[{channel, t}];
      ASSERT_EQ(order.size(), size_t{kLines}) << "channel " << channel << " thread " << t;
      for (int i = 0; i < kLines; ++i) EXPECT_EQ(order[i], i);
    }
  }
}

TEST(LogManagerTest, EachChannelAndEachLogObjectKeepsItsOwnLine) {
  LogEnvironment quiet("none", "all");
  NVX_LogManagerU first;
  NVX_LogManagerU second;
  Collector firstLines(first);
  Collector secondLines(second);

  first << u"failure " << int32_t{-7};
  first - u"info " - 2.5;
  second << u"other object" << endl;
  first - u" done" - endl;
  first << u" done" << endl;

  const std::vector<CapturedLine> lines = firstLines.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].channel, NVX_LogManagerU::kInfo);
  EXPECT_EQ(lines[0].text, "info 2.500 done");
  EXPECT_EQ(lines[1].channel, NVX_LogManagerU::kFailure);
  EXPECT_EQ(lines[1].text, "failure -7 done");
  ASSERT_EQ(secondLines.Lines().size(), 1u);
  EXPECT_EQ(secondLines.Lines()[0].text, "other object");
}

TEST(LogManagerTest, ValuesAreWrittenInFull) {
  LogEnvironment quiet("none", "all");
  NVX_LogManagerU log;
  Collector collector(log);
  log << u"\u00E9\u4E2D\xD83D\xDE00 " << INT32_MIN << u" " << UINT32_MAX << u" " << INT64_MIN
      << std::u16string(u" wide") << static_cast<const char16_t*>(nullptr) << endl;
  log - INT64_MAX - u" " - 1234.56789 - u" " - -0.0005 - endl;

  const std::vector<CapturedLine> lines = collector.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text,
            "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80 -2147483648 4294967295 -9223372036854775808 wide");
  EXPECT_EQ(lines[1].text, "9223372036854775807 1234.568 -0.001");
}

// A value holding CR/LF once printed a line of the attacker's choosing.
TEST(LogManagerTest, ControlCharactersInValuesAreEscaped) {
  struct Case {
    std::u16string value;
    std::string written;
  };
  const Case cases[] = {
      {u"key\r\n2026-01-01 00:00:00.000 FAIL [1] forged", "key\\x0D\\x0A2026-01-01 00:00:00.000 FAIL [1] forged"},
      {u"tab\tbell\aesc\x1B[2Jdel\x7F", "tab\\x09bell\\x07esc\\x1B[2Jdel\\x7F"},
      {std::u16string(u"nul\0end", 7), "nul\\x00end"},
      {u"c1\x85 and \u2028 \u2029", "c1\\x85 and \\u2028 \\u2029"},
      {u"plain \u00E9 \\ kept", "plain \xC3\xA9 \\ kept"},
  };
  nvx::testing::ScratchFolder folder;
  LogEnvironment toFile("file", "all", folder.path().string());
  NVX_LogManagerU log;
  log.ConfigName(u"Escapes");
  Collector collector(log);
  for (const Case& c : cases) {
    log << u"failure " << c.value << endl;
    log - u"info " - c.value.c_str() - endl;
  }
  const std::vector<CapturedLine> lines = collector.Lines();
  ASSERT_EQ(lines.size(), 2 * std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(lines[2 * i].text, "failure " + cases[i].written) << i;
    // The C string ends at its NUL.
    if (cases[i].value.find(u'\0') == std::u16string::npos) {
      EXPECT_EQ(lines[2 * i + 1].text, "info " + cases[i].written) << i;
    }
  }
  std::istringstream rows(ReadFile(folder.path() / "Escapes.log"));
  std::string row;
  size_t count = 0;
  while (std::getline(rows, row)) {
    ++count;
    EXPECT_TRUE(row.find(" FAIL [") == 23 || row.find(" INFO [") == 23) << row;
  }
  EXPECT_EQ(count, 2 * std::size(cases));
}

#if !defined(_WIN32)  // making a link on Windows needs a privilege a test run cannot count on
// A link planted at the log file's name must not carry the lines into the
// file it points at.
TEST(LogManagerTest, LogFileIsNeverOpenedThroughALink) {
  nvx::testing::ScratchFolder folder;
  const std::filesystem::path victim = folder.path() / "victim.txt";
  std::ofstream(victim) << "keep me\n";
  std::filesystem::create_symlink(victim, folder.path() / "Linked.log");
  LogEnvironment toFile("file", "all", folder.path().string());
  NVX_LogManagerU log;
  log.ConfigName(u"Linked");
  Collector collector(log);
  log << u"a failure line" << endl;
  EXPECT_EQ(ReadFile(victim), "keep me\n");
  EXPECT_EQ(collector.Lines().size(), 1u) << "the line is still emitted";
}
#endif

TEST(LogManagerTest, FileDestinationWritesNameDotLogWithTimeChannelAndThread) {
  nvx::testing::ScratchFolder folder;
  LogEnvironment toFile("file", "all", folder.path().string());
  NVX_LogManagerU log;
  log.ConfigName(u"WebServiceReaderIO");
  Collector collector(log);
  log << u"WebFileReader Open() Failed, ret = " << int32_t{-50} << endl;
  log - u"cost " - 1.25 - endl;

  const std::string text = ReadFile(folder.path() / "WebServiceReaderIO.log");
  EXPECT_NE(text.find(" FAIL ["), std::string::npos) << text;
  EXPECT_NE(text.find(std::string("] WebFileReader Open() Failed, ret = -50") + kLineEnd), std::string::npos) << text;
  EXPECT_NE(text.find(" INFO ["), std::string::npos) << text;
  EXPECT_NE(text.find(std::string("] cost 1.250") + kLineEnd), std::string::npos) << text;
  // "YYYY-MM-DD HH:MM:SS.mmm " in front of every line.
  std::istringstream rows(text);
  std::string row;
  int count = 0;
  while (std::getline(rows, row)) {
    ++count;
    ASSERT_GE(row.size(), 24u) << row;
    EXPECT_EQ(row[4], '-') << row;
    EXPECT_EQ(row[10], ' ') << row;
    EXPECT_EQ(row[19], '.') << row;
  }
  EXPECT_EQ(count, 2);
}

TEST(LogManagerTest, ChannelFilterLimitsTheDestinationButNotTheCaptures) {
  nvx::testing::ScratchFolder folder;
  LogEnvironment failuresOnly("file", "failure", folder.path().string());
  NVX_LogManagerU log;
  log.ConfigName(u"Filtered");
  Collector collector(log);
  log << u"kept failure" << endl;
  log - u"dropped notice" - endl;

  const std::string text = ReadFile(folder.path() / "Filtered.log");
  EXPECT_NE(text.find("kept failure"), std::string::npos);
  EXPECT_EQ(text.find("dropped notice"), std::string::npos);
  EXPECT_EQ(collector.Lines().size(), 2u);
}

// The id the log sees for the calling thread: 7 unless the thread sets
// another. Threads that keep 7 stand for a thread and a later one that the
// system gives the same id.
thread_local uint64_t t_threadId = 7;
uint64_t TestThreadId() { return t_threadId; }

// Runs `body` on a thread of its own and waits for it to end.
template <typename Body>
void OnThreadThatEnds(Body body) {
  std::thread(body).join();
}

// The next thread's lines, as it writes them on both channels.
void WriteNextThreadsLines(NVX_LogManagerU& log) {
  OnThreadThatEnds([&log] {
    log << u"failure" << endl;
    log - u"info" - endl;
  });
}

// A chain cut by a failed allocation, at any of the allocations it makes,
// leaves nothing behind for the next thread with the same id.
TEST(LogManagerTest, LineCutByFailedAllocationDoesNotStartTheNextThreadsLine) {
  LogEnvironment quiet("none", "all");
  NVX_LogManagerU log(&TestThreadId);
  Collector collector(log);
  const std::u16string text(300, u'x');
  bool cut = true;
  for (long allowed = 0; cut; ++allowed) {
    SCOPED_TRACE("allocations allowed: " + std::to_string(allowed));
    cut = false;
    OnThreadThatEnds([&] {
      t_allocationsLeft = allowed;
      try {
        log << u"cut " << text << int32_t{-5} << uint32_t{6} << int64_t{7} << endl;
        log - u"info cut " - 2.5 - int64_t{8} - text - endl;
      } catch (const std::bad_alloc&) {
        cut = true;
      }
      t_allocationsLeft = -1;
    });
    WriteNextThreadsLines(log);
    const std::vector<CapturedLine> lines = collector.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].text, "failure");
    EXPECT_EQ(lines.back().text, "info");
  }
}

// A path that gives up a chain for its own reason (an exception between two
// values) drops what the thread began, on both channels, and nothing that
// another thread began.
TEST(LogManagerTest, DroppedLineDoesNotStartTheNextThreadsLine) {
  LogEnvironment quiet("none", "all");
  NVX_LogManagerU log(&TestThreadId);
  Collector collector(log);
  t_threadId = 1;
  log << u"another thread's line, ";
  OnThreadThatEnds([&log] {
    log << u"abandoned failure ";
    log - u"abandoned info ";
    log.DropLine();
  });
  WriteNextThreadsLines(log);
  log << u"kept" << endl;
  t_threadId = 7;

  const std::vector<CapturedLine> lines = collector.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "failure");
  EXPECT_EQ(lines[1].text, "info");
  EXPECT_EQ(lines[2].text, "another thread's line, kept");
}

// The log starts inside a host's call (the first open), whose failure lines
// and whose caller read the thread's last error code afterwards.
TEST(LogManagerTest, StartingTheLogKeepsTheThreadsLastErrorCode) {
  nvx::testing::ScratchFolder folder;
  // Nothing to find for the channels, no folder for the file: the lookups
  // and the open fail and set codes of their own.
  LogEnvironment unwritable("file", nullptr, (folder.path() / "missing").string());
  nvx::platform::SetLastErrorCode(4321);
  NVX_LogManagerU log;
  EXPECT_EQ(nvx::platform::GetLastErrorCode(), 4321u);
  log.ConfigName(u"Unwritable");
  EXPECT_EQ(nvx::platform::GetLastErrorCode(), 4321u);
}

// Every block read ends with a timing line: on a channel nobody hears, a
// chain costs no lookup of the thread (a system call on Linux), and a line
// begun while the channel was heard never starts a later one.
uint64_t t_threadLookups = 0;
uint64_t CountedThreadId() {
  ++t_threadLookups;
  return 7;
}

TEST(LogManagerTest, AChannelNobodyHearsCostsNoThreadLookup) {
  LogEnvironment nowhere("none", "all");
  NVX_LogManagerU log(&CountedThreadId);
  t_threadLookups = 0;
  EXPECT_FALSE(log.IsHeard(NVX_LogManagerU::kInfo));
  EXPECT_FALSE(log.IsHeard(NVX_LogManagerU::kFailure));
  log << u"unheard failure " << int32_t{1} << endl;
  log - u"unheard info " - 2.5 - int64_t{3} - endl;
  EXPECT_EQ(t_threadLookups, 0u);

  std::vector<std::string> seen;
  const auto capture = [&seen](uint32_t, const std::string& text) { seen.push_back(text); };
  int id = log.AddCapture(capture);
  EXPECT_TRUE(log.IsHeard(NVX_LogManagerU::kInfo));
  log - u"begun while heard, ";
  log.RemoveCapture(id);
  log - u"ended unheard" - endl;
  id = log.AddCapture(capture);
  log - u"heard again" - endl;
  log.RemoveCapture(id);
  EXPECT_EQ(seen, std::vector<std::string>{"heard again"});
}

TEST(LogManagerTest, TheChannelFilterSaysWhatIsHeard) {
  LogEnvironment failuresOnly("stderr", "failure");
  NVX_LogManagerU log;
  EXPECT_TRUE(log.IsHeard(NVX_LogManagerU::kFailure));
  EXPECT_FALSE(log.IsHeard(NVX_LogManagerU::kInfo));
}

TEST(LogManagerTest, RemovedCaptureSeesNothingMore) {
  LogEnvironment quiet("none", "all");
  NVX_LogManagerU log;
  std::vector<std::string> seen;
  const int id = log.AddCapture([&seen](uint32_t, const std::string& text) { seen.push_back(text); });
  log << u"before" << endl;
  log.RemoveCapture(id);
  log << u"after" << endl;
  EXPECT_EQ(seen, std::vector<std::string>{"before"});
}

}  // namespace
