// Opening and closing readers: media detection, the cache's recorded sizes,
// the remote open, its failures, and the size/position operations.

#include <gtest/gtest.h>

#include <string>

#include "frame/runtime.h"
#include "reader/web_file_cache.h"
#include "reader/web_file_reader.h"
#include "tests/reader/reader_test_support.h"
#include "tests/support/test_env.h"

namespace nvx::testing::reader {
namespace {

const std::string kErrorText = "scripted failure text";

// Each test starts with two 1000-byte objects under kHost that differ only in their ending and
// content seed: clip.mp4 (seed 1) and clip.bin (seed 2). Failure lines end in kErrorText, so
// expected lines are built as a fixed prefix plus that text; log_ collects the library's lines for
// the checks.
class ReaderOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.store.SetLastErrorText(kErrorText);
    service_.store.PutObject(kHost, "clip.mp4", RandomBytes(1000, 1));
    service_.store.PutObject(kHost, "clip.bin", RandomBytes(1000, 2));
  }

  ScriptedStorageService& store() { return service_.store; }

  ScriptedServiceScope service_;
  LogCapture log_;
};

// One name passed unchanged to Open, paired with whether a host reader should then count as a
// media reader.
struct MediaCase {
  const char* name;  // the whole name given to Open
  bool media;
};

class MediaNameTest : public ReaderOpenTest, public ::testing::WithParamInterface<MediaCase> {};

// The media flag depends only on how the name ends and on the reader's kind: a host reader follows
// the ending, while a reader from NewInternalReader stays non-media for every case, even .mp4.
TEST_P(MediaNameTest, HostReadersAreMediaReadersByTheNamesEnding) {
  ReaderPtr reader = NewHostReader();
  reader->Open(MakeBstr(GetParam().name));
  EXPECT_EQ(IsMedia(*reader), GetParam().media) << GetParam().name;

  ReaderPtr internal = NewInternalReader();
  internal->Open(MakeBstr(GetParam().name));
  EXPECT_FALSE(IsMedia(*internal)) << GetParam().name;
}

// The cases show the query is dropped before the ending is tested, so clip.mp4?token=abc&x=1
// counts as media. They also show the test is case-sensitive, since .MP4 does not count, and that
// clip.bin?name=a.mp4 does not count because only the part before the "?" is examined.
INSTANTIATE_TEST_SUITE_P(
    Names, MediaNameTest,
    ::testing::Values(MediaCase{"http://media.test/clip.mp4", true},
                      MediaCase{"http://media.test/seg-1.m4s", true},
                      MediaCase{"http://media.test/clip.mp4?token=abc&x=1", true},
                      MediaCase{"http://media.test/clip.MP4", false},
                      MediaCase{"http://media.test/clip.mp4.bin", false},
                      MediaCase{"http://media.test/clip.bin?name=a.mp4", false},
                      // Not cut at a leading "?": only its own ending counts.
                      MediaCase{"?a.mp4", true}, MediaCase{"?a.mp4?x", false},
                      MediaCase{"mp4", false}, MediaCase{"", false}));

// Once a reader has opened a media name, opening a plain name on the same reader does not clear
// the flag.
TEST_F(ReaderOpenTest, AReaderStaysAMediaReaderAfterOpeningAnotherName) {
  ReaderPtr reader = NewHostReader();
  ASSERT_EQ(OpenUrl(*reader, "clip.mp4"), 1);
  ASSERT_EQ(OpenUrl(*reader, "clip.bin"), 1);
  EXPECT_TRUE(IsMedia(*reader));
}

// The store records each remote open's arguments. For clip.bin these are the host as bucket, key
// id "HTTP", the plain web store type, read mode, flags 1, and block size and continue value both
// 0. One client and one file stay live until Close releases both.
TEST_F(ReaderOpenTest, OpenPassesTheResolvedNameAndReadModeToTheService) {
  ReaderPtr reader = NewHostReader();
  ASSERT_EQ(OpenUrl(*reader, "clip.bin"), 1);
  EXPECT_EQ(reader->GetFileSize(0), 1000);
  const auto opens = store().Opens();
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].bucket, kHost);
  EXPECT_EQ(opens[0].object, "clip.bin");
  EXPECT_EQ(opens[0].keyId, "HTTP");
  EXPECT_EQ(opens[0].storeType, kStorePlainWeb);
  EXPECT_EQ(opens[0].mode, kOpenModeRead);
  EXPECT_EQ(opens[0].params.flags, 1u);
  EXPECT_EQ(opens[0].params.blockSize, 0u);
  EXPECT_EQ(opens[0].params.continueValue, 0u);
  EXPECT_EQ(store().LiveClients(), 1);
  EXPECT_EQ(store().LiveFiles(), 1);
  EXPECT_EQ(reader->Close(), 1);
  EXPECT_EQ(store().LiveClients(), 0);
  EXPECT_EQ(store().LiveFiles(), 0);
}

