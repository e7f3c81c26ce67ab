// The read path: block arithmetic, the block buffer, the cache, and every
// way a block read can fail.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "frame/runtime.h"
#include "reader/web_file_cache.h"
#include "reader/web_file_reader.h"
#include "tests/reader/reader_test_support.h"
#include "tests/support/settings.h"
#include "tests/support/test_env.h"

namespace nvx::testing::reader {
namespace {

constexpr int32_t kBlock = 256;
// 2597 bytes make 11 blocks, the last holding 37 bytes.
constexpr int64_t kFileSize = 10 * kBlock + 37;  // L = 10: heads 0-3, tails 7-10
// The scripted service reports this as its last error, so failure log lines can be matched
// exactly.
const std::string kErrorText = "scripted failure text";

using Reads = std::vector<std::pair<int64_t, uint32_t>>;

// The block reads a whole front-to-back read must make.
Reads EveryBlockOnce(int64_t fileSize, int32_t block) {
  // For 2597 bytes and block 256 this gives offsets 0, 256, ..., 2560, all of length 256 but the
  // last, which is 37.
  Reads reads;
  for (int64_t offset = 0; offset < fileSize; offset += block)
    reads.emplace_back(offset, static_cast<uint32_t>(std::min<int64_t>(block, fileSize - offset)));
  return reads;
}

class ReaderReadTest : public ::testing::Test {
 protected:
  // Both objects have the same size; the .mp4 one is the one the tests below find going through
  // the block cache, the .bin one never does.
  void SetUp() override {
    store().SetLastErrorText(kErrorText);
    store().PutObject(kHost, "clip.bin", plain_);
    store().PutObject(kHost, "clip.mp4", media_);
  }

  ScriptedStorageService& store() { return service_.store; }

  ReaderPtr OpenedReader(const std::string& object, int32_t block = kBlock) {
    ReaderPtr reader = NewHostReader(block);
    // EXPECT rather than ASSERT, since a helper returning a value cannot use ASSERT; the test goes
    // on with the reader.
    EXPECT_EQ(OpenUrl(*reader, object), 1) << object;
    return reader;
  }

