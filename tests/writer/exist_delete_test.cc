// WebFileIsExist and DeleteWebFile.

#include <gtest/gtest.h>

#include <string>

#include "frame/runtime.h"
#include "tests/writer/writer_test_util.h"

namespace writer_test {
namespace {

using ExistDeleteTest = WriterTest;

TEST_F(ExistDeleteTest, ExistingObjectExistsAndNothingStaysOpen) {
  store().PutObject(kBucket, kObject, "content");
  EXPECT_EQ(1, WebFileIsExist(MakeBstr(kStorageName)));
  EXPECT_EQ(1, store().Calls(Op::kCreateWebFile));
  EXPECT_EQ(kOpenModeRead, store().Opens().at(0).mode);
  EXPECT_EQ(0, store().LiveFiles());
  EXPECT_EQ(0, store().LiveClients());
}

TEST_F(ExistDeleteTest, MissingObjectDoesNotExist) {
  EXPECT_EQ(0, WebFileIsExist(MakeBstr(kStorageName)));
  EXPECT_EQ(0, store().LiveFiles());
  EXPECT_EQ(0, store().LiveClients());
  EXPECT_FALSE(HasLine(log_, {"DeleteWebFile"}));
}

TEST_F(ExistDeleteTest, RejectedNamesGiveZeroNotTheResolutionCode) {
  EXPECT_EQ(0, WebFileIsExist(MakeBstr("/local/file.bin")));
  EXPECT_EQ(0, WebFileIsExist(MakeBstr("")));
  EXPECT_EQ(0, WebFileIsExist(nullptr));
  EXPECT_EQ(0, store().TotalCalls());
}

// "http://h/ok/a<NUL>b.bin" once asked for "ok/a" and answered for it.
TEST_F(ExistDeleteTest, NameHoldingNulIsRefusedWithALine) {
  store().PutObject(kBucket, "a", "another object");
  const std::string name = "oss://AKID:SECRETKEY@127.0.0.1:9000/" + std::string(kBucket) + "/a" +
                           std::string(1, '\0') + "b.bin?sdk=amazon";
  EXPECT_EQ(0, WebFileIsExist(MakeBstr(name)));
  EXPECT_EQ(0, DeleteWebFile(MakeBstr(name)));
  EXPECT_EQ(0, store().TotalCalls());
  EXPECT_TRUE(store().GetObject(kBucket, "a").has_value());
  EXPECT_TRUE(HasLine(log_, {"WebFileReader ParseFileName() Failed,  nRet = -11"}));
  EXPECT_TRUE(HasLine(log_, {"DeleteWebFile ParseFileName() Failed,  nRet = -11"}));
}

// Media names never go through the block cache here: each check asks the
// service again.
TEST_F(ExistDeleteTest, MediaNameIsAskedOfTheServiceEveryTime) {
  const std::string media = "oss://AKID:SECRETKEY@127.0.0.1:9000/bkt/clip.mp4?sdk=amazon";
  store().PutObject(kBucket, "clip.mp4", std::string(4096, 'm'));
  EXPECT_EQ(1, WebFileIsExist(MakeBstr(media)));
  EXPECT_EQ(1, WebFileIsExist(MakeBstr(media)));
  EXPECT_EQ(2, store().Calls(Op::kCreateWebFile));
  EXPECT_EQ(2, store().Calls(Op::kGetWebFileSize));
  store().PutObject(kBucket, "clip.mp4", "");
  ASSERT_TRUE(store().GetObject(kBucket, "clip.mp4").has_value());
  EXPECT_EQ(1, WebFileIsExist(MakeBstr(media))) << "an empty object exists";
}

TEST_F(ExistDeleteTest, DeletesTheObjectOnAClientOfItsOwn) {
  store().PutObject(kBucket, kObject, "content");
  EXPECT_EQ(1, DeleteWebFile(MakeBstr(kStorageName)));
  EXPECT_FALSE(store().GetObject(kBucket, kObject).has_value());
  EXPECT_EQ(1, store().Calls(Op::kCreateWebClient));
  EXPECT_EQ(1, store().Calls(Op::kCloseWebClient));
  EXPECT_EQ(0, store().Calls(Op::kCreateWebFile)) << "deletion needs no file handle";
  EXPECT_EQ(0, store().LiveClients());
  EXPECT_TRUE(log_.Failures().empty());
}

TEST_F(ExistDeleteTest, RefusedDeletionClosesClientBeforeFetchingTheErrorText) {
  // The service refuses (no such object); then closing the client fails
  // with its own text. The line shows the text of the close, so the text
  // was fetched after the client was closed.
  store().SetLastErrorText("client close text");
  store().FailNext(Op::kCloseWebClient, Fault::kFail, 1);
  EXPECT_EQ(0, DeleteWebFile(MakeBstr(kStorageName)));
  EXPECT_TRUE(HasLine(log_, {"DeleteWebFile() Failed,  LastErrorInfo() = ", "client close text"}));
  EXPECT_FALSE(HasLine(log_, {"NoSuchKey"}));
  EXPECT_EQ(1, store().Calls(Op::kCloseWebClient));
  EXPECT_EQ(0, store().LiveClients());
}

// The object is gone, so the deletion succeeded; the refused close of its
// client still gets its own line, as a reader's or writer's does.
TEST_F(ExistDeleteTest, RefusedClientCloseAfterDeletionIsLogged) {
  store().PutObject(kBucket, kObject, "content");
  store().SetLastErrorText("client close text");
  store().FailNext(Op::kCloseWebClient, Fault::kFail, 0);
  EXPECT_EQ(1, DeleteWebFile(MakeBstr(kStorageName)));
  EXPECT_FALSE(store().GetObject(kBucket, kObject).has_value());
  EXPECT_TRUE(HasLine(log_, {"DeleteWebFile CloseWebClient Failed, nRet = ", "0",
                             "GetLastErrorInfo() = ", "client close text"}));
  EXPECT_EQ(0, store().LiveClients());
}

TEST_F(ExistDeleteTest, ServiceFailureResultsGiveZero) {
  store().PutObject(kBucket, kObject, "content");
  store().SetLastErrorText("denied");
  store().FailNext(Op::kDeleteWebFile, Fault::kFail, -5);
  EXPECT_EQ(0, DeleteWebFile(MakeBstr(kStorageName)));
  EXPECT_TRUE(HasLine(log_, {"DeleteWebFile() Failed,  LastErrorInfo() = ", "denied"}));
  EXPECT_TRUE(store().GetObject(kBucket, kObject).has_value());
  EXPECT_EQ(0, store().LiveClients());
}

TEST_F(ExistDeleteTest, RejectedNameLogsTheResolutionCode) {
  EXPECT_EQ(0, DeleteWebFile(MakeBstr("/local/file.bin")));
  EXPECT_TRUE(HasLine(log_, {"DeleteWebFile ParseFileName() Failed,  nRet = ", "-10"}));
  EXPECT_EQ(0, DeleteWebFile(nullptr));
  EXPECT_EQ(2, CountLines(log_, {"DeleteWebFile ParseFileName() Failed,  nRet = ", "-10"}));
  EXPECT_EQ(0, store().TotalCalls());
}

TEST_F(ExistDeleteTest, ClientCreationFailure) {
  store().SetLastErrorText("bad credentials");
  store().FailNext(Op::kCreateWebClient);
  EXPECT_EQ(0, DeleteWebFile(MakeBstr(kStorageName)));
  EXPECT_TRUE(HasLine(
      log_, {"DeleteWebFile CreateWebClient() Failed,  LastErrorInfo() = ", "bad credentials"}));
  EXPECT_EQ(0, store().Calls(Op::kDeleteWebFile));
}

TEST_F(ExistDeleteTest, ThrowingServiceIsCaughtAndClientReleased) {
  store().PutObject(kBucket, kObject, "content");
  store().FailNext(Op::kDeleteWebFile, Fault::kThrow);
  EXPECT_EQ(0, DeleteWebFile(MakeBstr(kStorageName)));
  EXPECT_TRUE(HasLine(log_, {"DeleteWebFile Exception, GetLastError() = "}));
  EXPECT_EQ(0, store().LiveClients());
}

TEST_F(ExistDeleteTest, NoLineShowsTheSecretOrToken) {
  store().FailNext(Op::kCreateWebFile);
  EXPECT_EQ(0, WebFileIsExist(MakeBstr(kSecretName)));
  EXPECT_EQ(0, DeleteWebFile(MakeBstr(kSecretName)));
  EXPECT_FALSE(log_.Failures().empty());
  EXPECT_TRUE(log_.NeverShows(kSecret));
  EXPECT_TRUE(log_.NeverShows(kToken));
}

TEST(DeleteWithoutPriorOpen, CreatesTheProcessObjectsItself) {
  ScriptedServiceScope service;
  ASSERT_FALSE(nvx::ProcessObjectsInitialized());
  service.store.PutObject(kBucket, kObject, "content");
  EXPECT_EQ(1, DeleteWebFile(MakeBstr(kStorageName)));
  EXPECT_TRUE(nvx::ProcessObjectsInitialized());
  EXPECT_EQ(&service.store, nvx::Service());
  EXPECT_NE(nullptr, nvx::Log());
}

TEST(DeleteWithoutService, ReturnsZeroAtOnceAndNeverRetriesCreation) {
  ScriptedServiceScope service(/*failCreation=*/true);
  int factoryCalls = 0;
  nvx::testing::SetServiceFactory([&factoryCalls]() -> WebStorageService* {
    ++factoryCalls;
    return nullptr;
  });
  EXPECT_EQ(0, DeleteWebFile(MakeBstr(kStorageName)));
  LogCapture log;
  EXPECT_EQ(0, DeleteWebFile(MakeBstr(kStorageName)));
  EXPECT_EQ(0, WebFileIsExist(MakeBstr(kStorageName)));
  EXPECT_EQ(1, factoryCalls);
  EXPECT_EQ(1,
            CountLines(log, {"DeleteWebFile CreateWebStorageService() Failed,  GetLastError = "}));
  EXPECT_FALSE(HasLine(log, {"DeleteWebFile ParseFileName()"}));
  nvx::testing::SetServiceFactory([] { return nullptr; });
}

}  // namespace
}  // namespace writer_test