// The timing line is written for both the successful and the failed remote open, so two opens give
// a count of 2, and it never carries a start-position field.
TEST_F(ReaderOpenTest, EveryRemoteOpenWritesOneShortTimingLine) {
  ReaderPtr reader = NewHostReader();
  ASSERT_EQ(OpenUrl(*reader, "clip.bin"), 1);
  store().FailNext(Op::kCreateWebFile);
  ASSERT_EQ(OpenUrl(*reader, "clip.bin"), -51);
  EXPECT_EQ(log_.Count("[OpenWebFile]FileName= http://media.test/clip.binCostTime(ms): "), 2);
  EXPECT_EQ(log_.Count("llStartPos="), 0);
}

// A media open records the file's size (1000) in the block cache, keyed by scheme, host and
// object, and writes one timing line for it. A plain open leaves the cache reporting 0 for its
// name.
TEST_F(ReaderOpenTest, AMediaOpenRegistersTheFileWithTheCacheAndTimesIt) {
  ReaderPtr reader = NewHostReader();
  ASSERT_EQ(OpenUrl(*reader, "clip.mp4"), 1);
  EXPECT_EQ(BlockCache().GetFileCacheSizeInfo(u"HTTP", u"media.test", u"clip.mp4"), 1000);
  EXPECT_EQ(log_.Count("[SetWebFileInfo]FileName= CostTime(ms): "), 1);

  ReaderPtr plain = NewHostReader();
  ASSERT_EQ(OpenUrl(*plain, "clip.bin"), 1);
  EXPECT_EQ(BlockCache().GetFileCacheSizeInfo(u"HTTP", u"media.test", u"clip.bin"), 0);
}

// After ResetCounts the second reader opens from the size the first open recorded, so it makes no
// service call at all, and only one remote-open line appears across the whole test.
TEST_F(ReaderOpenTest, AMediaFileTheCacheKnowsOpensWithoutAnyServiceCall) {
  ReaderPtr first = NewHostReader();
  ASSERT_EQ(OpenUrl(*first, "clip.mp4"), 1);
  store().ResetCounts();

  ReaderPtr second = NewHostReader();
  EXPECT_EQ(OpenUrl(*second, "clip.mp4"), 1);
  EXPECT_EQ(second->GetFileSize(0), 1000);
  EXPECT_EQ(store().TotalCalls(), 0);
  EXPECT_EQ(log_.Count("[OpenWebFile]"), 1) << "only the first open went remote";
}

// An internal reader goes remote even for a file the cache already holds, making exactly one
// client, one file and one size call.
TEST_F(ReaderOpenTest, ReadersTheLibraryBuildsForItselfNeverConsultTheCache) {
  ReaderPtr first = NewHostReader();
  ASSERT_EQ(OpenUrl(*first, "clip.mp4"), 1);
  store().ResetCounts();

  ReaderPtr internal = NewInternalReader();
  EXPECT_EQ(OpenUrl(*internal, "clip.mp4"), 1);
  EXPECT_EQ(store().Calls(Op::kCreateWebClient), 1);
  EXPECT_EQ(store().Calls(Op::kCreateWebFile), 1);
  EXPECT_EQ(store().Calls(Op::kGetWebFileSize), 1);
}

// A name without a scheme fails in resolution with -10, is logged with the name, reaches the
// service not at all, and leaves the size at 0.
TEST_F(ReaderOpenTest, ARejectedNameReturnsResolutionsCodeAndLeavesTheReaderClosed) {
  ReaderPtr reader = NewHostReader();
  EXPECT_EQ(reader->Open(MakeBstr("no scheme here")), -10);
  EXPECT_TRUE(log_.Contains("WebFileReader ParseFileName() Failed,  nRet = -10FileName = no scheme here"));
  EXPECT_EQ(store().TotalCalls(), 0);
  EXPECT_EQ(reader->GetFileSize(0), 0);
}

