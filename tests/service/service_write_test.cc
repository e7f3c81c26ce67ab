// Writing through the storage service against the scripted fault server:
// streams, parts, put mode, flags, continue values, completion and abort.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "service/open_uploads.h"
#include "service/s3_limits.h"
#include "tests/service/service_test_support.h"

namespace nvx::service::testing {
namespace {

// The stream block size and the smallest part size are the same value here; every size in these
// tests is built from it.
constexpr uint32_t kBlock = kMinPartBytes;

class ServiceWriteTest : public FaultServerTest {
 protected:
  // Writes `data` in chunks of `chunk` bytes; false at the first failure.
  bool WriteInChunks(WebFileHandle file, const std::string& data, size_t chunk) {
    // The last call carries the remainder. For example, 300000 bytes in 65536-byte chunks is four
    // full calls and one of 37856. Empty data makes no call and returns true.
    for (size_t at = 0; at < data.size(); at += chunk) {
      const auto n = static_cast<uint32_t>(std::min(chunk, data.size() - at));
      // A null part record makes this a stream write. A result of zero or below counts as failure.
      if (service->WriteWebFile(file, data.data() + at, n, nullptr) <= 0) return false;
    }
    return true;
  }
  int32_t WritePart(WebFileHandle file, uint32_t number, const std::string& data) {
    // The part number goes in the record's first field.
    WebFilePartInfo part{number, 0, 0, 0};
    return service->WriteWebFile(file, data.data(), static_cast<uint32_t>(data.size()), &part);
  }
  // Each call fetches the server's log afresh.
  size_t Count(const std::string& op) const { return server->RequestsOf(op).size(); }
  // The PART requests by part number (the log has them as they ended).
  std::vector<LoggedRequest> PartsByNumber() const {
    std::vector<LoggedRequest> parts = server->RequestsOf("PART");
    // The log holds parts in the order they ended, so sorting restores part order before sizes or
    // numbers are compared.
    std::sort(parts.begin(), parts.end(), [](const LoggedRequest& a, const LoggedRequest& b) {
      return PartNumberOf(a) < PartNumberOf(b);
    });
    return parts;
  }
  static int PartNumberOf(const LoggedRequest& request) {
    const size_t at = request.query.find("partNumber=");
    // "partNumber=" is 11 characters, so atoi starts at the digits. A query without it counts as
    // part 0.
    return at == std::string::npos ? 0 : std::atoi(request.query.c_str() + at + 11);
  }
};

// A stream of `size` bytes written in `chunk`-byte calls. Up to one block
// it is one PUT at the close; beyond, its whole blocks go out as parts while
// writing. The first part is held up a second, so that the next one can be
// seen travelling beside it.
struct StreamCase {
  const char* name;
  size_t size;
  size_t chunk;
  std::vector<int64_t> parts;  // the parts' sizes; none for a single PUT
};
void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

class ServiceWriteStreamTest : public ServiceWriteTest,
                               public ::testing::WithParamInterface<StreamCase> {};

// Size, position and the absence of requests are checked before Close, then the request kinds and
// the stored object after it.
TEST_P(ServiceWriteStreamTest, IsOnePutUpToABlockAndWholeBlocksSentAtOnceBeyond) {
  const StreamCase& c = GetParam();
  const bool multipart = !c.parts.empty();
  // The delay keeps part 1 in flight, so part 2 starts beside it on another connection (checked
  // below).
  ASSERT_TRUE(StartServer({"--fault", "PART:delay:1:1"}));
  WebFileHandle file = OpenForWrite("stream.bin", 0);
  ASSERT_NE(file, nullptr) << service->GetLastErrorInfo();
  // The seed is the size, so each case writes its own data.
  const std::string data = RandomBytes(c.size, c.size);
  ASSERT_TRUE(WriteInChunks(file, data, c.chunk)) << service->GetLastErrorInfo();
  EXPECT_EQ(service->GetWebFileSize(file), static_cast<int64_t>(c.size));
  // A zero seek from the current position reports the position, which must equal the bytes
  // written; an absolute seek back to 10 must fail.
  EXPECT_EQ(service->SeekWebFile(file, 0, 1), static_cast<int64_t>(c.size));
  // Only streams longer than 10 bytes can be asked to go back to 10, so the Empty case skips this.
  if (c.size > 10) {
    EXPECT_EQ(service->SeekWebFile(file, 10, 0), -1) << "a stream cannot go back";
  }
  // A multipart stream has sent INIT while writing. A single-PUT stream must show an empty log
  // until Close.
  if (multipart) {
    EXPECT_EQ(Count("INIT"), 1u) << "full blocks go out while writing";
  } else {
    EXPECT_TRUE(server->Requests().empty()) << "nothing is sent before the close";
  }
  // Close returns 1 on success.
  EXPECT_EQ(service->CloseWebFile(file), 1) << service->GetLastErrorInfo();
  const std::vector<LoggedRequest> parts = PartsByNumber();
  std::vector<int64_t> partSizes;
  for (const LoggedRequest& part : parts) partSizes.push_back(part.bodyLength);
  // For LongerThanABlock, 2 * kBlock + 12345 bytes give two whole-block parts and a last part of
  // 12345.
  EXPECT_EQ(partSizes, c.parts);
  if (parts.size() >= 2) {
    EXPECT_NE(parts[0].conn, parts[1].conn) << "parts on their way at once, on connections of their own";
  }
  EXPECT_EQ(Count("PUT"), multipart ? 0u : 1u);
  EXPECT_EQ(Count("INIT"), multipart ? 1u : 0u);
  EXPECT_EQ(Count("COMPLETE"), multipart ? 1u : 0u);
  // The stored object is read back through a new read file and must match the written bytes
  // exactly.
  EXPECT_EQ(ObjectNow("stream.bin"), data);
}

// ExactlyOneBlock still ends as one PUT, because only bytes beyond one block start parts. The
// chunk of 1000003 does not divide the block, so block edges fall inside write calls. Empty makes
// no write call at all.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ServiceWriteStreamTest,
    ::testing::Values(StreamCase{"Empty", 0, 1, {}},
                      StreamCase{"NeverFillsABlock", 300000, 65536, {}},
                      StreamCase{"ExactlyOneBlock", kBlock, kBlock, {}},
                      StreamCase{"LongerThanABlock", 2 * size_t{kBlock} + 12345, 1000003,
                                 {kBlock, kBlock, 12345}}),
    CaseName());

// Parts travel while the stream goes on, so a failed part shows at a later
// write: at the latest when every lane is taken and the next block waits
// for one. From then on the stream stays broken.
TEST_F(ServiceWriteTest, AFailedPartBreaksTheStreamAndCloseAbortsTheUpload) {
  // Every PART is refused with 403.
  ASSERT_TRUE(StartServer({"--fault", "PART:status:*:403:AccessDenied"}));
  WebFileHandle file = OpenForWrite("broken.bin", 0);
  ASSERT_NE(file, nullptr);
  // Twelve blocks in 1 MiB writes give enough later writes for the failed part to surface before
  // the data runs out.
  const std::string data = RandomBytes(12 * kBlock, 4);
  EXPECT_FALSE(WriteInChunks(file, data, 1 << 20));
  // The store's error code reaches the last error text.
  EXPECT_NE(std::string(service->GetLastErrorInfo()).find("AccessDenied"), std::string::npos);
  const char more[] = "more";
  // A write after the failure must fail too.
  EXPECT_LE(service->WriteWebFile(file, more, 4, nullptr), 0) << "a broken stream stays broken";
  // Close fails, yet still sends the abort counted below.
  EXPECT_LE(service->CloseWebFile(file), 0);
  EXPECT_EQ(Count("ABORT"), 1u);
  EXPECT_EQ(Count("COMPLETE"), 0u);
  const std::vector<LoggedRequest> parts = PartsByNumber();
  ASSERT_GE(parts.size(), 1u);
  EXPECT_LE(parts.size(), 5u) << "the parts on their way when the first failed, no more";
  for (size_t i = 0; i < parts.size(); ++i) {
    // After sorting, numbers must run 1, 2, 3, ... with no repeat; a retried part would repeat its
    // number.
    EXPECT_EQ(PartNumberOf(parts[i]), static_cast<int>(i + 1)) << "each part once: 403 is not retried";
  }
}

// When the abort cannot get through either (the store out of reach), the
// upload stays open with its parts: the failure says so, names the upload
// and says how to remove it.
TEST_F(ServiceWriteTest, AnAbortThatFailsLeavesTheUploadOpenAndTheFailureSaysHowToRemoveIt) {
  // The abort's connection is reset, so the abort never gets through.
  ASSERT_TRUE(StartServer({"--fault", "PART:status:*:403:AccessDenied", "--fault", "ABORT:reset:*"}));
  WebFileHandle file = OpenForWrite("unaborted.bin", 0);
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(WriteInChunks(file, RandomBytes(12 * kBlock, 5), 1 << 20));
  EXPECT_LE(service->CloseWebFile(file), 0);
  const std::string error = service->GetLastErrorInfo();
  EXPECT_NE(error.find("AccessDenied"), std::string::npos) << error;
  EXPECT_NE(error.find(kUploadStaysOpenText), std::string::npos) << error;
  EXPECT_NE(error.find("webfile uploads abort"), std::string::npos) << error;
  const std::vector<LoggedRequest> inits = server->RequestsOf("INIT");
  ASSERT_EQ(inits.size(), 1u);
  EXPECT_GE(Count("ABORT"), 1u);
  const std::vector<LoggedRequest> aborts = server->RequestsOf("ABORT");
  // "uploadId=" is 9 characters. The error must quote the id exactly as it appears in the abort's
  // query.
  const size_t idAt = aborts.front().query.find("uploadId=");
  ASSERT_NE(idAt, std::string::npos);
  EXPECT_NE(error.find("upload id " + aborts.front().query.substr(idAt + 9)), std::string::npos)
      << error;
}

TEST_F(ServiceWriteTest, MultipartModeUploadsEachPartAtOnceInAnyOrder) {
  ASSERT_TRUE(StartServer({}));
  uint64_t continueValue = 0;
  // The multipart open sends INIT at once and writes the upload's continue value into the params.
  WebFileHandle file = OpenForWrite("parts.bin", kOpenFlagMultipart, &continueValue);
  ASSERT_NE(file, nullptr) << service->GetLastErrorInfo();
  EXPECT_NE(continueValue, 0u) << "the upload's value comes back in the open record";
  EXPECT_EQ(Count("INIT"), 1u);
  const std::string p1 = RandomBytes(1000, 11), p2 = RandomBytes(2000, 12), p3 = RandomBytes(30, 13);
  // Part 3 first: parts may come in any order. Each write returns the bytes of its part.
  EXPECT_EQ(WritePart(file, 3, p3), 30);
  EXPECT_EQ(WritePart(file, 1, RandomBytes(5, 99)), 5);
  EXPECT_EQ(WritePart(file, 1, p1), 1000) << "a part sent again replaces the first";
  EXPECT_EQ(WritePart(file, 2, p2), 2000);
  // Four PART requests, the replaced 5-byte part included, while the size counts only the last
  // copy of each part: 1000 + 2000 + 30 = 3030.
  EXPECT_EQ(Count("PART"), 4u);
  EXPECT_EQ(service->GetWebFileSize(file), 3030);
  const char byte = 'x';
  // A multipart write without a record fails, and so do part numbers 0 and 10001.
  EXPECT_LE(service->WriteWebFile(file, &byte, 1, nullptr), 0) << "multipart writes need a record";
  EXPECT_LE(WritePart(file, 0, "x"), 0);
  EXPECT_LE(WritePart(file, 10001, "x"), 0);
  EXPECT_EQ(service->CloseWebFile(file), 1) << service->GetLastErrorInfo();
  // The object is assembled in part-number order, whatever the order of the writes.
  EXPECT_EQ(ObjectNow("parts.bin"), p1 + p2 + p3);
}

TEST_F(ServiceWriteTest, MultipartFileClosedWithoutPartsIsAnEmptyObjectAndNoOpenUpload) {
  ASSERT_TRUE(StartServer({}));
  WebFileHandle file = OpenForWrite("noparts.bin", kOpenFlagMultipart);
  ASSERT_NE(file, nullptr);
  // Closing with no parts succeeds. The upload is aborted, and the key then holds an empty object.
  EXPECT_EQ(service->CloseWebFile(file), 1) << service->GetLastErrorInfo();
  EXPECT_EQ(Count("ABORT"), 1u);
  EXPECT_EQ(ObjectNow("noparts.bin"), std::string());
}

TEST_F(ServiceWriteTest, ACompletionErrorHiddenInA200ReplyIsRetriedWhenItSaysSo) {
  // The first completion replies 200 with an InternalError body. The service counts that as
  // retryable, so the second completion succeeds.
  ASSERT_TRUE(StartServer({"--fault", "COMPLETE:error200:1:InternalError"}));
  WebFileHandle file = OpenForWrite("retry.bin", kOpenFlagMultipart);
  ASSERT_NE(file, nullptr);
  ASSERT_GT(WritePart(file, 1, "hello"), 0);
  EXPECT_EQ(service->CloseWebFile(file), 1) << service->GetLastErrorInfo();
  EXPECT_EQ(Count("COMPLETE"), 2u);
  EXPECT_EQ(ObjectNow("retry.bin"), "hello");
}

// The first completion takes effect but its reply is lost. The retry finds no upload, and a HEAD
// showing 11 bytes ("hello " 6 + "world" 5) counts as success.
TEST_F(ServiceWriteTest, ACompletionWhoseReplyWasLostIsRecognisedAsDone) {
  ASSERT_TRUE(StartServer({"--fault", "COMPLETE:lose-reply:1"}));
  WebFileHandle file = OpenForWrite("lost.bin", kOpenFlagMultipart);
  ASSERT_NE(file, nullptr);
  ASSERT_GT(WritePart(file, 1, "hello "), 0);
  ASSERT_GT(WritePart(file, 2, "world"), 0);
  EXPECT_EQ(service->CloseWebFile(file), 1) << service->GetLastErrorInfo();
  EXPECT_EQ(Count("COMPLETE"), 2u) << "the retry finds the upload gone";
  EXPECT_EQ(Count("HEAD"), 1u) << "and the object of the expected size in its place";
  EXPECT_EQ(Count("ABORT"), 0u);
  EXPECT_EQ(ObjectNow("lost.bin"), "hello world");
}

// Completions the store refuses: close fails and nothing stays behind.
struct RefusedCase {
  const char* name;
  const char* fault;
  const char* expectedText;
  // How many completions are expected before Close gives up.
  size_t expectedCompletes;
};
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class ServiceWriteRefusedTest : public ServiceWriteTest,
                                public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ServiceWriteRefusedTest, CloseFailsAndAbortsTheUpload) {
  ASSERT_TRUE(StartServer({"--fault", GetParam().fault}));
  WebFileHandle file = OpenForWrite("refused.bin", kOpenFlagMultipart);
  ASSERT_NE(file, nullptr);
  ASSERT_GT(WritePart(file, 1, "hello"), 0);
  EXPECT_LE(service->CloseWebFile(file), 0);
  const std::string error = service->GetLastErrorInfo();
  EXPECT_NE(error.find(GetParam().expectedText), std::string::npos) << error;
  EXPECT_EQ(Count("COMPLETE"), GetParam().expectedCompletes);
  EXPECT_EQ(Count("ABORT"), 1u);
  EXPECT_EQ(ObjectNow("refused.bin"), std::nullopt);
  // The handle is released even when Close fails, so a second Close on it fails too.
  EXPECT_LE(service->CloseWebFile(file), 0) << "the handle is gone after a failed close";
}

