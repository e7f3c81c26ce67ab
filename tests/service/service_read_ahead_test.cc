// Read-ahead on its own, with an in-memory fetcher: when the stream starts,
// how its windows grow, what it hands out when a window fails, and that its
// memory and its worker are bounded and released. No network, so the counts
// are exact.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "service/read_ahead.h"
#include "tests/service/service_test_support.h"

namespace nvx::service::testing {
namespace {

constexpr int64_t kMiB = int64_t{1} << 20;
constexpr int64_t kBlock = 128 * 1024;
// What a stream of the default limits may hold.
constexpr int64_t kBound = ReadAheadLimits{}.lanes * ReadAheadLimits{}.maxWindow;

struct FetchCall {
  int64_t offset;
  int64_t length;
  bool operator==(const FetchCall&) const = default;
};

// The object's bytes are PatternBytes. Windows go through Fetcher(), the
// caller's own exact reads through Exact(); both are counted.
class FakeObject {
 public:
  enum class Mode {
    kWhole,          // every window puts all it was asked for
    kHalfOfFirst,    // the first window puts only its first half
    kNothingFirst,   // the first window puts nothing
    kThrowFirst,     // the first window's fetcher throws
    kUntilCancelled  // windows put their first 128 KiB, then wait until cancelled
  };

  // "The first window" is the one at `firstWindowAt`: where a walk in
  // 128 KiB reads from 0 starts its stream (windows may run in parallel, so
  // the first call is not always the first window).
  explicit FakeObject(int64_t size, Mode mode = Mode::kWhole, int64_t firstWindowAt = kBlock)
      : size_(size), mode_(mode), firstWindowAt_(firstWindowAt) {}

  ReadAhead::Fetcher Fetcher() {
    return [this](int64_t offset, int64_t length, ByteSink& sink) {
      const bool first = offset == firstWindowAt_;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        windows_.push_back({offset, length});
      }
      int64_t put = length;
      switch (mode_) {
        case Mode::kWhole: break;
        case Mode::kHalfOfFirst: put = first ? length / 2 : length; break;
        case Mode::kNothingFirst: put = first ? 0 : length; break;
        case Mode::kThrowFirst:
          if (first) throw std::runtime_error("no window");
          break;
        case Mode::kUntilCancelled:
          sink.Put(PatternBytes(offset, static_cast<size_t>(std::min(length, kBlock))));
          while (!sink.Cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          sawCancel_ = true;
          return;
      }
      // In pieces of odd sizes, as a transfer delivers them.
      sink.Restart();
      const std::string bytes = PatternBytes(offset, static_cast<size_t>(put));
      for (size_t at = 0; at < bytes.size(); at += 40000) {
        if (!sink.Put(std::string_view(bytes).substr(at, 40000))) return;
      }
    };
  }

  // What the read file does for the bytes the stream did not deliver.
  void Exact(int64_t offset, int64_t length, char* into) {
    ++exactReads_;
    const std::string bytes = PatternBytes(offset, static_cast<size_t>(length));
    std::copy(bytes.begin(), bytes.end(), into);
  }

  // One read as the read file does it: the stream first, the rest exactly.
  std::string Read(ReadAhead& readAhead, int64_t offset, int64_t count) {
    count = std::min(count, size_ - offset);
    std::string buffer(static_cast<size_t>(count), '\0');
    const int64_t taken = readAhead.Take(offset, count, buffer.data());
    if (taken < count) Exact(offset + taken, count - taken, buffer.data() + taken);
    readAhead.Completed(offset, count);
    return buffer;
  }

