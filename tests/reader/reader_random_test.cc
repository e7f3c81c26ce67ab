// Seeded random sequences of Seek and Read against a model of a plain file.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "tests/reader/reader_test_support.h"
#include "tests/support/test_env.h"

namespace nvx::testing::reader {
namespace {

// What a file opened for reading would answer, and where it would leave
// its position.
class FileModel {
 public:
  // Only the size is fixed; the position starts at 0 and is moved by Seek and by successful reads.
  explicit FileModel(int64_t size) : size_(size) {}

  // Origin 1 is relative to the current position and 2 to the size; every other value, 0 and 3
  // alike, sets the position outright. No bounds are applied, so the position may go negative or
  // past the end, just as the reader's Seek accepts both.
  void Seek(int64_t offset, int32_t origin) {
    if (origin == 1)
      position_ += offset;
    else if (origin == 2)
      position_ = size_ + offset;
    else
      position_ = offset;
  }

  // Read's answer for `count`; moves the position by what is delivered.
  int32_t Read(int32_t count) {
    // The count is checked before the position, so a negative count at a negative position answers
    // -5, not -6.
    if (count < 0) return -5;
    if (position_ < 0) return -6;
    // Past the end `left` clamps to 0, so the read delivers 0 and leaves the position alone. With
    // size 31, position 29 and count 5, left is 2, 2 is delivered and the position becomes 31.
    const int64_t left = std::max<int64_t>(0, size_ - position_);
    const int32_t delivered = static_cast<int32_t>(std::min<int64_t>(count, left));
    position_ += delivered;
    return delivered;
  }

  int64_t position() const { return position_; }

 private:
  int64_t size_;
  int64_t position_ = 0;
};

struct RandomCase {
  int32_t block;
  int64_t fileSize;
  bool media;
  // One seed drives both the file's bytes and the sequence of steps, so each case replays
  // identically.
  uint32_t seed;
};

class RandomAccessTest : public ::testing::TestWithParam<RandomCase> {};

TEST_P(RandomAccessTest, SeeksAndReadsReturnTheFilesBytesAndPositions) {
  const RandomCase& c = GetParam();
  ScriptedServiceScope service;
  const std::string object = c.media ? "random.mp4" : "random.bin";
  const std::string bytes = RandomBytes(static_cast<size_t>(c.fileSize), c.seed);
  service.store.PutObject(kHost, object, bytes);

  ReaderPtr reader = NewHostReader(c.block);
  ASSERT_EQ(OpenUrl(*reader, object), 1);
  FileModel model(c.fileSize);
  std::mt19937 random(c.seed);
  auto uniform = [&random](int64_t low, int64_t high) {
    return std::uniform_int_distribution<int64_t>(low, high)(random);
  };

  // Up to three blocks, capped at the size plus 10 so reads can run off the end. For block 65536
  // and size 3001 the largest read is 3011.
  const int32_t largest = static_cast<int32_t>(std::min<int64_t>(3 * c.block, c.fileSize + 10));
  std::string out;
  for (int step = 0; step < 3000; ++step) {
    // Kinds 0-3 seek and 4-9 read; kind 9 swaps in a count of -2 to 2 so negative and zero counts
    // come up often.
    const int64_t kind = uniform(0, 9);
    if (kind < 4) {
      const int32_t origin = static_cast<int32_t>(uniform(0, 3));  // 3: any other origin
      int64_t offset = 0;
      if (origin == 1)
        offset = uniform(-2 * c.block, 2 * c.block);
      else if (origin == 2)
        offset = uniform(-c.fileSize - 2, 2);
      else
        offset = uniform(-2, c.fileSize + 2);
      ASSERT_EQ(reader->Seek(offset, origin), 1);
      model.Seek(offset, origin);
    } else {
      int32_t count = static_cast<int32_t>(uniform(0, largest));
      if (kind == 9) count = static_cast<int32_t>(uniform(-2, 2));
      const int64_t from = model.position();
      const int32_t expected = model.Read(count);
      // A negative count still gets a valid, empty buffer to pass.
      out.assign(static_cast<size_t>(std::max(count, 0)), '\0');
      const int32_t got = reader->Read(out.data(), count);
      ASSERT_EQ(got, expected) << "step " << step << " at " << from << " count " << count;
      if (got > 0) {
        ASSERT_EQ(out.substr(0, static_cast<size_t>(got)), bytes.substr(static_cast<size_t>(from), got))
            << "step " << step << " at " << from << " count " << count;
      }
    }
    // Checked after every step, failed reads included, since a failure must not move the position.
    ASSERT_EQ(reader->GetPosition(), model.position()) << "step " << step;
  }

  // However the host moved, the service only ever saw aligned blocks.
  for (const auto& [offset, count] : service.store.Reads()) {
    EXPECT_EQ(offset % c.block, 0) << offset;
    // Each service read is one aligned block, shortened only by the end of the file.
    EXPECT_EQ(count, static_cast<uint32_t>(std::min<int64_t>(c.block, c.fileSize - offset))) << offset;
  }
}

// Every size ends inside a block; with block 65536 the whole 3001-byte file is one short block.
INSTANTIATE_TEST_SUITE_P(
    BlockSizes, RandomAccessTest,
    ::testing::Values(RandomCase{7, 4 * 7 + 3, false, 101}, RandomCase{64, 3 * 64 + 37, false, 102},
                      RandomCase{64, 3 * 64 + 37, true, 103}, RandomCase{1000, 3 * 1000 + 501, false, 104},
                      RandomCase{1000, 3 * 1000 + 501, true, 105},
                      RandomCase{4096, 5 * 4096 + 1, false, 106},
                      RandomCase{65536, 3001, false, 107}, RandomCase{65536, 3001, true, 108}));

}  // namespace
}  // namespace nvx::testing::reader