// InvalidPart is not retried: 1 completion. InternalError is retried: 1 + the 3 retries of
// FastSettings = 4. The status error's text carries the HTTP code.
INSTANTIATE_TEST_SUITE_P(
    Refusals, ServiceWriteRefusedTest,
    ::testing::Values(
        RefusedCase{"ErrorIn200", "COMPLETE:error200:*:InvalidPart", "InvalidPart", 1},
        RefusedCase{"RetryableErrorIn200Forever", "COMPLETE:error200:*:InternalError",
                    "InternalError", 4},
        RefusedCase{"ErrorStatus", "COMPLETE:status:*:400:EntityTooSmall", "HTTP 400 EntityTooSmall",
                    1}),
    CaseName());

TEST_F(ServiceWriteTest, KeptOpenUploadIsContinuedByAnotherServiceAndCompletedFromAllParts) {
  ASSERT_TRUE(StartServer({}));
  const std::string p1 = RandomBytes(700, 21), p2 = RandomBytes(800, 22), p3 = RandomBytes(900, 23);
  uint64_t continueValue = 0;
  {
    WebFileHandle file = OpenForWrite("cont.bin", kOpenFlagMultipart, &continueValue);
    ASSERT_NE(file, nullptr) << service->GetLastErrorInfo();
    ASSERT_GT(WritePart(file, 1, p1), 0);
    ASSERT_GT(WritePart(file, 2, RandomBytes(10, 5)), 0);
    // Keeping the upload open before Close makes Close succeed with neither COMPLETE nor ABORT
    // sent.
    EXPECT_EQ(service->SetFileNextContinueWrite(kContinueTargetFile, file,
                                                kContinueCodeKeepUploadOpen, nullptr, 0),
              1)
        << service->GetLastErrorInfo();
    EXPECT_EQ(service->CloseWebFile(file), 1) << service->GetLastErrorInfo();
  }
  EXPECT_EQ(Count("COMPLETE"), 0u);
  EXPECT_EQ(Count("ABORT"), 0u);
  ASSERT_NE(continueValue, 0u);

  // A second, separate service - as another process would have.
  StorageService other(FastSettings());
  ClientRecord record(kStoreAmazon, server->Url());
  WebClientHandle otherClient = other.CreateWebClient(kKeyId, kSecret, &record.conf);
  ASSERT_NE(otherClient, nullptr);
  // The kept continue value goes in the third field, so the open resumes instead of sending INIT.
  WebFileOpenParams params{kOpenFlagMultipart, 0, continueValue};
  WebFileHandle file = other.CreateWebFile(otherClient, FaultServer::kBucket, "cont.bin",
                                           kOpenModeWrite, &params);
  ASSERT_NE(file, nullptr) << other.GetLastErrorInfo();
  EXPECT_EQ(params.continueValue, continueValue) << "a given value is left as it is";
  // The new service finds the upload by listing uploads, then its parts.
  EXPECT_EQ(Count("LISTUPLOADS"), 1u);
  EXPECT_EQ(Count("LISTPARTS"), 1u);
  EXPECT_EQ(Count("INIT"), 1u) << "no new upload";
  EXPECT_EQ(other.GetWebFileSize(file), 710) << "the stored parts count";
  WebFilePartInfo part2{2, 0, 0, 0};
  ASSERT_GT(other.WriteWebFile(file, p2.data(), static_cast<uint32_t>(p2.size()), &part2), 0);
  WebFilePartInfo part3{3, 0, 0, 0};
  ASSERT_GT(other.WriteWebFile(file, p3.data(), static_cast<uint32_t>(p3.size()), &part3), 0);
  EXPECT_EQ(other.CloseWebFile(file), 1) << other.GetLastErrorInfo();
  EXPECT_EQ(other.CloseWebClient(otherClient), 1);
  // Read back through the fixture's own service, so this checks what the server stores, not the
  // other service's state.
  EXPECT_EQ(ObjectNow("cont.bin"), p1 + p2 + p3);
}

