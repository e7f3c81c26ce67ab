// Multipart mode: part numbers, continue values and continue-write.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "frame/runtime.h"
#include "tests/writer/writer_test_util.h"

namespace writer_test {
namespace {

struct PartCase {
  uint32_t index;
  uint32_t expectedPartNumber;
};

class WritePartNumberTest : public WriterTest, public ::testing::WithParamInterface<PartCase> {};

TEST_P(WritePartNumberTest, SendsIndexPlusOneWithZeroOffsetAndReserved) {
  WriterPtr writer = NewWriter();
  ASSERT_EQ(1, writer->OpenMultiPart(MakeBstr(kStorageName), nullptr));
  EXPECT_EQ(4, writer->WritePart("part", 4, GetParam().index));
  const auto writes = store().Writes();
  ASSERT_EQ(1u, writes.size());
  EXPECT_TRUE(writes[0].hasPart);
  EXPECT_EQ(GetParam().expectedPartNumber, writes[0].part.partNumber);
  EXPECT_EQ(0, writes[0].part.offset);
  EXPECT_EQ(0u, writes[0].part.reserved);
  EXPECT_EQ(4u, writes[0].count);
}

INSTANTIATE_TEST_SUITE_P(Indexes, WritePartNumberTest,
                         ::testing::Values(PartCase{0, 1}, PartCase{1, 2}, PartCase{41, 42},
                                           PartCase{0xFFFFFFFEu, 0xFFFFFFFFu},
                                           PartCase{0xFFFFFFFFu, 0}));

TEST_F(WriterTest, PartsInAnyOrderMakeTheObjectAtClose) {
  WriterPtr writer = NewWriter();
  uint64_t continueValue = 0;
  ASSERT_EQ(1, writer->OpenMultiPart(MakeBstr(kStorageName), &continueValue));
  EXPECT_EQ(6, writer->WritePart("second", 6, 1));
  EXPECT_EQ(5, writer->WritePart("first", 5, 0));
  ASSERT_EQ(1, writer->Close());
  EXPECT_EQ("firstsecond", store().GetObject(kBucket, kObject).value_or("<none>"));
  // Every WritePart writes its timing line, of the long form.
  EXPECT_EQ(2, CountLines(log_, {"[", "CWebFileWriterImpl::WritePart", "]",
                                 "FileName= ", "llStartPos= ", "0", " nNumberOfBytesToRead="}));
}

struct ContinueCase {
  const char* label;
  bool passPointer;
  uint64_t hostValue;
  uint64_t expectedSent;
  bool expectServiceValue;  // the host's variable receives the service's value
};
void PrintTo(const ContinueCase& c, std::ostream* out) { *out << c.label; }

class ContinueValueTest : public WriterTest, public ::testing::WithParamInterface<ContinueCase> {};

TEST_P(ContinueValueTest, EntersAndLeavesAsTheHostExpects) {
  const ContinueCase& c = GetParam();
  WriterPtr writer = NewWriter();
  uint64_t value = c.hostValue;
  ASSERT_EQ(1, writer->OpenMultiPart(MakeBstr(kStorageName), c.passPointer ? &value : nullptr));
  const auto opens = store().Opens();
  ASSERT_EQ(1u, opens.size());
  EXPECT_EQ(c.expectedSent, opens[0].params.continueValue);
  EXPECT_EQ(1u, opens[0].params.flags);
  if (c.expectServiceValue) {
    EXPECT_NE(0u, value);
    ASSERT_EQ(1, writer->WritePart("p", 1, 0));
    EXPECT_EQ(1u, store().PendingParts(value).size()) << "the value names the open upload";
  } else {
    EXPECT_EQ(c.hostValue, value);
  }
}

INSTANTIATE_TEST_SUITE_P(Values, ContinueValueTest,
                         ::testing::Values(ContinueCase{"NullPointer", false, 0, 0, false},
                                           ContinueCase{"PointerToZero", true, 0, 0, true},
                                           ContinueCase{"NonZeroIsPassedAndKept", true,
                                                        0x1234567890ull, 0x1234567890ull, false}),
                         [](const ::testing::TestParamInfo<ContinueCase>& param_info) {
                           return std::string(param_info.param.label);
                         });

// A service that always hands back a continue value of its own, also when
// it was given one and also when it creates no file.
class RewritingService : public nvx::testing::ScriptedStorageService {
 public:
  static constexpr uint64_t kServiceValue = 0xABCDEF0123ull;
  WebFileHandle CreateWebFile(WebClientHandle client, const char* bucket, const char* object,
                              int32_t mode, WebFileOpenParams* params) override {
    WebFileHandle file =
        ScriptedStorageService::CreateWebFile(client, bucket, object, mode, params);
    params->continueValue = kServiceValue;
    return file;
  }
};

TEST(ContinueValueWriteBack, OnlyAHostZeroIsOverwrittenCreatedOrNot) {
  ScriptedServiceScope scope;
  RewritingService service;
  nvx::testing::SetServiceFactory([&service]() -> WebStorageService* { return &service; });
  {
    WriterPtr writer = NewWriter();
    uint64_t given = 77;
    ASSERT_EQ(1, writer->OpenMultiPart(MakeBstr(kStorageName), &given));
    EXPECT_EQ(77u, given) << "a host value is never overwritten";
    EXPECT_EQ(77u, service.Opens().back().params.continueValue);

    uint64_t zero = 0;
    ASSERT_EQ(1, writer->OpenMultiPart(MakeBstr(kStorageName), &zero));
    EXPECT_EQ(RewritingService::kServiceValue, zero);

    service.FailNext(Op::kCreateWebFile);
    uint64_t failedZero = 0;
    ASSERT_EQ(-151, writer->OpenMultiPart(MakeBstr(kStorageName), &failedZero));
    EXPECT_EQ(RewritingService::kServiceValue, failedZero) << "written back without a file too";

    ASSERT_EQ(1, writer->OpenMultiPart(MakeBstr(kStorageName), nullptr));
    EXPECT_EQ(0u, service.Opens().back().params.continueValue);
  }
  nvx::testing::SetServiceFactory([] { return nullptr; });
}

TEST_F(WriterTest, ContinueWriteKeepsUploadOpenForALaterOpen) {
  uint64_t continueValue = 0;
  {
    WriterPtr writer = NewWriter();
    ASSERT_EQ(1, writer->OpenMultiPart(MakeBstr(kStorageName), &continueValue));
    ASSERT_EQ(3, writer->WritePart("one", 3, 0));
    EXPECT_EQ(1, writer->SetNextContinueWrite());
    ASSERT_EQ(1, writer->Close());
  }
  EXPECT_FALSE(store().GetObject(kBucket, kObject).has_value());
  ASSERT_EQ(1u, store().PendingParts(continueValue).size());

  WriterPtr later = NewWriter();
  uint64_t passed = continueValue;
  ASSERT_EQ(1, later->OpenMultiPart(MakeBstr(kStorageName), &passed));
  EXPECT_EQ(continueValue, passed);
  EXPECT_EQ(continueValue, store().Opens().back().params.continueValue);
  ASSERT_EQ(3, later->WritePart("two", 3, 1));
  ASSERT_EQ(1, later->Close());
  EXPECT_EQ("onetwo", store().GetObject(kBucket, kObject).value_or("<none>"));
}

TEST_F(WriterTest, SetNextContinueWriteMarksTheFile) {
  WriterPtr writer = NewWriter();
  ASSERT_EQ(1, writer->OpenMultiPart(MakeBstr(kStorageName), nullptr));
  store().ResetCounts();
  EXPECT_EQ(1, writer->SetNextContinueWrite());
  EXPECT_EQ(1, store().Calls(Op::kSetFileNextContinueWrite));

  store().SetLastErrorText("cannot keep");
  store().FailNext(Op::kSetFileNextContinueWrite, Fault::kFail, -3);
  EXPECT_EQ(-3, writer->SetNextContinueWrite());
  EXPECT_TRUE(HasLine(log_, {"WebFileWriter SetFileNextContinueWrite() Failed, nRet = ", "-3",
                             "GetLastErrorInfo() = ", "cannot keep"}));
}

// kWriterOptionGiveUp hands code 5 to the open file and returns the
// service's answer; with no open file there is nothing to give up.
TEST_F(WriterTest, GiveUpOptionGivesTheOpenFileUp) {
  WriterPtr writer = NewWriter();
  EXPECT_EQ(1, writer->SetOption(kWriterOptionGiveUp, 0, 0));
  ASSERT_EQ(1, writer->Open(MakeBstr(kStorageName)));
  ASSERT_EQ(3, writer->Write("abc", 3));
  store().ResetCounts();
  EXPECT_EQ(1, writer->SetOption(kWriterOptionGiveUp, 0, 0));
  ASSERT_EQ(1u, store().FileSettings().size());
  EXPECT_EQ(kContinueCodeGiveUpUpload, store().FileSettings().back().first);

  store().SetLastErrorText("cannot give up");
  store().FailNext(Op::kSetFileNextContinueWrite, Fault::kFail, -3);
  EXPECT_EQ(-3, writer->SetOption(kWriterOptionGiveUp, 0, 0));
  EXPECT_TRUE(HasLine(log_, {"WebFileWriter GiveUp Failed, nRet = ", "-3", "GetLastErrorInfo() = ",
                             "cannot give up"}));

  writer->Close();
  store().ResetCounts();
  EXPECT_EQ(1, writer->SetOption(kWriterOptionGiveUp, 0, 0)) << "closed: nothing to give up";
  EXPECT_EQ(0, store().TotalCalls());
  EXPECT_EQ(1, writer->SetOption(kWriterOptionGiveUp + 1, 0, 0)) << "a neighbour changes nothing";
  EXPECT_EQ(0, store().TotalCalls());
}

TEST_F(WriterTest, NormalModeRefusesPartsAndContinueWrite) {
  WriterPtr writer = NewWriter();
  ASSERT_EQ(1, writer->Open(MakeBstr(kStorageName)));
  store().ResetCounts();
  EXPECT_EQ(-2, writer->WritePart("x", 1, 0));
  EXPECT_TRUE(HasLine(log_, {"WebFileWriter Write() Failed, Please Use Write() In Normal Mode"}));
  EXPECT_TRUE(HasLine(log_, {"CWebFileWriterImpl::WritePart"})) << "the timer ends on every path";
  EXPECT_EQ(-2, writer->SetNextContinueWrite());
  EXPECT_TRUE(HasLine(log_, {"WebFileWriter SetNextContinueWrite() In MultiPart Mode"}));
  EXPECT_EQ(0, store().TotalCalls());
}

TEST_F(WriterTest, NeverOpenedWriterRefusesPartsAsNormalMode) {
  WriterPtr writer = NewWriter();
  EXPECT_EQ(-2, writer->WritePart("x", 1, 0));
  EXPECT_EQ(-2, writer->SetNextContinueWrite());
}

TEST_F(WriterTest, MultipartModeRefusesWrite) {
  WriterPtr writer = NewWriter();
  ASSERT_EQ(1, writer->OpenMultiPart(MakeBstr(kStorageName), nullptr));
  store().ResetCounts();
  EXPECT_EQ(-2, writer->Write("x", 1));
  EXPECT_TRUE(
      HasLine(log_, {"WebFileWriter Write() Failed, Please Use WritePart() In MultiPart Mode"}));
  EXPECT_EQ(0, store().TotalCalls());
}

TEST_F(WriterTest, FailedMultipartOpenKeepsMultipartMode) {
  store().FailNext(Op::kCreateWebFile);
  WriterPtr writer = NewWriter();
  uint64_t continueValue = 0;
  EXPECT_EQ(-151, writer->OpenMultiPart(MakeBstr(kStorageName), &continueValue));
  store().ResetCounts();
  EXPECT_EQ(-2, writer->Write("x", 1));
  EXPECT_TRUE(
      HasLine(log_, {"WebFileWriter Write() Failed, Please Use WritePart() In MultiPart Mode"}));
  EXPECT_EQ(-1, writer->WritePart("x", 1, 0));
  EXPECT_EQ(1, writer->SetNextContinueWrite()) << "nothing to mark";
  EXPECT_EQ(0, store().TotalCalls());

  // Open selects normal mode again.
  ASSERT_EQ(1, writer->Open(MakeBstr(kStorageName)));
  EXPECT_EQ(1, writer->Write("x", 1));
}

TEST_F(WriterTest, WritePartFailureReturnsServiceResultWithLine) {
  store().SetLastErrorText("EntityTooSmall");
  WriterPtr writer = NewWriter();
  ASSERT_EQ(1, writer->OpenMultiPart(MakeBstr(kStorageName), nullptr));
  store().FailNext(Op::kWriteWebFile, Fault::kFail, -9);
  EXPECT_EQ(-9, writer->WritePart("abc", 3, 2));
  EXPECT_TRUE(HasLine(log_, {"WebFileWriter WritePart() Failed, nRet = ", "-9",
                             "GetLastErrorInfo() = ", "EntityTooSmall", "FileName = ", "obj.bin"}));
}

}  // namespace
}  // namespace writer_test
