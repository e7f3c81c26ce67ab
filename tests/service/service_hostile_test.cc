// The storage service against a hostile server (fault_server.py on
// loopback): replies that lie about their bytes, redirect, never end their
// headers or trickle them, ask for absurd waits, or carry malformed or
// impossible XML. Each must end in a clean failure that delivers nothing
// wrong - or, where the right bytes can still be told apart, in exactly
// those bytes.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "service/s3_limits.h"
#include "tests/service/service_test_support.h"

namespace nvx::service::testing {
namespace {

constexpr uint32_t kObjectSize = 100000;
// Fills the read buffer beyond the requested count, so any byte the service writes past that count
// shows up as a change from this value.
constexpr char kCanary = '\x5A';

// One hostile reply to the read at offset 1000: the fault the server injects, the store type the
// service is started with, and which of the two outcomes the test then checks.
struct HostileReadCase {
  std::string name;
  std::string fault;
  uint32_t storeType;
  bool delivers;             // true: the exact bytes; false: a failure
  std::string expectedText;  // in the failure's text
  size_t expectedGets;       // 0: not checked
};

// Lets gtest print a case by its name in failure messages instead of dumping the struct's bytes.
void PrintTo(const HostileReadCase& c, std::ostream* out) { *out << c.name; }

class HostileReadTest : public FaultServerTest,
                        public ::testing::WithParamInterface<HostileReadCase> {};

TEST_P(HostileReadTest, DeliversTheExactBytesOrFailsCleanly) {
  const HostileReadCase& c = GetParam();
  // One retry at most. This makes the GET counts exact: "ShortBodyOnce" is the open, the failed
  // read and its one retry, 3 GETs, ending in the right bytes; "ShortBodyAlways" is the same 3
  // GETs, all short, ending in a failure.
  settings.maxRetries = 1;
  ASSERT_TRUE(StartServer({"--object", "nvx-fault/h.bin=" + std::to_string(kObjectSize), "--fault", c.fault},
                          c.storeType));
  WebFileHandle file = OpenForRead("h.bin");
  ASSERT_NE(file, nullptr) << service->GetLastErrorInfo();
  // The range 1000..51000 lies well inside the 100000-byte object, so a delivering case must
  // return the full 50000 bytes and never a clipped count.
  constexpr int64_t kOffset = 1000;
  constexpr uint32_t kCount = 50000;
  // Room past the count shows any byte written beyond what was asked.
  std::string buffer(kCount + 4096, kCanary);
  WebFilePartInfo part{0, 0, kOffset, 0};
  // The offset travels in the part record; the returned count and the last error are both read
  // before anything else can call the service.
  const int32_t got = service->ReadWebFile(file, buffer.data(), kCount, &part);
  const std::string error = service->GetLastErrorInfo();
  if (c.delivers) {
    EXPECT_EQ(got, static_cast<int32_t>(kCount)) << error;
    EXPECT_TRUE(buffer.substr(0, kCount) == PatternBytes(kOffset, kCount)) << "wrong bytes";
  } else {
    // A failure may come back as zero or as a negative value; either counts, as long as the error
    // text names the cause the case expects.
    EXPECT_LE(got, 0) << "nothing is delivered";
    EXPECT_NE(error.find(c.expectedText), std::string::npos) << error;
  }
  // Checked in both branches: even a failing read must leave the 4096 canary bytes after the count
  // untouched.
  EXPECT_EQ(buffer.substr(kCount), std::string(4096, kCanary)) << "nothing past the count";
  if (c.expectedGets != 0) {
    EXPECT_EQ(server->RequestsOf("GET").size(), c.expectedGets);
  }
  // Every GET, the opening one included, must ask for the bytes unencoded, so an encoded reply is
  // always one the service did not ask for.
  for (const LoggedRequest& get : server->RequestsOf("GET")) {
    EXPECT_EQ(get.Header("accept-encoding"), "identity") << "bytes are asked for as they are";
  }
  // The result is not checked, because after a failed read the close's outcome is not what this
  // test is about.
  service->CloseWebFile(file);
}

// Both "retry budget" cases expect only 2 GETs, the open and the first read. A requested wait past
// the budget therefore ends the read at once, without sleeping and without a retry. The two
// redirect loops also stop at 2 GETs, so the Location is never followed.
INSTANTIATE_TEST_SUITE_P(
    Replies, HostileReadTest,
    // Faults skip the opening GET; the counts include it.
    ::testing::Values(
        HostileReadCase{"EncodedBodyFromAWebServer", "GET@1:encoded:*", kStorePlainWeb, false,
                        "Content-Encoding: gzip", 2},
        HostileReadCase{"EncodedBodyFromAStore", "GET@1:encoded:*", kStoreAmazon, false,
                        "Content-Encoding: gzip", 2},
        HostileReadCase{"WrongContentRange", "GET@1:wrong-range:*", kStoreAmazon, false,
                        "another offset", 2},
        HostileReadCase{"ShortBodyOnce", "GET@1:short-body:1", kStoreAmazon, true, "", 3},
        HostileReadCase{"ShortBodyAlways", "GET@1:short-body:*", kStorePlainWeb, false, "read", 3},
        HostileReadCase{"LongBody", "GET@1:long-body:*:3000", kStoreAmazon, true, "", 2},
        HostileReadCase{"Redirect", "GET@1:redirect:*", kStoreAmazon, false, "HTTP 307", 2},
        HostileReadCase{"RedirectFromAWebServer", "GET@1:redirect:*", kStorePlainWeb, false,
                        "HTTP 307", 2},
        // A Location back to the object itself: followed, it would never end.
        HostileReadCase{"RedirectLoop", "GET@1:redirect:*:/nvx-fault/h.bin", kStoreAmazon, false,
                        "HTTP 307", 2},
        HostileReadCase{"RedirectLoopOnAWebServer", "GET@1:redirect:*:/nvx-fault/h.bin",
                        kStorePlainWeb, false, "HTTP 307", 2},
        HostileReadCase{"EndlessHeaders", "GET@1:endless-headers:*", kStoreAmazon, false, "read", 0},
        HostileReadCase{"Slowloris", "GET@1:slowloris:*:0.5", kStoreAmazon, false, "read", 0},
        HostileReadCase{"HugeRetryAfter", "GET@1:slowdown:*:9223372036854775", kStoreAmazon, false,
                        "retry budget", 2},
        HostileReadCase{"RetryAfterPastTheBudget", "GET@1:slowdown:*:21", kStoreAmazon, false,
                        "retry budget", 2}),
    CaseName());

// The opening GET itself gets an encoded reply here, so the open fails. Exactly one GET and no
// HEAD show that the refused reply is neither retried nor replaced by another request.
TEST_F(FaultServerTest, AnEncodedReplyToTheOpeningGetFailsTheOpen) {
  ASSERT_TRUE(StartServer({"--object", "nvx-fault/h.bin=" + std::to_string(kObjectSize), "--fault",
                           "GET:encoded:1"},
                          kStorePlainWeb));
  EXPECT_EQ(OpenForRead("h.bin"), nullptr);
  const std::string error = service->GetLastErrorInfo();
  EXPECT_NE(error.find("Content-Encoding: gzip"), std::string::npos) << error;
  EXPECT_EQ(server->RequestsOf("GET").size(), 1u) << "a refused reply is not retried";
  EXPECT_TRUE(server->RequestsOf("HEAD").empty());
}

// Replies to the requests of a multipart upload that are malformed or hold
// numbers no store can mean.
class HostileUploadTest : public FaultServerTest {
 protected:
  // Writes `data` as the part with the given number and returns WriteWebFile's result unchanged,
  // so callers can assert on it.
  int32_t WritePart(WebFileHandle file, uint32_t number, const std::string& data) {
    WebFilePartInfo part{number, 0, 0, 0};
    return service->WriteWebFile(file, data.data(), static_cast<uint32_t>(data.size()), &part);
  }
  // How many requests of one operation the fault server has logged so far.
  size_t Count(const std::string& op) const { return server->RequestsOf(op).size(); }

