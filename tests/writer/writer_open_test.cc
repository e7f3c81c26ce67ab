// Opening a writer: what reaches the service, the magic names, option pairs
// and the states failed opens leave behind.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "frame/runtime.h"
#include "frame/settings.h"
#include "tests/support/settings.h"
#include "tests/writer/writer_test_util.h"

namespace writer_test {
namespace {

struct FlagCase {
  const char* label;
  std::vector<std::string> magicOpens;  // opened with Open before the real open
  std::vector<uint32_t> options;        // SetOption numbers before the real open
  bool multipart;
  uint32_t expectedFlags;
};
void PrintTo(const FlagCase& c, std::ostream* out) { *out << c.label; }

class WriterOpenFlagsTest : public WriterTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(WriterOpenFlagsTest, PassesFlagsBlockSizeAndNameRecord) {
  const FlagCase& c = GetParam();
  nvx::Settings settings = nvx::GetSettings();
  settings.writeBlockSize = 777216;
  const nvx::testing::ScopedSettings scoped(settings);
  WriterPtr writer = NewWriter();
  for (const std::string& magic : c.magicOpens) EXPECT_EQ(1, writer->Open(MakeBstr(magic)));
  for (uint32_t option : c.options) EXPECT_EQ(1, writer->SetOption(option, 7, 9));
  EXPECT_EQ(0, store().TotalCalls()) << "magic names and options open nothing";

  uint64_t continueValue = 0;
  const int32_t opened = c.multipart ? writer->OpenMultiPart(MakeBstr(kStorageName), &continueValue)
                                     : writer->Open(MakeBstr(kStorageName));
  ASSERT_EQ(1, opened);

