// One storage service used from several threads at once: files of one
// client read and written in parallel, clients made and dropped, and each
// thread's own last error, and a write file given up from one thread while
// another closes it. Built with the thread sanitizer by the test run.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "service/read_ahead.h"
#include "service/s3_limits.h"
#include "tests/service/service_test_support.h"

namespace nvx::service::testing {
namespace {

constexpr int kReaders = 4;
constexpr int kObjectSize = 20000;

class ServiceConcurrencyTest : public FaultServerTest {};

TEST_F(ServiceConcurrencyTest, FilesOfOneClientWorkInParallelWithTheirOwnErrors) {
  ASSERT_TRUE(StartServer({"--object", "nvx-fault/shared.bin=20000", "--fault", "GET:slowdown:3"}));
  std::atomic<int> wrongBytes{0};
  std::atomic<int> failedCalls{0};
  std::vector<std::string> ownErrors(kReaders + 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kReaders; ++t) {
    threads.emplace_back([&, t] {
      WebFileOpenParams params{1, 0, 0};
      WebFileHandle file =
          service->CreateWebFile(client, FaultServer::kBucket, "shared.bin", kOpenModeRead, &params);
      if (file == nullptr) {
        ++failedCalls;
        return;
      }
      std::mt19937 rng(static_cast<unsigned>(t));
      for (int i = 0; i < 15; ++i) {
        const int64_t offset = rng() % kObjectSize;
        const uint32_t count = 1 + rng() % 3000;
        std::string buffer(count, '\0');
        WebFilePartInfo part{0, 0, offset, 0};
        const int32_t got = service->ReadWebFile(file, buffer.data(), count, &part);
        const int64_t expected = std::min<int64_t>(count, kObjectSize - offset);
        if (got != expected) {
          ++failedCalls;
        } else if (buffer.substr(0, got) != PatternBytes(offset, got)) {
          ++wrongBytes;
        }
      }
      // A failure of this thread's own, with its own text.
      const std::string missing = "missing-" + std::to_string(t) + ".bin";
      if (service->CreateWebFile(client, FaultServer::kBucket, missing.c_str(), kOpenModeRead,
                                 &params) != nullptr) {
        ++failedCalls;
      }
      ownErrors[t] = service->GetLastErrorInfo();
      if (service->CloseWebFile(file) != 1) ++failedCalls;
    });
  }
  threads.emplace_back([&] {
    WebFileOpenParams params{kOpenFlagMultipart, 0, 0};
    WebFileHandle file =
        service->CreateWebFile(client, FaultServer::kBucket, "written.bin", kOpenModeWrite, &params);
    if (file == nullptr) {
      ++failedCalls;
      return;
    }
    for (uint32_t n = 1; n <= 5; ++n) {
      const std::string data = RandomBytes(1000, n);
      WebFilePartInfo part{n, 0, 0, 0};
      if (service->WriteWebFile(file, data.data(), 1000, &part) <= 0) ++failedCalls;
    }
    if (service->CloseWebFile(file) != 1) ++failedCalls;
    WebFileOpenParams bad{0, 0, 0};
    service->CreateWebFile(client, FaultServer::kBucket, "x", 42, &bad);
    ownErrors[kReaders] = service->GetLastErrorInfo();
  });
  // Clients come and go meanwhile.
  for (int i = 0; i < 20; ++i) {
    WebClientHandle extra = NewClient();
    if (extra == nullptr || service->CloseWebClient(extra) != 1) ++failedCalls;
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(failedCalls.load(), 0) << service->GetLastErrorInfo();
  EXPECT_EQ(wrongBytes.load(), 0);
  for (int t = 0; t < kReaders; ++t) {
    EXPECT_NE(ownErrors[t].find("HTTP 404"), std::string::npos) << ownErrors[t];
  }
  EXPECT_NE(ownErrors[kReaders].find("unknown mode 42"), std::string::npos) << ownErrors[kReaders];
  EXPECT_EQ(server->RequestsOf("COMPLETE").size(), 1u);
  // Handles are reused, never shared: at most one connection per thread
  // that was busy at the same time.
  EXPECT_LE(service->ClientOf(client)->Transport().ConnectionsOpened(), kReaders + 1);
}

// Read-ahead workers run beside their readers: walks on several files of one
// client at once, a file closed in the middle of its walk, and jumpy reads,
// all with their own bytes and their own last errors.
TEST_F(ServiceConcurrencyTest, WalksWithReadAheadRunBesideEachOther) {
  constexpr int64_t kSize = 3 << 20;
  constexpr uint32_t kBlock = 128 * 1024;
  ASSERT_TRUE(StartServer({"--object", "nvx-fault/walk.bin=" + std::to_string(kSize)}));
  const std::string expected = PatternBytes(0, kSize);
  std::atomic<int> wrongBytes{0};
  std::atomic<int> failedCalls{0};
  std::vector<std::string> ownErrors(kReaders);
  std::vector<std::thread> threads;
  for (int t = 0; t < kReaders; ++t) {
    threads.emplace_back([&, t] {
      WebFileOpenParams params{1, 0, 0};
      WebFileHandle file =
          service->CreateWebFile(client, FaultServer::kBucket, "walk.bin", kOpenModeRead, &params);
      if (file == nullptr) {
        ++failedCalls;
        return;
      }
      std::mt19937 rng(static_cast<unsigned>(t));
      // Thread 0 jumps about; thread 1 stops halfway, with a window on its
      // way; the others walk to the end.
      const int64_t end = t == 1 ? kSize / 2 : kSize;
      for (int64_t offset = 0; offset < end; offset += kBlock) {
        const int64_t at = t == 0 ? (rng() % (kSize / kBlock)) * kBlock : offset;
        std::string buffer(kBlock, '\0');
        WebFilePartInfo part{0, 0, at, 0};
        if (service->ReadWebFile(file, buffer.data(), kBlock, &part) != static_cast<int32_t>(kBlock)) {
          ++failedCalls;
        } else if (buffer.compare(0, kBlock, expected, static_cast<size_t>(at), kBlock) != 0) {
          ++wrongBytes;
        }
      }
      std::string buffer(10, '\0');
      WebFilePartInfo beyond{0, 0, kSize + t, 0};
      if (service->ReadWebFile(file, buffer.data(), 10, &beyond) > 0) ++failedCalls;
      ownErrors[t] = service->GetLastErrorInfo();
      if (service->CloseWebFile(file) != 1) ++failedCalls;
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(failedCalls.load(), 0) << service->GetLastErrorInfo();
  EXPECT_EQ(wrongBytes.load(), 0);
  for (int t = 0; t < kReaders; ++t) {
    EXPECT_NE(ownErrors[t].find("offset " + std::to_string(kSize + t) + " is at or beyond the end"),
              std::string::npos)
        << ownErrors[t];
  }
  // One GET per open and per jumpy read; the three walks (60 blocks) at
  // most two exact GETs (the open's bytes serve the first block) and three
  // windows each.
  EXPECT_LE(server->RequestsOf("GET").size(),
            static_cast<size_t>(kReaders + kSize / kBlock + 3 * 5));
}

// Stream writers whose parts travel several at once, two writers side by
// side: every object is whole and in order.
TEST_F(ServiceConcurrencyTest, StreamWritersSendTheirPartsInParallel) {
  ASSERT_TRUE(StartServer({}));
  constexpr size_t kSize = 3 * (5u << 20) + 4321;
  std::vector<std::string> data = {RandomBytes(kSize, 31), RandomBytes(kSize, 32)};
  std::atomic<int> failedCalls{0};
  std::vector<std::thread> threads;
  for (size_t t = 0; t < data.size(); ++t) {
    threads.emplace_back([&, t] {
      WebFileHandle file = OpenForWrite("stream" + std::to_string(t) + ".bin", 0);
      if (file == nullptr) {
        ++failedCalls;
        return;
      }
      for (size_t at = 0; at < kSize; at += 1 << 20) {
        const auto n = static_cast<uint32_t>(std::min<size_t>(1 << 20, kSize - at));
        if (service->WriteWebFile(file, data[t].data() + at, n, nullptr) <= 0) ++failedCalls;
      }
      if (service->CloseWebFile(file) != 1) ++failedCalls;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failedCalls.load(), 0) << service->GetLastErrorInfo();
  for (size_t t = 0; t < data.size(); ++t) {
    EXPECT_TRUE(ObjectNow("stream" + std::to_string(t) + ".bin") == data[t]) << t;
  }
}

// Many small windows on several lanes at once, read across their edges,
// with a jump and a stop while windows are in flight: every byte handed out
// is the object's, and nothing runs after Stop.
// A give-up from another thread reaches a Close under way: the completion
// it waits for stops, the upload is aborted and the Close fails.
TEST_F(ServiceConcurrencyTest, AGiveUpFromAnotherThreadEndsACloseUnderWay) {
  ASSERT_TRUE(StartServer({"--fault", "COMPLETE:delay:1:30"}));
  WebFileHandle file = OpenForWrite("closing.bin", 0);
  ASSERT_NE(file, nullptr);
  const std::string data = RandomBytes(kMinPartBytes + 1, 44);
  ASSERT_GT(service->WriteWebFile(file, data.data(), static_cast<uint32_t>(data.size()), nullptr), 0);
  std::thread closing([&] { EXPECT_LE(service->CloseWebFile(file), 0); });
  bool held = false;
  for (int tick = 0; tick < 600 && !held; ++tick) {
    held = !server->RequestsOf("COMPLETE").empty();
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(held) << "the completion never arrived";
  EXPECT_EQ(service->SetFileNextContinueWrite(kContinueTargetFile, file, kContinueCodeGiveUpUpload,
                                              nullptr, 0), 1) << service->GetLastErrorInfo();
  closing.join();
  EXPECT_EQ(server->RequestsOf("ABORT").size(), 1u);
  EXPECT_EQ(service->SetFileNextContinueWrite(kContinueTargetFile, file, kContinueCodeGiveUpUpload,
                                              nullptr, 0), 0) << "the handle is gone once Close ended";
}

TEST(ReadAheadLanesTest, LanesFillWhileTheReaderCopiesOut) {
  constexpr int64_t kSize = (8 << 20) + 777;
  constexpr int64_t kRead = 100000;
  std::atomic<int> calls{0};
  ReadAhead readAhead(
      kSize,
      [&calls](int64_t offset, int64_t length, ByteSink& sink) {
        ++calls;
        sink.Restart();
        const std::string bytes = PatternBytes(offset, static_cast<size_t>(length));
        for (size_t at = 0; at < bytes.size(); at += 30000) {
          if (!sink.Put(std::string_view(bytes).substr(at, 30000))) return;
        }
      },
      ReadAheadLimits{64 * 1024, 256 * 1024, 4, 0});
  int wrong = 0;
  int64_t served = 0;
  auto walk = [&](int64_t from, int64_t to) {
    for (int64_t offset = from; offset < to; offset += kRead) {
      const int64_t count = std::min(kRead, kSize - offset);
      std::string buffer(static_cast<size_t>(count), '\0');
      const int64_t taken = readAhead.Take(offset, count, buffer.data());
      served += taken;
      if (buffer.compare(0, static_cast<size_t>(taken), PatternBytes(offset, static_cast<size_t>(taken))) != 0)
        ++wrong;
      readAhead.Completed(offset, count);
    }
  };
  walk(0, kSize / 2);
  walk(kSize / 4, kSize);  // a jump back, then on to the end
  walk(0, 3 * kRead);      // starts a stream that Stop ends in flight
  readAhead.Stop();
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(served, kSize / 2) << "most of the walks came from the lanes";
  EXPECT_GT(calls.load(), 8);
  EXPECT_EQ(readAhead.BufferMemory(), 0);
}

}  // namespace
}  // namespace nvx::service::testing