TEST_F(ServiceWriteTest, AGapInThePartNumbersFailsTheCloseAndKeepsTheUploadForAResume) {
  ASSERT_TRUE(StartServer({}));
  const std::string p1 = RandomBytes(300, 31), p2 = RandomBytes(400, 32), p3 = RandomBytes(500, 33),
                    p4 = RandomBytes(600, 34), p5 = RandomBytes(700, 35);
  uint64_t continueValue = 0;
  WebFileHandle file = OpenForWrite("gap.bin", kOpenFlagMultipart, &continueValue);
  ASSERT_NE(file, nullptr) << service->GetLastErrorInfo();
  ASSERT_GT(WritePart(file, 1, p1), 0);
  ASSERT_GT(WritePart(file, 2, p2), 0);
  ASSERT_GT(WritePart(file, 3, p3), 0);
  ASSERT_GT(WritePart(file, 5, p5), 0);
  // Close refuses to complete while part 4 is missing, and says which part.
  EXPECT_LE(service->CloseWebFile(file), 0) << "an object without part 4 would be a wrong one";
  const std::string error = service->GetLastErrorInfo();
  EXPECT_NE(error.find("part 4 was never stored"), std::string::npos) << error;
  EXPECT_EQ(Count("COMPLETE"), 0u);
  EXPECT_EQ(Count("ABORT"), 0u) << "the upload stays for a correct resume";
  EXPECT_EQ(ObjectNow("gap.bin"), std::nullopt);

  // continueValue still holds the first open's value, so this reopens the same upload. Its stored
  // size is 300 + 400 + 500 + 700 = 1900.
  file = OpenForWrite("gap.bin", kOpenFlagMultipart, &continueValue);
  ASSERT_NE(file, nullptr) << service->GetLastErrorInfo();
  EXPECT_EQ(service->GetWebFileSize(file), 1900) << "the four stored parts";
  ASSERT_GT(WritePart(file, 4, p4), 0);
  EXPECT_EQ(service->CloseWebFile(file), 1) << service->GetLastErrorInfo();
  EXPECT_EQ(ObjectNow("gap.bin"), p1 + p2 + p3 + p4 + p5);
}

