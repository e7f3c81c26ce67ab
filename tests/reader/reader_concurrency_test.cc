// Readers on several threads sharing the block cache. Built as its own
// program so it can also run under ThreadSanitizer.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "reader/web_file_cache.h"
#include "tests/reader/reader_test_support.h"
#include "tests/support/test_env.h"

namespace nvx::testing::reader {
namespace {

constexpr int kThreads = 8;
constexpr int32_t kBlock = 64;
// 2573 bytes: 40 full blocks of 64 plus a 13-byte final block, so reads near the end meet a short
// block.
constexpr int64_t kFileSize = 40 * kBlock + 13;  // more blocks than a cache entry holds

std::string SharedName(int i) { return "shared" + std::to_string(i) + ".mp4"; }
std::string OwnName(int thread, int i) {
  // Every fourth own file ends in .bin rather than .m4s, so each thread's files mix the two
  // endings.
  return "t" + std::to_string(thread) + "-" + std::to_string(i) + (i % 4 == 3 ? ".bin" : ".m4s");
}
// Seeding RandomBytes from the name lets every thread regenerate exactly the bytes the test stored
// for a file, with nothing shared.
uint32_t SeedOf(const std::string& name) { return static_cast<uint32_t>(std::hash<std::string>{}(name)); }

// One thread's work: open readers over shared and own files, read at random
// places, compare with the file. Returns the number of wrong answers.
int ReadRandomly(int thread, int rounds) {
  // A fixed seed per thread keeps each run's choice of files and reads repeatable.
  std::mt19937 random(static_cast<uint32_t>(thread) * 7919u + 1u);
  auto uniform = [&random](int64_t low, int64_t high) {
    return std::uniform_int_distribution<int64_t>(low, high)(random);
  };
  int wrong = 0;
  for (int round = 0; round < rounds; ++round) {
    // Half the rounds pick one of the three files all threads share, the rest one of this thread's
    // eight own files.
    const std::string name =
        uniform(0, 1) == 0 ? SharedName(static_cast<int>(uniform(0, 2)))
                           : OwnName(thread, static_cast<int>(uniform(0, 7)));
    const std::string bytes = RandomBytes(kFileSize, SeedOf(name));
    ReaderPtr reader = NewHostReader(kBlock);
    // A failed open counts as a wrong answer, and the round's reads are skipped.
    if (OpenUrl(*reader, name) != 1) {
      ++wrong;
      continue;
    }
    for (int i = 0; i < 12; ++i) {
      const int64_t at = uniform(0, kFileSize - 1);
      // Up to three blocks, so a read can cross block and buffer edges.
      const int32_t count = static_cast<int32_t>(uniform(1, 3 * kBlock));
      reader->Seek(at, 0);
      int32_t got = 0;
      const std::string piece = ReadBytes(*reader, count, &got);
      // Reads are clipped at the end: at 2570 with a count of 100, only 3 bytes are expected.
      const int32_t expected = static_cast<int32_t>(std::min<int64_t>(count, kFileSize - at));
      if (got != expected || piece != bytes.substr(static_cast<size_t>(at), piece.size())) ++wrong;
    }
  }
  return wrong;
}

TEST(ReaderConcurrencyTest, ReadersOnEightThreadsSharingTheCacheReturnTheFilesBytes) {
  ScriptedServiceScope service;
  for (int i = 0; i < 3; ++i)
    service.store.PutObject(kHost, SharedName(i), RandomBytes(kFileSize, SeedOf(SharedName(i))));
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < 8; ++i)
      service.store.PutObject(kHost, OwnName(t, i), RandomBytes(kFileSize, SeedOf(OwnName(t, i))));

  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &wrong] { wrong[static_cast<size_t>(t)] = ReadRandomly(t, 40); });
  for (std::thread& thread : threads) thread.join();

  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[static_cast<size_t>(t)], 0) << "thread " << t;
  // Every client and remote file the readers opened must be released once all readers are gone.
  EXPECT_EQ(service.store.LiveClients(), 0);
  EXPECT_EQ(service.store.LiveFiles(), 0);
}

// Every writer stores the same bytes for the same block, so whatever a
// reader finds must be exactly those bytes, while entries come and go.
TEST(BlockCacheConcurrencyTest, ConcurrentStoresReadsRegistrationsAndClearsStayConsistent) {
  // Drives the cache directly, without readers, over 60 file names and 40 block indexes per file.
  CWebFileCacheProcess cache;
  cache.Initialize(kBlock);
  auto blockBytes = [](int file, int64_t index) {
    // The bytes depend only on file and index through the seed file * 1000 + index, which is
    // unique because index stays below 40, so concurrent writers of a block never disagree.
    return RandomBytes(kBlock, static_cast<uint32_t>(file * 1000 + index));
  };
  auto objectName = [](int file) { return u"f" + std::u16string(1, static_cast<char16_t>(u'A' + file)); };

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<uint32_t>(t) + 17u);
      std::string out(kBlock, '\0');
      for (int i = 0; i < 3000; ++i) {
        const int file = static_cast<int>(random() % 60);
        const int64_t index = static_cast<int64_t>(random() % 40);
        const std::u16string object = objectName(file);
        // One draw in ten registers, three write and six read; case 1 acts only on thread 0 at
        // every 500th iteration, so clears are rare.
        switch (random() % 10) {
          case 0: {
            WebFileSourceInfo source;
            source.keyId = u"key";
            source.bucket = u"bucket";
            source.objectName = object;
            cache.SetWebFileInfo(source, 40 * kBlock);
            break;
          }
          case 1:
            if (t == 0 && i % 500 == 0) cache.ClearAll();
            break;
          case 2:
          case 3:
          case 4: {
            const std::string bytes = blockBytes(file, index);
            cache.WriteCacheFileData(u"key", u"bucket", object, index * kBlock, bytes.data(), kBlock);
            break;
          }
          default: {
            const int32_t got =
                cache.ReadCacheFileData(u"key", u"bucket", object, index * kBlock, out.data(), kBlock);
            // A miss returns 0; any hit must be a full block equal to the bytes every writer
            // stores.
            if (got != 0 && (got != kBlock || out != blockBytes(file, index))) ++wrong;
            const int64_t size = cache.GetFileCacheSizeInfo(u"key", u"bucket", object);
            // Every registration records 40 blocks, so a reported size must be either 0 or exactly
            // that.
            if (size != 0 && size != 40 * kBlock) ++wrong;
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace nvx::testing::reader
