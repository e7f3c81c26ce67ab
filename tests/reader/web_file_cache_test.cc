// The block cache on its own: which blocks it keeps, for which files, and
// for how long.

#include "reader/web_file_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Kept small so the slot arithmetic below stays readable: block n starts at byte n * 16, and every
// case here fits L = file size / 16 rounded down, so a 168-byte file gives L = 10.
constexpr int32_t kBlock = 16;

// Store and Holds always pass "key" and "bucket", so a source built with the defaults is the one
// they reach; only the object name changes between registrations.
WebFileSourceInfo Source(const std::u16string& object, const std::u16string& keyId = u"key",
                         const std::u16string& bucket = u"bucket") {
  WebFileSourceInfo source;
  source.keyId = keyId;
  source.secretKey = u"secret";
  source.bucket = bucket;
  source.objectName = object;
  source.url = u"http://endpoint";
  source.storeType = 2;
  return source;
}

// Content of block `index` of a test file: different for every index and
// every `version`.
std::vector<unsigned char> BlockBytes(int64_t index, int version = 0, int32_t size = kBlock) {
  // Byte i of block `index` at version v is (index * 31 + v * 7 + i) cut to its low 8 bits: block
  // 1, version 0 starts 31, 32, …; block 0, version 1 starts 7, 8, …. Comparing whole blocks then
  // tells which block and which version a read returned.
  std::vector<unsigned char> bytes(static_cast<size_t>(size));
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<unsigned char>(index * 31 + version * 7 + static_cast<int64_t>(i));
  return bytes;
}

class BlockCacheTest : public ::testing::Test {
 protected:
  // Each test gets a new fixture, so every test starts from an empty cache with 16-byte blocks,
  // and each file's slot ranges are worked out from this size.
  void SetUp() override { cache_.Initialize(kBlock); }

  void Register(const std::u16string& object, int64_t size) {
    // A file must be registered with its byte size before any block of it is kept or served; the
    // size decides which indices are head, tail or middle.
    cache_.SetWebFileInfo(Source(object), size);
  }

  int32_t Store(const std::u16string& object, int64_t index, int version = 0,
                int32_t size = kBlock) {
    const std::vector<unsigned char> bytes = BlockBytes(index, version, size);
    // Block index maps to byte offset index * 16, e.g. index 3 to offset 48. The cache answers 1
    // when it kept the block and 0 when the file is unknown.
    return cache_.WriteCacheFileData(u"key", u"bucket", object, index * kBlock, bytes.data(), size);
  }

  // True when the cache serves block `index` with the bytes of `version`.
  bool Holds(const std::u16string& object, int64_t index, int version = 0,
             int32_t size = kBlock) {
    // Pre-filled with 0xEE so any byte the cache did not copy shows up as a mismatch in the
    // comparison below.
    std::vector<unsigned char> out(static_cast<size_t>(size), 0xEE);
    const int32_t got =
        cache_.ReadCacheFileData(u"key", u"bucket", object, index * kBlock, out.data(), size);
    // A miss answers 0; a hit must answer exactly the size asked and carry the bytes of the
    // expected version.
    if (got == 0) return false;
    EXPECT_EQ(got, size);
    EXPECT_EQ(out, BlockBytes(index, version, size)) << "block " << index;
    return true;
  }

  // Stores `count` middle blocks far beyond the file's end (always middle
  // slots), starting at block index `first`.
  void StoreMiddleBlocks(const std::u16string& object, int64_t first, int count) {
    // Index 1000 and up lies past the end of every file these tests register, so each block takes
    // a middle slot. An ASSERT failure here returns only from this helper, not from the calling
    // test.
    for (int i = 0; i < count; ++i) ASSERT_EQ(Store(object, first + i), 1);
  }

  CWebFileCacheProcess cache_;
};

// Which slot kind a block takes decides whether 22 later middle blocks
// push it out.
struct SlotCase {
  const char* what;
  int64_t fileSize;  // bytes
  int64_t index;     // block stored
  // Whether the block is still served after 22 middle blocks follow it; a block in a middle slot
  // is then the oldest of 23 middle stores and is pushed out.
  bool keptAfterRotation;
};

class BlockSlotTest : public BlockCacheTest, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(BlockSlotTest, HeadAndTailBlocksSurviveRotationMiddleBlocksDoNot) {
  // The one block goes in first, then 22 middle blocks: enough to push it out if it took a middle
  // slot, while head and tail slots are not part of the rotation.
  const SlotCase& c = GetParam();
  Register(u"f.mp4", c.fileSize);
  ASSERT_EQ(Store(u"f.mp4", c.index), 1);
  StoreMiddleBlocks(u"f.mp4", 1000, 22);
  EXPECT_EQ(Holds(u"f.mp4", c.index), c.keptAfterRotation) << c.what;
}