#if !defined(_WIN32)  // a Windows DLL gets no exit hook (platform::RegisterProcessExitHook)
// A host that ends without closing (an interrupted program that returns
// from main or calls exit) leaves no upload open, unless it asked to keep it.
struct EndWithoutCloseCase {
  const char* name;
  uint32_t flags;
  bool keepOpen;
  size_t expectedAborts;
};

void PrintTo(const EndWithoutCloseCase& c, std::ostream* out) { *out << c.name; }

class ServiceWriteEndWithoutCloseTest
    : public ServiceWriteTest,
      public ::testing::WithParamInterface<EndWithoutCloseCase> {};

// EXPECT_EXIT runs the block in a forked child. The counts and ObjectNow below run in the parent,
// against the same server.
TEST_P(ServiceWriteEndWithoutCloseTest, ExitAbortsWhatTheHostAbandoned) {
  const EndWithoutCloseCase& c = GetParam();
  ASSERT_TRUE(StartServer({}));
  // The child process (a fork) writes and exits; the server outlives it.
  EXPECT_EXIT(
      {
        WebFileHandle file = OpenForWrite("exit.bin", c.flags);
        if (file == nullptr) std::_Exit(2);
        const std::string data = RandomBytes(kBlock + 1, 41);
        const bool written = (c.flags & kOpenFlagMultipart) != 0
                                 ? WritePart(file, 1, data) > 0
                                 : WriteInChunks(file, data, data.size());
        if (!written) std::_Exit(3);
        if (c.keepOpen && service->SetFileNextContinueWrite(kContinueTargetFile, file,
                                                            kContinueCodeKeepUploadOpen,
                                                            nullptr, 0) != 1) {
          // Codes 2 to 4 mark which step failed. std::_Exit skips exit handlers, while
          // std::exit(0) below ends the way a host does when it exits without closing.
          std::_Exit(4);
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // kBlock + 1 bytes go beyond one block, so the stream also begins an upload, like the multipart
  // cases.
  EXPECT_EQ(Count("INIT"), 1u);
  // A stream's full block goes to a part worker; one not yet on its way
  // when the file is dropped is never sent.
  EXPECT_LE(Count("PART"), 1u);
  EXPECT_EQ(Count("COMPLETE"), 0u) << "nothing the host did not finish is committed";
  EXPECT_EQ(Count("ABORT"), c.expectedAborts);
  EXPECT_EQ(ObjectNow("exit.bin"), std::nullopt);
}

// Only the kept-open upload survives the exit without an abort.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceWriteEndWithoutCloseTest,
    ::testing::Values(EndWithoutCloseCase{"Stream", 0, false, 1},
                      EndWithoutCloseCase{"Parts", kOpenFlagMultipart, false, 1},
                      EndWithoutCloseCase{"PartsKeptOpen", kOpenFlagMultipart, true, 0}),
    CaseName());
#endif

// A host that gives its file up (code 5: an interrupted program) stores
// nothing: the Close after it sends no object and aborts the upload, one
// kept open too, and fails saying so. On both systems: no exit hook takes
// part.
struct GiveUpCase {
  const char* name;
  uint32_t flags;
  size_t bytes;  // streamed, or sent as part 1 in multipart mode
  bool keepOpen;
  size_t expectedAborts;
};

void PrintTo(const GiveUpCase& c, std::ostream* out) { *out << c.name; }

class ServiceWriteGiveUpTest : public ServiceWriteTest,
                               public ::testing::WithParamInterface<GiveUpCase> {};

TEST_P(ServiceWriteGiveUpTest, CloseAbortsTheUploadAndStoresNothing) {
  const GiveUpCase& c = GetParam();
  ASSERT_TRUE(StartServer({}));
  WebFileHandle file = OpenForWrite("given-up.bin", c.flags);
  ASSERT_NE(file, nullptr) << service->GetLastErrorInfo();
  const std::string data = RandomBytes(c.bytes, 43);
  ASSERT_TRUE((c.flags & kOpenFlagMultipart) != 0 ? WritePart(file, 1, data) > 0
                                                   : WriteInChunks(file, data, data.size()));
  // Asking to keep the upload open first shows that giving up still aborts it.
  if (c.keepOpen) {
    ASSERT_EQ(service->SetFileNextContinueWrite(kContinueTargetFile, file, kContinueCodeKeepUploadOpen,
                                                nullptr, 0), 1);
  }
  EXPECT_EQ(service->SetFileNextContinueWrite(kContinueTargetFile, file, kContinueCodeGiveUpUpload,
                                              nullptr, 0), 1);
  // Close after giving up fails, sends no object and aborts any upload that was begun.
  EXPECT_LE(service->CloseWebFile(file), 0);
  EXPECT_NE(std::string(service->GetLastErrorInfo()).find("close: given up by the host: nothing was stored"),
            std::string::npos) << service->GetLastErrorInfo();
  // A stream within one block, and put mode, never begin an upload, so there is nothing to abort.
  EXPECT_EQ(Count("ABORT"), c.expectedAborts);
  EXPECT_EQ(Count("COMPLETE"), 0u);
  EXPECT_EQ(Count("PUT"), 0u);
  EXPECT_EQ(ObjectNow("given-up.bin"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceWriteGiveUpTest,
    ::testing::Values(GiveUpCase{"StreamWithAnUpload", 0, kBlock + 1, false, 1},
                      GiveUpCase{"StreamWithinABlock", 0, 1000, false, 0},
                      GiveUpCase{"PutMode", kOpenFlagPutMode, 1000, false, 0},
                      GiveUpCase{"Parts", kOpenFlagMultipart, 1000, false, 1},
                      GiveUpCase{"PartsKeptOpen", kOpenFlagMultipart, 1000, true, 1}),
    CaseName());

TEST_F(ServiceWriteTest, AContinueValueThatMatchesNoUploadFailsTheOpen) {
  ASSERT_TRUE(StartServer({}));
  uint64_t value = 0x1234567890ABCDEFull;
  // No upload under "none.bin" matches this value, so the open fails and says so.
  EXPECT_EQ(OpenForWrite("none.bin", kOpenFlagMultipart, &value), nullptr);
  EXPECT_NE(std::string(service->GetLastErrorInfo()).find("matches the continue value"),
            std::string::npos);
  uint64_t streamValue = 42;
  // A nonzero value on a stream open fails as well.
  EXPECT_EQ(OpenForWrite("none.bin", 0, &streamValue), nullptr) << "continuing needs multipart mode";
}

TEST_F(ServiceWriteTest, KeepingOpenNeedsAMultipartUpload) {
  ASSERT_TRUE(StartServer({}));
  WebFileHandle file = OpenForWrite("stream.bin", 0);
  ASSERT_NE(file, nullptr);
  // A stream open without the multipart flag has no upload to keep, so the request returns 0; code
  // 7 also gets 0. The file then still closes normally.
  EXPECT_EQ(service->SetFileNextContinueWrite(kContinueTargetFile, file, kContinueCodeKeepUploadOpen,
                                              nullptr, 0),
            0);
  EXPECT_EQ(service->SetFileNextContinueWrite(kContinueTargetFile, file, 7, nullptr, 0), 0);
  EXPECT_EQ(service->CloseWebFile(file), 1);
}

TEST_F(ServiceWriteTest, PutModeSendsTheWholeObjectWithOnePutAtClose) {
  ASSERT_TRUE(StartServer({}));
  const std::string data = RandomBytes(kBlock + 100, 31);
  WebFileHandle file = OpenForWrite("put.bin", kOpenFlagPutMode);
  ASSERT_NE(file, nullptr);
  // kBlock + 100 bytes exceed one block, yet put mode sends nothing while writing.
  ASSERT_TRUE(WriteInChunks(file, data, 1 << 20));
  EXPECT_TRUE(server->Requests().empty());
  EXPECT_EQ(service->CloseWebFile(file), 1) << service->GetLastErrorInfo();
  EXPECT_EQ(Count("PUT"), 1u);
  EXPECT_EQ(Count("INIT"), 0u);
  EXPECT_EQ(ObjectNow("put.bin"), data);

  // With flag 1 too, the parts are put together in part-number order.
  WebFileHandle parts = OpenForWrite("putparts.bin", kOpenFlagPutMode | kOpenFlagMultipart);
  ASSERT_NE(parts, nullptr);
  ASSERT_GT(WritePart(parts, 2, "world"), 0);
  ASSERT_GT(WritePart(parts, 1, "hello "), 0);
  EXPECT_EQ(service->GetWebFileSize(parts), 11);
  EXPECT_EQ(service->CloseWebFile(parts), 1) << service->GetLastErrorInfo();
  // Still no INIT over the whole test: neither file began an upload.
  EXPECT_EQ(Count("INIT"), 0u);
  EXPECT_EQ(ObjectNow("putparts.bin"), "hello world");
}

// Flag 4: every body carries Content-MD5, so damage on the way is refused.
TEST_F(ServiceWriteTest, ChecksumFlagSendsContentMd5OnPutsAndParts) {
  ASSERT_TRUE(StartServer({}));
  WebFileHandle file = OpenForWrite("md5.bin", kOpenFlagChecksums);
  ASSERT_NE(file, nullptr);
  ASSERT_GT(service->WriteWebFile(file, "abc", 3, nullptr), 0);
  EXPECT_EQ(service->CloseWebFile(file), 1) << service->GetLastErrorInfo();
  // Only the first file's PUT exists at this point.
  std::vector<LoggedRequest> puts = server->RequestsOf("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].Header("content-md5"), "kAFQmDzST7DWlj99KOF/cg==");  // MD5("abc")

  WebFileHandle parts = OpenForWrite("md5parts.bin", kOpenFlagChecksums | kOpenFlagMultipart);
  ASSERT_NE(parts, nullptr);
  ASSERT_GT(WritePart(parts, 1, "abc"), 0);
  // In multipart mode part 1 is sent by its write, so its header can be checked before Close.
  EXPECT_EQ(server->RequestsOf("PART").at(0).Header("content-md5"), "kAFQmDzST7DWlj99KOF/cg==");
  EXPECT_EQ(service->CloseWebFile(parts), 1);

  WebFileHandle plain = OpenForWrite("plain.bin", 0);
  ASSERT_NE(plain, nullptr);
  ASSERT_GT(service->WriteWebFile(plain, "abc", 3, nullptr), 0);
  EXPECT_EQ(service->CloseWebFile(plain), 1);
  // back() is the plain file's PUT, which carries no checksum header.
  EXPECT_TRUE(server->RequestsOf("PUT").back().Header("content-md5").empty());
}

TEST_F(ServiceWriteTest, ChecksumFlagTurnsDamagedBytesIntoARefusal) {
  // The first PUT's bytes are damaged on the way. With checksums the store refuses them with
  // BadDigest.
  ASSERT_TRUE(StartServer({"--fault", "PUT:corrupt:1"}));
  WebFileHandle file = OpenForWrite("damaged.bin", kOpenFlagChecksums);
  ASSERT_NE(file, nullptr);
  ASSERT_GT(service->WriteWebFile(file, "abcdef", 6, nullptr), 0);
  EXPECT_LE(service->CloseWebFile(file), 0);
  EXPECT_NE(std::string(service->GetLastErrorInfo()).find("BadDigest"), std::string::npos);
  EXPECT_EQ(ObjectNow("damaged.bin"), std::nullopt) << "the damaged bytes were not stored";
}

// Flag 2 and the signature scheme per store type.
struct StoreCase {
  const char* name;
  uint32_t storeType;
  const char* aclHeader;
  const char* authorizationPrefix;
};
void PrintTo(const StoreCase& c, std::ostream* out) { *out << c.name; }

class ServiceWriteStoreTest : public ServiceWriteTest,
                              public ::testing::WithParamInterface<StoreCase> {};

TEST_P(ServiceWriteStoreTest, PublicFlagMakesTheObjectPublicReadOnCreation) {
  ASSERT_TRUE(StartServer({}, GetParam().storeType));
  WebFileHandle file = OpenForWrite("public.bin", kOpenFlagPublic);
  ASSERT_NE(file, nullptr) << service->GetLastErrorInfo();
  ASSERT_GT(service->WriteWebFile(file, "abc", 3, nullptr), 0);
  EXPECT_EQ(service->CloseWebFile(file), 1) << service->GetLastErrorInfo();
  WebFileHandle parts = OpenForWrite("publicparts.bin", kOpenFlagPublic | kOpenFlagMultipart);
  ASSERT_NE(parts, nullptr) << service->GetLastErrorInfo();
  ASSERT_GT(WritePart(parts, 1, "abc"), 0);
  EXPECT_EQ(service->CloseWebFile(parts), 1) << service->GetLastErrorInfo();
  WebFileHandle privateFile = OpenForWrite("private.bin", 0);
  ASSERT_NE(privateFile, nullptr);
  EXPECT_EQ(service->CloseWebFile(privateFile), 1);

  std::vector<LoggedRequest> puts = server->RequestsOf("PUT");
  // Two PUTs: public.bin and the unwritten private.bin, which Close still stores. The multipart
  // file shows its ACL on its INIT instead.
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[0].Header(GetParam().aclHeader), "public-read");
  EXPECT_EQ(server->RequestsOf("INIT").at(0).Header(GetParam().aclHeader), "public-read");
  EXPECT_TRUE(puts[1].Header(GetParam().aclHeader).empty());
  // Every request must start with the store's signature prefix, which includes the fixture's key
  // id. Only the first 20 characters are printed on failure.
  for (const LoggedRequest& request : server->Requests()) {
    EXPECT_EQ(request.Header("authorization").rfind(GetParam().authorizationPrefix, 0), 0u)
        << request.op << ": " << request.Header("authorization").substr(0, 20);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stores, ServiceWriteStoreTest,
    ::testing::Values(StoreCase{"S3", kStoreAmazon, "x-amz-acl", "AWS4-HMAC-SHA256 Credential=AKIDFAULTTEST/"},
                      StoreCase{"Oss", kStoreAliOss, "x-oss-object-acl", "OSS AKIDFAULTTEST:"}),
    CaseName());

TEST_F(ServiceWriteTest, PlainWebWritesAreOnePutAtCloseAndRefuseMultipart) {
  ASSERT_TRUE(StartServer({}, kStorePlainWeb));
  WebFileHandle file = OpenForWrite("web.bin", 0);
  ASSERT_NE(file, nullptr) << service->GetLastErrorInfo();
  const std::string data = RandomBytes(kBlock + 5, 41);
  // kBlock + 5 bytes exceed one block, yet the plain web store gets one PUT at Close and no
  // upload.
  ASSERT_TRUE(WriteInChunks(file, data, 1 << 20));
  EXPECT_EQ(service->CloseWebFile(file), 1) << service->GetLastErrorInfo();
  EXPECT_EQ(Count("PUT"), 1u);
  EXPECT_EQ(Count("INIT"), 0u);
  EXPECT_EQ(ObjectNow("web.bin"), data);

  // A plain web store refuses a multipart open, and the error names it.
  EXPECT_EQ(OpenForWrite("web2.bin", kOpenFlagMultipart), nullptr);
  EXPECT_NE(std::string(service->GetLastErrorInfo()).find("multipart"), std::string::npos);
}

}  // namespace
}  // namespace nvx::service::testing
