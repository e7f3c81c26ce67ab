// Streaming writes, reads, size, seek and the codes of Close.

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "tests/writer/writer_test_util.h"

namespace writer_test {
namespace {

TEST_F(WriterTest, StreamedWritesBecomeTheObjectAtClose) {
  WriterPtr writer = NewWriter();
  ASSERT_EQ(1, writer->Open(MakeBstr(kStorageName)));
  EXPECT_EQ(5, writer->Write("hello", 5));
  EXPECT_EQ(6, writer->Write(" world", 6));
  EXPECT_EQ(11, writer->GetFileSize());
  ASSERT_EQ(1, writer->Close());
  EXPECT_EQ("hello world", store().GetObject(kBucket, kObject).value_or("<none>"));
  for (const auto& write : store().Writes()) EXPECT_FALSE(write.hasPart);
  EXPECT_EQ(0, store().LiveFiles());
  EXPECT_EQ(0, store().LiveClients());
  EXPECT_TRUE(log_.Failures().empty());
}

TEST_F(WriterTest, WriteOnNeverOpenedWriterReturnsMinusOneSilently) {
  WriterPtr writer = NewWriter();
  EXPECT_EQ(-1, writer->Write("abc", 3));
  EXPECT_EQ(-1, writer->Read(nullptr, 0));
  EXPECT_EQ(-1, writer->GetFileSize());
  EXPECT_EQ(-1, writer->Seek(10, 0));
  EXPECT_EQ(1, writer->Close());
  EXPECT_EQ(0, store().TotalCalls());
  EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(WriterTest, WriteFailureReturnsServiceResultWithLine) {
  store().SetLastErrorText("SlowDown");
  WriterPtr writer = NewWriter();
  ASSERT_EQ(1, writer->Open(MakeBstr(kStorageName)));
  store().FailNext(Op::kWriteWebFile, Fault::kFail, -7);
  EXPECT_EQ(-7, writer->Write("abc", 3));
  EXPECT_TRUE(HasLine(log_, {"WebFileWriter WriteWebFile() Failed, nRet = ", "-7",
                             "GetLastErrorInfo() = ", "SlowDown", "FileName = ", "obj.bin"}));
  store().FailNext(Op::kWriteWebFile, Fault::kFail, 0);
  EXPECT_EQ(0, writer->Write("abc", 3));
  EXPECT_EQ(2, CountLines(log_, {"WebFileWriter WriteWebFile() Failed, nRet = "}));
}

TEST_F(WriterTest, ReadPassesThroughAndLogsFailures) {
  store().PutObject(kBucket, kObject, "0123456789");
  WriterPtr writer = NewWriter();
  ASSERT_EQ(1, writer->Open(MakeBstr(kStorageName)));
  EXPECT_EQ(4, writer->Seek(4, 0));
  char buffer[8] = {};
  EXPECT_EQ(3, writer->Read(buffer, 3));
  EXPECT_EQ("456", std::string(buffer, 3));

  store().SetLastErrorText("read refused");
  store().FailNext(Op::kReadWebFile, Fault::kFail, -3);
  EXPECT_EQ(-3, writer->Read(buffer, 3));
  EXPECT_TRUE(HasLine(log_, {"WebFileWriter ReadWebFile() Failed, nRet = ", "-3",
                             "GetLastErrorInfo() = ", "read refused"}));
}

TEST_F(WriterTest, ReadIgnoresTheMode) {
  store().PutObject(kBucket, kObject, "abc");
  WriterPtr writer = NewWriter();
  ASSERT_EQ(1, writer->OpenMultiPart(MakeBstr(kStorageName), nullptr));
  char buffer[4] = {};
  EXPECT_EQ(3, writer->Read(buffer, 3));
}

TEST_F(WriterTest, SeekAndSizeAreTheServicesAnswers) {
  WriterPtr writer = NewWriter();
  ASSERT_EQ(1, writer->Open(MakeBstr(kStorageName)));
  store().FailNext(Op::kSeekWebFile, Fault::kFail, -33);
  EXPECT_EQ(-33, writer->Seek(5, 1));
  store().FailNext(Op::kGetWebFileSize, Fault::kFail, -44);
  EXPECT_EQ(-44, writer->GetFileSize());
  EXPECT_EQ(1, store().Calls(Op::kSeekWebFile));
  EXPECT_EQ(1, store().Calls(Op::kGetWebFileSize));
}

struct CloseCase {
  const char* label;
  bool failFile;
  bool failClient;
  int32_t expected;
};
void PrintTo(const CloseCase& c, std::ostream* out) { *out << c.label; }

class WriterCloseTest : public WriterTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(WriterCloseTest, ReportsFailuresAndDropsBothHandles) {
  const CloseCase& c = GetParam();
  store().SetLastErrorText("close trouble");
  WriterPtr writer = NewWriter();
  ASSERT_EQ(1, writer->Open(MakeBstr(kStorageName)));
  if (c.failFile) store().FailNext(Op::kCloseWebFile, Fault::kFail, -8);
  if (c.failClient) store().FailNext(Op::kCloseWebClient, Fault::kFail, 0);

  EXPECT_EQ(c.expected, writer->Close());
  EXPECT_EQ(c.failFile,
            HasLine(log_, {"WebFileWriter CloseWebFile Failed, nRet = ", "-8",
                           "GetLastErrorInfo() = ", "close trouble", "FileName = ", "obj.bin"}));
  EXPECT_EQ(c.failClient,
            HasLine(log_, {"WebFileWriter CloseWebClient Failed, nRet = ", "0",
                           "GetLastErrorInfo() = ", "close trouble", "FileName = ", "obj.bin"}));
  EXPECT_EQ(0, store().LiveFiles());
  EXPECT_EQ(0, store().LiveClients());

  store().ResetCounts();
  EXPECT_EQ(1, writer->Close()) << "both handles are gone";
  EXPECT_EQ(0, store().TotalCalls());
  EXPECT_EQ(-1, writer->Write("x", 1));
}

INSTANTIATE_TEST_SUITE_P(Codes, WriterCloseTest,
                         ::testing::Values(CloseCase{"BothSucceed", false, false, 1},
                                           CloseCase{"FileFails", true, false, 0},
                                           CloseCase{"ClientFails", false, true, 0},
                                           CloseCase{"BothFail", true, true, 0}),
                         [](const ::testing::TestParamInfo<CloseCase>& param_info) {
                           return std::string(param_info.param.label);
                         });

TEST_F(WriterTest, CloseKeepsModeFlagsAndOptions) {
  WriterPtr writer = NewWriter();
  ASSERT_EQ(1, writer->Open(MakeBstr("PutMode")));
  ASSERT_EQ(1, writer->AddOptionPair("k", "v"));
  ASSERT_EQ(1, writer->OpenMultiPart(MakeBstr(kStorageName), nullptr));
  ASSERT_EQ(1, writer->Close());
  EXPECT_EQ(-2, writer->Write("x", 1)) << "multipart mode survives Close";
  ASSERT_EQ(1, writer->OpenMultiPart(MakeBstr(kStorageName), nullptr));
  const auto opens = store().Opens();
  ASSERT_EQ(2u, opens.size());
  EXPECT_EQ(9u, opens[1].params.flags);
  EXPECT_EQ(2u, opens[1].clientOptions.size());
}

TEST_F(WriterTest, DeletingOpenWriterClosesItsFile) {
  WriterPtr writer = NewWriter();
  ASSERT_EQ(1, writer->Open(MakeBstr(kStorageName)));
  ASSERT_EQ(4, writer->Write("data", 4));
  writer.reset();
  EXPECT_EQ("data", store().GetObject(kBucket, kObject).value_or("<none>"));
  EXPECT_EQ(0, store().LiveFiles());
  EXPECT_EQ(0, store().LiveClients());
}

TEST_F(WriterTest, FactoriesHandOutIndependentWriters) {
  CWebFileWriter* plain = CreateWebFileWriter();
  CWebFileMultiPartWriter* multi = CreateWebFileMultiPartWriter();
  CWebFileWriter2* second = CreateWebFileWriter2();
  ASSERT_NE(nullptr, plain);
  ASSERT_NE(nullptr, multi);
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(typeid(*plain), typeid(*multi));
  EXPECT_EQ(typeid(*plain), typeid(*second));
  ASSERT_EQ(1, plain->Open(MakeBstr(kStorageName)));
  ASSERT_EQ(1, multi->OpenMultiPart(MakeBstr(kOtherName), nullptr));
  EXPECT_EQ(2, store().LiveFiles());
  delete plain;
  delete multi;
  delete second;
  EXPECT_EQ(0, store().LiveFiles());
  EXPECT_EQ(0, store().LiveClients());
}

}  // namespace
}  // namespace writer_test