// The cases assume heads 0 to 3 and tails L - 3 to L. With 168 bytes block 11 is past both ranges
// and counts as middle, while with 160 bytes block 10, one past the last real block, still counts
// as a tail.
INSTANTIATE_TEST_SUITE_P(
    SlotLayout, BlockSlotTest,
    ::testing::Values(
        // 10.5 blocks: L = 10, heads 0-3, tails 7-10, middle 4-6.
        SlotCase{"first head", 21 * kBlock / 2, 0, true},
        SlotCase{"last head", 21 * kBlock / 2, 3, true},
        SlotCase{"first middle", 21 * kBlock / 2, 4, false},
        SlotCase{"last middle", 21 * kBlock / 2, 6, false},
        SlotCase{"first tail", 21 * kBlock / 2, 7, true},
        SlotCase{"short last block", 21 * kBlock / 2, 10, true},
        SlotCase{"beyond the end", 21 * kBlock / 2, 11, false},
        // Exactly 10 blocks: L = 10 is one past the last block.
        SlotCase{"tail of exact size", 10 * kBlock, 7, true},
        SlotCase{"last block of exact size", 10 * kBlock, 9, true},
        SlotCase{"one past the end of exact size", 10 * kBlock, 10, true},
        SlotCase{"middle of exact size", 10 * kBlock, 6, false},
        // Small files: head slots win where the ranges overlap.
        SlotCase{"2-block file, block 3", 2 * kBlock, 3, true},
        SlotCase{"2-block file, block 4", 2 * kBlock, 4, false},
        SlotCase{"5-block file, block 5", 5 * kBlock, 5, true},
        SlotCase{"5-block file, block 6", 5 * kBlock, 6, false}));

TEST_F(BlockCacheTest, HoldsThirtyBlocksOfAFileAndRotatesTheMiddleOldestFirst) {
  // The 4 head and 4 tail slots are filled first so the middle rotation below is shown to leave
  // them alone.
  Register(u"f.mp4", 100 * kBlock);  // L = 100: tails 97-100
  for (int64_t index : {0, 1, 2, 3, 97, 98, 99, 100}) ASSERT_EQ(Store(u"f.mp4", index), 1);
  StoreMiddleBlocks(u"f.mp4", 10, 22);  // 21 new slots, then the empty one at the front

  // Thirty blocks are held at once: 8 head and tail blocks plus the 22 middle blocks 10 to 31.
  for (int64_t index : {0, 1, 2, 3, 97, 98, 99, 100}) EXPECT_TRUE(Holds(u"f.mp4", index));
  for (int64_t index = 10; index < 32; ++index) EXPECT_TRUE(Holds(u"f.mp4", index)) << index;

  ASSERT_EQ(Store(u"f.mp4", 32), 1);  // the 23rd middle block replaces the oldest
  EXPECT_FALSE(Holds(u"f.mp4", 10));
  for (int64_t index = 11; index <= 32; ++index) EXPECT_TRUE(Holds(u"f.mp4", index)) << index;

  // Rotation moves on one slot per store: block 33 evicts 11, the next oldest, while 12 stays.
  ASSERT_EQ(Store(u"f.mp4", 33), 1);
  EXPECT_FALSE(Holds(u"f.mp4", 11));
  EXPECT_TRUE(Holds(u"f.mp4", 12));
  // After two evictions every head and tail block is still served.
  for (int64_t index : {0, 1, 2, 3, 97, 98, 99, 100}) EXPECT_TRUE(Holds(u"f.mp4", index));
}

// Pins the middle capacity at exactly 22: the 22nd middle block still leaves block 10 in place,
// and only the 23rd pushes it out, leaving 11 as the oldest.
TEST_F(BlockCacheTest, TwentySecondMiddleBlockStillFitsTwentyThirdPushesOutTheFirst) {
  Register(u"f.mp4", 100 * kBlock);
  StoreMiddleBlocks(u"f.mp4", 10, 21);
  EXPECT_TRUE(Holds(u"f.mp4", 10));
  ASSERT_EQ(Store(u"f.mp4", 31), 1);  // 22nd
  EXPECT_TRUE(Holds(u"f.mp4", 10));
  EXPECT_TRUE(Holds(u"f.mp4", 31));
  ASSERT_EQ(Store(u"f.mp4", 32), 1);  // 23rd
  EXPECT_FALSE(Holds(u"f.mp4", 10));
  EXPECT_TRUE(Holds(u"f.mp4", 11));
}