  const auto opens = store().Opens();
  ASSERT_EQ(1u, opens.size());
  EXPECT_EQ(c.expectedFlags, opens[0].params.flags);
  EXPECT_EQ(777216u, opens[0].params.blockSize);
  EXPECT_EQ(0u, opens[0].params.continueValue);
  EXPECT_EQ(kOpenModeWrite, opens[0].mode);
  EXPECT_EQ("AKID", opens[0].keyId);
  EXPECT_EQ("SECRETKEY", opens[0].secretKey);
  EXPECT_EQ(kBucket, opens[0].bucket);
  EXPECT_EQ(kObject, opens[0].object);
  EXPECT_EQ(uint32_t{kStoreAmazon}, opens[0].storeType);
  EXPECT_TRUE(log_.Failures().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Flags, WriterOpenFlagsTest,
    ::testing::Values(FlagCase{"Plain", {}, {}, false, 0},
                      FlagCase{"PublicOnly", {"PublicWebFile"}, {}, false, 2},
                      FlagCase{"PutModeMultipart", {"PutMode"}, {}, true, 9},
                      FlagCase{"Multipart", {}, {}, true, 1},
                      FlagCase{"Option256", {}, {256}, false, 4},
                      FlagCase{"NeighboursOf256Ignored", {}, {255, 257}, false, 0},
                      FlagCase{"Everything", {"PutMode", "PublicWebFile"}, {256}, true, 15}),
    [](const ::testing::TestParamInfo<FlagCase>& param_info) {
      return std::string(param_info.param.label);
    });

TEST_F(WriterTest, FlagsStayForEveryLaterOpen) {
  WriterPtr writer = NewWriter();
  ASSERT_EQ(1, writer->Open(MakeBstr("PublicWebFile")));
  ASSERT_EQ(1, writer->SetOption(256, 0, 0));
  ASSERT_EQ(1, writer->Open(MakeBstr(kStorageName)));
  ASSERT_EQ(1, writer->Close());
  ASSERT_EQ(1, writer->Open(MakeBstr(kOtherName)));
  const auto opens = store().Opens();
  ASSERT_EQ(2u, opens.size());
  EXPECT_EQ(6u, opens[0].params.flags);
  EXPECT_EQ(6u, opens[1].params.flags);
}

TEST_F(WriterTest, MagicNameOpensNothingAndLeavesOpenFileAlone) {
  WriterPtr writer = NewWriter();
  EXPECT_EQ(1, writer->Open(MakeBstr("PublicWebFile")));
  EXPECT_EQ(-1, writer->GetFileSize());
  EXPECT_EQ(0, store().TotalCalls());

  ASSERT_EQ(1, writer->Open(MakeBstr(kStorageName)));
  store().ResetCounts();
  EXPECT_EQ(1, writer->Open(MakeBstr("PutMode")));
  EXPECT_EQ(0, store().TotalCalls()) << "a magic name does not close the open file";
  EXPECT_EQ(1, store().LiveFiles());
}

// Names that only look like magic names go to name resolution, which
// refuses them, and set no flag.
class WriterMagicLookalikeTest : public WriterTest,
                                 public ::testing::WithParamInterface<const char*> {};

TEST_P(WriterMagicLookalikeTest, IsResolvedLikeAnyOtherName) {
  WriterPtr writer = NewWriter();
  EXPECT_EQ(-10, writer->Open(MakeBstr(GetParam())));
  EXPECT_TRUE(HasLine(log_, {"WebFileWriter ParseFileName() Failed,  nRet = ", "-10"}));
  ASSERT_EQ(1, writer->Open(MakeBstr(kStorageName)));
  ASSERT_EQ(1u, store().Opens().size());
  EXPECT_EQ(0u, store().Opens()[0].params.flags);
}

INSTANTIATE_TEST_SUITE_P(Names, WriterMagicLookalikeTest,
                         ::testing::Values("publicwebfile", "PUBLICWEBFILE", "PublicWebFile ",
                                           "putmode", "PutMode\t", "Putmode"));

TEST_F(WriterTest, OptionPairsGoToEveryClientInOrderBeforeTheFile) {
  WriterPtr writer = NewWriter();
  EXPECT_EQ(1, writer->AddOptionPair("x-first", "1"));
  EXPECT_EQ(1, writer->AddOptionPair("x-second", "two"));
  const std::vector<std::pair<int32_t, std::string>> expected = {
      {kContinueCodeOptionName, "x-first"},
      {kContinueCodeOptionValue, "1"},
      {kContinueCodeOptionName, "x-second"},
      {kContinueCodeOptionValue, "two"}};

  ASSERT_EQ(1, writer->Open(MakeBstr(kStorageName)));
  ASSERT_EQ(1, writer->OpenMultiPart(MakeBstr(kOtherName), nullptr));
  const auto opens = store().Opens();
  ASSERT_EQ(2u, opens.size());
  EXPECT_EQ(expected, opens[0].clientOptions);
  EXPECT_EQ(expected, opens[1].clientOptions) << "pairs are applied again at every open";
  EXPECT_EQ(8, store().Calls(Op::kSetFileNextContinueWrite));
}

// A refused pair once left the object stored without it and nothing said.
TEST_F(WriterTest, RefusedOptionPairFailsTheOpenWithALineNamingIt) {
  struct Case {
    const char* label;
    int refusedCall;  // 0: the name, 1: the value
    bool multipart;
  };
  for (const Case& c : {Case{"name refused", 0, false}, Case{"value refused", 1, false},
                        Case{"multipart, value refused", 1, true}}) {
    log_.Clear();
    WriterPtr writer = NewWriter();
    ASSERT_EQ(1, writer->AddOptionPair("Content-Type", "text/plain"));
    ASSERT_EQ(1, writer->AddOptionPair("x-amz-acl", "public-read\r\nX: y"));
    store().SetLastErrorText("client option: refused for the test");
    // The first pair passes; the second pair's name (or value) is refused.
    store().FailNext(Op::kSetFileNextContinueWrite, Fault::kFail, 0, 2 + c.refusedCall);
    const int32_t opened = c.multipart ? writer->OpenMultiPart(MakeBstr(kStorageName), nullptr)
                                       : writer->Open(MakeBstr(kStorageName));
    EXPECT_EQ(-152, opened) << c.label;
    EXPECT_TRUE(HasLine(log_, {"WebFileWriter AddOptionPair() Failed, refused Name = x-amz-acl",
                               "Value = public-read\\x0D\\x0AX: y", "LastErrorInfo() = client option: refused"}))
        << c.label;
    EXPECT_EQ(0, store().LiveClients()) << c.label;
    EXPECT_EQ(0, store().LiveFiles()) << c.label;
  }
  EXPECT_EQ(0, store().Calls(Op::kCreateWebFile));
}

TEST_F(WriterTest, OptionPairWithMissingHalfIsLeftOut) {
  WriterPtr writer = NewWriter();
  EXPECT_EQ(1, writer->AddOptionPair(nullptr, "orphan"));
  EXPECT_EQ(1, writer->AddOptionPair("orphan", nullptr));
  EXPECT_EQ(1, writer->AddOptionPair("name", "value"));
  ASSERT_EQ(1, writer->Open(MakeBstr(kStorageName)));
  const std::vector<std::pair<int32_t, std::string>> expected = {
      {kContinueCodeOptionName, "name"}, {kContinueCodeOptionValue, "value"}};
  EXPECT_EQ(expected, store().Opens().at(0).clientOptions);
}

TEST_F(WriterTest, OpenOnOpenWriterClosesTheFirstFile) {
  WriterPtr writer = NewWriter();
  ASSERT_EQ(1, writer->Open(MakeBstr(kStorageName)));
  ASSERT_EQ(3, writer->Write("abc", 3));
  ASSERT_EQ(1, writer->Open(MakeBstr(kOtherName)));
  EXPECT_EQ("abc", store().GetObject(kBucket, kObject).value_or("<none>"));
  EXPECT_EQ(1, store().LiveFiles());
  EXPECT_EQ(1, store().LiveClients());
}

TEST_F(WriterTest, FailedClientCreation) {
  store().SetLastErrorText("client refused");
  store().FailNext(Op::kCreateWebClient);
  WriterPtr writer = NewWriter();
  EXPECT_EQ(-150, writer->Open(MakeBstr(kStorageName)));
  EXPECT_TRUE(HasLine(
      log_, {"WebFileWriter CreateWebClient() Failed,  LastErrorInfo() = ", "client refused"}));
  EXPECT_EQ(0, store().LiveClients());
  EXPECT_EQ(0, store().Calls(Op::kCreateWebFile));
  EXPECT_EQ(-1, writer->GetFileSize());
  EXPECT_EQ(1, writer->Close());
}

TEST_F(WriterTest, FailedFileCreationLeavesHalfOpenClientForClose) {
  store().SetLastErrorText("AccessDenied");
  store().FailNext(Op::kCreateWebFile);
  WriterPtr writer = NewWriter();
  EXPECT_EQ(-151, writer->Open(MakeBstr(kStorageName)));
  EXPECT_TRUE(HasLine(log_, {"WebFileWriter CreateWebFile() Failed,  LastErrorInfo() = ",
                             "AccessDenied", "FileName:", "obj.bin"}));
  EXPECT_EQ(1, store().LiveClients()) << "the client stays until the next Close";
  EXPECT_EQ(-1, writer->GetFileSize());
  EXPECT_EQ(-1, writer->Seek(0, 0));
  EXPECT_EQ(-1, writer->Write("x", 1));

  EXPECT_EQ(1, writer->Close());
  EXPECT_EQ(0, store().LiveClients());
  EXPECT_EQ(0, store().Calls(Op::kCloseWebFile));
  EXPECT_EQ(1, store().Calls(Op::kCloseWebClient));
}

TEST_F(WriterTest, NextOpenReleasesHalfOpenClient) {
  store().FailNext(Op::kCreateWebFile);
  WriterPtr writer = NewWriter();
  ASSERT_EQ(-151, writer->Open(MakeBstr(kStorageName)));
  ASSERT_EQ(1, writer->Open(MakeBstr(kStorageName)));
  EXPECT_EQ(1, store().LiveClients());
  EXPECT_EQ(1, store().LiveFiles());
}

TEST_F(WriterTest, RejectedNameClosesPreviousFileAndReturnsResolutionCode) {
  WriterPtr writer = NewWriter();
  ASSERT_EQ(1, writer->Open(MakeBstr(kStorageName)));
  store().FailNext(Op::kCloseWebFile, Fault::kFail, -4);
  EXPECT_EQ(-10, writer->Open(MakeBstr("/local/zzz.bin")));
  EXPECT_TRUE(HasLine(log_, {"WebFileWriter ParseFileName() Failed,  nRet = ", "-10"}));
  // The close names the file that was open, and the refused name shows nowhere.
  EXPECT_TRUE(HasLine(log_, {"WebFileWriter CloseWebFile Failed, nRet = ", "-4",
                             "GetLastErrorInfo() = ", "FileName = ", "obj.bin"}));
  EXPECT_TRUE(log_.NeverShows("zzz.bin"));
  EXPECT_EQ(0, store().LiveFiles());
  EXPECT_EQ(0, store().LiveClients());
  EXPECT_EQ(-1, writer->Write("x", 1)) << "the writer is closed";
  EXPECT_EQ(1, writer->Close());
}

TEST(WriterWithoutService, EveryOpenFailsWithSameLineAndCreationIsNotRetried) {
  ScriptedServiceScope service(/*failCreation=*/true);
  int factoryCalls = 0;
  nvx::testing::SetServiceFactory([&factoryCalls]() -> WebStorageService* {
    ++factoryCalls;
    return nullptr;
  });
  LogCapture log;
  WriterPtr writer = NewWriter();
  uint64_t continueValue = 0;
  EXPECT_EQ(0, writer->Open(MakeBstr(kStorageName)));
  EXPECT_EQ(0, writer->Open(MakeBstr("PublicWebFile")));
  EXPECT_EQ(0, writer->OpenMultiPart(MakeBstr(kStorageName), &continueValue));
  EXPECT_EQ(3,
            CountLines(log, {"WebFileWriter CreateWebStorageService() Failed,  GetLastError = "}));
  EXPECT_EQ(1, factoryCalls);
  EXPECT_EQ(1, writer->Close());
  EXPECT_EQ(-1, writer->GetFileSize());
  EXPECT_EQ(-1, writer->Seek(0, 0));
  EXPECT_EQ(1, writer->SetNextContinueWrite()) << "multipart mode, nothing open";
  nvx::testing::SetServiceFactory([] { return nullptr; });
}

}  // namespace
}  // namespace writer_test
