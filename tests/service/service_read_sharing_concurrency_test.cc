// Readers of one object version sharing read-ahead: first the streams on
// their own, with an in-memory fetcher that counts what it fetches (two
// readers at once, one that lags, one that leaves, exact reads of a window
// another stream holds, identities that differ); then two files of one
// storage service reading a file from the live nginx at once, counted in
// its access log.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "service/read_ahead.h"
#include "tests/service/service_test_support.h"

namespace nvx::service::testing {
namespace {

constexpr int64_t kMiB = int64_t{1} << 20;
constexpr int64_t kBlock = 128 * 1024;
// Small windows, four lanes from the start: short objects have the shape
// of long ones.
constexpr ReadAheadLimits kLimits{256 * 1024, kMiB, 4, 0};
constexpr int64_t kStreamBound = kLimits.lanes * kLimits.maxWindow;

// Two threads meet here every `Wait`, so that their reads stay close.
class Barrier {
 public:
  explicit Barrier(int parties) : parties_(parties) {}
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    const int64_t round = round_;
    if (++arrived_ == parties_) {
      arrived_ = 0;
      ++round_;
      met_.notify_all();
      return;
    }
    met_.wait(lock, [&] { return round_ != round; });
  }
  // A party leaves for good: the others no longer wait for it.
  void Leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--parties_ == arrived_ && arrived_ > 0) {
      arrived_ = 0;
      ++round_;
      met_.notify_all();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable met_;
  int parties_;
  int arrived_ = 0;
  int64_t round_ = 0;
};

// The object's bytes are PatternBytes; every window fetched is counted.
class CountedObject {
 public:
  explicit CountedObject(int64_t size) : size_(size) {}

  ReadAhead::Fetcher Fetcher() {
    return [this](int64_t offset, int64_t length, ByteSink& sink) {
      fetched_ += length;
      ++windows_;
      sink.Restart();
      const std::string bytes = PatternBytes(offset, static_cast<size_t>(length));
      for (size_t at = 0; at < bytes.size(); at += 40000) {
        if (!sink.Put(std::string_view(bytes).substr(at, 40000))) return;
      }
    };
  }

  // One read as the read file does it: the stream, then another file's
  // window, then exactly (counted too).
  std::string Read(ReadAhead& readAhead, int64_t offset, int64_t count) {
    count = std::min(count, size_ - offset);
    std::string buffer(static_cast<size_t>(count), '\0');
    int64_t taken = readAhead.Take(offset, count, buffer.data());
    taken += readAhead.TakeShared(offset + taken, count - taken, buffer.data() + taken);
    if (taken < count) {
      fetched_ += count - taken;
      const std::string rest = PatternBytes(offset + taken, static_cast<size_t>(count - taken));
      std::copy(rest.begin(), rest.end(), buffer.begin() + taken);
    }
    readAhead.Completed(offset, count);
    return buffer;
  }

  // Reads [from, to) block by block; true when every byte was the object's.
  // `between` runs after each block.
  bool Walk(ReadAhead& readAhead, int64_t from, int64_t to,
            const std::function<void(int64_t)>& between = nullptr) {
    bool exact = true;
    for (int64_t offset = from; offset < to; offset += kBlock) {
      const std::string got = Read(readAhead, offset, kBlock);
      exact = exact && got == PatternBytes(offset, got.size());
      if (between) between(offset + kBlock);
    }
    return exact;
  }

  int64_t Fetched() const { return fetched_.load(); }
  int64_t Size() const { return size_; }