// In a 10.5-block file block 2 is a head and block 9 a tail; storing either again replaces the
// bytes in its slot, so the read returns version 1.
TEST_F(BlockCacheTest, HeadAndTailBlocksStoredAgainOverwriteTheirSlot) {
  Register(u"f.mp4", 21 * kBlock / 2);
  ASSERT_EQ(Store(u"f.mp4", 2, 0), 1);
  ASSERT_EQ(Store(u"f.mp4", 2, 1), 1);
  EXPECT_TRUE(Holds(u"f.mp4", 2, 1));
  ASSERT_EQ(Store(u"f.mp4", 9, 0), 1);
  ASSERT_EQ(Store(u"f.mp4", 9, 1), 1);
  EXPECT_TRUE(Holds(u"f.mp4", 9, 1));
}

// A middle store does not look for an existing copy: the second store of block 50 takes a new
// slot, and a read returns the older copy, version 0.
TEST_F(BlockCacheTest, MiddleBlockStoredAgainTakesASecondSlotAndTheOlderCopyIsRead) {
  Register(u"f.mp4", 100 * kBlock);
  ASSERT_EQ(Store(u"f.mp4", 50, 0), 1);
  ASSERT_EQ(Store(u"f.mp4", 50, 1), 1);
  EXPECT_TRUE(Holds(u"f.mp4", 50, 0));
  // The two copies use two of the 22 middle slots: 21 more push out the
  // older one, and the newer one is found; one more pushes that out too.
  StoreMiddleBlocks(u"f.mp4", 60, 21);
  // Two copies of block 50 plus blocks 60 to 80 make 23 middle stores, so the version 0 copy is
  // gone and the read now finds version 1.
  EXPECT_TRUE(Holds(u"f.mp4", 50, 1));
  EXPECT_TRUE(Holds(u"f.mp4", 60));
  ASSERT_EQ(Store(u"f.mp4", 81), 1);
  // Block 81 is the 24th middle store and pushes out the version 1 copy; block 60, stored later,
  // remains.
  EXPECT_FALSE(Holds(u"f.mp4", 50, 1));
  EXPECT_TRUE(Holds(u"f.mp4", 60));
}

TEST_F(BlockCacheTest, ReadsMissUnlessAStoredBlockStartsAtTheOffsetWithEnoughBytes) {
  Register(u"f.mp4", 100 * kBlock);
  ASSERT_EQ(Store(u"f.mp4", 1), 1);
  // Twice a block long so the oversized read below fits the buffer and only the cache's rule
  // decides the miss.
  unsigned char out[2 * kBlock];
  // Block 1 holds 16 bytes at offset 16: asking 17 misses instead of giving a short read, and
  // offset 17 inside the block misses too, since only a block's starting offset is matched.
  EXPECT_EQ(cache_.ReadCacheFileData(u"key", u"bucket", u"f.mp4", kBlock, out, kBlock + 1), 0)
      << "larger than stored";
  EXPECT_EQ(cache_.ReadCacheFileData(u"key", u"bucket", u"f.mp4", kBlock + 1, out, 4), 0)
      << "inside a stored block";
  EXPECT_EQ(cache_.ReadCacheFileData(u"key", u"bucket", u"f.mp4", 0, out, 4), 0)
      << "never stored";
}

TEST_F(BlockCacheTest, AHitCopiesExactlyTheSizeAsked) {
  Register(u"f.mp4", 100 * kBlock);
  ASSERT_EQ(Store(u"f.mp4", 1), 1);
  std::vector<unsigned char> out(kBlock, 0xEE);
  // Asking 5 bytes of a 16-byte block answers 5 and copies just those bytes; the 0xEE left at
  // index 5 shows nothing past them was written.
  ASSERT_EQ(cache_.ReadCacheFileData(u"key", u"bucket", u"f.mp4", kBlock, out.data(), 5), 5);
  const std::vector<unsigned char> block = BlockBytes(1);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 5, block.begin()));
  EXPECT_EQ(out[5], 0xEE);
}

