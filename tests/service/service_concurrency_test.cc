// One storage service used from several threads at once: files of one
// client read and written in parallel, clients made and dropped, and each
// thread's own last error. Built with the thread sanitizer by the test run.

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/service_test_support.h"

namespace nvx::service::testing {
namespace {

constexpr int kReaders = 4;
constexpr int kObjectSize = 20000;

class ServiceConcurrencyTest : public FaultServerTest {};

TEST_F(ServiceConcurrencyTest, FilesOfOneClientWorkInParallelWithTheirOwnErrors) {
  StartServer({"--object", "nvx-fault/shared.bin=20000", "--fault", "GET:slowdown:3"});
  ASSERT_FALSE(HasFatalFailure());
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

}  // namespace
}  // namespace nvx::service::testing
