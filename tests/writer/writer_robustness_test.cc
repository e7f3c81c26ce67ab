// Exceptions from the service, secrets in file names and odd host input.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "tests/writer/writer_test_util.h"

namespace writer_test {
namespace {

struct ThrowCase {
  const char* label;
  bool multipart;
  Op op;  // the service operation that throws
  std::function<int64_t(CWebFileWriter2&)> call;
  int64_t expected;
  const char* line;
};
void PrintTo(const ThrowCase& c, std::ostream* out) { *out << c.label; }

class WriterExceptionTest : public WriterTest, public ::testing::WithParamInterface<ThrowCase> {};

TEST_P(WriterExceptionTest, IsCaughtLoggedAndAnsweredWithFixedCode) {
  const ThrowCase& c = GetParam();
  WriterPtr writer = NewWriter();
  if (c.op != Op::kCreateWebClient) {
    ASSERT_EQ(1, c.multipart ? writer->OpenMultiPart(MakeBstr(kStorageName), nullptr)
                             : writer->Open(MakeBstr(kStorageName)));
  }
  store().FailNext(c.op, Fault::kThrow);
  EXPECT_EQ(c.expected, c.call(*writer));
  EXPECT_TRUE(HasLine(log_, {c.line, "GetLastError() = "})) << c.line;

  // The writer is still usable and gives everything back.
  writer.reset();
  EXPECT_EQ(0, store().LiveFiles());
  EXPECT_EQ(0, store().LiveClients());
}

INSTANTIATE_TEST_SUITE_P(
    Operations, WriterExceptionTest,
    ::testing::Values(
        ThrowCase{"Open", false, Op::kCreateWebClient,
                  [](CWebFileWriter2& w) { return w.Open(MakeBstr(kStorageName)); }, 0,
                  "WebFileWriter Open() Exception"},
        ThrowCase{"OpenFile", false, Op::kCreateWebFile,
                  [](CWebFileWriter2& w) { return w.OpenMultiPart(MakeBstr(kOtherName), nullptr); },
                  0, "WebFileWriter Open() Exception"},
        ThrowCase{"Write", false, Op::kWriteWebFile,
                  [](CWebFileWriter2& w) { return w.Write("abc", 3); }, -1,
                  "WebFileWriter Write() Exception"},
        ThrowCase{"Read", false, Op::kReadWebFile,
                  [](CWebFileWriter2& w) {
                    char b[4];
                    return w.Read(b, 4);
                  },
                  -1, "WebFileWriter Read() Exception"},
        ThrowCase{"WritePart", true, Op::kWriteWebFile,
                  [](CWebFileWriter2& w) { return w.WritePart("abc", 3, 0); }, -1,
                  "WebFileWriter WritePart() Exception"},
        ThrowCase{"SetNextContinueWrite", true, Op::kSetFileNextContinueWrite,
                  [](CWebFileWriter2& w) { return w.SetNextContinueWrite(); }, -1,
                  "WebFileWriter SetNextContinueWrite() Exception"},
        ThrowCase{"GetFileSize", false, Op::kGetWebFileSize,
                  [](CWebFileWriter2& w) { return w.GetFileSize(); }, -1,
                  "WebFileWriter GetFileSize() Exception"},
        ThrowCase{"Seek", false, Op::kSeekWebFile, [](CWebFileWriter2& w) { return w.Seek(1, 0); },
                  -1, "WebFileWriter Seek() Exception"},
        ThrowCase{"CloseFile", false, Op::kCloseWebFile,
                  [](CWebFileWriter2& w) { return w.Close(); }, 0,
                  "WebFileWriter Close() Exception"},
        ThrowCase{"CloseClient", false, Op::kCloseWebClient,
                  [](CWebFileWriter2& w) { return w.Close(); }, 0,
                  "WebFileWriter Close() Exception"}),
    [](const ::testing::TestParamInfo<ThrowCase>& param_info) {
      return std::string(param_info.param.label);
    });

// The exception line comes first, then the part's timing line.
TEST_F(WriterTest, WritePartExceptionLineComesBeforeItsTimingLine) {
  WriterPtr writer = NewWriter();
  ASSERT_EQ(1, writer->OpenMultiPart(MakeBstr(kStorageName), nullptr));
  log_.Clear();
  store().FailNext(Op::kWriteWebFile, Fault::kThrow);
  EXPECT_EQ(-1, writer->WritePart("abc", 3, 0));
  int exceptionLine = -1;
  int timingLine = -1;
  const std::vector<LogCapture::Line> lines = log_.Lines();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].text.find("WebFileWriter WritePart() Exception") != std::string::npos) exceptionLine = int(i);
    if (lines[i].text.find("CWebFileWriterImpl::WritePart") != std::string::npos) timingLine = int(i);
  }
  ASSERT_NE(exceptionLine, -1);
  ASSERT_NE(timingLine, -1);
  EXPECT_LT(exceptionLine, timingLine);
}