TEST_F(BlockCacheTest, ASmallerStoreOfAHeadBlockLimitsLaterReadsToItsLength) {
  Register(u"f.mp4", 100 * kBlock);
  // The second store, of 8 bytes, replaces the 16-byte head block and its length becomes 8, so a
  // 16-byte read misses and an 8-byte read hits with version 1.
  ASSERT_EQ(Store(u"f.mp4", 0, 0, kBlock), 1);
  ASSERT_EQ(Store(u"f.mp4", 0, 1, kBlock / 2), 1);
  EXPECT_FALSE(Holds(u"f.mp4", 0, 1, kBlock));
  EXPECT_TRUE(Holds(u"f.mp4", 0, 1, kBlock / 2));
  // The buffer kept its larger size: a full block fits again.
  ASSERT_EQ(Store(u"f.mp4", 0, 2, kBlock), 1);
  EXPECT_TRUE(Holds(u"f.mp4", 0, 2, kBlock));
}

// Without registration the size lookup answers 0, a store answers 0 and keeps nothing, so a later
// read misses.
TEST_F(BlockCacheTest, FilesNeverRegisteredAreNeitherStoredNorServed) {
  EXPECT_EQ(cache_.GetFileCacheSizeInfo(u"key", u"bucket", u"f.mp4"), 0);
  EXPECT_EQ(Store(u"f.mp4", 0), 0);
  EXPECT_FALSE(Holds(u"f.mp4", 0));
}

TEST_F(BlockCacheTest, TheFiftyFirstFileDropsTheOldestWithItsBlocks) {
  // Registers kMaxFiles files with sizes from 1000 upward; only the first, fA, gets a block.
  for (int i = 0; i < CWebFileCacheProcess::kMaxFiles; ++i)
    Register(u"f" + std::u16string(1, static_cast<char16_t>(u'A' + i)), 1000 + i);
  ASSERT_EQ(Store(u"fA", 0), 1);
  // Size lookups answer the registered byte size, used here to tell which registration is found.
  ASSERT_EQ(cache_.GetFileCacheSizeInfo(u"key", u"bucket", u"fA"), 1000);

  // One registration past kMaxFiles evicts the oldest entry, fA, and its cached block 0 goes with
  // it.
  Register(u"new", 77);

  EXPECT_EQ(cache_.GetFileCacheSizeInfo(u"key", u"bucket", u"fA"), 0);
  EXPECT_FALSE(Holds(u"fA", 0));
  // fA is now unknown, so a new store of its block is refused rather than registering it again.
  EXPECT_EQ(Store(u"fA", 0), 0);
  EXPECT_EQ(cache_.GetFileCacheSizeInfo(u"key", u"bucket", u"fB"), 1001);
  EXPECT_EQ(cache_.GetFileCacheSizeInfo(u"key", u"bucket", u"new"), 77);
}

// Registering the same name again does not replace the entry: lookups still find the first
// registration, size 500, and its block.
TEST_F(BlockCacheTest, ASecondRegistrationTakesASecondPlaceAndTheFirstStaysInUse) {
  Register(u"twice", 500);
  ASSERT_EQ(Store(u"twice", 0, 0), 1);
  Register(u"twice", 900);
  EXPECT_EQ(cache_.GetFileCacheSizeInfo(u"key", u"bucket", u"twice"), 500);
  EXPECT_TRUE(Holds(u"twice", 0, 0));

  // 48 more fill the 50 places; one more drops the first registration and
  // the second one becomes visible, without the blocks of the first.
  for (int i = 0; i < CWebFileCacheProcess::kMaxFiles - 2; ++i)
    Register(u"other" + std::u16string(1, static_cast<char16_t>(u'A' + i)), 1);
  // Two registrations of "twice" plus 48 others make 50 entries, so nothing has been dropped yet
  // and the first registration still answers.
  EXPECT_EQ(cache_.GetFileCacheSizeInfo(u"key", u"bucket", u"twice"), 500);
  Register(u"last", 1);
  // The 51st registration drops the oldest, the first "twice", so the lookup now reaches the later
  // one, size 900, which never had a block stored.
  EXPECT_EQ(cache_.GetFileCacheSizeInfo(u"key", u"bucket", u"twice"), 900);
  EXPECT_FALSE(Holds(u"twice", 0, 0));
}

struct KeyCase {
  const char* what;
  std::u16string keyId, bucket, object;
  // Whether the probe triple is expected to reach the registered clip.mp4 entry.
  bool matches;
};

class BlockCacheKeyTest : public BlockCacheTest, public ::testing::WithParamInterface<KeyCase> {};

// One file is registered under key, bucket and clip.mp4; both the size lookup and a store must
// succeed only when the probe matches all three.
TEST_P(BlockCacheKeyTest, EntriesAreFoundByKeyIdBucketAndObjectExactly) {
  const KeyCase& c = GetParam();
  cache_.SetWebFileInfo(Source(u"clip.mp4", u"key", u"bucket"), 1234);
  EXPECT_EQ(cache_.GetFileCacheSizeInfo(c.keyId, c.bucket, c.object), c.matches ? 1234 : 0)
      << c.what;
  const std::vector<unsigned char> bytes = BlockBytes(0);
  EXPECT_EQ(cache_.WriteCacheFileData(c.keyId, c.bucket, c.object, 0, bytes.data(), kBlock),
            c.matches ? 1 : 0)
      << c.what;
}