 private:
  const int64_t size_;
  std::atomic<int64_t> fetched_{0};
  std::atomic<int> windows_{0};
};

ReadAhead::Sharing ShareAs(const std::shared_ptr<SharedStreams>& streams, std::string identity) {
  return {streams, std::move(identity)};
}

// Runs `body` on a thread of its own; the future says when it is done (a
// guard against a reader that would wait for ever, not a measure of time).
std::future<bool> OnThread(std::function<bool()> body) {
  return std::async(std::launch::async, std::move(body));
}
constexpr auto kHang = std::chrono::seconds(120);

TEST(SharedReadAheadTest, TwoReadersAtOnceFetchEachByteOnce) {
  CountedObject object(10 * kMiB);
  auto streams = std::make_shared<SharedStreams>();
  ReadAhead first(object.Size(), object.Fetcher(), kLimits, ShareAs(streams, "v1"));
  ReadAhead second(object.Size(), object.Fetcher(), kLimits, ShareAs(streams, "v1"));
  Barrier barrier(2);
  const auto everyMiB = [&](int64_t at) {
    if (at % kMiB == 0) barrier.Wait();
  };
  std::future<bool> a = OnThread([&] { return object.Walk(first, 0, object.Size(), everyMiB); });
  std::future<bool> b = OnThread([&] { return object.Walk(second, 0, object.Size(), everyMiB); });
  ASSERT_EQ(a.wait_for(kHang), std::future_status::ready);
  ASSERT_EQ(b.wait_for(kHang), std::future_status::ready);
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
  // The first block of each is read exactly (no stream before the run's
  // second read); everything else once.
  EXPECT_LE(object.Fetched(), object.Size() + 2 * kBlock);
  EXPECT_EQ(streams->LiveStreams("v1"), 0u) << "both left at the end";
}

TEST(SharedReadAheadTest, ReadersOfDifferentVersionsShareNothing) {
  CountedObject object(4 * kMiB);
  auto streams = std::make_shared<SharedStreams>();
  ReadAhead first(object.Size(), object.Fetcher(), kLimits, ShareAs(streams, "v1"));
  ReadAhead second(object.Size(), object.Fetcher(), kLimits, ShareAs(streams, "v2"));
  ReadAhead unshared(object.Size(), object.Fetcher(), kLimits, ShareAs(streams, ""));
  // In turns, block by block: each could serve the others at every step.
  for (int64_t offset = 0; offset < object.Size(); offset += kBlock) {
    for (ReadAhead* reader : {&first, &second, &unshared}) {
      ASSERT_EQ(object.Read(*reader, offset, kBlock), PatternBytes(offset, kBlock)) << offset;
    }
    if (offset == kMiB) {
      EXPECT_EQ(streams->LiveStreams("v1"), 1u);
      EXPECT_EQ(streams->LiveStreams("v2"), 1u);
      EXPECT_EQ(streams->LiveStreams(""), 0u) << "an empty identity registers nothing";
    }
  }
  EXPECT_EQ(object.Fetched(), 3 * object.Size());
}

// The second reader stops a few blocks in, its place in the shared stream
// kept; the first reads on to the end without waiting for it (the stream
// drops the laggard once it holds windows the leader needs and the lanes
// have a slot for each of the two), and the laggard then reads on with a
// stream of its own, every byte right. The stream holds at most the
// windows of two streams.
TEST(SharedReadAheadTest, ALaggingReaderNeverHoldsUpTheOther) {
  CountedObject object(12 * kMiB);
  auto streams = std::make_shared<SharedStreams>();
  ReadAhead leader(object.Size(), object.Fetcher(), kLimits, ShareAs(streams, "v1"));
  ReadAhead laggard(object.Size(), object.Fetcher(), kLimits, ShareAs(streams, "v1"));
  ASSERT_TRUE(object.Walk(leader, 0, 2 * kBlock));
  ASSERT_TRUE(object.Walk(laggard, 0, 4 * kBlock)) << "joins the leader's stream";
  EXPECT_EQ(streams->LiveStreams("v1"), 1u);
  std::future<bool> rest = OnThread([&] {
    bool bounded = true;
    const bool exact = object.Walk(leader, 2 * kBlock, object.Size(), [&](int64_t) {
      bounded = bounded && leader.BufferMemory() <= 2 * kStreamBound;
    });
    return exact && bounded;
  });
  ASSERT_EQ(rest.wait_for(kHang), std::future_status::ready) << "the leader waited for the laggard";
  EXPECT_TRUE(rest.get());
  EXPECT_LE(object.Fetched(), object.Size() + 2 * kBlock);
  EXPECT_TRUE(object.Walk(laggard, 4 * kBlock, object.Size()));
  EXPECT_LE(laggard.BufferMemory(), kStreamBound);
}

// Two readers a few windows apart (more than one stream's slots hold, less
// than two streams' do) read on in turns on one thread, so that a reader
// that waited for the other would wait for ever: the laggard keeps
// following the leader's stream, every byte is fetched once, and the
// stream holds no more than two streams would.
TEST(SharedReadAheadTest, AReaderSeveralWindowsBehindKeepsSharingTheStream) {
  CountedObject object(24 * kMiB);
  auto streams = std::make_shared<SharedStreams>();
  ReadAhead leader(object.Size(), object.Fetcher(), kLimits, ShareAs(streams, "v1"));
  ReadAhead laggard(object.Size(), object.Fetcher(), kLimits, ShareAs(streams, "v1"));
  constexpr int64_t kApart = 5 * kMiB + 4 * kBlock;
  static_assert(kApart > kStreamBound + kMiB && kApart < 2 * kStreamBound - 2 * kMiB);
  std::future<bool> both = OnThread([&] {
    bool exact = object.Walk(leader, 0, 2 * kBlock) && object.Walk(laggard, 0, 2 * kBlock);
    exact = exact && object.Walk(leader, 2 * kBlock, 2 * kBlock + kApart);
    int64_t most = 0;
    for (int64_t offset = 2 * kBlock; offset < object.Size(); offset += kBlock) {
      const int64_t ahead = offset + kApart;
      if (ahead < object.Size()) exact = exact && object.Walk(leader, ahead, ahead + kBlock);
      exact = exact && object.Walk(laggard, offset, offset + kBlock);
      most = std::max({most, leader.BufferMemory(), laggard.BufferMemory()});
    }
    return exact && most <= 2 * kStreamBound;
  });
  ASSERT_EQ(both.wait_for(kHang), std::future_status::ready) << "one reader waited for the other";
  EXPECT_TRUE(both.get()) << "every byte right, the stream within two streams' memory";
  EXPECT_LE(object.Fetched(), object.Size() + 2 * kBlock);
}

// Both read in step; one leaves half-way (Stop, as at Close): it holds no
// buffer from then on, and the other goes on in the same stream, so the
// object is still fetched once.
TEST(SharedReadAheadTest, AReaderThatLeavesEarlyLetsTheOtherGoOn) {
  CountedObject object(10 * kMiB);
  auto streams = std::make_shared<SharedStreams>();
  ReadAhead staying(object.Size(), object.Fetcher(), kLimits, ShareAs(streams, "v1"));
  auto leaving =
      std::make_unique<ReadAhead>(object.Size(), object.Fetcher(), kLimits, ShareAs(streams, "v1"));
  Barrier barrier(2);
  const auto everyMiB = [&](int64_t at) {
    if (at % kMiB == 0) barrier.Wait();
  };
  std::future<bool> a = OnThread([&] { return object.Walk(staying, 0, object.Size(), everyMiB); });
  std::future<bool> b = OnThread([&] {
    const bool exact = object.Walk(*leaving, 0, object.Size() / 2, everyMiB);
    leaving->Stop();
    const bool released = leaving->BufferMemory() == 0;
    barrier.Leave();
    return exact && released;
  });
  ASSERT_EQ(b.wait_for(kHang), std::future_status::ready);
  EXPECT_TRUE(b.get()) << "the leaving reader's bytes were right and it holds no buffer";
  leaving.reset();
  ASSERT_EQ(a.wait_for(kHang), std::future_status::ready);
  EXPECT_TRUE(a.get());
  EXPECT_LE(object.Fetched(), object.Size() + 2 * kBlock);
}

// An exact read (not part of a run) of bytes in a window another reader's
// stream holds copies them from there; outside that window it fetches.
TEST(SharedReadAheadTest, AnExactReadCopiesFromAWindowAnotherStreamHolds) {
  CountedObject object(8 * kMiB);
  auto streams = std::make_shared<SharedStreams>();
  // One lane: the next window waits for the slot of the one being read.
  constexpr ReadAheadLimits kOneLane{kMiB, 4 * kMiB, 1};
  ReadAhead streaming(object.Size(), object.Fetcher(), kOneLane, ShareAs(streams, "v1"));
  ReadAhead jumping(object.Size(), object.Fetcher(), kOneLane, ShareAs(streams, "v1"));
  ASSERT_TRUE(object.Walk(streaming, 0, 2 * kBlock));  // in its first window: [128 KiB, 1 MiB + 128 KiB)
  const int64_t before = object.Fetched();
  std::string buffer(static_cast<size_t>(kBlock), '\0');
  EXPECT_EQ(jumping.TakeShared(4 * kBlock, kBlock, buffer.data()), kBlock);
  EXPECT_EQ(buffer, PatternBytes(4 * kBlock, kBlock));
  EXPECT_EQ(jumping.TakeShared(kMiB, 2 * kBlock, buffer.data()), kBlock)
      << "up to the end of the window held";
  EXPECT_EQ(jumping.TakeShared(6 * kMiB, kBlock, buffer.data()), 0) << "no stream holds it";
  EXPECT_EQ(streaming.TakeShared(4 * kBlock, kBlock, buffer.data()), 0)
      << "a stream only the file itself reads serves its runs only";
  EXPECT_EQ(object.Fetched(), before);
  ASSERT_TRUE(object.Walk(jumping, 0, 2 * kBlock));  // its first block exactly, then it joins
  EXPECT_EQ(jumping.TakeShared(5 * kBlock, kBlock, buffer.data()), kBlock)
      << "a stream it reads with another file";
  EXPECT_EQ(buffer, PatternBytes(5 * kBlock, kBlock));
  EXPECT_EQ(object.Fetched(), before + kBlock);
}

// Two files of one storage service reading one nginx file at once; the
// server's access log counts the bytes it sent.
class SharedReadAheadHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::optional<NginxServer> found = NginxServerFromEnvironment();
    NVX_NEED_SERVER(found.has_value(), "NVX_TEST_NGINX_URL/DAV_URL/ROOT");
    env = *found;
    host = env.url.substr(env.url.find("://") + 3);
    prefix = UniqueKeyPrefix("share");
    service = std::make_unique<StorageService>(FastSettings());
    for (WebClientHandle& client : clients) {
      client = service->CreateWebClient("HTTP", "HTTP", &record.conf);
      ASSERT_NE(client, nullptr) << service->GetLastErrorInfo();
    }
  }

  // Each file on a client of its own, as two readers have.
  WebFileHandle Open(int reader, const std::string& path) {
    WebFileOpenParams params{1, 0, 0};
    return service->CreateWebFile(clients[reader], host.c_str(), path.c_str(), kOpenModeRead, &params);
  }

  // Reads `file` from 0 to `to` block by block; its bytes, or "failed: ...".
  std::string Walk(WebFileHandle file, int64_t to, const std::function<void(int64_t)>& between) {
    std::string read;
    for (int64_t offset = 0; offset < to; offset += kBlock) {
      std::string buffer(kBlock, '\0');
      WebFilePartInfo part{0, 0, offset, 0};
      const int32_t got = service->ReadWebFile(file, buffer.data(), kBlock, &part);
      if (got <= 0) return "failed: " + std::string(service->GetLastErrorInfo());
      read.append(buffer, 0, static_cast<size_t>(got));
      between(offset + got);
    }
    return read;
  }

  // The body bytes the server sent for GETs of `path`; none without a log.
  std::optional<int64_t> BytesSent(const std::string& path) {
    const auto gets = nvx::testing::LoggedGets(env, path);
    if (!gets) return std::nullopt;
    int64_t bytes = 0;
    for (int64_t sent : *gets) bytes += std::max<int64_t>(sent, 0);
    return bytes;
  }

  NginxServer env;
  std::string host;
  std::string prefix;
  ClientRecord record{kStorePlainWeb};
  std::unique_ptr<StorageService> service;
  WebClientHandle clients[2] = {nullptr, nullptr};
};