// Reopening closes exactly one file and one client before the new open, so live counts return to
// one each. The position of 5 set before the reopen carries over.
TEST_F(ReaderOpenTest, ASecondOpenClosesTheFirstFileAndKeepsThePosition) {
  ReaderPtr reader = NewHostReader();
  ASSERT_EQ(OpenUrl(*reader, "clip.bin"), 1);
  reader->Seek(5, 0);
  ASSERT_EQ(OpenUrl(*reader, "clip.mp4"), 1);
  EXPECT_EQ(store().Calls(Op::kCloseWebFile), 1);
  EXPECT_EQ(store().Calls(Op::kCloseWebClient), 1);
  EXPECT_EQ(store().LiveClients(), 1);
  EXPECT_EQ(store().LiveFiles(), 1);
  EXPECT_EQ(reader->GetPosition(), 5);
}

// Close on a reader that never opened returns 1 without touching the service.
TEST_F(ReaderOpenTest, ClosingAReaderNeverOpenedCallsNothing) {
  ReaderPtr reader = NewHostReader();
  EXPECT_EQ(reader->Close(), 1);
  EXPECT_EQ(store().TotalCalls(), 0);
}

struct CloseFailureCase {
  Op op;
  const char* line;
};

class CloseFailureTest : public ReaderOpenTest,
                         public ::testing::WithParamInterface<CloseFailureCase> {};

// The failed close call returns 0, the value given to FailNext, which appears in the line just
// before the error text. Close still reports 1, and both handles are gone, so a second Close adds
// no calls.
TEST_P(CloseFailureTest, ServiceFailuresAtCloseAreLoggedAndBothHandlesDropped) {
  ReaderPtr reader = NewHostReader();
  ASSERT_EQ(OpenUrl(*reader, "clip.bin"), 1);
  store().FailNext(GetParam().op, Fault::kFail, 0);
  EXPECT_EQ(reader->Close(), 1);
  EXPECT_TRUE(log_.Contains(std::string(GetParam().line) + "0GetLastErrorInfo() = " + kErrorText));
  EXPECT_EQ(store().LiveClients(), 0);
  EXPECT_EQ(store().LiveFiles(), 0);
  const int calls = store().TotalCalls();
  EXPECT_EQ(reader->Close(), 1);
  EXPECT_EQ(store().TotalCalls(), calls) << "nothing left to close";
}

INSTANTIATE_TEST_SUITE_P(
    Close, CloseFailureTest,
    ::testing::Values(CloseFailureCase{Op::kCloseWebFile, "WebFileReader CloseWebFile Failed, nRet = "},
                      CloseFailureCase{Op::kCloseWebClient,
                                       "WebFileReader CloseWebClient Failed, nRet = "}));

// A throw from the close call turns Close's result into 0 and logs its own line.
TEST_F(ReaderOpenTest, AnExceptionInCloseReturnsZeroAndIsLogged) {
  ReaderPtr reader = NewHostReader();
  ASSERT_EQ(OpenUrl(*reader, "clip.bin"), 1);
  store().FailNext(Op::kCloseWebFile, Fault::kThrow);
  EXPECT_EQ(reader->Close(), 0);
  EXPECT_TRUE(log_.Contains("WebFileReader Close() Exception, GetLastError() = "));
}

// result is what the failed service call returns; code is what Open then returns.
struct OpenFailureCase {
  const char* what;
  Op op;
  Fault fault;
  int64_t result;
  int32_t code;
  std::string line;
  int liveClients, liveFiles;  // what the failed attempt holds
};

class OpenFailureTest : public ReaderOpenTest, public ::testing::WithParamInterface<OpenFailureCase> {};

// The live counts after a failure show what the failed attempt kept. The next open must still
// succeed holding exactly one client and one file, and destroying the reader releases both.
TEST_P(OpenFailureTest, EachFailureHasItsCodeAndLine) {
  const OpenFailureCase& c = GetParam();
  ReaderPtr reader = NewHostReader();
  store().FailNext(c.op, c.fault, c.result);
  EXPECT_EQ(OpenUrl(*reader, "clip.bin"), c.code) << c.what;
  EXPECT_TRUE(log_.Contains(c.line)) << c.what;
  EXPECT_EQ(log_.Count("[OpenWebFile]"), 1) << c.what;
  EXPECT_EQ(store().LiveClients(), c.liveClients) << c.what;
  EXPECT_EQ(store().LiveFiles(), c.liveFiles) << c.what;

  // The next open starts afresh and nothing is left behind.
  EXPECT_EQ(OpenUrl(*reader, "clip.bin"), 1) << c.what;
  EXPECT_EQ(store().LiveClients(), 1);
  EXPECT_EQ(store().LiveFiles(), 1);
  reader.reset();
  EXPECT_EQ(store().LiveClients(), 0);
  EXPECT_EQ(store().LiveFiles(), 0);
}

