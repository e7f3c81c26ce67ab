// Read-ahead on its own, with an in-memory fetcher: when windows start, how
// they grow, what they hand out when a fetch fails, and that memory and the
// worker are bounded and released. No network, so every count is exact.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/read_ahead.h"
#include "tests/service/service_test_support.h"

namespace nvx::service::testing {
namespace {

constexpr int64_t kMiB = int64_t{1} << 20;
constexpr int64_t kBlock = 128 * 1024;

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
    kWhole,          // every window holds all it was asked for
    kHalfOfFirst,    // the first window holds only its first half
    kNothingFirst,   // the first window holds nothing
    kThrowFirst,     // the first window's fetcher throws
    kUntilCancelled  // windows wait until told to stop, then hold nothing
  };

  explicit FakeObject(int64_t size, Mode mode = Mode::kWhole) : size_(size), mode_(mode) {}

  ReadAhead::Fetcher Fetcher() {
    return [this](int64_t offset, int64_t length, char* into,
                  const std::atomic<bool>& cancelled) -> int64_t {
      bool first = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        first = windows_.empty();
        windows_.push_back({offset, length});
      }
      int64_t held = length;
      switch (mode_) {
        case Mode::kWhole: break;
        case Mode::kHalfOfFirst: held = first ? length / 2 : length; break;
        case Mode::kNothingFirst: held = first ? 0 : length; break;
        case Mode::kThrowFirst:
          if (first) throw std::runtime_error("no window");
          break;
        case Mode::kUntilCancelled:
          while (!cancelled.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          sawCancel_ = true;
          return 0;
      }
      const std::string bytes = PatternBytes(offset, static_cast<size_t>(held));
      std::copy(bytes.begin(), bytes.end(), into);
      return held;
    };
  }

  // What the read file does for the bytes the windows did not hold.
  void Exact(int64_t offset, int64_t length, char* into) {
    ++exactReads_;
    const std::string bytes = PatternBytes(offset, static_cast<size_t>(length));
    std::copy(bytes.begin(), bytes.end(), into);
  }

  // One read as the read file does it: windows first, the rest exactly.
  std::string Read(ReadAhead& readAhead, int64_t offset, int64_t count) {
    count = std::min(count, size_ - offset);
    std::string buffer(static_cast<size_t>(count), '\0');
    const int64_t taken = readAhead.Take(offset, count, buffer.data());
    if (taken < count) Exact(offset + taken, count - taken, buffer.data() + taken);
    readAhead.Completed(offset, count);
    return buffer;
  }

  std::vector<FetchCall> Windows() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return windows_;
  }
  int ExactReads() const { return exactReads_; }
  bool SawCancel() const { return sawCancel_.load(); }
  int64_t Size() const { return size_; }

 private:
  const int64_t size_;
  const Mode mode_;
  mutable std::mutex mutex_;
  std::vector<FetchCall> windows_;
  int exactReads_ = 0;
  std::atomic<bool> sawCancel_{false};
};

// The windows a sequential walk in `count`-byte reads should fetch: the
// first after the third read, each twice the one before, capped, and cut at
// the end of the object.
std::vector<FetchCall> ExpectedWindows(int64_t size, int64_t count, const ReadAheadLimits& limits) {
  std::vector<FetchCall> windows;
  int64_t start = std::min(size, 3 * count);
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
};

class ReadAheadSequentialTest : public ::testing::TestWithParam<SequentialCase> {};

TEST_P(ReadAheadSequentialTest, ServesTheRunFromGrowingWindowsWithinTwoWindowsOfMemory) {
  const SequentialCase& c = GetParam();
  FakeObject object(c.size);
  const ReadAheadLimits limits;
  ReadAhead readAhead(c.size, object.Fetcher(), limits);
  int64_t peakMemory = 0;
  for (int64_t offset = 0; offset < c.size; offset += c.count) {
    const std::string got = object.Read(readAhead, offset, c.count);
    ASSERT_EQ(got, PatternBytes(offset, got.size())) << "read at " << offset;
    peakMemory = std::max(peakMemory, readAhead.WindowMemory());
  }
  EXPECT_EQ(object.ExactReads(), 3) << "the first three reads are exact, then windows serve";
  EXPECT_EQ(object.Windows(), ExpectedWindows(c.size, c.count, limits));
  EXPECT_EQ(readAhead.WindowsFetched(), static_cast<int64_t>(object.Windows().size()));
  EXPECT_LE(peakMemory, 2 * limits.maxWindow);
  EXPECT_EQ(readAhead.WindowMemory(), 0) << "the last window is released once copied out";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ReadAheadSequentialTest,
    ::testing::Values(SequentialCase{"Blocks128KiB", 40 * kMiB, kBlock},
                      SequentialCase{"OddReadSizeAndSize", 7 * kMiB + 12345, 100000},
                      SequentialCase{"Blocks8MiB", 70 * kMiB, 8 * kMiB},
                      SequentialCase{"ObjectEndsInTheFirstWindow", kMiB, kBlock}),
    CaseName());