  // In the order the fetcher was called.
  std::vector<FetchCall> Windows() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return windows_;
  }
  // In object order.
  std::vector<FetchCall> WindowsByOffset() const {
    std::vector<FetchCall> windows = Windows();
    std::sort(windows.begin(), windows.end(),
              [](const FetchCall& a, const FetchCall& b) { return a.offset < b.offset; });
    return windows;
  }
  // Waits (at most 30 s) until the worker has called the fetcher.
  bool WaitForFirstWindow() const {
    for (int i = 0; i < 30000 && Windows().empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return !Windows().empty();
  }
  // Waits (at most 30 s) until a window holding `offset` has been asked for.
  bool WaitForWindowOver(int64_t offset) const {
    const auto asked = [&] {
      const std::vector<FetchCall> windows = Windows();
      return std::any_of(windows.begin(), windows.end(), [&](const FetchCall& w) {
        return w.offset <= offset && offset < w.offset + w.length;
      });
    };
    for (int i = 0; i < 30000 && !asked(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return asked();
  }
  int ExactReads() const { return exactReads_; }
  bool SawCancel() const { return sawCancel_.load(); }
  int64_t Size() const { return size_; }

 private:
  const int64_t size_;
  const Mode mode_;
  const int64_t firstWindowAt_;
  mutable std::mutex mutex_;
  std::vector<FetchCall> windows_;
  int exactReads_ = 0;
  std::atomic<bool> sawCancel_{false};
};

// The windows a sequential walk in `count`-byte reads should fetch: the
// first from the second read on, each twice the one before, capped, and cut
// at the end of the object.
std::vector<FetchCall> ExpectedWindows(int64_t size, int64_t count, const ReadAheadLimits& limits) {
  std::vector<FetchCall> windows;
  int64_t start = std::min(size, count);
  int64_t length = std::min(std::max(limits.firstWindow, 4 * count), limits.maxWindow);
  while (start < size) {
    const int64_t cut = std::min(length, size - start);
    windows.push_back({start, cut});
    start += cut;
    length = std::min(length * 2, limits.maxWindow);
  }
  return windows;
}

struct SequentialCase {
  const char* name;
  int64_t size;
  int64_t count;  // bytes per read
  ReadAheadLimits limits;
};
void PrintTo(const SequentialCase& c, std::ostream* out) { *out << c.name; }

class ReadAheadSequentialTest : public ::testing::TestWithParam<SequentialCase> {};

TEST_P(ReadAheadSequentialTest, ServesTheRunFromGrowingWindowsThroughItsBuffer) {
  const SequentialCase& c = GetParam();
  FakeObject object(c.size);
  ReadAhead readAhead(c.size, object.Fetcher(), c.limits);
  int64_t peakMemory = 0;
  for (int64_t offset = 0; offset < c.size; offset += c.count) {
    const std::string got = object.Read(readAhead, offset, c.count);
    ASSERT_TRUE(got == PatternBytes(offset, got.size())) << "read at " << offset;
    peakMemory = std::max(peakMemory, readAhead.BufferMemory());
  }
  EXPECT_EQ(object.ExactReads(), 1) << "the first read is exact, the stream serves the second on";
  EXPECT_EQ(object.WindowsByOffset(), ExpectedWindows(c.size, c.count, c.limits));
  EXPECT_EQ(readAhead.WindowsFetched(), static_cast<int64_t>(object.Windows().size()));
  EXPECT_LE(peakMemory, c.limits.lanes * c.limits.maxWindow) << "a buffer per lane, no more";
  EXPECT_EQ(readAhead.BufferMemory(), 0) << "released once the object is read to its end";
}

constexpr ReadAheadLimits kDefaults;
constexpr ReadAheadLimits kOddWindows{kMiB, 300001, 3, 0};  // reads straddle windows anywhere
constexpr ReadAheadLimits kOneLane{kMiB, 4 * kMiB, 1};
constexpr ReadAheadLimits kLanesForAll{kMiB, 4 * kMiB, 4, 0};

INSTANTIATE_TEST_SUITE_P(
    Runs, ReadAheadSequentialTest,
    ::testing::Values(SequentialCase{"Blocks128KiB", 200 * kMiB, kBlock, kDefaults},
                      SequentialCase{"OddReadSizeAndSize", 7 * kMiB + 12345, 100000, kDefaults},
                      SequentialCase{"Blocks8MiB", 70 * kMiB, 8 * kMiB, kDefaults},
                      SequentialCase{"ObjectEndsInTheFirstWindow", kMiB, kBlock, kDefaults},
                      SequentialCase{"OddWindows", 9 * kMiB + 1, kBlock, kOddWindows},
                      SequentialCase{"ReadsLargerThanTheWindows", 9 * kMiB, kMiB, kOddWindows},
                      SequentialCase{"OneLane", 30 * kMiB + 7, kBlock, kOneLane},
                      SequentialCase{"SmallObjectOnLanes", 9 * kMiB + 3, kBlock, kLanesForAll}),
    CaseName());

// Windows run at the same time once the run is under way: each window
// after the first waits (a few seconds at most) for another one to be
// under way beside it, which only happens when they are fetched in parallel.
TEST(ReadAheadTest, WindowsAfterTheFirstAreFetchedSeveralAtOnce) {
  constexpr int64_t kSize = 24 * kMiB;
  std::mutex mutex;
  std::condition_variable changed;
  int inFlight = 0;
  int mostInFlight = 0;
  ReadAhead readAhead(kSize, [&](int64_t offset, int64_t length, ByteSink& sink) {
    std::unique_lock<std::mutex> lock(mutex);
    mostInFlight = std::max(mostInFlight, ++inFlight);
    changed.notify_all();
    if (offset != kBlock) {
      changed.wait_for(lock, std::chrono::seconds(5), [&] { return inFlight >= 2 || sink.Cancelled(); });
    }
    lock.unlock();
    const std::string bytes = PatternBytes(offset, static_cast<size_t>(length));
    sink.Put(bytes);
    lock.lock();
    --inFlight;
  });
  for (int64_t offset = 0; offset < kSize; offset += kBlock) {
    std::string buffer(kBlock, '\0');
    const int64_t taken = readAhead.Take(offset, kBlock, buffer.data());
    if (taken < kBlock) {
      const std::string rest = PatternBytes(offset + taken, static_cast<size_t>(kBlock - taken));
      buffer.replace(static_cast<size_t>(taken), rest.size(), rest);
    }
    ASSERT_TRUE(buffer == PatternBytes(offset, kBlock)) << offset;
    readAhead.Completed(offset, kBlock);
  }
  EXPECT_GE(mostInFlight, 2);
  EXPECT_LE(mostInFlight, ReadAheadLimits{}.lanes);
}

TEST(ReadAheadTest, AStreamWithLittleLeftToFetchRunsOnOneLane) {
  FakeObject object(ReadAheadLimits{}.oneLaneBytes);
  ReadAhead readAhead(object.Size(), object.Fetcher());
  int64_t peakMemory = 0;
  for (int64_t offset = 0; offset < object.Size(); offset += kBlock) {
    ASSERT_TRUE(object.Read(readAhead, offset, kBlock) == PatternBytes(offset, kBlock)) << offset;
    peakMemory = std::max(peakMemory, readAhead.BufferMemory());
  }
  EXPECT_LE(peakMemory, ReadAheadLimits{}.maxWindow) << "one lane's buffer";
  EXPECT_GT(peakMemory, 0);
}

TEST(ReadAheadTest, AReaderThatStopsEarlyLeavesFewWindowsFetched) {
  FakeObject object(64 * kMiB);
  ReadAhead readAhead(object.Size(), object.Fetcher());
  // A media player's head: a few blocks, then a jump to the tail.
  for (int64_t block = 0; block < 6; ++block) object.Read(readAhead, block * kBlock, kBlock);
  object.Read(readAhead, 500 * kBlock, kBlock);
  readAhead.Stop();
  // The first window, and at most the one allowed ahead of the reader.
  EXPECT_LE(object.Windows().size(), 2u);
}

TEST(ReadAheadTest, AStoppedStreamsBuffersGoAtTheNextReadOnceItsWorkersAreDone) {
  FakeObject object(64 * kMiB);
  ReadAhead readAhead(object.Size(), object.Fetcher());
  for (int64_t block = 0; block < 4; ++block) object.Read(readAhead, block * kBlock, kBlock);
  ASSERT_GT(readAhead.BufferMemory(), 0) << "a stream runs";
  // A new run where no stream may go (the caller's cache holds it): the
  // old stream stops, and a later read of the run finds its workers gone.
  readAhead.EndStreamsAt(100 * kBlock);
  int64_t memory = -1;
  for (int64_t block = 200; block < 3200 && memory != 0; ++block) {
    object.Read(readAhead, block * kBlock, kBlock);
    memory = readAhead.BufferMemory();
    if (memory != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(memory, 0) << "no buffer held while no stream runs";
}

// A stream that ends where the caller's cache takes over has nothing more
// to give once the reader is there: its buffers go with that read, not at
// the next read or at Close.
TEST(ReadAheadTest, AStreamsBuffersGoWithTheReadThatReachesItsEnd) {
  FakeObject object(64 * kMiB);
  ReadAhead readAhead(object.Size(), object.Fetcher());
  constexpr int64_t kEnd = 3 * kMiB;
  readAhead.EndStreamsAt(kEnd);
  int64_t peakMemory = 0;
  for (int64_t offset = 0; offset < kEnd; offset += kBlock) {
    ASSERT_EQ(object.Read(readAhead, offset, kBlock), PatternBytes(offset, kBlock)) << offset;
    if (offset + kBlock < kEnd) peakMemory = std::max(peakMemory, readAhead.BufferMemory());
  }
  EXPECT_GT(peakMemory, 0) << "a stream served the run";
  EXPECT_EQ(object.ExactReads(), 1);
  EXPECT_EQ(readAhead.BufferMemory(), 0) << "released with the read that reached the stream's end";
}

TEST(ReadAheadTest, ReadsThatJumpAboutNeverFetchAhead) {
  FakeObject object(64 * kMiB);
  ReadAhead readAhead(object.Size(), object.Fetcher());
  // No read starts where the one before ended: jumps, near ones (a gap of
  // a few bytes, the next block but one), a repeated range, reads that
  // overlap the previous one.
  const std::vector<std::pair<int64_t, int64_t>> reads = {
      {0, kBlock},          {5 * kBlock, kBlock},  {7 * kBlock, kBlock}, {20 * kBlock, kBlock},
      {20 * kBlock, kBlock}, {2 * kBlock, 4096},   {2 * kBlock + 4097, 4096}, {kBlock, kBlock},
      {kBlock + 100, kBlock}, {400 * kBlock, 4096}, {3 * kBlock, kBlock}};
  for (const auto& [offset, count] : reads) {
    std::string buffer(static_cast<size_t>(count), '\x5A');
    EXPECT_EQ(readAhead.Take(offset, count, buffer.data()), 0) << offset;
    EXPECT_EQ(buffer, std::string(static_cast<size_t>(count), '\x5A')) << "nothing copied";
    readAhead.Completed(offset, count);
  }
  EXPECT_TRUE(object.Windows().empty());
  EXPECT_EQ(readAhead.WindowsFetched(), 0);
  EXPECT_EQ(readAhead.BufferMemory(), 0);
}

// A read elsewhere is a detour: read exactly while the stream waits where
// the run ended, so a reader that comes back goes on with it.
TEST(ReadAheadTest, AReaderThatComesBackFromADetourFindsItsStream) {
  FakeObject object(64 * kMiB);
  ReadAhead readAhead(object.Size(), object.Fetcher());
  for (int64_t block = 0; block < 6; ++block) object.Read(readAhead, block * kBlock, kBlock);
  const size_t windows = object.Windows().size();
  EXPECT_EQ(object.Read(readAhead, 300 * kBlock, kBlock), PatternBytes(300 * kBlock, kBlock));
  EXPECT_EQ(object.ExactReads(), 1 + 1) << "the detour is read exactly";
  for (int64_t block = 6; block < 12; ++block) {
    EXPECT_EQ(object.Read(readAhead, block * kBlock, kBlock), PatternBytes(block * kBlock, kBlock));
  }
  EXPECT_EQ(object.ExactReads(), 2) << "back on the run, the stream serves again";
  const std::vector<FetchCall> fetched = object.WindowsByOffset();
  EXPECT_EQ(fetched.front(), (FetchCall{kBlock, kMiB}));
  EXPECT_GE(fetched.size(), windows);
  for (const FetchCall& w : fetched) EXPECT_NE(w.offset, 6 * kBlock) << "the same stream, no new one";
}

// A detour whose next read continues it is where the reader is now: the
// old stream stops, and a new one starts small with that next read.
TEST(ReadAheadTest, ADetourThatGoesOnBecomesTheRunWithAStreamOfItsOwn) {
  FakeObject object(64 * kMiB);
  ReadAhead readAhead(object.Size(), object.Fetcher());
  for (int64_t block = 0; block < 11; ++block) object.Read(readAhead, block * kBlock, kBlock);
  ASSERT_GT(readAhead.BufferMemory(), 0);

  const int64_t jump = 300 * kBlock;
  for (int64_t k = 0; k <= 3; ++k) {
    EXPECT_EQ(object.Read(readAhead, jump + k * kBlock, kBlock), PatternBytes(jump + k * kBlock, kBlock));
  }
  EXPECT_EQ(object.ExactReads(), 1 + 1) << "only the jump itself was read exactly";
  EXPECT_LE(readAhead.BufferMemory(), 2 * kBound)
      << "the stopped stream's buffers until its workers have been joined, and the new one's";
  const std::vector<FetchCall> windows = object.Windows();
  EXPECT_NE(std::find(windows.begin(), windows.end(), FetchCall{jump + kBlock, kMiB}),
            windows.end());
  readAhead.Stop();
  EXPECT_EQ(readAhead.BufferMemory(), 0);
}

// A read a little past the run's end, or back inside the window being
// read, is the stream's: no exact read, no new stream.
TEST(ReadAheadTest, ReadsJustPastTheRunOrBackInsideItsWindowAreServedByTheStream) {
  FakeObject object(64 * kMiB);
  ReadAhead readAhead(object.Size(), object.Fetcher());
  // 6 skips two blocks, 4 and 3 go back inside the first window [1, 9),
  // 10 skips the first block of the second.
  const std::vector<int64_t> blocks = {0, 1, 2, 3, 6, 4, 5, 6, 7, 3, 4, 5, 6, 7, 8, 10, 11};
  for (int64_t block : blocks) {
    EXPECT_EQ(object.Read(readAhead, block * kBlock, kBlock), PatternBytes(block * kBlock, kBlock))
        << block;
  }
  EXPECT_EQ(object.ExactReads(), 1);
  EXPECT_EQ(object.WindowsByOffset().front(), (FetchCall{kBlock, kMiB}));
  const std::vector<FetchCall> windows = object.Windows();
  EXPECT_EQ(std::count_if(windows.begin(), windows.end(),
                          [](const FetchCall& w) { return w.offset < 9 * kBlock; }),
            1)
      << "one window for all of it";
}

// After a walk from block 0 whose first read was exact: every later read
// came from one stream, started at block 1, each window fetched once (a
// second stream would overlap the first or start small again).
void ExpectOneStreamAfterTheFirstBlock(const FakeObject& object, ReadAhead& readAhead) {
  EXPECT_EQ(object.ExactReads(), 1) << "only the first block, before the stream";
  readAhead.Stop();
  const std::vector<FetchCall> windows = object.WindowsByOffset();
  ASSERT_FALSE(windows.empty());
  EXPECT_EQ(windows.front().offset, kBlock);
  for (size_t i = 1; i < windows.size(); ++i) {
    EXPECT_EQ(windows[i].offset, windows[i - 1].offset + windows[i - 1].length)
        << "windows each once: window " << i;
    EXPECT_GE(windows[i].length, windows[i - 1].length) << "one stream: window " << i;
  }
}

// A demuxer reading a fragmented file's run peeks about a megabyte ahead at
// the next fragment's header, a block or a few at a time, and comes back:
// each peek is copied from the windows the run's stream holds or is
// fetching, and the stream goes on where the run is. No window is given up
// or fetched twice.
TEST(ReadAheadTest, PeeksAheadIntoTheStreamLeaveTheRunAndItsWindowsAlone) {
  FakeObject object(64 * kMiB);
  ReadAhead readAhead(object.Size(), object.Fetcher());
  // The peeks after each run block, as a demuxer made them: "6 7 14 8 15 9",
  // "22 30 23", "84 90 91 92 85"; and one inside the first window.
  const std::map<int64_t, std::vector<int64_t>> peeksAfter = {
      {2, {7}}, {7, {14}}, {8, {15}}, {22, {30}}, {84, {90, 91, 92}}};
  for (int64_t block = 0; block < 128; ++block) {
    ASSERT_EQ(object.Read(readAhead, block * kBlock, kBlock), PatternBytes(block * kBlock, kBlock))
        << block;
    const auto peeks = peeksAfter.find(block);
    if (peeks == peeksAfter.end()) continue;
    for (int64_t peek : peeks->second) {
      // Once the stream is fetching it: a peek at a window not started yet
      // is an exact read.
      ASSERT_TRUE(object.WaitForWindowOver(peek * kBlock)) << peek;
      ASSERT_EQ(object.Read(readAhead, peek * kBlock, kBlock), PatternBytes(peek * kBlock, kBlock))
          << "peek at " << peek;
    }
  }
  ExpectOneStreamAfterTheFirstBlock(object, readAhead);
}

// A jump ahead into the stream's windows that goes on reading is where the
// reader went, not a peek: after a few reads the run follows it in the same
// stream, passing over the bytes between, so the stream fetches on rather
// than wait for the old place and start again from a small window.
TEST(ReadAheadTest, AJumpAheadThatGoesOnMovesTheRunWithinItsStream) {
  FakeObject object(64 * kMiB);
  ReadAhead readAhead(object.Size(), object.Fetcher());
  for (int64_t block = 0; block < 10; ++block) {
    ASSERT_EQ(object.Read(readAhead, block * kBlock, kBlock), PatternBytes(block * kBlock, kBlock))
        << block;
  }
  ASSERT_TRUE(object.WaitForWindowOver(20 * kBlock));
  for (int64_t block = 20; block < 256; ++block) {
    ASSERT_EQ(object.Read(readAhead, block * kBlock, kBlock), PatternBytes(block * kBlock, kBlock))
        << block;
  }
  ExpectOneStreamAfterTheFirstBlock(object, readAhead);
}

// At open a demuxer walks the fragments' headers, jumping from one to the
// next and reading a block or two of each. A run that went no further than
// one read makes the next run's stream wait for its second read: the walk
// costs one first window, not one per header, and a run after it streams
// from its third read.
TEST(ReadAheadTest, AWalkOverShortRunsFetchesOneFirstWindow) {
  FakeObject object(64 * kMiB);
  ReadAhead readAhead(object.Size(), object.Fetcher());
  // Headers further apart than the first stream's two windows (blocks
  // [91, 99) and [99, 115)), so that none is a peek into them.
  const std::vector<int64_t> walk = {0, 30, 60, 90, 91, 120, 121, 150, 151, 180, 181, 210, 240, 241};
  for (int64_t block : walk) {
    ASSERT_EQ(object.Read(readAhead, block * kBlock, kBlock), PatternBytes(block * kBlock, kBlock))
        << block;
  }
  const std::vector<FetchCall> walkWindows = object.Windows();
  ASSERT_FALSE(walkWindows.empty());
  EXPECT_EQ(walkWindows.front(), (FetchCall{91 * kBlock, kMiB}));
  for (const FetchCall& w : walkWindows) EXPECT_LT(w.offset, 120 * kBlock) << "the first stream's";
  for (int64_t block = 300; block < 320; ++block) {
    ASSERT_EQ(object.Read(readAhead, block * kBlock, kBlock), PatternBytes(block * kBlock, kBlock))
        << block;
  }
  const std::vector<FetchCall> windows = object.WindowsByOffset();
  const auto run = std::find_if(windows.begin(), windows.end(),
                                [](const FetchCall& w) { return w.offset >= 120 * kBlock; });
  ASSERT_NE(run, windows.end());
  EXPECT_EQ(*run, (FetchCall{302 * kBlock, kMiB})) << "from the run's third read";
  EXPECT_EQ(object.ExactReads(), static_cast<int>(walk.size()) - 1 + 2);
}

// A window that does not put all it was asked for: the stream hands out
// what it put, the rest is read exactly, and a new stream comes only after
// two more sequential reads, small again.
struct FailedWindowCase {
  const char* name;
  FakeObject::Mode mode;
  int64_t secondWindowBlock;  // where the next stream starts
  int exactReads;             // reads (or rests of reads) not served by the stream
  int64_t faultyWindowAt = kBlock;
};
void PrintTo(const FailedWindowCase& c, std::ostream* out) { *out << c.name; }

class ReadAheadFailedWindowTest : public ::testing::TestWithParam<FailedWindowCase> {};

TEST_P(ReadAheadFailedWindowTest, HandsOutOnlyWhatWasPutAndStartsTheRunOver) {
  const FailedWindowCase& c = GetParam();
  FakeObject object(16 * kMiB, c.mode, c.faultyWindowAt);
  ReadAhead readAhead(object.Size(), object.Fetcher());
  for (int64_t offset = 0; offset < object.Size(); offset += kBlock) {
    ASSERT_EQ(object.Read(readAhead, offset, kBlock), PatternBytes(offset, kBlock)) << offset;
  }
  const std::vector<FetchCall> windows = object.Windows();
  ASSERT_GE(windows.size(), 2u);
  EXPECT_EQ(windows[0], (FetchCall{kBlock, kMiB}));
  EXPECT_NE(std::find(windows.begin(), windows.end(), FetchCall{c.secondWindowBlock * kBlock, kMiB}),
            windows.end());
  EXPECT_EQ(object.ExactReads(), c.exactReads);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, ReadAheadFailedWindowTest,
    // Block 0 is read exactly. Half of 8 blocks put: blocks 1-4 come from
    // it; block 5 finds the stream ended and is read exactly, as is 6; 7
    // starts a new stream.
    ::testing::Values(FailedWindowCase{"CutShort", FakeObject::Mode::kHalfOfFirst, 7, 3},
                      // Nothing put: blocks 1 and 2 are read exactly.
                      FailedWindowCase{"PutsNothing", FakeObject::Mode::kNothingFirst, 3, 3},
                      FailedWindowCase{"FetcherThrows", FakeObject::Mode::kThrowFirst, 3, 3},
                      // The third window, [1 block + 3 MiB, + 4 MiB), puts
                      // half while others run beside it: the stream ends at
                      // block 41, which is read exactly with 42.
                      FailedWindowCase{"LaterWindowCutShort", FakeObject::Mode::kHalfOfFirst, 43, 3,
                                       kBlock + 3 * kMiB}),
    CaseName());

TEST(ReadAheadTest, AReadStraddlingTheEndOfACutWindowGetsThePartThatWasPut) {
  FakeObject object(8 * kMiB, FakeObject::Mode::kHalfOfFirst);
  ReadAhead readAhead(object.Size(), object.Fetcher());
  for (int64_t block = 0; block < 3; ++block) object.Read(readAhead, block * kBlock, kBlock);
  // The window put [1 block, 1 block + 512 KiB); read 1 MiB across its end.
  const int64_t offset = 3 * kBlock;
  std::string buffer(kMiB, '\x5A');
  EXPECT_EQ(readAhead.Take(offset, kMiB, buffer.data()), kMiB / 4);
  EXPECT_TRUE(buffer.substr(0, kMiB / 4) == PatternBytes(offset, kMiB / 4));
  EXPECT_TRUE(buffer.substr(kMiB / 4) == std::string(3 * kMiB / 4, '\x5A')) << "nothing past it";
}

// Stop and the destructor must not wait for a window that would never end
// on its own, and must leave no worker and no buffer behind.
TEST(ReadAheadTest, StopEndsAWindowInFlightAndReleasesTheBuffer) {
  FakeObject object(16 * kMiB, FakeObject::Mode::kUntilCancelled);
  ReadAhead readAhead(object.Size(), object.Fetcher());
  // Block 1 comes from the window, which then goes silent.
  for (int64_t block = 0; block < 2; ++block) object.Read(readAhead, block * kBlock, kBlock);
  ASSERT_TRUE(object.WaitForFirstWindow());
  EXPECT_GT(readAhead.BufferMemory(), 0);
  readAhead.Stop();
  EXPECT_TRUE(object.SawCancel());
  EXPECT_EQ(readAhead.BufferMemory(), 0);
  EXPECT_EQ(readAhead.WindowsFetched(), 1);
  // After Stop the file reads on as at open: an exact read, then a new run.
  EXPECT_EQ(object.Read(readAhead, 2 * kBlock, kBlock), PatternBytes(2 * kBlock, kBlock));
  EXPECT_EQ(object.ExactReads(), 2);
}

TEST(ReadAheadTest, AJumpDoesNotWaitForTheWindowInFlightAndTheDestructorEndsIt) {
  FakeObject object(16 * kMiB, FakeObject::Mode::kUntilCancelled);
  {
    ReadAhead readAhead(object.Size(), object.Fetcher());
    for (int64_t block = 0; block < 2; ++block) object.Read(readAhead, block * kBlock, kBlock);
    ASSERT_TRUE(object.WaitForFirstWindow());
    EXPECT_EQ(object.Read(readAhead, 50 * kBlock, kBlock), PatternBytes(50 * kBlock, kBlock));
    EXPECT_GT(readAhead.BufferMemory(), 0) << "the stream waits for the reader to come back";
  }
  EXPECT_TRUE(object.SawCancel());
}

// ---------------------------------------------------------------------------
// Through the storage service, against the scripted fault server.

constexpr int64_t kObjectSize = 4 * kMiB;

std::vector<std::string> ObjectArgs(int64_t size, const std::string& fault = "") {
  std::vector<std::string> args = {"--object", "nvx-fault/big.bin=" + std::to_string(size)};
  if (!fault.empty()) {
    args.push_back("--fault");
    args.push_back(fault);
  }
  return args;
}

std::string RangeHeader(int64_t first, int64_t length) {
  return "bytes=" + std::to_string(first) + "-" + std::to_string(first + length - 1);
}

std::vector<std::string> RangesOf(const std::vector<LoggedRequest>& gets) {
  std::vector<std::string> ranges;
  for (const LoggedRequest& get : gets) ranges.push_back(get.Header("range"));
  return ranges;
}

class ServiceReadAheadTest : public FaultServerTest {
 protected:
  // Waits (at most 30 s) until the server has seen `count` GETs.
  bool WaitForGets(size_t count) {
    for (int i = 0; i < 3000 && server->RequestsOf("GET").size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return server->RequestsOf("GET").size() >= count;
  }

  // Reads `file` from `from` to the end in `count`-byte reads, with part
  // records or from the file's position; stops at the first failure.
  struct Walk {
    std::string data;
    int64_t failedAt = -1;
    std::string error;
    std::string failedBuffer;  // the buffer of the failed read
  };
  Walk ReadToEnd(WebFileHandle file, int64_t count, bool withPart = true, int64_t from = 0) {
    Walk walk;
    const int64_t size = service->GetWebFileSize(file);
    for (int64_t offset = from; offset < size;) {
      std::string buffer(static_cast<size_t>(count), '\x5A');
      WebFilePartInfo part{0, 0, offset, 0};
      const int32_t got = service->ReadWebFile(file, buffer.data(), static_cast<uint32_t>(count),
                                               withPart ? &part : nullptr);
      if (got <= 0) {
        walk.failedAt = offset;
        walk.error = service->GetLastErrorInfo();
        walk.failedBuffer = buffer;
        return walk;
      }
      walk.data.append(buffer, 0, static_cast<size_t>(got));
      offset += got;
    }
    return walk;
  }
};

struct WalkCase {
  const char* name;
  bool withPart;
};
void PrintTo(const WalkCase& c, std::ostream* out) { *out << c.name; }

class ServiceReadAheadWalkTest : public ServiceReadAheadTest,
                                 public ::testing::WithParamInterface<WalkCase> {};

TEST_P(ServiceReadAheadWalkTest, ASequentialWalkIsExactWithFewGetsAllTiedToTheOpenedVersion) {
  ASSERT_TRUE(StartServer(ObjectArgs(kObjectSize)));
  WebFileHandle file = OpenForRead("big.bin");
  ASSERT_NE(file, nullptr) << service->GetLastErrorInfo();
  const Walk walk = ReadToEnd(file, kBlock, GetParam().withPart);
  ASSERT_EQ(walk.failedAt, -1) << walk.error;
  EXPECT_TRUE(walk.data == PatternBytes(0, kObjectSize)) << "the object's bytes, in order";
  EXPECT_EQ(service->CloseWebFile(file), 1);

  // 32 blocks: the open's GET (its bytes serve the first block), then from
  // the second block on a window of 1 MiB alone, then one of 2 MiB and the
  // rest (one lane for a small object, so in order).
  const std::vector<LoggedRequest> gets = server->RequestsOf("GET");
  std::vector<std::string> expected = {RangeHeader(0, kBlock), RangeHeader(kBlock, kMiB),
                                       RangeHeader(kBlock + kMiB, 2 * kMiB),
                                       RangeHeader(kBlock + 3 * kMiB, kObjectSize - kBlock - 3 * kMiB)};
  std::vector<std::string> ranges = RangesOf(gets);
  ASSERT_EQ(ranges.size(), expected.size());
  EXPECT_EQ(ranges, expected);
  EXPECT_TRUE(gets.front().Header("if-match").empty()) << "the open knows no version yet";
  for (size_t i = 1; i < gets.size(); ++i) {
    EXPECT_FALSE(gets[i].Header("if-match").empty()) << gets[i].Header("range");
    EXPECT_EQ(gets[i].Header("if-match"), gets[1].Header("if-match"));
  }
  for (const LoggedRequest& get : gets) {
    EXPECT_EQ(get.Header("authorization").rfind("AWS4-HMAC-SHA256 ", 0), 0u) << "windows are signed";
  }
}

INSTANTIATE_TEST_SUITE_P(Reads, ServiceReadAheadWalkTest,
                         ::testing::Values(WalkCase{"WithPartRecords", true},
                                           WalkCase{"FromTheFilePosition", false}),
                         CaseName());

TEST_F(ServiceReadAheadTest, ReadsThatJumpAboutAreOneExactGetEach) {
  ASSERT_TRUE(StartServer(ObjectArgs(kObjectSize)));
  WebFileHandle file = OpenForRead("big.bin");
  ASSERT_NE(file, nullptr) << service->GetLastErrorInfo();
  // Random blocks, none where the one before ended: near ones too (the
  // next block but one, a gap of one byte), a repeated block and 4 KiB
  // reads inside blocks.
  const std::vector<std::pair<int64_t, uint32_t>> reads = {
      {0, kBlock},           {9 * kBlock, kBlock},  {11 * kBlock, kBlock}, {2 * kBlock, kBlock},
      {2 * kBlock, kBlock},  {4 * kBlock, kBlock},  {30 * kBlock, 4096},  {30 * kBlock + 4097, 4096},
      {17 * kBlock, kBlock}, {31 * kBlock, kBlock}, {5 * kBlock + 7, 4096}};
  // The open's GET; its bytes serve the first read.
  std::vector<std::string> expected = {RangeHeader(0, kBlock)};
  for (const auto& [offset, count] : reads) {
    EXPECT_EQ(ReadRange(file, offset, count), PatternBytes(offset, count)) << offset;
    if (offset != 0) expected.push_back(RangeHeader(offset, count));
  }
  EXPECT_EQ(RangesOf(server->RequestsOf("GET")), expected) << "exactly one exact GET per read";
  EXPECT_EQ(service->CloseWebFile(file), 1);
}

TEST_F(ServiceReadAheadTest, JumpsAfterAWalkToTheEndAreOneExactGetEach) {
  ASSERT_TRUE(StartServer(ObjectArgs(kObjectSize)));
  WebFileHandle file = OpenForRead("big.bin");
  ASSERT_NE(file, nullptr) << service->GetLastErrorInfo();
  ASSERT_EQ(ReadToEnd(file, kBlock).failedAt, -1);
  const size_t walkGets = server->RequestsOf("GET").size();
  const int64_t offsets[] = {kBlock, 20 * kBlock, 7 * kBlock};
  for (int64_t offset : offsets) {
    EXPECT_EQ(ReadRange(file, offset, kBlock), PatternBytes(offset, kBlock)) << offset;
  }
  const std::vector<LoggedRequest> gets = server->RequestsOf("GET");
  ASSERT_EQ(gets.size(), walkGets + std::size(offsets));
  for (size_t i = 0; i < std::size(offsets); ++i) {
    EXPECT_EQ(gets[walkGets + i].Header("range"), RangeHeader(offsets[i], kBlock));
  }
  EXPECT_EQ(service->CloseWebFile(file), 1);
}

// Where the caller has the bytes from some offset on (its block cache), no
// window reaches past it; reads beyond are exact GETs.
TEST_F(ServiceReadAheadTest, NoWindowReachesPastTheReadAheadEnd) {
  ASSERT_TRUE(StartServer(ObjectArgs(kObjectSize)));
  WebFileHandle file = OpenForRead("big.bin");
  ASSERT_NE(file, nullptr) << service->GetLastErrorInfo();
  constexpr int64_t kEnd = 2 * kMiB + 5 * kBlock;
  ASSERT_EQ(service->SetFileNextContinueWrite(kContinueTargetFile, file, kContinueCodeReadAheadEnd,
                                              std::to_string(kEnd).c_str(), 0),
            1)
      << service->GetLastErrorInfo();
  const Walk walk = ReadToEnd(file, kBlock);
  ASSERT_EQ(walk.failedAt, -1) << walk.error;
  EXPECT_TRUE(walk.data == PatternBytes(0, kObjectSize));
  EXPECT_EQ(service->CloseWebFile(file), 1);

  int64_t windowBytes = 0;
  for (const std::string& range : RangesOf(server->RequestsOf("GET"))) {
    int64_t first = 0, last = 0;
    ASSERT_EQ(std::sscanf(range.c_str(), "bytes=%" SCNd64 "-%" SCNd64, &first, &last), 2) << range;
    EXPECT_FALSE(first < kEnd && last >= kEnd) << range << " crosses the end";
    if (last - first + 1 > kBlock) windowBytes += last - first + 1;
  }
  EXPECT_EQ(windowBytes, kEnd - kBlock) << "the windows ran from the second block to the end";
}

TEST_F(ServiceReadAheadTest, AReadAheadEndMustBeADecimalOffsetOnAReadingFile) {
  ASSERT_TRUE(StartServer(ObjectArgs(kObjectSize)));
  WebFileHandle file = OpenForRead("big.bin");
  ASSERT_NE(file, nullptr) << service->GetLastErrorInfo();
  const char* refused[] = {nullptr, "", "-1", "12a", "1 ", "9999999999999999999999"};
  for (const char* text : refused) {
    EXPECT_EQ(service->SetFileNextContinueWrite(kContinueTargetFile, file, kContinueCodeReadAheadEnd,
                                                text, 0),
              0)
        << (text ? text : "null");
  }
  EXPECT_EQ(service->SetFileNextContinueWrite(kContinueTargetFile, file, kContinueCodeReadAheadEnd,
                                              "0", 0),
            1);
  WebFileHandle writing = OpenForWrite("other.bin", 0);
  ASSERT_NE(writing, nullptr) << service->GetLastErrorInfo();
  EXPECT_EQ(service->SetFileNextContinueWrite(kContinueTargetFile, writing,
                                              kContinueCodeReadAheadEnd, "0", 0),
            0)
      << "a writing file does not read ahead";
  EXPECT_NE(std::string(service->GetLastErrorInfo()).find("read-ahead"), std::string::npos);
  service->CloseWebFile(writing);
  EXPECT_EQ(service->CloseWebFile(file), 1);
}

// The object changes while a walk is under way: the read that meets the
// change fails with the usual text, and none of its bytes reach the buffer.
struct ChangedCase {
  const char* name;
  const char* fault;  // on the second GET (after the open's), the first window
};
void PrintTo(const ChangedCase& c, std::ostream* out) { *out << c.name; }

class ServiceReadAheadChangedTest : public ServiceReadAheadTest,
                                    public ::testing::WithParamInterface<ChangedCase> {};

TEST_P(ServiceReadAheadChangedTest, TheReadThatMeetsTheChangeFailsAndPlacesNothing) {
  ASSERT_TRUE(StartServer(ObjectArgs(kObjectSize, GetParam().fault)));
  WebFileHandle file = OpenForRead("big.bin");
  ASSERT_NE(file, nullptr) << service->GetLastErrorInfo();
  const Walk walk = ReadToEnd(file, kBlock);
  EXPECT_EQ(walk.failedAt, kBlock) << "the first read served by a window";
  EXPECT_TRUE(walk.data == PatternBytes(0, walk.data.size())) << "what was read is the opened version";
  EXPECT_NE(walk.error.find("changed since it was opened"), std::string::npos) << walk.error;
  EXPECT_TRUE(walk.failedBuffer == std::string(kBlock, '\x5A')) << "no byte of the other version";
  // The window, then the exact read of the block, which is not retried.
  const std::vector<std::string> ranges = RangesOf(server->RequestsOf("GET"));
  ASSERT_EQ(ranges.size(), 3u);
  EXPECT_EQ(ranges[1], RangeHeader(kBlock, kMiB));
  EXPECT_EQ(ranges[2], RangeHeader(kBlock, kBlock));
  EXPECT_EQ(service->CloseWebFile(file), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, ServiceReadAheadChangedTest,
    ::testing::Values(ChangedCase{"ObjectReplacedMidWalk", "GET@1:mutate:1"},
                      ChangedCase{"EveryLaterReplyOfAnotherVersion", "GET@1:other-etag:*"}),
    CaseName());

// The first window fails in some way that an exact read gets past: the walk
// still yields exactly the object's bytes, the window is not retried, and
// what it did not hold is read by exact GETs. Reads of 1 MiB, so the first
// window spans [1 MiB, 5 MiB) and is the third GET (after the open's and
// the first read's rest past the open's bytes). (How much of a cut-off reply arrives before
// the reset varies, so the exact GETs are not pinned to their offsets.)
struct WindowFaultCase {
  const char* name;
  const char* fault;
};
void PrintTo(const WindowFaultCase& c, std::ostream* out) { *out << c.name; }

class ServiceReadAheadWindowFaultTest : public ServiceReadAheadTest,
                                        public ::testing::WithParamInterface<WindowFaultCase> {};

TEST_P(ServiceReadAheadWindowFaultTest, TheWalkFallsBackToExactReadsAndStaysExact) {
  constexpr int64_t kSize = 9 * kMiB;
  ASSERT_TRUE(StartServer(ObjectArgs(kSize, GetParam().fault)));
  WebFileHandle file = OpenForRead("big.bin");
  ASSERT_NE(file, nullptr) << service->GetLastErrorInfo();
  const Walk walk = ReadToEnd(file, kMiB);
  ASSERT_EQ(walk.failedAt, -1) << walk.error;
  EXPECT_TRUE(walk.data == PatternBytes(0, kSize));
  EXPECT_EQ(service->CloseWebFile(file), 1);

  const std::vector<std::string> ranges = RangesOf(server->RequestsOf("GET"));
  const std::string window = RangeHeader(kMiB, 4 * kMiB);
  EXPECT_EQ(std::count(ranges.begin(), ranges.end(), window), 1) << "a window has one attempt";
  const bool exactReadInTheWindow =
      std::any_of(ranges.begin(), ranges.end(), [](const std::string& range) {
        int64_t first = 0, last = 0;
        if (std::sscanf(range.c_str(), "bytes=%" SCNd64 "-%" SCNd64, &first, &last) != 2) return false;
        return first >= kMiB && first < 5 * kMiB && last - first + 1 <= kMiB;
      });
  EXPECT_TRUE(exactReadInTheWindow) << "the bytes the window did not hold were read exactly";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ServiceReadAheadWindowFaultTest,
    ::testing::Values(WindowFaultCase{"CutOffMidBody", "GET@2:cut"},
                      WindowFaultCase{"SlowDown", "GET@2:slowdown"},
                      WindowFaultCase{"ServerError", "GET@2:status:1:500:InternalError"},
                      WindowFaultCase{"ReplyOfAnotherVersionOnce", "GET@2:other-etag"},
                      WindowFaultCase{"WholeObjectReplyCutOff", "GET@2:reset"},
                      WindowFaultCase{"Stalled", "GET@2:stall:1:5"}),
    CaseName());

// Closing, jumping or dropping everything while a window is still arriving
// (here: from a server gone silent) must neither crash nor leak; the sanitizer
// builds check the second half.
enum class WhileArriving { kClose, kJump, kDropTheService };

struct StalledWindowCase {
  const char* name;
  WhileArriving then;
};
void PrintTo(const StalledWindowCase& c, std::ostream* out) { *out << c.name; }

class ServiceReadAheadStalledWindowTest
    : public ServiceReadAheadTest,
      public ::testing::WithParamInterface<StalledWindowCase> {};

// The second window stalls: it starts once the reader has finished the
// first (blocks 1 to 8; one lane for a small object).
TEST_P(ServiceReadAheadStalledWindowTest, NeitherCrashesNorLeaks) {
  ASSERT_TRUE(StartServer(ObjectArgs(kObjectSize, "GET@2:stall:1:5")));
  WebFileHandle file = OpenForRead("big.bin");
  ASSERT_NE(file, nullptr) << service->GetLastErrorInfo();
  for (int64_t block = 0; block < 9; ++block) {
    ASSERT_EQ(ReadRange(file, block * kBlock, kBlock), PatternBytes(block * kBlock, kBlock));
  }
  ASSERT_TRUE(WaitForGets(3)) << "the window was sent";
  switch (GetParam().then) {
    case WhileArriving::kClose:
      EXPECT_EQ(service->CloseWebFile(file), 1);
      EXPECT_EQ(server->RequestsOf("GET").size(), 3u);
      break;
    case WhileArriving::kJump: {
      EXPECT_EQ(ReadRange(file, 25 * kBlock, kBlock), PatternBytes(25 * kBlock, kBlock));
      // And a walk from there on is served again once it is sequential.
      const Walk walk = ReadToEnd(file, kBlock, true, 26 * kBlock);
      ASSERT_EQ(walk.failedAt, -1) << walk.error;
      EXPECT_TRUE(walk.data == PatternBytes(26 * kBlock, kObjectSize - 26 * kBlock));
      EXPECT_EQ(service->CloseWebFile(file), 1);
      const std::vector<std::string> ranges = RangesOf(server->RequestsOf("GET"));
      EXPECT_NE(std::find(ranges.begin(), ranges.end(), RangeHeader(25 * kBlock, kBlock)),
                ranges.end())
          << "the jump is read exactly";
      break;
    }
    case WhileArriving::kDropTheService:
      service.reset();  // the file was never closed
      EXPECT_EQ(server->RequestsOf("GET").size(), 3u);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    WhileAWindowIsArriving, ServiceReadAheadStalledWindowTest,
    ::testing::Values(StalledWindowCase{"Close", WhileArriving::kClose},
                      StalledWindowCase{"AJumpIsReadExactly", WhileArriving::kJump},
                      StalledWindowCase{"TheServiceGoes", WhileArriving::kDropTheService}),
    CaseName());

}  // namespace
}  // namespace nvx::service::testing