// Read as a chain: a client failure gives -50 and holds nothing, a file failure gives -51 and
// holds the client, and a size failure gives -52 and holds both. Only the file failure's line adds
// the full name, and a throw during client creation makes Open return 0.
INSTANTIATE_TEST_SUITE_P(
    Open, OpenFailureTest,
    ::testing::Values(
        OpenFailureCase{"no client", Op::kCreateWebClient, Fault::kFail, 0, -50,
                        "WebFileReader CreateWebClient() Failed,  LastErrorInfo() = " + kErrorText, 0, 0},
        OpenFailureCase{"no file", Op::kCreateWebFile, Fault::kFail, 0, -51,
                        "WebFileReader CreateWebFile() Failed,  LastErrorInfo() = " + kErrorText +
                            "FileName:http://media.test/clip.bin",
                        1, 0},
        OpenFailureCase{"no size", Op::kGetWebFileSize, Fault::kFail, -1, -52,
                        "WebFileReader GetWebFileSize() Failed,  LastErrorInfo() = " + kErrorText, 1, 1},
        OpenFailureCase{"exception", Op::kCreateWebClient, Fault::kThrow, 0, 0,
                        "WebFileReader Open() Exception, GetLastError() = ", 0, 0}));

// The -1 from the failed size call stays as the reader's size rather than being reset.
TEST_F(ReaderOpenTest, AFailedSizeQueryLeavesTheNegativeSize) {
  ReaderPtr reader = NewHostReader();
  store().FailNext(Op::kGetWebFileSize, Fault::kFail, -1);
  EXPECT_EQ(OpenUrl(*reader, "clip.bin"), -52);
  EXPECT_EQ(reader->GetFileSize(0), -1);
}

// With service creation failing, each open returns 0 and logs one line, so two opens give two
// lines; Close still returns 1.
TEST(ReaderWithoutServiceTest, WithoutAStorageServiceEveryOpenFails) {
  ScriptedServiceScope noService(/*failCreation=*/true);
  LogCapture log;
  ReaderPtr reader = NewHostReader();
  EXPECT_EQ(OpenUrl(*reader, "clip.bin"), 0);
  EXPECT_EQ(OpenUrl(*reader, "clip.bin"), 0);
  EXPECT_EQ(log.Count("WebFileReader CreateWebStorageService() Failed,  GetLastError = "), 2);
  EXPECT_EQ(reader->Close(), 1);
}

// Lengths of 1023 and 1024 characters bracket the limit.
struct ErrorTextCase {
  size_t length;  // of the service's text, in ASCII characters
  bool shown;
};

class ErrorTextTest : public ReaderOpenTest, public ::testing::WithParamInterface<ErrorTextCase> {};

// Every failure line with the prefix must end in the full text when it is shown and in nothing
// when it is not. found makes sure at least one such line exists, so the loop cannot pass
// vacuously.
TEST_P(ErrorTextTest, TheServicesTextIsShownOnlyWhenItFitsIn1024Units) {
  const std::string text(GetParam().length, 'e');
  store().SetLastErrorText(text);
  store().FailNext(Op::kCreateWebClient);
  ReaderPtr reader = NewHostReader();
  ASSERT_EQ(OpenUrl(*reader, "clip.bin"), -50);
  const std::string prefix = "WebFileReader CreateWebClient() Failed,  LastErrorInfo() = ";
  bool found = false;
  for (const std::string& line : log_.Failures())
    if (line.rfind(prefix, 0) == 0) {
      found = true;
      EXPECT_EQ(line, prefix + (GetParam().shown ? text : std::string()));
    }
  EXPECT_TRUE(found);
}

INSTANTIATE_TEST_SUITE_P(Lengths, ErrorTextTest,
                         ::testing::Values(ErrorTextCase{0, true}, ErrorTextCase{1023, true},
                                           ErrorTextCase{1024, false}, ErrorTextCase{5000, false}));