TEST(ReadAheadTest, ReadsThatJumpAboutNeverFetchAhead) {
  FakeObject object(64 * kMiB);
  ReadAhead readAhead(object.Size(), object.Fetcher());
  // Pairs of adjacent blocks (one sequential read each) between jumps, a
  // repeated range, and reads that overlap the previous one.
  const std::vector<std::pair<int64_t, int64_t>> reads = {
      {0, kBlock},          {5 * kBlock, kBlock},  {6 * kBlock, kBlock}, {20 * kBlock, kBlock},
      {20 * kBlock, kBlock}, {2 * kBlock, 4096},   {2 * kBlock + 4096, 4096}, {kBlock, kBlock},
      {kBlock + 100, kBlock}, {400 * kBlock, 4096}, {3 * kBlock, kBlock}};
  for (const auto& [offset, count] : reads) {
    std::string buffer(static_cast<size_t>(count), '\x5A');
    EXPECT_EQ(readAhead.Take(offset, count, buffer.data()), 0) << offset;
    EXPECT_EQ(buffer, std::string(static_cast<size_t>(count), '\x5A')) << "nothing copied";
    readAhead.Completed(offset, count);
  }
  EXPECT_TRUE(object.Windows().empty());
  EXPECT_EQ(readAhead.WindowMemory(), 0);
}

TEST(ReadAheadTest, AJumpDropsTheWindowsAndANewRunStartsAfterTwoMoreSequentialReads) {
  FakeObject object(64 * kMiB);
  ReadAhead readAhead(object.Size(), object.Fetcher());
  // Blocks 0-10: the 1 MiB window from block 3 is copied out, the 2 MiB one
  // from block 11 is on its way.
  for (int64_t block = 0; block < 11; ++block) object.Read(readAhead, block * kBlock, kBlock);
  ASSERT_EQ(readAhead.WindowsFetched(), 2);
  ASSERT_EQ(readAhead.WindowMemory(), 2 * kMiB);

  const int64_t jump = 300 * kBlock;
  EXPECT_EQ(object.Read(readAhead, jump, kBlock), PatternBytes(jump, kBlock));
  EXPECT_EQ(object.ExactReads(), 3 + 1) << "a jump is read exactly";
  EXPECT_LE(readAhead.WindowMemory(), 2 * kMiB) << "only a window still arriving may remain";

  for (int64_t k = 1; k <= 3; ++k) {
    EXPECT_EQ(object.Read(readAhead, jump + k * kBlock, kBlock), PatternBytes(jump + k * kBlock, kBlock));
  }
  EXPECT_EQ(object.ExactReads(), 3 + 1 + 2) << "the jump and the two reads after it were exact";
  // The third read after the jump waited for the new window: it has been fetched.
  const std::vector<FetchCall> windows = object.Windows();
  ASSERT_GE(windows.size(), 3u);
  EXPECT_EQ(windows[2], (FetchCall{jump + 3 * kBlock, kMiB})) << "the new run starts small again";
}

// Windows that do not hold what they were asked for hand out what they
// hold; the rest is read exactly, and windows come back only after two more
// sequential reads, small again.
struct FailedWindowCase {
  const char* name;
  FakeObject::Mode mode;
  int64_t secondWindowBlock;  // where the next window starts
  int exactReads;             // reads (or rests of reads) not served by windows
};

class ReadAheadFailedWindowTest : public ::testing::TestWithParam<FailedWindowCase> {};

