// The one-time creation of the log object and the storage service.

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "frame/runtime.h"
#include "reader/web_file_cache.h"
#include "tests/support/scripted_storage_service.h"

namespace {

using nvx::testing::ResetProcessObjects;
using nvx::testing::SetServiceFactory;

class OneTimeInitialisationTest : public ::testing::Test {
 protected:
  OneTimeInitialisationTest() { ResetProcessObjects(); }
  ~OneTimeInitialisationTest() override {
    ResetProcessObjects();
    SetServiceFactory([] { return nullptr; });
  }
  nvx::testing::ScriptedStorageService store_;
};

// Three EnsureProcessObjects calls and one EnsureProcessObjectsAndCache still run the factory
// once: a factory that returns null leaves the objects marked initialised with no service, so a
// null service is never retried.
TEST_F(OneTimeInitialisationTest, FailedCreationIsAttemptedOnce) {
  std::atomic<int> attempts{0};
  SetServiceFactory([&attempts]() -> WebStorageService* {
    ++attempts;
    return nullptr;
  });
  EXPECT_FALSE(nvx::ProcessObjectsInitialized());
  for (int i = 0; i < 3; ++i) nvx::EnsureProcessObjects();
  nvx::EnsureProcessObjectsAndCache(65536);
  EXPECT_EQ(attempts.load(), 1);
  EXPECT_TRUE(nvx::ProcessObjectsInitialized());
  EXPECT_EQ(nvx::Service(), nullptr);
  EXPECT_NE(nvx::Log(), nullptr);
}

// Eight threads race. Odd t calls EnsureProcessObjects, even t calls EnsureProcessObjectsAndCache
// with 4096, 12288, 20480 and 28672 bytes. The factory yields to widen the race window. Each
// thread checks the service right after its own call returns, so every caller must wait until the
// one creation is complete.
TEST_F(OneTimeInitialisationTest, ThreadsRacingToInitialiseCreateOneService) {
  std::atomic<int> attempts{0};
  SetServiceFactory([this, &attempts]() -> WebStorageService* {
    ++attempts;
    std::this_thread::yield();
    return &store_;
  });
  std::vector<std::thread> threads;
  std::atomic<int> sawService{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this, &sawService, t] {
      if (t % 2)
        nvx::EnsureProcessObjects();
      else
        nvx::EnsureProcessObjectsAndCache(4096 * (t + 1));
      if (nvx::Service() == &store_ && nvx::Log() != nullptr) ++sawService;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(attempts.load(), 1);
  EXPECT_EQ(sawService.load(), 8);
}

// When the factory throws, the objects stay uninitialised and the log survives. A second attempt,
// run on another thread, succeeds and counts as attempt two.
TEST_F(OneTimeInitialisationTest, ExceptionReachesTheCallerAndReleasesTheLock) {
  int attempts = 0;
  SetServiceFactory([this, &attempts]() -> WebStorageService* {
    if (++attempts == 1) throw std::runtime_error("no service today");
    return &store_;
  });
  EXPECT_THROW(nvx::EnsureProcessObjects(), std::runtime_error);
  EXPECT_FALSE(nvx::ProcessObjectsInitialized());
  EXPECT_NE(nvx::Log(), nullptr);  // created before the service

  // Another thread would wait forever if the lock were still held.
  std::thread second([] { nvx::EnsureProcessObjects(); });
  second.join();
  EXPECT_EQ(attempts, 2);
  EXPECT_TRUE(nvx::ProcessObjectsInitialized());
  EXPECT_EQ(nvx::Service(), &store_);
}

// The cache is built on the first reader call and keeps that block size: 65536 is kept after a
// later 4096. Only a reset lets a new size (8192) be taken.
TEST_F(OneTimeInitialisationTest, CacheTakesTheBlockSizeOfTheFirstReaderOnly) {
  SetServiceFactory([this] { return &store_; });
  nvx::EnsureProcessObjects();  // writers and deletions leave the cache alone
  nvx::EnsureProcessObjectsAndCache(65536);
  nvx::EnsureProcessObjectsAndCache(4096);
  EXPECT_EQ(nvx::BlockCache().BlockSize(), 65536);

  ResetProcessObjects();
  nvx::EnsureProcessObjectsAndCache(8192);
  EXPECT_EQ(nvx::BlockCache().BlockSize(), 8192);
}

// After a reset, the same log object is handed out again; only the service is recreated.
TEST_F(OneTimeInitialisationTest, ResetForgetsTheServiceButKeepsTheLog) {
  SetServiceFactory([this] { return &store_; });
  nvx::EnsureProcessObjects();
  NVX_LogManagerU* log = nvx::Log();
  ASSERT_NE(log, nullptr);
  ResetProcessObjects();
  EXPECT_EQ(nvx::Service(), nullptr);
  EXPECT_FALSE(nvx::ProcessObjectsInitialized());
  nvx::EnsureProcessObjects();
  EXPECT_EQ(nvx::Log(), log);
  EXPECT_EQ(nvx::Service(), &store_);
}

}  // namespace