// The signature value in the query is replaced by **** in the failed-open line, the timing line
// and the read line. NeverShows then checks the whole capture for the raw value.
TEST_F(ReaderOpenTest, FileNamesInLinesAreMasked) {
  const std::string object = "clip.mp4?X-Amz-Signature=deadbeefsecret";
  store().PutObject(kHost, object, RandomBytes(300, 3));
  store().FailNext(Op::kCreateWebFile);
  ReaderPtr reader = NewHostReader();
  ASSERT_EQ(OpenUrl(*reader, object), -51);
  EXPECT_TRUE(log_.Contains("FileName:http://media.test/clip.mp4?X-Amz-Signature=****"));
  EXPECT_TRUE(log_.Contains("[OpenWebFile]FileName= http://media.test/clip.mp4?X-Amz-Signature=****"));

  ASSERT_EQ(OpenUrl(*reader, object), 1);
  EXPECT_EQ(ReadBytes(*reader, 300), RandomBytes(300, 3));
  EXPECT_TRUE(log_.Contains("[ReadWebFile]FileName= http://media.test/clip.mp4?X-Amz-Signature=****"));

  // A host part too long for the name record: resolution refuses the name.
  const std::string longHost(300, 'h');
  // A 300-character host is refused with -14, and the name in that refusal line is masked the same
  // way.
  EXPECT_EQ(reader->Open(MakeBstr("http://" + longHost + "/a?X-Amz-Signature=deadbeefsecret")), -14);
  EXPECT_TRUE(log_.Contains("WebFileReader ParseFileName() Failed,  nRet = -14FileName = http://" +
                            longHost + "/a?X-Amz-Signature=****"));
  EXPECT_TRUE(log_.NeverShows("deadbeefsecret"));
}

// The position set first with origin 0, the offset and origin under test, and the position
// expected afterwards.
struct SeekCase {
  int64_t start, offset;
  int32_t origin;
  int64_t expected;
};

class SeekTest : public ReaderOpenTest, public ::testing::WithParamInterface<SeekCase> {};

// Seek returns 1 for every case, makes no service call, and leaves its result visible only through
// GetPosition.
TEST_P(SeekTest, SeekOnlyMovesThePosition) {
  ReaderPtr reader = NewHostReader();
  ASSERT_EQ(OpenUrl(*reader, "clip.bin"), 1);
  const SeekCase& c = GetParam();
  reader->Seek(c.start, 0);
  const int calls = store().TotalCalls();
  EXPECT_EQ(reader->Seek(c.offset, c.origin), 1);
  EXPECT_EQ(reader->GetPosition(), c.expected);
  EXPECT_EQ(store().TotalCalls(), calls);
}

// Traced against size 1000: origin 2 gives 1000-10=990 and 1000+20=1020, with no clamp at the end,
// and origin 7 acts like 0, giving 5. Origin 1 adds to the current position, so 100+25=125 and
// 100-200=-100, and negative results are kept. INT64_MAX plus 1 wraps to INT64_MIN.
INSTANTIATE_TEST_SUITE_P(
    Origins, SeekTest,
    ::testing::Values(SeekCase{0, -10, 2, 990}, SeekCase{0, 5, 7, 5}, SeekCase{100, 5, 0, 5},
                      SeekCase{100, 25, 1, 125}, SeekCase{100, -200, 1, -100},
                      SeekCase{0, 20, 2, 1020}, SeekCase{0, -1, 0, -1},
                      SeekCase{INT64_MAX, 1, 1, INT64_MIN}));

// SetOption returns 1 and leaves reading intact: all 1000 bytes of clip.bin still come back.
TEST_F(ReaderOpenTest, SetOptionChangesNothing) {
  ReaderPtr reader = NewHostReader();
  ASSERT_EQ(OpenUrl(*reader, "clip.bin"), 1);
  EXPECT_EQ(reader->SetOption(1, 2, 3), 1);
  EXPECT_EQ(ReadBytes(*reader, 1000), RandomBytes(1000, 2));
}

// CreateWebFileReader returns an object that is a CWebFileReader, which counts as a media reader
// after opening a .mp4 name. It reads all 1000 bytes of clip.mp4 in one call.
TEST_F(ReaderOpenTest, TheFactoriesHandOutCacheEligibleReadersOfBothInterfaces) {
  std::unique_ptr<nvxWebFileReader> one(CreateWebFileReader());
  ASSERT_NE(one, nullptr);
  ASSERT_EQ(one->Open(MakeBstr(Url("clip.mp4"))), 1);
  EXPECT_TRUE(dynamic_cast<CWebFileReader&>(*one).IsMediaReader());
  std::string bytes(1000, '\0');
  EXPECT_EQ(one->Read(bytes.data(), 1000), 1000);
  EXPECT_EQ(bytes, RandomBytes(1000, 1));
}

}  // namespace
}  // namespace nvx::testing::reader