struct TogetherCase {
  const char* name;
  double secondReads;  // the part of the file the second reader reads before it closes
};
void PrintTo(const TogetherCase& c, std::ostream* out) { *out << c.name; }

class SharedReadAheadTogetherTest : public SharedReadAheadHttpTest,
                                    public ::testing::WithParamInterface<TogetherCase> {};

TEST_P(SharedReadAheadTogetherTest, TwoFilesOfOneObjectFetchItOnce) {
  constexpr int64_t kSize = 32 * kMiB;
  const std::string path = prefix + "together.bin";
  const std::string data = RandomBytes(kSize, 21);
  ASSERT_TRUE(WriteWholeFile(env.root + "/" + path, data));
  WebFileHandle files[2] = {Open(0, path), Open(1, path)};
  ASSERT_NE(files[0], nullptr) << service->GetLastErrorInfo();
  ASSERT_NE(files[1], nullptr) << service->GetLastErrorInfo();
  const int64_t secondEnd = static_cast<int64_t>(GetParam().secondReads * kSize) / kBlock * kBlock;
  Barrier barrier(2);
  const auto everyMiB = [&](int64_t at) {
    if (at % kMiB == 0) barrier.Wait();
  };
  std::future<std::string> first =
      std::async(std::launch::async, [&] { return Walk(files[0], kSize, everyMiB); });
  std::future<std::string> second = std::async(std::launch::async, [&] {
    std::string read = Walk(files[1], secondEnd, everyMiB);
    if (service->CloseWebFile(files[1]) != 1) read += " (close failed)";
    barrier.Leave();
    return read;
  });
  ASSERT_EQ(second.wait_for(kHang), std::future_status::ready);
  ASSERT_EQ(first.wait_for(kHang), std::future_status::ready);
  EXPECT_TRUE(second.get() == data.substr(0, static_cast<size_t>(secondEnd)));
  EXPECT_TRUE(first.get() == data) << "the file's bytes, in order";
  EXPECT_EQ(service->CloseWebFile(files[0]), 1);
  const std::optional<int64_t> sent = BytesSent(path);
  if (!sent) GTEST_SKIP() << "no access log beside " << env.root;
  EXPECT_LE(*sent, kSize + kSize / 10);
}

