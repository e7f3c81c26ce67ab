// Reading through the storage service against the scripted fault server:
// exact ranges, positions, retries, and servers that misbehave.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/service/service_test_support.h"

namespace nvx::service::testing {
namespace {

constexpr int kObjectSize = 1000;
const std::vector<std::string> kOneObject = {"--object", "nvx-fault/a.bin=1000"};
const std::vector<std::string> kLargeObject = {"--object", "nvx-fault/a.bin=300000"};
const std::vector<std::string> kEmptyObject = {"--object", "nvx-fault/a.bin=0"};

std::vector<std::string> With(std::vector<std::string> args, const std::string& fault) {
  args.push_back("--fault");
  args.push_back(fault);
  return args;
}

class ServiceReadTest : public FaultServerTest {};

TEST_F(ServiceReadTest, OpenLearnsSizeAndFirstBytesWithOneGetAndEachReadIsOneExactRangedGet) {
  ASSERT_TRUE(StartServer(kOneObject));
  WebFileHandle file = OpenForRead("a.bin");
  ASSERT_NE(file, nullptr) << service->GetLastErrorInfo();
  EXPECT_EQ(service->GetWebFileSize(file), kObjectSize);
  EXPECT_TRUE(server->RequestsOf("HEAD").empty());
  std::vector<LoggedRequest> opening = server->RequestsOf("GET");
  ASSERT_EQ(opening.size(), 1u);
  EXPECT_EQ(opening[0].Header("range"), "bytes=0-131071");
  EXPECT_TRUE(opening[0].Header("if-match").empty()) << "no version is known before open";

  struct Case {
    int64_t offset;
    uint32_t count;
    int32_t expected;       // bytes delivered
    const char* range;      // of the read's GET; "" when the bytes kept at open serve it
  };
  const Case cases[] = {{0, 100, 100, ""},
                        {500, 1, 1, "bytes=500-500"},
                        {900, 100, 100, "bytes=900-999"},
                        {950, 100, 50, "bytes=950-999"},  // cut at the size seen at open
                        {999, 4096, 1, "bytes=999-999"},
                        {0, 10, 10, "bytes=0-9"}};  // the first read at 0 took the kept bytes
  size_t getsBefore = 1;
  for (const Case& c : cases) {
    std::string buffer(c.count, '\x5A');
    WebFilePartInfo part{0, 0, c.offset, 0};
    EXPECT_EQ(service->ReadWebFile(file, buffer.data(), c.count, &part), c.expected)
        << "offset " << c.offset << ": " << service->GetLastErrorInfo();
    EXPECT_EQ(buffer.substr(0, c.expected), PatternBytes(c.offset, c.expected)) << c.offset;
    std::vector<LoggedRequest> gets = server->RequestsOf("GET");
    const size_t expectedGets = getsBefore + (*c.range != '\0' ? 1 : 0);
    ASSERT_EQ(gets.size(), expectedGets) << "offset " << c.offset;
    if (*c.range != '\0') {
      EXPECT_EQ(gets.back().Header("range"), c.range);
      EXPECT_FALSE(gets.back().Header("if-match").empty()) << "reads are tied to the version opened";
    }
    getsBefore = expectedGets;
  }
  for (const LoggedRequest& get : server->RequestsOf("GET")) {
    EXPECT_EQ(get.Header("authorization").rfind("AWS4-HMAC-SHA256 ", 0), 0u);
  }
  EXPECT_EQ(service->CloseWebFile(file), 1);
}

// How the opening GET's reply decides the size, the bytes kept and the
// requests an open costs.
struct OpeningCase {
  const char* name;
  std::vector<std::string> serverArgs;
  uint32_t storeType;
  int64_t size;           // learnt at open
  std::vector<std::string> requests;  // methods and ranges the open sent, in order
  bool firstReadIsKept;   // a read of the first 100 bytes then needs no request
};

void PrintTo(const OpeningCase& c, std::ostream* out) { *out << c.name; }

class ServiceReadOpeningTest : public ServiceReadTest,
                               public ::testing::WithParamInterface<OpeningCase> {};

TEST_P(ServiceReadOpeningTest, LearnsTheSizeAndKeepsOnlyTheObjectsBytes) {
  const OpeningCase& c = GetParam();
  ASSERT_TRUE(StartServer(c.serverArgs, c.storeType));
  WebFileHandle file = OpenForRead("a.bin");
  ASSERT_NE(file, nullptr) << service->GetLastErrorInfo();
  EXPECT_EQ(service->GetWebFileSize(file), c.size);
  std::vector<std::string> sent;
  for (const LoggedRequest& request : server->Requests()) {
    sent.push_back(request.method + " " + request.Header("range"));
  }
  EXPECT_EQ(sent, c.requests);
  if (c.size > 0) {
    const size_t before = server->Requests().size();
    const auto count = static_cast<uint32_t>(std::min<int64_t>(c.size, 100));
    EXPECT_EQ(ReadRange(file, 0, count), PatternBytes(0, count));
    EXPECT_EQ(server->Requests().size(), before + (c.firstReadIsKept ? 0 : 1));
  }
  EXPECT_EQ(service->CloseWebFile(file), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ServiceReadOpeningTest,
    ::testing::Values(
        OpeningCase{"SmallObjectWhole", kOneObject, kStoreAmazon, kObjectSize,
                    {"GET bytes=0-131071"}, true},
        OpeningCase{"LargeObjectFirstBlock", kLargeObject, kStoreAmazon, 300000,
                    {"GET bytes=0-131071"}, true},
        // A whole-object 200: its length is the size; the body is read only
        // as far as the bytes kept.
        OpeningCase{"RangeIgnored", With(kLargeObject, "GET:ignore-range:1"), kStoreAmazon,
                    300000, {"GET bytes=0-131071"}, true},
        OpeningCase{"RangeIgnoredOnPlainWeb", With(kLargeObject, "GET:ignore-range:1"),
                    kStorePlainWeb, 300000, {"GET bytes=0-131071"}, true},
        // An empty object has no byte 0: 416, then HEAD.
        OpeningCase{"EmptyObject", kEmptyObject, kStoreAmazon, 0,
                    {"GET bytes=0-131071", "HEAD "}, false},
        // A Content-Range that does not start at 0 tells nothing usable.
        OpeningCase{"RangeOfAnotherOffset", With(kOneObject, "GET:wrong-range:1"), kStoreAmazon,
                    kObjectSize, {"GET bytes=0-131071", "HEAD "}, false},
        // Bytes past the reply's range are not the object's.
        OpeningCase{"BodyLongerThanItsRange", With(kOneObject, "GET:long-body:1"), kStoreAmazon,
                    kObjectSize, {"GET bytes=0-131071"}, true},
        OpeningCase{"CutReplyIsRetried", With(kLargeObject, "GET:short-body:1"), kStoreAmazon,
                    300000, {"GET bytes=0-131071", "GET bytes=0-131071"}, true},
        // The opening GET's 416 ("bytes */0") already told what a GET of
        // the first byte would ask again.
        OpeningCase{"EmptyObjectOnPlainWebWithoutHead",
                    With(kEmptyObject, "HEAD:status:*:405"), kStorePlainWeb, 0,
                    {"GET bytes=0-131071", "HEAD "}, false},
        // A 416 for a range the object holds is a server's fault, not an
        // empty object: the one-byte GET gives the size and the ETag.
        OpeningCase{"RangeRefusedOnPlainWebWithoutHead",
                    With(With(kOneObject, "HEAD:status:*:405"), "GET:unsatisfiable:1"),
                    kStorePlainWeb, kObjectSize, {"GET bytes=0-131071", "HEAD ", "GET bytes=0-0"},
                    false},
        // A reply of another offset told nothing: the one-byte GET may.
        OpeningCase{"RangeOfAnotherOffsetOnPlainWebWithoutHead",
                    With(With(kOneObject, "HEAD:status:*:405"), "GET:wrong-range:1"),
                    kStorePlainWeb, kObjectSize, {"GET bytes=0-131071", "HEAD ", "GET bytes=0-0"},
                    false}),
    CaseName());

TEST_F(ServiceReadTest, WithoutOpenReadBytesOpenIsOneHead) {
  settings.openReadBytes = 0;
  ASSERT_TRUE(StartServer(kOneObject));
  WebFileHandle file = OpenForRead("a.bin");
  ASSERT_NE(file, nullptr) << service->GetLastErrorInfo();
  EXPECT_EQ(service->GetWebFileSize(file), kObjectSize);
  EXPECT_EQ(server->RequestsOf("HEAD").size(), 1u);
  EXPECT_TRUE(server->RequestsOf("GET").empty());
  EXPECT_EQ(ReadRange(file, 0, 100), PatternBytes(0, 100));
  EXPECT_EQ(server->RequestsOf("GET").size(), 1u);
  EXPECT_EQ(service->CloseWebFile(file), 1);
}

TEST_F(ServiceReadTest, ReadsWithoutRecordFollowTheFilePositionThatSeekMoves) {
  ASSERT_TRUE(StartServer(kOneObject));
  WebFileHandle file = OpenForRead("a.bin");
  ASSERT_NE(file, nullptr) << service->GetLastErrorInfo();

  std::string buffer(10, '\0');
  ASSERT_EQ(service->ReadWebFile(file, buffer.data(), 10, nullptr), 10);
  EXPECT_EQ(buffer, PatternBytes(0, 10));
  ASSERT_EQ(service->ReadWebFile(file, buffer.data(), 10, nullptr), 10);
  EXPECT_EQ(buffer, PatternBytes(10, 10)) << "the position moved on by the bytes read";
  WebFilePartInfo part{0, 0, 700, 0};
  ASSERT_EQ(service->ReadWebFile(file, buffer.data(), 10, &part), 10);
  EXPECT_EQ(service->SeekWebFile(file, 0, 1), 20) << "a read with a record leaves the position";

  struct SeekCase {
    int64_t offset;
    uint32_t origin;
    int64_t expected;  // new position, or -1 (refused, position unchanged)
  };
  const SeekCase cases[] = {
      {100, 0, 100}, {50, 1, 150}, {-10, 2, 990}, {-5, 1, 985}, {0, 2, 1000},
      {5000, 0, 5000}, {-1, 0, -1}, {-2000, 2, -1}, {10, 3, -1}, {INT64_MAX, 2, -1},
      {INT64_MIN, 1, -1}};
  int64_t position = 20;
  for (const SeekCase& c : cases) {
    EXPECT_EQ(service->SeekWebFile(file, c.offset, c.origin), c.expected)
        << c.offset << " from " << c.origin;
    if (c.expected >= 0) position = c.expected;
    EXPECT_EQ(service->SeekWebFile(file, 0, 1), position);
  }
  ASSERT_EQ(service->SeekWebFile(file, -4, 2), 996);
  std::string tail(10, '\0');
  EXPECT_EQ(service->ReadWebFile(file, tail.data(), 10, nullptr), 4);
  EXPECT_EQ(tail.substr(0, 4), PatternBytes(996, 4));
  EXPECT_EQ(service->ReadWebFile(file, tail.data(), 10, nullptr), 0) << "at the end";
  EXPECT_EQ(service->CloseWebFile(file), 1);
}

// Failures that a new attempt cures: the read still yields the exact bytes.
struct RetryCase {
  const char* name;
  const char* fault;
  size_t expectedGets;
};

void PrintTo(const RetryCase& c, std::ostream* out) { *out << c.name; }

class ServiceReadRetryTest : public ServiceReadTest,
                             public ::testing::WithParamInterface<RetryCase> {};

TEST_P(ServiceReadRetryTest, RetriesAndDeliversTheExactBytes) {
  ASSERT_TRUE(StartServer(With(kOneObject, GetParam().fault)));
  WebFileHandle file = OpenForRead("a.bin");
  ASSERT_NE(file, nullptr) << service->GetLastErrorInfo();
  EXPECT_EQ(ReadRange(file, 100, 800), PatternBytes(100, 800));
  std::vector<LoggedRequest> gets = server->RequestsOf("GET");
  EXPECT_EQ(gets.size(), GetParam().expectedGets);
  for (const LoggedRequest& get : gets) {
    EXPECT_FALSE(get.Header("x-amz-date").empty()) << "every attempt is signed";
    EXPECT_FALSE(get.Header("authorization").empty());
  }
  EXPECT_EQ(service->CloseWebFile(file), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ServiceReadRetryTest,
    // Faults skip the opening GET; the counts include it.
    ::testing::Values(RetryCase{"SlowDownTwice", "GET@1:slowdown:2", 4},
                      RetryCase{"SlowDownWithRetryAfter", "GET@1:slowdown:1:1", 3},
                      RetryCase{"InternalError", "GET@1:status:1:500:InternalError", 3},
                      RetryCase{"BadGateway", "GET@1:status:1:502", 3},
                      RetryCase{"TooManyRequests", "GET@1:status:1:429", 3},
                      RetryCase{"ResetInTheMiddleOfTheBody", "GET@1:reset:1", 3},
                      RetryCase{"StalledTransfer", "GET@1:stall:1:10", 3}),
    CaseName());

TEST_F(ServiceReadTest, OpenRetriesItsRequests) {
  struct Case {
    std::vector<std::string> serverArgs;
    int64_t size;
    size_t gets;
    size_t heads;
  };
  const Case cases[] = {
      {With(kOneObject, "GET:slowdown:2"), kObjectSize, 3, 0},
      // An empty object: the opening GET (retried once), then HEAD.
      {With(With(kEmptyObject, "HEAD:slowdown:2"), "GET:slowdown:1"), 0, 2, 3}};
  for (const Case& c : cases) {
    ASSERT_TRUE(StartServer(c.serverArgs));
    WebFileHandle file = OpenForRead("a.bin");
    ASSERT_NE(file, nullptr) << service->GetLastErrorInfo();
    EXPECT_EQ(service->GetWebFileSize(file), c.size);
    EXPECT_EQ(server->RequestsOf("GET").size(), c.gets);
    EXPECT_EQ(server->RequestsOf("HEAD").size(), c.heads);
    service->CloseWebFile(file);
  }
}

// Reads that fail: the read answers 0 or below, places no byte, says why,
// and costs the requests that the failure allows (the counts include the
// opening GET; faults skip it).
struct FailedReadCase {
  const char* name;
  const char* fault;
  std::vector<std::string> errorTexts;  // each is in the error
  size_t minGets;
  size_t maxGets;
  const char* why;  // of the request count
};

void PrintTo(const FailedReadCase& c, std::ostream* out) { *out << c.name; }

class ServiceReadFailureTest : public ServiceReadTest,
                               public ::testing::WithParamInterface<FailedReadCase> {};

TEST_P(ServiceReadFailureTest, PlacesNothingAndSaysWhy) {
  const FailedReadCase& c = GetParam();
  ASSERT_TRUE(StartServer(With(kOneObject, c.fault)));
  WebFileHandle file = OpenForRead("a.bin");
  ASSERT_NE(file, nullptr) << service->GetLastErrorInfo();
  std::string buffer(200, '\x5A');
  WebFilePartInfo part{0, 0, 100, 0};
  EXPECT_LE(service->ReadWebFile(file, buffer.data(), 200, &part), 0);
  EXPECT_EQ(buffer, std::string(200, '\x5A')) << "no byte was placed";
  const std::string error = service->GetLastErrorInfo();
  for (const std::string& text : c.errorTexts) EXPECT_NE(error.find(text), std::string::npos) << error;
  const size_t gets = server->RequestsOf("GET").size();
  EXPECT_GE(gets, c.minGets) << c.why;
  EXPECT_LE(gets, c.maxGets) << c.why;
  service->CloseWebFile(file);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ServiceReadFailureTest,
    ::testing::Values(
        FailedReadCase{"RetriesSpent", "GET@1:slowdown:*", {"HTTP 503 SlowDown", "4 attempts"}, 5, 5,
                       "the open, the first attempt and 3 retries"},
        FailedReadCase{"StallingEveryTime", "GET@1:stall:*:30", {"read:"}, 2, 5,
                       "the open and at most 4 attempts, ending in an error, not a hang"},
        // Client errors are final: one request, and the store's words in the error.
        FailedReadCase{"Forbidden", "GET@1:status:1:403:AccessDenied",
                       {"HTTP 403 AccessDenied", "[request id "}, 2, 2, "the open and one read"},
        FailedReadCase{"NotFound", "GET@1:status:1:404:NoSuchKey", {"HTTP 404 NoSuchKey", "[request id "},
                       2, 2, "the open and one read"},
        FailedReadCase{"BadRequest", "GET@1:status:1:400:InvalidArgument",
                       {"HTTP 400 InvalidArgument", "[request id "}, 2, 2, "the open and one read"},
        // A reply from another version of the object never reaches the buffer.
        FailedReadCase{"ReplyWithAnotherETag", "GET@1:other-etag:1", {"changed since it was opened"}, 2, 2,
                       "the open; a changed object is not retried"},
        FailedReadCase{"ObjectReplacedAfterOpen", "GET@1:mutate:1", {"changed since it was opened"}, 2, 2,
                       "the open; a changed object is not retried"}),
    CaseName());

TEST_F(ServiceReadTest, ServerIgnoringRangeStillYieldsExactlyTheAskedBytes) {
  ASSERT_TRUE(StartServer(With(kOneObject, "GET:ignore-range:*")));
  WebFileHandle file = OpenForRead("a.bin");
  ASSERT_NE(file, nullptr) << service->GetLastErrorInfo();
  const std::pair<int64_t, uint32_t> ranges[] = {{1, 998}, {333, 333}, {990, 10}, {0, 10}};
  for (const auto& [offset, count] : ranges) {
    EXPECT_EQ(ReadRange(file, offset, count), PatternBytes(offset, count)) << offset;
  }
  // The open's whole-object reply serves the read at 0.
  EXPECT_EQ(server->RequestsOf("GET").size(), std::size(ranges)) << "no retries needed";
  service->CloseWebFile(file);
}

TEST_F(ServiceReadTest, OpenOfAMissingObjectFailsWithTheStatus) {
  ASSERT_TRUE(StartServer(kOneObject));
  EXPECT_EQ(OpenForRead("missing.bin"), nullptr);
  const std::string error = service->GetLastErrorInfo();
  EXPECT_NE(error.find("HTTP 404 NoSuchKey"), std::string::npos) << error;
  EXPECT_EQ(server->RequestsOf("GET").size(), 1u);
  EXPECT_TRUE(server->RequestsOf("HEAD").empty());
}

// The opening GET's reply tells no usable size (its Content-Range starts
// elsewhere), so open asks with a HEAD, which the server refuses.
TEST_F(ServiceReadTest, PlainWebFallsBackToAOneByteGetWhenHeadIsRefused) {
  ASSERT_TRUE(StartServer(With(With(kOneObject, "HEAD:status:*:405"), "GET:wrong-range:1"), kStorePlainWeb));
  WebFileHandle file = OpenForRead("a.bin");
  ASSERT_NE(file, nullptr) << service->GetLastErrorInfo();
  EXPECT_EQ(service->GetWebFileSize(file), kObjectSize);
  std::vector<LoggedRequest> gets = server->RequestsOf("GET");
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[1].Header("range"), "bytes=0-0");
  EXPECT_TRUE(gets[1].Header("authorization").empty()) << "plain web is not signed";
  EXPECT_EQ(ReadRange(file, 10, 500), PatternBytes(10, 500));
  service->CloseWebFile(file);
}

TEST_F(ServiceReadTest, AStoreDoesNotFallBackWhenHeadIsForbidden) {
  ASSERT_TRUE(StartServer(With(With(kOneObject, "HEAD:status:*:403"), "GET:wrong-range:1")));
  EXPECT_EQ(OpenForRead("a.bin"), nullptr);
  EXPECT_EQ(server->RequestsOf("GET").size(), 1u) << "only the opening GET";
  EXPECT_NE(std::string(service->GetLastErrorInfo()).find("HTTP 403"), std::string::npos);
}

TEST_F(ServiceReadTest, ConnectFailureIsReportedAfterBoundedRetries) {
  // A port that was free a moment ago: nobody listens there.
  std::string url;
  {
    FaultServer gone({});
    ASSERT_TRUE(gone.Started());
    url = gone.Url();
  }
  StorageService local(FastSettings());
  ClientRecord record(kStoreAmazon, url, "", 2000);
  WebClientHandle c = local.CreateWebClient("AKID", "secret", &record.conf);
  ASSERT_NE(c, nullptr) << local.GetLastErrorInfo();
  WebFileOpenParams params{1, 0, 0};
  EXPECT_EQ(local.CreateWebFile(c, "nvx-fault", "a.bin", kOpenModeRead, &params), nullptr);
  const std::string error = local.GetLastErrorInfo();
  EXPECT_NE(error.find("open (GET of the first bytes)"), std::string::npos) << error;
  EXPECT_NE(error.find("4 attempts"), std::string::npos) << error;
  EXPECT_EQ(local.CloseWebClient(c), 1);
}

}  // namespace
}  // namespace nvx::service::testing