  // Different seeds, so bytes served from the wrong object fail the comparison.
  const std::string plain_ = RandomBytes(kFileSize, 11);
  const std::string media_ = RandomBytes(kFileSize, 12);
  ScriptedServiceScope service_;
  LogCapture log_;
};

// --- Blocks the service sees ------------------------------------------------

struct ChunkCase {
  const char* object;
  int32_t chunk;
};

class WholeFileTest : public ReaderReadTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(WholeFileTest, TheServiceSeesOneReadPerBlockWhateverTheHostsReadSize) {
  ReaderPtr reader = OpenedReader(GetParam().object);
  const std::string expected = GetParam().object == std::string("clip.mp4") ? media_ : plain_;
  // Whether the host asks for 1 byte or more than the whole file, the service sees the same 11
  // block reads.
  EXPECT_EQ(ReadToEnd(*reader, GetParam().chunk), expected);
  EXPECT_EQ(reader->GetPosition(), kFileSize);
  EXPECT_EQ(store().Reads(), EveryBlockOnce(kFileSize, kBlock));
}

INSTANTIATE_TEST_SUITE_P(Chunks, WholeFileTest,
                         ::testing::Values(ChunkCase{"clip.bin", 1}, ChunkCase{"clip.bin", 7},
                                           ChunkCase{"clip.bin", 100}, ChunkCase{"clip.bin", kBlock},
                                           ChunkCase{"clip.bin", kBlock + 1},
                                           ChunkCase{"clip.bin", 3 * kBlock - 5},
                                           ChunkCase{"clip.bin", 100000}, ChunkCase{"clip.mp4", 7},
                                           ChunkCase{"clip.mp4", kBlock + 1}));

TEST_F(ReaderReadTest, WithTheDefaultBlockSizeReading4096AtATimeAsksEvery32Reads) {
  // Four blocks of the default 131072 bytes, the last holding 5. Since 32 × 4096 = 131072, exactly
  // the first of every 32 host reads crosses into a new block.
  const int64_t size = 3 * 131072 + 5;
  store().PutObject(kHost, "big.bin", RandomBytes(size, 13));
  ReaderPtr reader = NewHostReader();
  ASSERT_EQ(OpenUrl(*reader, "big.bin"), 1);
  std::string all;
  for (int i = 0;; ++i) {
    const int before = store().Calls(Op::kReadWebFile);
    int32_t got = 0;
    all += ReadBytes(*reader, 4096, &got);
    // The loop stops at the first read delivering nothing, before its call count is checked; read
    // 96 still gets the final 5 bytes and one call.
    if (got <= 0) break;
    EXPECT_EQ(store().Calls(Op::kReadWebFile) - before, i % 32 == 0 ? 1 : 0) << "read " << i;
  }
  EXPECT_EQ(all, RandomBytes(size, 13));
  EXPECT_EQ(store().Reads(), EveryBlockOnce(size, 131072));
}

TEST_F(ReaderReadTest, AReadInsideABlockFetchesThatBlockFromItsStart) {
  ReaderPtr reader = OpenedReader("clip.bin");
  // Position 266 lies in block 1, so the fetch starts at 256, not at 266.
  reader->Seek(kBlock + 10, 0);
  EXPECT_EQ(ReadBytes(*reader, 20), plain_.substr(kBlock + 10, 20));
  EXPECT_EQ(store().Reads(), (Reads{{kBlock, kBlock}}));
}

struct BackwardsCase {
  const char* what;
  int64_t primeAt;   // a read here fills the buffer first
  int64_t start;     // then this read ends inside the buffered block
  int32_t count;
};

class BackwardsTest : public ReaderReadTest, public ::testing::WithParamInterface<BackwardsCase> {};

TEST_P(BackwardsTest, ReadingBackwardsOverABlockBoundaryReturnsTheRightBytes) {
  const BackwardsCase& c = GetParam();
  ReaderPtr reader = OpenedReader("clip.bin");
  reader->Seek(c.primeAt, 0);
  ASSERT_EQ(ReadBytes(*reader, 20), plain_.substr(static_cast<size_t>(c.primeAt), 20));
  reader->Seek(c.start, 0);
  int32_t got = 0;
  EXPECT_EQ(ReadBytes(*reader, c.count, &got), plain_.substr(static_cast<size_t>(c.start), c.count))
      << c.what;
  EXPECT_EQ(got, c.count);
  EXPECT_EQ(reader->GetPosition(), c.start + c.count) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, BackwardsTest,
    ::testing::Values(BackwardsCase{"aligned front", kBlock, kBlock - 10, 20},
                      BackwardsCase{"whole block in front", 2 * kBlock, kBlock, kBlock + 30},
                      BackwardsCase{"unaligned front", 2 * kBlock, kBlock + 100, 200},
                      BackwardsCase{"two blocks in front", 3 * kBlock, kBlock + 5, 2 * kBlock}));

// --- Counts, positions and the end of the file ------------------------------

TEST_F(ReaderReadTest, BadCountsAndPositionsTouchNeitherBufferNorService) {
  ReaderPtr reader = OpenedReader("clip.bin");
  const int calls = store().TotalCalls();
  char byte = 0;
  // A negative count answers -5, as does a null destination with a positive count; a null
  // destination with a zero count answers 0.
  EXPECT_EQ(reader->Read(&byte, -1), -5);
  EXPECT_EQ(reader->Read(nullptr, INT_MIN), -5);
  EXPECT_EQ(reader->Read(nullptr, 5), -5) << "nowhere to put the bytes";
  EXPECT_EQ(reader->Read(nullptr, 0), 0);
  // Seeking to -1 is accepted; reads there answer -6 even for zero bytes, and the position stays
  // -1.
  reader->Seek(-1, 0);
  EXPECT_EQ(reader->Read(&byte, 1), -6);
  EXPECT_EQ(reader->Read(&byte, 0), -6);
  EXPECT_EQ(reader->GetPosition(), -1);
  // None of these checks reached the service, and nothing was logged as a failure.
  EXPECT_EQ(store().TotalCalls(), calls);
  EXPECT_TRUE(log_.Failures().empty());
}

TEST_F(ReaderReadTest, AReadAtTheEndAsksForTheSizeOnceMoreAndReportsOutOfRange) {
  ReaderPtr reader = OpenedReader("clip.bin");
  reader->Seek(0, 2);
  const int sizeCalls = store().Calls(Op::kGetWebFileSize);
  char byte = 0;
  // At position 2597 the reader asks the service for the size again before answering 0; the log
  // line carries position, count and size, and no block is read.
  EXPECT_EQ(reader->Read(&byte, 1), 0);
  EXPECT_EQ(store().Calls(Op::kGetWebFileSize), sizeCalls + 1);
  EXPECT_EQ(log_.Count("WebFileReader Read OutOfRange, Pos = 2597 ReadSize = 1 FileSize = 2597"), 1);
  EXPECT_EQ(store().Calls(Op::kReadWebFile), 0);
}

TEST_F(ReaderReadTest, AReadPastTheEndDeliversWhatIsLeft) {
  store().PutObject(kHost, "k.bin", RandomBytes(1000, 14));
  ReaderPtr reader = OpenedReader("k.bin");
  reader->Seek(960, 0);
  int32_t got = 0;
  // Reading 100 at 960 in a 1000-byte file delivers the 40 left and stops at the end.
  EXPECT_EQ(ReadBytes(*reader, 100, &got), RandomBytes(1000, 14).substr(960));
  EXPECT_EQ(got, 40);
  EXPECT_EQ(reader->GetPosition(), 1000);
  // A zero count at the end answers 0, not a range error.
  EXPECT_EQ(reader->Read(nullptr, 0), 0);
}

TEST_F(ReaderReadTest, ReadingNothingInsideTheFileReadsNoBlock) {
  ReaderPtr reader = OpenedReader("clip.bin");
  reader->Seek(10, 0);
  char byte = 0;
  // A zero count inside the file answers 0 at once: no block is fetched and the position stays.
  EXPECT_EQ(reader->Read(&byte, 0), 0);
  EXPECT_EQ(reader->GetPosition(), 10);
  EXPECT_EQ(store().Calls(Op::kReadWebFile), 0);
}

TEST_F(ReaderReadTest, EveryRemoteBlockReadWritesOneLongTimingLine) {
  ReaderPtr reader = OpenedReader("clip.bin");
  ASSERT_EQ(ReadBytes(*reader, kBlock + 1).size(), static_cast<size_t>(kBlock + 1));
  // The timing line's fields run together with no separators; only the cost value after the last
  // colon varies, so the count matches the prefix. Reading 257 bytes needs blocks 0 and 1, one
  // line each.
  EXPECT_EQ(log_.Count("[ReadWebFile]FileName= http://media.test/clip.binllStartPos= 0 "
                       "nNumberOfBytesToRead=256CostTime(ms): "),
            1);
  EXPECT_EQ(log_.Count("[ReadWebFile]FileName= http://media.test/clip.binllStartPos= 256 "
                       "nNumberOfBytesToRead=256CostTime(ms): "),
            1);
  EXPECT_EQ(log_.Count("[ReadWebFile]"), 2);
}

// --- The block buffer ---------------------------------------------------------

TEST_F(ReaderReadTest, ABiggerBlockSizeAfterReadingKeepsWhatTheBufferHolds) {
  ReaderPtr reader = OpenedReader("clip.bin");
  ASSERT_EQ(ReadBytes(*reader, 10), plain_.substr(0, 10));
  // The buffer still holds block 0 after the change, so the read at 100 is served from it. The
  // read at 600 then fetches the 512-byte block at 512, aligned to the new size.
  EXPECT_EQ(reader->SetReadBlockSize(2 * kBlock), 1);
  reader->Seek(100, 0);
  EXPECT_EQ(ReadBytes(*reader, 50), plain_.substr(100, 50));
  EXPECT_EQ(store().Calls(Op::kReadWebFile), 1) << "served from the kept buffer";
  reader->Seek(600, 0);
  EXPECT_EQ(ReadBytes(*reader, 10), plain_.substr(600, 10));
  EXPECT_EQ(store().Reads(), (Reads{{0, kBlock}, {2 * kBlock, 2 * kBlock}}));
}

TEST_F(ReaderReadTest, ABufferRegrownAfterAShrinkNeverClaimsBytesItDoesNotHold) {
  store().PutObject(kHost, "k.bin", RandomBytes(3000, 15));
  const std::string bytes = RandomBytes(3000, 15);
  ReaderPtr reader = OpenedReader("k.bin", 1000);
  ASSERT_EQ(ReadBytes(*reader, 1000), bytes.substr(0, 1000));
  reader->SetReadBlockSize(10);
  reader->SetReadBlockSize(20);  // a new buffer of 84 bytes replaces the 1064-byte one
  reader->Seek(50, 0);
  // The read at 50 is served from what the old buffer kept; the read at 500 fetches 20 bytes at
  // 500, a multiple of the new size.
  EXPECT_EQ(ReadBytes(*reader, 10), bytes.substr(50, 10));
  EXPECT_EQ(store().Calls(Op::kReadWebFile), 1) << "the first 84 bytes were kept";
  reader->Seek(500, 0);
  EXPECT_EQ(ReadBytes(*reader, 10), bytes.substr(500, 10));
  EXPECT_EQ(store().Reads().back(), (std::pair<int64_t, uint32_t>{500, 20}));
}

TEST_F(ReaderReadTest, AfterCloseAndReopenTheBufferStartsEmpty) {
  ReaderPtr reader = OpenedReader("clip.bin");
  ASSERT_EQ(ReadBytes(*reader, 10), plain_.substr(0, 10));
  ASSERT_EQ(reader->Close(), 1);
  ASSERT_EQ(OpenUrl(*reader, "clip.bin"), 1);
  reader->Seek(0, 0);
  EXPECT_EQ(ReadBytes(*reader, 10), plain_.substr(0, 10));
  // Close empties the buffer, so the second read of block 0 goes to the service again.
  EXPECT_EQ(store().Calls(Op::kReadWebFile), 2);
}

struct BadBlockSizeCase {
  int32_t size;
};

class BadBlockSizeTest : public ReaderReadTest,
                         public ::testing::WithParamInterface<BadBlockSizeCase> {};

TEST_P(BadBlockSizeTest, NonPositiveBlockSizesAreRefusedAndTheWorkingSizeKept) {
  ReaderPtr reader = OpenedReader("clip.bin");
  // SetReadBlockSize still answers 1 for every one of these, INT_MAX included, but reads keep
  // fetching 256-byte blocks.
  EXPECT_EQ(reader->SetReadBlockSize(GetParam().size), 1);
  EXPECT_EQ(ReadToEnd(*reader, 100), plain_);
  EXPECT_EQ(store().Reads(), EveryBlockOnce(kFileSize, kBlock));

  // Also once the buffer exists.
  EXPECT_EQ(reader->SetReadBlockSize(GetParam().size), 1);
  // Position 769 fetches block 3 at 768 with the old length 256.
  reader->Seek(3 * kBlock + 1, 0);
  EXPECT_EQ(ReadBytes(*reader, 10), plain_.substr(3 * kBlock + 1, 10));
  EXPECT_EQ(store().Reads().back(), (std::pair<int64_t, uint32_t>{3 * kBlock, kBlock}));
}

INSTANTIATE_TEST_SUITE_P(Sizes, BadBlockSizeTest,
                         ::testing::Values(BadBlockSizeCase{0}, BadBlockSizeCase{-1},
                                           BadBlockSizeCase{INT_MIN}, BadBlockSizeCase{INT_MAX}));

TEST_F(ReaderReadTest, AConfiguredBlockSizeOfZeroOrBelowGivesTheDefault) {
  const int64_t size = 131072 + 1000;
  store().PutObject(kHost, "big.bin", RandomBytes(size, 16));
  for (int32_t configured : {0, -4096}) {
    Settings settings = GetSettings();
    settings.readBlockSize = configured;
    const ScopedSettings scoped(settings);
    // The counts are reset on each pass so Reads holds only that pass's blocks; 132072 bytes make
    // two default blocks.
    store().ResetCounts();
    ReaderPtr reader = NewHostReader();
    ASSERT_EQ(OpenUrl(*reader, "big.bin"), 1);
    EXPECT_EQ(ReadToEnd(*reader, 5000), RandomBytes(size, 16));
    EXPECT_EQ(store().Reads(), EveryBlockOnce(size, 131072)) << configured;
  }
}

// --- The cache ------------------------------------------------------------------

TEST_F(ReaderReadTest, AMediaReaderWhoseFileAndBlocksTheCacheHoldsMakesNoServiceCall) {
  ReaderPtr first = OpenedReader("clip.mp4");
  ASSERT_EQ(ReadToEnd(*first, 1000), media_);
  // The first reader has read the whole media file, so the cache holds its size and every block.
  store().ResetCounts();

  for (int32_t chunk : {static_cast<int32_t>(kFileSize), 100, 7}) {
    ReaderPtr warm = NewHostReader(kBlock);
    ASSERT_EQ(OpenUrl(*warm, "clip.mp4"), 1);
    EXPECT_EQ(ReadToEnd(*warm, chunk), media_) << chunk;
    EXPECT_EQ(warm->GetPosition(), kFileSize);
    // The reader is destroyed before the count is checked, so calls made while closing count too;
    // open, reads and close must all stay off the service.
    warm.reset();
    EXPECT_EQ(store().TotalCalls(), 0) << "chunk " << chunk;
  }
}

// The service's read-ahead is told where the next block the cache holds
// begins, so it never fetches a tail the cache already serves.
struct ReadAheadBoundCase {
  const char* name;
  const char* object;
  std::vector<std::pair<int64_t, int32_t>> reads;  // position, count
  // Each pair is a continue code and the value the service was given with it, in order.
  std::vector<std::pair<int32_t, std::string>> settings;  // what the service is told
};
void PrintTo(const ReadAheadBoundCase& c, std::ostream* out) { *out << c.name; }

class ReadAheadBoundTest : public ReaderReadTest,
                           public ::testing::WithParamInterface<ReadAheadBoundCase> {};

TEST_P(ReadAheadBoundTest, TellsTheServiceOnlyWhenTheBoundChanges) {
  const ReadAheadBoundCase& c = GetParam();
  ReaderPtr reader = OpenedReader(c.object);
  const std::string& bytes = std::string(c.object) == "clip.mp4" ? media_ : plain_;
  for (const auto& [position, count] : c.reads) {
    std::string buffer(static_cast<size_t>(count), '\0');
    ASSERT_EQ(reader->Seek(position, 0), 1);
    // Every read must deliver its full count, whether it comes from the cache or from the service.
    ASSERT_EQ(reader->Read(buffer.data(), count), count);
    EXPECT_EQ(buffer, bytes.substr(static_cast<size_t>(position), static_cast<size_t>(count)));
  }
  EXPECT_EQ(store().FileSettings(), c.settings);
}

INSTANTIATE_TEST_SUITE_P(
    Readers, ReadAheadBoundTest,
    ::testing::Values(
        // Tail first (nothing cached after it: the size), then the middle:
        // the cached tail begins at block 7.
        ReadAheadBoundCase{"MediaTailThenMiddle",
                           "clip.mp4",
                           {{7 * kBlock, 3 * kBlock + 37}, {4 * kBlock, 3 * kBlock}},
                           {{kContinueCodeReadAheadEnd, std::to_string(kFileSize)},
                            {kContinueCodeReadAheadEnd, std::to_string(7 * kBlock)}}},
        ReadAheadBoundCase{"MediaFrontToBack",
                           "clip.mp4",
                           {{0, static_cast<int32_t>(kFileSize)}},
                           {{kContinueCodeReadAheadEnd, std::to_string(kFileSize)}}},
        ReadAheadBoundCase{"PlainFileHasNoCache",
                           "clip.bin",
                           {{7 * kBlock, 3 * kBlock + 37}, {4 * kBlock, 3 * kBlock}},
                           {}}),
    [](const ::testing::TestParamInfo<ReadAheadBoundCase>& c) { return std::string(c.param.name); });

TEST_F(ReaderReadTest, InternalReadersReadFromTheServiceEvenWhenTheCacheHoldsTheFile) {
  ReaderPtr first = OpenedReader("clip.mp4");
  ASSERT_EQ(ReadToEnd(*first, 1000), media_);
  store().ResetCounts();

  ReaderPtr internal = NewInternalReader(kBlock);
  ASSERT_EQ(OpenUrl(*internal, "clip.mp4"), 1);
  // The internal reader fetches every block from the service although the cache holds them all.
  EXPECT_EQ(ReadToEnd(*internal, 1000), media_);
  EXPECT_EQ(store().Reads(), EveryBlockOnce(kFileSize, kBlock));
}

TEST_F(ReaderReadTest, AfterTheCacheDroppedTheFileBlocksAreReadRemotelyAndEachStoreIsLogged) {
  ReaderPtr reader = OpenedReader("clip.mp4");
  // Registering kMaxFiles other files pushes clip.mp4 out of the cache, so each of its 11 blocks
  // is read remotely and fails to be stored, one log line per block.
  for (int i = 0; i < CWebFileCacheProcess::kMaxFiles; ++i) {
    WebFileSourceInfo other;
    other.keyId = u"k";
    other.bucket = u"b";
    other.objectName = u"o" + std::u16string(1, static_cast<char16_t>(u'A' + i));
    BlockCache().SetWebFileInfo(other, 1);
  }
  EXPECT_EQ(ReadToEnd(*reader, 1000), media_);
  EXPECT_EQ(log_.Count("WebFileReader WriteCacheFileData() Failed, nWrittenRet = 0"), 11);
}

// --- Failed block reads ------------------------------------------------------------

struct BlockFailureCase {
  const char* what;
  Fault fault;
  // `serviceResult` is what the scripted read returns; `readResult` is what Read must return. A
  // thrown exception becomes -2, and a zero result passes through as 0.
  int64_t serviceResult;
  int32_t readResult;
  std::string serviceLine;  // empty: none expected
};

class BlockFailureTest : public ReaderReadTest,
                         public ::testing::WithParamInterface<BlockFailureCase> {};

TEST_P(BlockFailureTest, AFailedBlockReadReturnsItsCodeLogsAndLeavesThePosition) {
  const BlockFailureCase& c = GetParam();
  ReaderPtr reader = OpenedReader("clip.bin");
  // Position 259 is inside block 1, so the failed block is logged at offset 256 with size 256.
  reader->Seek(kBlock + 3, 0);
  store().FailNext(Op::kReadWebFile, c.fault, c.serviceResult);
  char out[16];
  EXPECT_EQ(reader->Read(out, 16), c.readResult) << c.what;
  // The failure moves the position nowhere, and the retry starts from the same spot.
  EXPECT_EQ(reader->GetPosition(), kBlock + 3);
  if (!c.serviceLine.empty()) {
    EXPECT_TRUE(log_.Contains(c.serviceLine)) << c.what;
  }
  EXPECT_TRUE(log_.Contains("WebFileReader ReadBlockData() Failed, nRet = " +
                            std::to_string(c.readResult) + " llOffset = 256 ReadSize = 256"))
      << c.what;
  EXPECT_EQ(log_.Count("[ReadWebFile]FileName= http://media.test/clip.binllStartPos= 256"), 1);

  // The next read tries again.
  EXPECT_EQ(ReadBytes(*reader, 16), plain_.substr(kBlock + 3, 16));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, BlockFailureTest,
    ::testing::Values(
        BlockFailureCase{"negative", Fault::kFail, -7, -7,
                         "WebFileReader ReadWebFile() Failed, nRet = -7GetLastErrorInfo() = " + kErrorText},
        BlockFailureCase{"zero", Fault::kFail, 0, 0,
                         "WebFileReader ReadWebFile() Failed, nRet = 0GetLastErrorInfo() = " + kErrorText},
        BlockFailureCase{"exception", Fault::kThrow, 0, -2,
                         "WebFileReader ReadBlockData() Exception, GetLastError() = "}));

TEST_F(ReaderReadTest, AFailureMidRequestKeepsTheBytesCopiedAndTheirPosition) {
  ReaderPtr reader = OpenedReader("clip.bin");
  ASSERT_EQ(ReadBytes(*reader, 10), plain_.substr(0, 10));
  store().FailNext(Op::kReadWebFile, Fault::kFail, -3);
  std::string out(2 * kBlock, '\0');
  // Block 0 is buffered and the position is 10, so 246 bytes are copied before block 1 fails. Read
  // answers -3, yet the position advances by the copied bytes to 256.
  EXPECT_EQ(reader->Read(out.data(), 2 * kBlock), -3);
  EXPECT_EQ(reader->GetPosition(), kBlock);
  EXPECT_EQ(out.substr(0, kBlock - 10), plain_.substr(10, kBlock - 10));
  EXPECT_TRUE(log_.Contains("WebFileReader ReadBlockData() Failed, nRet = -3 llOffset = 256 ReadSize = 256"));
}

TEST_F(ReaderReadTest, ADeferredRemoteOpenThatFailsIsRetriedWithoutLeakingHandles) {
  ReaderPtr first = OpenedReader("clip.mp4");  // registers the size only
  ReaderPtr warm = NewHostReader(kBlock);
  // Opening on the cached size makes no remote client or file; the one live client belongs to
  // `first`.
  ASSERT_EQ(OpenUrl(*warm, "clip.mp4"), 1);
  ASSERT_EQ(store().LiveClients(), 1);

  store().FailNext(Op::kCreateWebFile);
  char out[10];
  // The deferred remote open fails at the first block read: a client is made but no file, which
  // gives two clients and one file.
  EXPECT_EQ(warm->Read(out, 10), -51);
  EXPECT_TRUE(log_.Contains("WebFileReader CreateWebFile() Failed,  LastErrorInfo() = "));
  EXPECT_TRUE(log_.Contains("WebFileReader ReadBlockData() Failed, nRet = -51 llOffset = 0 ReadSize = 256"));
  EXPECT_EQ(store().LiveClients(), 2) << "half open: the client stays";
  EXPECT_EQ(store().LiveFiles(), 1);

  // The retry opens the file on the client already made, so the counts reach two and two rather
  // than growing further; destroying both readers releases everything.
  EXPECT_EQ(ReadBytes(*warm, 10), media_.substr(0, 10));
  EXPECT_EQ(store().LiveClients(), 2);
  EXPECT_EQ(store().LiveFiles(), 2);
  warm.reset();
  first.reset();
  EXPECT_EQ(store().LiveClients(), 0);
  EXPECT_EQ(store().LiveFiles(), 0);
}

TEST_F(ReaderReadTest, AReaderLeftHalfOpenBySizeFailureReleasesItBeforeTheNextAttempt) {
  ReaderPtr reader = NewHostReader(kBlock);
  store().FailNext(Op::kGetWebFileSize, Fault::kFail, -1);
  // A failed size query fails the open with -52, but the client and file it made stay live.
  ASSERT_EQ(OpenUrl(*reader, "clip.bin"), -52);
  ASSERT_EQ(store().LiveClients(), 1);
  ASSERT_EQ(store().LiveFiles(), 1);

  // The size is asked again at the read, which then opens remotely anew.
  EXPECT_EQ(ReadBytes(*reader, 10), plain_.substr(0, 10));
  // The counts staying at 1 show the old handles were released before the remote open was made
  // anew.
  EXPECT_EQ(store().LiveClients(), 1);
  EXPECT_EQ(store().LiveFiles(), 1);
  reader.reset();
  EXPECT_EQ(store().LiveClients(), 0);
  EXPECT_EQ(store().LiveFiles(), 0);
}

TEST_F(ReaderReadTest, AShortDeliveryIsOfferedToTheCacheOnlyAsFarAsItGoes) {
  ReaderPtr first = OpenedReader("clip.mp4");
  first->Seek(4 * kBlock, 0);
  ASSERT_EQ(ReadBytes(*first, kBlock), media_.substr(4 * kBlock, kBlock));
  // Block 5 (a middle block, so it keeps its own slot) arrives with 30
  // bytes only; the buffer still holds block 4 behind them.
  store().FailNext(Op::kReadWebFile, Fault::kShortRead, 30);
  EXPECT_EQ(ReadBytes(*first, kBlock), media_.substr(5 * kBlock, kBlock));

  ReaderPtr warm = NewHostReader(kBlock);
  ASSERT_EQ(OpenUrl(*warm, "clip.mp4"), 1);
  warm->Seek(5 * kBlock, 0);
  // The warm reader must get the real block 5, which fails if the cache had stored the whole
  // buffer as that block rather than only the 30 bytes delivered.
  EXPECT_EQ(ReadBytes(*warm, kBlock), media_.substr(5 * kBlock, kBlock));
}

// A service whose failing read has already scribbled over the buffer.
class ScribblingService final : public WebStorageService {
 public:
  explicit ScribblingService(ScriptedStorageService& inner) : inner_(inner) {}
  NVX_IMPLEMENTS_DESTRUCTOR(ScribblingService)
  bool scribbleNext = false;
  // The addresses show whether a block went straight into the host's buffer or through the
  // reader's own buffer.
  std::vector<const void*> destinations;  // where each block read was asked to go