TEST_F(WriterTest, CloseAfterThrowingFileCloseReleasesOnlyTheClient) {
  WriterPtr writer = NewWriter();
  ASSERT_EQ(1, writer->Open(MakeBstr(kStorageName)));
  store().FailNext(Op::kCloseWebFile, Fault::kThrow);
  EXPECT_EQ(0, writer->Close());
  EXPECT_TRUE(HasLine(
      log_, {"WebFileWriter Close() Exception, GetLastError() = ", "FileName = ", "obj.bin"}));
  EXPECT_EQ(1, store().LiveClients());
  EXPECT_EQ(1, writer->Close());
  EXPECT_EQ(1, store().Calls(Op::kCloseWebFile)) << "a file handle is never released twice";
  EXPECT_EQ(0, store().LiveClients());
  EXPECT_FALSE(HasLine(log_, {"CloseWebFile Failed"}));
}

// Every line that carries the file name, provoked with a name that holds a
// secret key and a security token: neither may show.
TEST_F(WriterTest, NoLineShowsTheSecretOrTokenOfTheName) {
  store().SetLastErrorText("failure");
  WriterPtr writer = NewWriter();
  store().FailNext(Op::kCreateWebFile);
  ASSERT_EQ(-151, writer->Open(MakeBstr(kSecretName)));
  ASSERT_EQ(1, writer->Open(MakeBstr(kSecretName)));
  store().FailNext(Op::kWriteWebFile, Fault::kFail, -1);
  EXPECT_EQ(-1, writer->Write("x", 1));
  store().FailNext(Op::kWriteWebFile, Fault::kThrow);
  EXPECT_EQ(-1, writer->Write("x", 1));
  store().FailNext(Op::kCloseWebFile, Fault::kFail, -1);
  store().FailNext(Op::kCloseWebClient, Fault::kFail, -1);
  EXPECT_EQ(0, writer->Close());

  ASSERT_EQ(1, writer->OpenMultiPart(MakeBstr(kSecretName), nullptr));
  store().FailNext(Op::kWriteWebFile, Fault::kFail, -1);
  EXPECT_EQ(-1, writer->WritePart("x", 1, 0));
  store().FailNext(Op::kCloseWebFile, Fault::kThrow);
  EXPECT_EQ(0, writer->Close());
  writer.reset();

  EXPECT_EQ(7, CountLines(log_, {"FileName", "obj.bin"})) << "every line still names the file";
  EXPECT_TRUE(log_.NeverShows(kSecret));
  EXPECT_TRUE(log_.NeverShows(kToken));
  // The writer handed the real credentials to the service all the same.
  EXPECT_EQ(kSecret, store().Opens().back().secretKey);
  EXPECT_EQ(kToken, store().Opens().back().securityToken.value_or(""));
}

TEST_F(WriterTest, NullAndEmptyHostInputIsHandled) {
  WriterPtr writer = NewWriter();
  EXPECT_EQ(-10, writer->Open(nullptr));
  EXPECT_EQ(-10, writer->Open(MakeBstr("")));
  EXPECT_EQ(-10, writer->OpenMultiPart(nullptr, nullptr));
  EXPECT_EQ(-1, writer->WritePart(nullptr, 0, 0)) << "nothing open";
  EXPECT_EQ(1, writer->AddOptionPair(nullptr, nullptr));

  ASSERT_EQ(1, writer->Open(MakeBstr(kStorageName)));
  store().ResetCounts();
  EXPECT_GT(writer->Write(nullptr, 0), 0) << "an empty write is the service's to answer";
  EXPECT_EQ(-1, writer->Write(nullptr, 16)) << "a missing buffer is never handed on";
  EXPECT_EQ(-1, writer->Read(nullptr, 16));
  EXPECT_EQ(1, store().Calls(Op::kWriteWebFile));
  EXPECT_EQ(0, store().Calls(Op::kReadWebFile));

  ASSERT_EQ(1, writer->OpenMultiPart(MakeBstr(kStorageName), nullptr));
  store().ResetCounts();
  EXPECT_GT(writer->WritePart(nullptr, 0, 3), 0);
  EXPECT_EQ(-1, writer->WritePart(nullptr, 8, 3));
  EXPECT_EQ(1, store().Calls(Op::kWriteWebFile));
}

TEST_F(WriterTest, NameWithEmbeddedZeroIsNotAMagicName) {
  WriterPtr writer = NewWriter();
  EXPECT_EQ(-10, writer->Open(MakeBstr(std::u16string_view(u"PutMode\0x", 9))));
  ASSERT_EQ(1, writer->Open(MakeBstr(kStorageName)));
  EXPECT_EQ(0u, store().Opens().at(0).params.flags);
}

}  // namespace
}  // namespace writer_test
