// Read allocates its block buffer once and nothing else, and no reader
// operation lets an allocation failure out. Its own program, because it
// replaces the global allocation functions to count and to fail.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "tests/reader/reader_test_support.h"
#include "tests/support/test_env.h"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<bool> g_failing{false};
std::atomic<long> g_allocations{0};
std::atomic<long> g_largeAllocations{0};
std::atomic<size_t> g_largeFrom{0};

void* CountedAllocate(size_t size) {
  if (g_failing.load(std::memory_order_relaxed)) throw std::bad_alloc();
  if (g_counting.load(std::memory_order_relaxed)) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (size >= g_largeFrom.load(std::memory_order_relaxed))
      g_largeAllocations.fetch_add(1, std::memory_order_relaxed);
  }
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t size) { return CountedAllocate(size); }
void* operator new[](size_t size) { return CountedAllocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace nvx::testing::reader {
namespace {

// Runs `operation` with every allocation failing; true when an exception
// came out of it.
template <typename Operation>
bool ThrowsWithoutMemory(Operation&& operation) {
  g_failing = true;
  try {
    operation();
  } catch (...) {
    g_failing = false;
    return true;
  }
  g_failing = false;
  return false;
}

class CountAllocations {
 public:
  explicit CountAllocations(size_t largeFrom) {
    g_largeFrom = largeFrom;
    g_allocations = 0;
    g_largeAllocations = 0;
    g_counting = true;
  }
  ~CountAllocations() { g_counting = false; }
  long all() const { return g_allocations.load(); }
  long large() const { return g_largeAllocations.load(); }
};

TEST(ReaderAllocationTest, OnlyTheFirstReadAllocatesTheBlockBuffer) {
  constexpr int32_t kBlock = 256 * 1024;
  const int64_t size = 4 * int64_t{kBlock} + 100;
  ScriptedServiceScope service;
  service.store.PutObject(kHost, "a.bin", RandomBytes(static_cast<size_t>(size), 21));
  ReaderPtr reader = NewHostReader(kBlock);
  ASSERT_EQ(OpenUrl(*reader, "a.bin"), 1);
  std::string out(8192, '\0');

  {
    CountAllocations count(kBlock);
    ASSERT_EQ(reader->Read(out.data(), 100), 100);
    EXPECT_EQ(count.large(), 1) << "the block buffer";
  }
  {
    // Served from the buffer: nothing at all.
    CountAllocations count(kBlock);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(reader->Read(out.data(), 8192), 8192);
    EXPECT_EQ(count.all(), 0);
  }
  {
    // Fetching further blocks reuses the buffer.
    CountAllocations count(kBlock);
    int32_t got = 0;
    while ((got = reader->Read(out.data(), 8192)) > 0) {
    }
    EXPECT_EQ(reader->GetPosition(), size);
    EXPECT_EQ(count.large(), 0);
  }
  EXPECT_EQ(service.store.Calls(nvx::testing::Op::kReadWebFile), 5);
}

// Out of memory, each reader export reports its failure code and logs
// what it can; none lets the exception into the host (across the DLL
// boundary on Windows), and deleting a reader (which closes it) does not
// end the process.
TEST(ReaderAllocationTest, OutOfMemoryNeverLeavesAReaderExport) {
  ScriptedServiceScope service;
  LogCapture log;  // the log object exists: every failure line needs memory
  service.store.PutObject(kHost, "a.bin", RandomBytes(1000, 22));
  ReaderPtr reader = NewHostReader(256);
  ASSERT_EQ(OpenUrl(*reader, "a.bin"), 1);
  std::string out(100, '\0');
  int32_t result = -1;

  BSTR name = MakeBstr(Url("a.bin"));
  EXPECT_FALSE(ThrowsWithoutMemory([&] { result = reader->Open(name); })) << "Open";
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(ThrowsWithoutMemory([&] { result = reader->Read(out.data(), 100); })) << "Read";
  EXPECT_EQ(result, 0);

  // A close the service refuses has a line to write.
  ASSERT_EQ(OpenUrl(*reader, "a.bin"), 1);
  service.store.FailNext(Op::kCloseWebFile);
  EXPECT_FALSE(ThrowsWithoutMemory([&] { result = reader->Close(); })) << "Close";
  EXPECT_EQ(result, 0);

  ASSERT_EQ(OpenUrl(*reader, "a.bin"), 1);
  service.store.FailNext(Op::kCloseWebFile);
  EXPECT_FALSE(ThrowsWithoutMemory([&] { reader.reset(); })) << "delete";

  name = MakeBstr(Url("a.bin"));
  EXPECT_FALSE(ThrowsWithoutMemory([&] { result = WebFileIsExist(name); })) << "WebFileIsExist";
  EXPECT_EQ(result, 0);
  nvxWebFileReader2* made = nullptr;
  EXPECT_FALSE(ThrowsWithoutMemory([&] { made = CreateWebFileReader2(); }));
  EXPECT_EQ(made, nullptr);
  NVX_CWebFileReader* legacy = nullptr;
  EXPECT_FALSE(ThrowsWithoutMemory([&] { legacy = CreateCWebFileReader(); }));
  EXPECT_EQ(legacy, nullptr);

  // Memory back: the reader path works as before.
  EXPECT_EQ(WebFileIsExist(MakeBstr(Url("a.bin"))), 1);
}

}  // namespace
}  // namespace nvx::testing::reader