TEST_P(ReadAheadFailedWindowTest, HandsOutOnlyHeldBytesAndStartsTheRunOver) {
  const FailedWindowCase& c = GetParam();
  FakeObject object(16 * kMiB, c.mode);
  ReadAhead readAhead(object.Size(), object.Fetcher());
  for (int64_t offset = 0; offset < object.Size(); offset += kBlock) {
    ASSERT_EQ(object.Read(readAhead, offset, kBlock), PatternBytes(offset, kBlock)) << offset;
  }
  const std::vector<FetchCall> windows = object.Windows();
  ASSERT_GE(windows.size(), 2u);
  EXPECT_EQ(windows[0], (FetchCall{3 * kBlock, kMiB}));
  EXPECT_EQ(windows[1], (FetchCall{c.secondWindowBlock * kBlock, kMiB}));
  EXPECT_EQ(object.ExactReads(), c.exactReads);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, ReadAheadFailedWindowTest,
    // Half of 8 blocks held: blocks 3-6 come from it, and the two reads
    // after the failure started the next window where its bytes end.
    ::testing::Values(FailedWindowCase{"CutShort", FakeObject::Mode::kHalfOfFirst, 7, 3},
                      // Nothing held: blocks 3, 4 and 5 are read exactly.
                      FailedWindowCase{"HoldsNothing", FakeObject::Mode::kNothingFirst, 6, 6},
                      FailedWindowCase{"FetcherThrows", FakeObject::Mode::kThrowFirst, 6, 6}),
    CaseName());

TEST(ReadAheadTest, AReadStraddlingACutWindowGetsTheHeldPartFromIt) {
  FakeObject object(8 * kMiB, FakeObject::Mode::kHalfOfFirst);
  ReadAhead readAhead(object.Size(), object.Fetcher());
  for (int64_t block = 0; block < 3; ++block) object.Read(readAhead, block * kBlock, kBlock);
  // The window holds [3 blocks, 3 blocks + 512 KiB); read 1 MiB across its end.
  const int64_t offset = 3 * kBlock;
  std::string buffer(kMiB, '\0');
  EXPECT_EQ(readAhead.Take(offset, kMiB, buffer.data()), kMiB / 2);
  EXPECT_EQ(buffer.substr(0, kMiB / 2), PatternBytes(offset, kMiB / 2));
}

// Stop and the destructor must not wait for a window that would never end
// on its own, and must leave no worker and no window memory behind.
TEST(ReadAheadTest, StopEndsAWindowInFlightAndReleasesItsMemory) {
  FakeObject object(16 * kMiB, FakeObject::Mode::kUntilCancelled);
  ReadAhead readAhead(object.Size(), object.Fetcher());
  for (int64_t block = 0; block < 3; ++block) object.Read(readAhead, block * kBlock, kBlock);
  ASSERT_EQ(readAhead.WindowsFetched(), 1);
  EXPECT_EQ(readAhead.WindowMemory(), kMiB);
  readAhead.Stop();
  EXPECT_TRUE(object.SawCancel());
  EXPECT_EQ(readAhead.WindowMemory(), 0);
  // After Stop the file reads on as at open: exact reads, then a new run.
  EXPECT_EQ(object.Read(readAhead, 3 * kBlock, kBlock), PatternBytes(3 * kBlock, kBlock));
  EXPECT_EQ(readAhead.WindowsFetched(), 1);
}

TEST(ReadAheadTest, AJumpDoesNotWaitForTheWindowInFlightAndTheDestructorEndsIt) {
  FakeObject object(16 * kMiB, FakeObject::Mode::kUntilCancelled);
  {
    ReadAhead readAhead(object.Size(), object.Fetcher());
    for (int64_t block = 0; block < 3; ++block) object.Read(readAhead, block * kBlock, kBlock);
    ASSERT_EQ(readAhead.WindowsFetched(), 1);
    // The jump is read while the dropped window still waits to be told.
    EXPECT_EQ(object.Read(readAhead, 50 * kBlock, kBlock), PatternBytes(50 * kBlock, kBlock));
    EXPECT_EQ(readAhead.WindowMemory(), kMiB) << "the dropped window until it has stopped";
  }
  EXPECT_TRUE(object.SawCancel());
}

}  // namespace
}  // namespace nvx::service::testing
