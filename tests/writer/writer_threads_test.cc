// Different writers, existence checks and deletions on different threads at
// once, the first of them running the one-time initialisation.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/writer/writer_test_util.h"

namespace writer_test {
namespace {

std::string NameOf(int i) {
  return "oss://AKID:SECRETKEY@127.0.0.1:9000/bkt/thread" + std::to_string(i) + ".bin?sdk=amazon";
}

TEST(WriterThreads, IndependentWritersOnSeparateThreads) {
  ScriptedServiceScope service;
  constexpr int kThreads = 4;
  std::vector<int> written(kThreads, 0), deleted(kThreads, 0), existed(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([i, &written, &deleted, &existed] {
      WriterPtr writer = NewWriter();
      const std::string body = "body of " + std::to_string(i);
      if (writer->Open(MakeBstr(NameOf(i))) == 1 &&
          writer->Write(body.data(), static_cast<uint32_t>(body.size())) > 0 &&
          writer->Close() == 1)
        written[i] = 1;
      existed[i] = WebFileIsExist(MakeBstr(NameOf(i)));
      if (i % 2 == 0) deleted[i] = DeleteWebFile(MakeBstr(NameOf(i)));
    });
  }
  for (std::thread& t : threads) t.join();

  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(1, written[i]) << i;
    EXPECT_EQ(1, existed[i]) << i;
    const auto stored = service.store.GetObject(kBucket, "thread" + std::to_string(i) + ".bin");
    if (i % 2 == 0) {
      EXPECT_EQ(1, deleted[i]) << i;
      EXPECT_FALSE(stored.has_value()) << i;
    } else {
      EXPECT_EQ("body of " + std::to_string(i), stored.value_or("<none>"));
    }
  }
  EXPECT_EQ(0, service.store.LiveFiles());
  EXPECT_EQ(0, service.store.LiveClients());
}

}  // namespace
}  // namespace writer_test