INSTANTIATE_TEST_SUITE_P(Readers, SharedReadAheadTogetherTest,
                         ::testing::Values(TogetherCase{"BothToTheEnd", 1.0},
                                           TogetherCase{"OneLeavesHalfWay", 0.5}),
                         CaseName());

// The file changes between the two opens (same size, another ETag): the
// second file reads the new bytes, never a window of the first's stream.
TEST_F(SharedReadAheadHttpTest, AChangedObjectIsNeverShared) {
  constexpr int64_t kSize = 8 * kMiB;
  const std::string path = prefix + "changed.bin";
  const std::string file = env.root + "/" + path;
  const std::string before = RandomBytes(kSize, 22);
  const std::string after = RandomBytes(kSize, 23);
  ASSERT_TRUE(WriteWholeFile(file, before));
  WebFileHandle old = Open(0, path);
  ASSERT_NE(old, nullptr) << service->GetLastErrorInfo();
  const std::string oldStart = Walk(old, 3 * kBlock, [](int64_t) {});  // its stream runs
  EXPECT_TRUE(oldStart == before.substr(0, 3 * kBlock));
  ASSERT_TRUE(WriteWholeFile(file, after));
  // nginx's ETag is the time and size: make the time differ for certain.
  std::filesystem::last_write_time(
      file, std::filesystem::last_write_time(file) + std::chrono::hours(1));
  WebFileHandle changed = Open(1, path);
  ASSERT_NE(changed, nullptr) << service->GetLastErrorInfo();
  EXPECT_TRUE(Walk(changed, kSize, [](int64_t) {}) == after) << "the new version's bytes";
  EXPECT_EQ(service->CloseWebFile(changed), 1);
  EXPECT_EQ(service->CloseWebFile(old), 1);
}

}  // namespace
}  // namespace nvx::service::testing