  // Leaves an upload of "c.bin" open with parts 1 and 2; its continue value.
  uint64_t UploadKeptOpen() {
    // Filled in by OpenForWrite. It stays 0 when the open fails, and callers treat 0 as "no
    // upload".
    uint64_t continueValue = 0;
    WebFileHandle file = OpenForWrite("c.bin", kOpenFlagMultipart, &continueValue);
    EXPECT_NE(file, nullptr) << service->GetLastErrorInfo();
    if (file == nullptr) return 0;
    EXPECT_GT(WritePart(file, 1, RandomBytes(100, 1)), 0);
    EXPECT_GT(WritePart(file, 2, RandomBytes(50, 2)), 0);
    // Asking to keep the upload open before the close makes that close leave the upload and its
    // two parts in place, ready for a later continue, instead of completing it.
    EXPECT_EQ(service->SetFileNextContinueWrite(kContinueTargetFile, file,
                                                kContinueCodeKeepUploadOpen, nullptr, 0),
              1);
    EXPECT_EQ(service->CloseWebFile(file), 1) << service->GetLastErrorInfo();
    return continueValue;
  }
};

// A ListParts reply that a continue must refuse, and the text its error must contain.
struct ListedPartsCase {
  std::string name;
  std::string parts;  // <Part> elements of the ListParts reply, or a whole malformed body
  std::string expectedText;
};

void PrintTo(const ListedPartsCase& c, std::ostream* out) { *out << c.name; }

// Number and size are passed as strings, so values no integer type can hold reach the server
// exactly as written. Every part gets the same fixed ETag.
std::string PartXml(const std::string& number, const std::string& size) {
  return "<Part><PartNumber>" + number + "</PartNumber><ETag>\"e\"</ETag><Size>" + size +
         "</Size></Part>";
}

// Builds `count` parts, each of kMaxPartBytes. If a part may hold 5 GiB, 1024 of them make exactly
// 5 TiB, so the 1025 used below go one part past that.
std::string ManyFullParts(int count) {
  std::string xml;
  for (int n = 1; n <= count; ++n) xml += PartXml(std::to_string(n), std::to_string(kMaxPartBytes));
  return xml;
}

class HostileListPartsTest : public HostileUploadTest,
                             public ::testing::WithParamInterface<ListedPartsCase> {};

TEST_P(HostileListPartsTest, AContinueRefusesPartsNoStoreCanHold) {
  const ListedPartsCase& c = GetParam();
  // A body that already starts with a ListPartsResult element, or is empty, is sent exactly as
  // given. Anything else is wrapped as the parts of one untruncated listing. So "MalformedXml" and
  // "EmptyBody" are sent unwrapped, and the Part cases wrapped.
  const std::string body = c.parts.rfind("<ListPartsResult", 0) == 0 || c.parts.empty()
                               ? c.parts
                               : "<ListPartsResult><IsTruncated>false</IsTruncated>" + c.parts +
                                     "</ListPartsResult>";
  ASSERT_TRUE(StartServer({"--fault", "LISTPARTS:reply200:*:" + body}));
  const uint64_t continueValue = UploadKeptOpen();
  ASSERT_NE(continueValue, 0u);
  // A copy, because OpenForWrite may write through the pointer and the original value is still
  // wanted for the assertion above.
  uint64_t given = continueValue;
  WebFileHandle file = OpenForWrite("c.bin", kOpenFlagMultipart, &given);
  const std::string error = service->GetLastErrorInfo();
  EXPECT_EQ(file, nullptr) << "the continue is refused";
  EXPECT_NE(error.find(c.expectedText), std::string::npos) << error;
  // A refused continue must never go on to complete the upload with the bad parts.
  EXPECT_EQ(Count("COMPLETE"), 0u);
  // Cleans up only if the open succeeded against expectation, so the failed expectation does not
  // also leak a handle.
  if (file != nullptr) service->CloseWebFile(file);
}

INSTANTIATE_TEST_SUITE_P(
    Listings, HostileListPartsTest,
    ::testing::Values(
        ListedPartsCase{"HugeSize", PartXml("1", "9223372036854775807"), "outside 0..5 GiB"},
        ListedPartsCase{"NegativeSize", PartXml("1", "-5"), "outside 0..5 GiB"},
        ListedPartsCase{"SizeNotANumber", PartXml("1", "99999999999999999999"), "outside 0..5 GiB"},
        ListedPartsCase{"PartNumberZero", PartXml("0", "5"), "outside 1..10000"},
        ListedPartsCase{"PartNumberPastTheLimit", PartXml("10001", "5"), "outside 1..10000"},
        ListedPartsCase{"PartNumberPastAnyInteger", PartXml("4294967296", "5"), "outside 1..10000"},
        ListedPartsCase{"PartsAddingUpPastTheLargestObject", ManyFullParts(1025), "5 TiB"},
        ListedPartsCase{"NoETag", "<Part><PartNumber>1</PartNumber><Size>5</Size></Part>",
                        "no ETag"},
        ListedPartsCase{"MalformedXml", "<ListPartsResult><Part><PartNumber>1</Part",
                        "cannot be read"},
        ListedPartsCase{"EmptyBody", "", "cannot be read"}),
    CaseName());

struct CompletionReplyCase {
  std::string name;
  std::string body;
  // The 5 bytes placed under the key match the size of the one part "hello".
  bool objectBefore;  // an object of the parts' size is under the key already
};

void PrintTo(const CompletionReplyCase& c, std::ostream* out) { *out << c.name; }

class HostileCompletionTest : public HostileUploadTest,
                              public ::testing::WithParamInterface<CompletionReplyCase> {};

// The store may or may not have made the object; only an object provably
// made of the parts (its ETag) would prove it, and an object that was
// there before, however large, is none. The upload stays for a continue.
TEST_P(HostileCompletionTest, A200WithoutTheResultDocumentIsNoSuccessAndKeepsTheUpload) {
  // The bad reply is limited to one COMPLETE, so the continue further down can still complete the
  // upload normally.
  std::vector<std::string> args = {"--fault", "COMPLETE:reply200:1:" + GetParam().body};
  if (GetParam().objectBefore) args.insert(args.end(), {"--object", "nvx-fault/done.bin=5"});
  ASSERT_TRUE(StartServer(args));
  uint64_t continueValue = 0;
  WebFileHandle file = OpenForWrite("done.bin", kOpenFlagMultipart, &continueValue);
  ASSERT_NE(file, nullptr) << service->GetLastErrorInfo();
  ASSERT_GT(WritePart(file, 1, "hello"), 0);
  EXPECT_LE(service->CloseWebFile(file), 0) << "the store did not complete the object";
  const std::string error = service->GetLastErrorInfo();
  EXPECT_NE(error.find("CompleteMultipartUploadResult"), std::string::npos) << error;
  EXPECT_NE(error.find("not provably this upload's"), std::string::npos) << error;
  // Exactly one HEAD: after the unproven 200 the service looks at the key once, and then neither
  // aborts the upload nor touches the object.
  EXPECT_EQ(Count("HEAD"), 1u) << "the object under the key was looked at";
  EXPECT_EQ(Count("ABORT"), 0u) << "and the upload kept";
  // With an earlier object, the key must still hold the server's pattern bytes 0..5; without one,
  // it must still hold nothing.
  const std::optional<std::string> before =
      GetParam().objectBefore ? std::optional(PatternBytes(0, 5)) : std::nullopt;
  EXPECT_EQ(ObjectNow("done.bin"), before) << "the object under the key is untouched";

  // Reopens with the continue value kept from the first open. Closing without writing anything
  // completes the kept upload from its one part, so the key then holds "hello".
  WebFileHandle again = OpenForWrite("done.bin", kOpenFlagMultipart, &continueValue);
  ASSERT_NE(again, nullptr) << service->GetLastErrorInfo();
  EXPECT_EQ(service->CloseWebFile(again), 1) << service->GetLastErrorInfo();
  EXPECT_EQ(ObjectNow("done.bin"), "hello") << "a continue completes the kept upload";
}

INSTANTIATE_TEST_SUITE_P(
    Replies, HostileCompletionTest,
    ::testing::Values(
        CompletionReplyCase{"EmptyBody", "", false},
        CompletionReplyCase{"MalformedXml", "<CompleteMultipartUploadResult><ETag>", false},
        CompletionReplyCase{"OtherDocument", "<ListPartsResult/>", false},
        CompletionReplyCase{"EmptyBodyOverAnObjectOfTheSameSize", "", true}),
    CaseName());

// A listing of uploads that cannot be parsed makes the continue fail to open, even though the
// upload itself was kept open properly.
TEST_F(HostileUploadTest, AMalformedUploadListingRefusesTheContinue) {
  ASSERT_TRUE(StartServer({"--fault", "LISTUPLOADS:reply200:*:<ListMultipartUploadsResult><Upload>"}));
  uint64_t given = UploadKeptOpen();
  ASSERT_NE(given, 0u);
  EXPECT_EQ(OpenForWrite("c.bin", kOpenFlagMultipart, &given), nullptr);
  EXPECT_NE(std::string(service->GetLastErrorInfo()).find("cannot be read"), std::string::npos)
      << service->GetLastErrorInfo();
}

// An initiation reply without a readable upload id fails the open itself, before any part can be
// written.
TEST_F(HostileUploadTest, AMalformedInitiationReplyFailsTheOpen) {
  ASSERT_TRUE(StartServer({"--fault", "INIT:reply200:*:<InitiateMultipartUploadResult><UploadId>"}));
  EXPECT_EQ(OpenForWrite("i.bin", kOpenFlagMultipart), nullptr);
  EXPECT_NE(std::string(service->GetLastErrorInfo()).find("no upload id"), std::string::npos)
      << service->GetLastErrorInfo();
}

}  // namespace
}  // namespace nvx::service::testing
