// Read allocates its block buffer once and nothing else. Its own program,
// because it replaces the global allocation functions to count.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "tests/reader/reader_test_support.h"
#include "tests/support/test_env.h"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
std::atomic<long> g_largeAllocations{0};
std::atomic<size_t> g_largeFrom{0};

void* CountedAllocate(size_t size) {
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

}  // namespace
}  // namespace nvx::testing::reader