  // Every method but ReadWebFile is passed unchanged to the scripted store.
  WebClientHandle CreateWebClient(const char* k, const char* s, const WebClientConfig* c) override {
    return inner_.CreateWebClient(k, s, c);
  }
  WebFileHandle CreateWebFile(WebClientHandle c, const char* b, const char* o, int32_t m,
                              WebFileOpenParams* p) override {
    return inner_.CreateWebFile(c, b, o, m, p);
  }
  int64_t GetWebFileSize(WebFileHandle f) override { return inner_.GetWebFileSize(f); }
  int64_t SeekWebFile(WebFileHandle f, int64_t o, uint32_t r) override {
    return inner_.SeekWebFile(f, o, r);
  }
  int32_t ReadWebFile(WebFileHandle f, void* buffer, uint32_t count,
                      const WebFilePartInfo* part) override {
    destinations.push_back(buffer);
    if (!scribbleNext) return inner_.ReadWebFile(f, buffer, count, part);
    scribbleNext = false;
    std::memset(buffer, 0xEE, count);
    return -1;
  }
  int32_t WriteWebFile(WebFileHandle f, const void* b, uint32_t c, const WebFilePartInfo* p) override {
    return inner_.WriteWebFile(f, b, c, p);
  }
  int32_t CloseWebFile(WebFileHandle f) override { return inner_.CloseWebFile(f); }
  int32_t DeleteWebFile(WebClientHandle c, const char* b, const char* o) override {
    return inner_.DeleteWebFile(c, b, o);
  }
  int32_t SetFileNextContinueWrite(int32_t t, void* h, int32_t c, const char* x, int32_t r) override {
    return inner_.SetFileNextContinueWrite(t, h, c, x, r);
  }
  const char* GetLastErrorInfo() override { return inner_.GetLastErrorInfo(); }
  int32_t CloseWebClient(WebClientHandle c) override { return inner_.CloseWebClient(c); }
  int32_t ListWebObjects(WebClientHandle c, const char* b, const char* p, const char* d, uint32_t n,
                         WebObjectListFn each, void* context) override {
    return inner_.ListWebObjects(c, b, p, d, n, each, context);
  }