// Matching is by whole strings and is case-sensitive: a different key id, bucket or letter case,
// or a prefix of the name, each misses.
INSTANTIATE_TEST_SUITE_P(
    Keys, BlockCacheKeyTest,
    ::testing::Values(KeyCase{"same", u"key", u"bucket", u"clip.mp4", true},
                      KeyCase{"other key id", u"key2", u"bucket", u"clip.mp4", false},
                      KeyCase{"other bucket", u"key", u"bucket2", u"clip.mp4", false},
                      KeyCase{"other object", u"key", u"bucket", u"clip2.mp4", false},
                      KeyCase{"object in other case", u"key", u"bucket", u"CLIP.mp4", false},
                      KeyCase{"object prefix", u"key", u"bucket", u"clip.mp", false}));

TEST_F(BlockCacheTest, ClearAllForgetsEveryFile) {
  Register(u"a", 10);
  Register(u"b", 20);
  ASSERT_EQ(Store(u"a", 0), 1);
  // ClearAll answers 1 and drops every registration with its blocks, so both sizes read 0
  // afterwards.
  EXPECT_EQ(cache_.ClearAll(), 1);
  EXPECT_EQ(cache_.GetFileCacheSizeInfo(u"key", u"bucket", u"a"), 0);
  EXPECT_EQ(cache_.GetFileCacheSizeInfo(u"key", u"bucket", u"b"), 0);
  EXPECT_FALSE(Holds(u"a", 0));
}

// Initialize answers 1 even for a non-positive size; a fresh cache then reports 131072, and a
// cache already set to 16 keeps 16.
TEST(BlockCacheSetUpTest, NonPositiveBlockSizesAreRefusedAndAWorkingSizeKept) {
  CWebFileCacheProcess fresh;
  EXPECT_EQ(fresh.Initialize(0), 1);
  EXPECT_EQ(fresh.BlockSize(), 131072) << "no size yet: the default read block size";

  CWebFileCacheProcess cache;
  ASSERT_EQ(cache.Initialize(kBlock), 1);
  EXPECT_EQ(cache.Initialize(-5), 1);
  EXPECT_EQ(cache.BlockSize(), kBlock);

  // The slots still follow the kept size: block 10 of a 10.5-block file is
  // a tail block and survives 22 middle blocks.
  cache.SetWebFileInfo(Source(u"f.mp4"), 21 * kBlock / 2);
  // Offsets are multiples of 16, and block 10 of a 168-byte file survives the 22 middle stores
  // below only if the tail range is worked out with the kept size.
  const std::vector<unsigned char> bytes = BlockBytes(10);
  ASSERT_EQ(cache.WriteCacheFileData(u"key", u"bucket", u"f.mp4", 10 * kBlock, bytes.data(), kBlock),
            1);
  for (int i = 0; i < 22; ++i) {
    const std::vector<unsigned char> other = BlockBytes(1000 + i);
    ASSERT_EQ(cache.WriteCacheFileData(u"key", u"bucket", u"f.mp4", (1000 + i) * kBlock,
                                       other.data(), kBlock),
              1);
  }
  std::vector<unsigned char> out(kBlock);
  EXPECT_EQ(cache.ReadCacheFileData(u"key", u"bucket", u"f.mp4", 10 * kBlock, out.data(), kBlock),
            kBlock);
  EXPECT_EQ(out, bytes);
}

// With no Initialize call at all, registering, storing block 0 and reading it back still answer 1
// and 16 and return the same bytes.
TEST(BlockCacheSetUpTest, ACacheNeverSetUpStillStoresWithoutDividingByZero) {
  CWebFileCacheProcess cache;
  cache.SetWebFileInfo(Source(u"f.mp4"), 1000);
  const std::vector<unsigned char> bytes = BlockBytes(0);
  EXPECT_EQ(cache.WriteCacheFileData(u"key", u"bucket", u"f.mp4", 0, bytes.data(), kBlock), 1);
  std::vector<unsigned char> out(kBlock);
  EXPECT_EQ(cache.ReadCacheFileData(u"key", u"bucket", u"f.mp4", 0, out.data(), kBlock), kBlock);
  EXPECT_EQ(out, bytes);
}

}  // namespace