 private:
  ScriptedStorageService& inner_;
};

TEST(ReaderBufferAfterFailureTest, AFailedBlockReadNeverLeavesScribbledBytesBehindAsFileData) {
  ScriptedServiceScope scope;
  ScribblingService service(scope.store);
  // The factory hands out the wrapper, so the reader's calls pass through it to the scripted
  // store.
  SetServiceFactory([&service] { return &service; });
  const std::string bytes = RandomBytes(4 * kBlock, 17);
  scope.store.PutObject(kHost, "s.bin", bytes);

  ReaderPtr reader = NewHostReader(kBlock);
  ASSERT_EQ(OpenUrl(*reader, "s.bin"), 1);
  ASSERT_EQ(ReadBytes(*reader, 100), bytes.substr(0, 100));  // buffer: block 0

  service.scribbleNext = true;
  reader->Seek(kBlock + 50, 0);
  char out[10];
  // The failed fetch of block 1 has written over whatever buffer it was given.
  ASSERT_EQ(reader->Read(out, 10), -1);

  reader->Seek(10, 0);
  // Both reads touch block 0, the second also block 1; the scribbled bytes must never come back as
  // file data.
  EXPECT_EQ(ReadBytes(*reader, 50), bytes.substr(10, 50));
  reader->Seek(kBlock - 20, 0);
  EXPECT_EQ(ReadBytes(*reader, 40), bytes.substr(kBlock - 20, 40));
}

// Blocks a read takes whole skip the block buffer (one copy less): from the
// cache, and from the service except for the read's last block, which the
// buffer keeps as before. Bytes, calls and what the buffer answers stay.
TEST(ReaderDirectBlocksTest, WholeBlocksGoStraightToTheHostAndTheLastStaysInTheBuffer) {
  ScriptedServiceScope scope;
  ScribblingService service(scope.store);
  SetServiceFactory([&service] { return &service; });
  const std::string bytes = RandomBytes(12 * kBlock + 5, 23);
  scope.store.PutObject(kHost, "direct.mp4", bytes);
  {
    ReaderPtr first = NewHostReader(kBlock);  // caches blocks 0-3
    ASSERT_EQ(OpenUrl(*first, "direct.mp4"), 1);
    // This read fills the cache with blocks 0-3; the destinations and counts are cleared
    // afterwards so only the second reader's reads are seen.
    ASSERT_EQ(ReadBytes(*first, 4 * kBlock), bytes.substr(0, 4 * kBlock));
  }
  service.destinations.clear();
  scope.store.ResetCounts();

  ReaderPtr reader = NewHostReader(kBlock);
  ASSERT_EQ(OpenUrl(*reader, "direct.mp4"), 1);
  std::string out(7 * kBlock, '\0');
  ASSERT_EQ(reader->Read(out.data(), 7 * kBlock), 7 * kBlock);
  EXPECT_TRUE(out == bytes.substr(0, 7 * kBlock));
  // Blocks 0-3 from the cache, 4 and 5 straight from the service, 6 through
  // the block buffer.
  ASSERT_EQ(service.destinations.size(), 3u);
  EXPECT_EQ(service.destinations[0], out.data() + 4 * kBlock);
  EXPECT_EQ(service.destinations[1], out.data() + 5 * kBlock);
  // Block 6, the read's last, goes through the block buffer, so its destination is not inside
  // `out`.
  EXPECT_NE(service.destinations[2], out.data() + 6 * kBlock);

  reader->Seek(6 * kBlock + 9, 0);
  EXPECT_EQ(ReadBytes(*reader, 20), bytes.substr(6 * kBlock + 9, 20));
  // The read inside block 6 is served from the buffer without a service call.
  EXPECT_EQ(service.destinations.size(), 3u) << "the last block is still in the buffer";

  // A read that ends inside a block takes that one through the buffer.
  reader->Seek(7 * kBlock, 0);
  // This read of 515 bytes takes blocks 7 and 8 whole and ends 3 bytes into block 9, fetching
  // three blocks in all, with block 9 through the buffer.
  EXPECT_EQ(ReadBytes(*reader, 2 * kBlock + 3), bytes.substr(7 * kBlock, 2 * kBlock + 3));
  EXPECT_EQ(service.destinations.size(), 6u);
  reader->Seek(9 * kBlock + 1, 0);
  EXPECT_EQ(ReadBytes(*reader, 2), bytes.substr(9 * kBlock + 1, 2));
  // The read inside block 9 is served from the buffer without a service call.
  EXPECT_EQ(service.destinations.size(), 6u);
}

// The last block of a read lands in the block buffer also when the cache
// serves it: the buffer then holds bytes 0-3, and a later read inside them
// asks for nothing, though the block size has shrunk meanwhile.
TEST(ReaderDirectBlocksTest, ALastBlockFromTheCacheReplacesWhatTheBufferHeld) {
  ScriptedServiceScope scope;
  const std::string bytes = RandomBytes(8, 29);
  scope.store.PutObject(kHost, "eight.mp4", bytes);
  ReaderPtr reader = NewHostReader(4);
  ASSERT_EQ(OpenUrl(*reader, "eight.mp4"), 1);
  // The two reads fetch both blocks of the 8-byte .mp4 file, so the cache holds them.
  ASSERT_EQ(ReadBytes(*reader, 4), bytes.substr(0, 4));
  ASSERT_EQ(ReadBytes(*reader, 4), bytes.substr(4, 4));
  reader->Seek(0, 0);
  ASSERT_EQ(ReadBytes(*reader, 4), bytes.substr(0, 4));  // block 0 from the cache
  reader->SetReadBlockSize(2);
  reader->Seek(2, 0);
  // The read at 2 is served from the 4 bytes the cache put in the buffer, though the block size is
  // now 2.
  EXPECT_EQ(ReadBytes(*reader, 1), bytes.substr(2, 1));
  EXPECT_EQ(scope.store.Reads(), (Reads{{0, 4}, {4, 4}}));
}

// A media reader opened on the size the cache recorded learns the real size
// only at its first remote block read. When the file has shrunk meanwhile,
// the read ends there as a failed block read (0, the bytes delivered so far
// in place), and never asks for, or waits on, blocks of no bytes.
TEST(ReaderShrunkFileTest, AReadPastTheEndTheDeferredOpenFoundFailsThere) {
  ScriptedServiceScope scope;
  const std::string bytes = RandomBytes(40, 31);
  scope.store.PutObject(kHost, "shrinks.mp4", bytes);
  {
    ReaderPtr first = NewHostReader(4);  // records 40 bytes, caches blocks 0-3
    ASSERT_EQ(OpenUrl(*first, "shrinks.mp4"), 1);
    ASSERT_EQ(ReadBytes(*first, 16), bytes.substr(0, 16));
  }
  const std::string shorter = bytes.substr(0, 20);
  scope.store.PutObject(kHost, "shrinks.mp4", shorter);

  ReaderPtr reader = NewHostReader(4);
  ASSERT_EQ(OpenUrl(*reader, "shrinks.mp4"), 1);
  // The size comes from what the cache recorded, not from the service, so it is still 40.
  ASSERT_EQ(reader->GetFileSize(0), 40);
  std::string out(40, '\0');
  // Blocks 0-3 come from the cache; block 4 is the first remote read, whose deferred open finds 20
  // bytes, so Read answers 0 with 20 bytes in place.
  EXPECT_EQ(reader->Read(out.data(), 40), 0);
  EXPECT_EQ(out.substr(0, 20), shorter);
  EXPECT_EQ(reader->GetPosition(), 20);
  EXPECT_EQ(reader->GetFileSize(0), 20);
  // The first four reads are the first reader's; the second reader adds only the block at 16.
  EXPECT_EQ(scope.store.Reads(), (Reads{{0, 4}, {4, 4}, {8, 4}, {12, 4}, {16, 4}}));
  reader->Seek(0, 0);
  // After the size is corrected, a read from 0 delivers exactly the 20 bytes left.
  EXPECT_EQ(ReadBytes(*reader, 40), shorter);
}

}  // namespace
}  // namespace nvx::testing::reader
