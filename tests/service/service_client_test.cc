// The service's clients, handles, options, deletion and error texts, and
// the transport underneath, against the scripted fault server.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "service/http_transport.h"
#include "service/object_errors.h"
#include "service/service_file.h"
#include "tests/service/service_test_support.h"

namespace nvx::service::testing {
namespace {

// A file's answer names itself a success or a failure: a bare number (a
// `return -1;` in a file operation) does not compile, so no failure reaches
// the host without the reason its last-error text needs.
static_assert(!std::is_convertible_v<int32_t, Answer<int32_t>>);
static_assert(!std::is_convertible_v<int64_t, Answer<int64_t>>);
// Explicit construction is ruled out too, not only implicit conversion, so even a cast such as
// Answer<int32_t>(x) from a bare number fails to compile.
static_assert(!std::is_constructible_v<Answer<int32_t>, int32_t>);
static_assert(!std::is_constructible_v<Answer<int64_t>, int64_t>);

// Two objects for the fault server: a.bin of 1000 bytes and b.bin of 5000 bytes; the reads below
// stay inside them, b's last read at i = 4 covering bytes 4000 to 4999.
const std::vector<std::string> kObjects = {"--object", "nvx-fault/a.bin=1000", "--object",
                                           "nvx-fault/b.bin=5000"};

// Uses FaultServerTest's server, service and client members and its OpenForRead, OpenForWrite,
// ReadRange and NewClient helpers.
class ServiceClientTest : public FaultServerTest {};

TEST_F(ServiceClientTest, AllRequestsOfAClientShareOneKeptAliveConnection) {
  ASSERT_TRUE(StartServer(kObjects));
  WebFileHandle a = OpenForRead("a.bin");
  WebFileHandle b = OpenForRead("b.bin");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Never two sequential reads in a row, so no read-ahead window runs on a
  // worker beside the next request: each read is one request, one at a time.
  for (int i : {0, 2, 1, 4, 3}) {
    EXPECT_EQ(ReadRange(a, i * 100, 100), PatternBytes(i * 100, 100));
    EXPECT_EQ(ReadRange(b, i * 1000, 1000), PatternBytes(i * 1000, 1000));
  }
  WebFileHandle w = OpenForWrite("w.bin", kOpenFlagMultipart);
  ASSERT_NE(w, nullptr);
  WebFilePartInfo part{1, 0, 0, 0};
  // One write into a multipart upload; the close that follows must send the completing request.
  ASSERT_GT(service->WriteWebFile(w, "data", 4, &part), 0);
  EXPECT_EQ(service->CloseWebFile(w), 1);
  EXPECT_EQ(service->DeleteWebFile(client, FaultServer::kBucket, "w.bin"), 1);
  service->CloseWebFile(a);
  service->CloseWebFile(b);

  // Each open is one GET whose bytes serve the read at 0: 2 opening GETs,
  // 8 more GETs, INIT, PART, COMPLETE, DELETE.
  EXPECT_EQ(server->Requests().size(), 14u);
  // Fourteen requests over one connection show that keep-alive held across reads of two files, a
  // multipart upload and a delete.
  EXPECT_EQ(server->Connections().size(), 1u) << "every request went over the first connection";
  // ConnectionsOpened counts the connects made through this client's transport: the single one
  // here.
  EXPECT_EQ(service->ClientOf(client)->Transport().ConnectionsOpened(), 1);

  // Another client of the same service finds that connection idle.
  WebClientHandle second = NewClient();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(service->DeleteWebFile(second, FaultServer::kBucket, "x.bin"), 1);
  EXPECT_EQ(server->Connections().size(), 1u);
  // Zero connects for the second client: its delete ran over the idle connection the first client
  // had left.
  EXPECT_EQ(service->ClientOf(second)->Transport().ConnectionsOpened(), 0);
}

// A host makes a client for each file it opens: the connection a closed
// client used serves the next client's open, which so pays no connect.
// Connections stay within their service.
TEST_F(ServiceClientTest, ClientsOfAServiceReuseTheConnectionsOfClosedOnes) {
  ASSERT_TRUE(StartServer(kObjects));
  WebFileHandle a = OpenForRead("a.bin");
  ASSERT_NE(a, nullptr) << service->GetLastErrorInfo();
  EXPECT_EQ(service->CloseWebFile(a), 1);
  EXPECT_EQ(service->CloseWebClient(client), 1);

  // The client member is replaced, so OpenForRead opens through the new client; after a close the
  // old handle is refused, as the stale-handle test shows.
  client = NewClient();
  ASSERT_NE(client, nullptr) << service->GetLastErrorInfo();
  WebFileHandle b = OpenForRead("b.bin");
  ASSERT_NE(b, nullptr) << service->GetLastErrorInfo();
  EXPECT_EQ(ReadRange(b, 2000, 1000), PatternBytes(2000, 1000));
  EXPECT_EQ(service->CloseWebFile(b), 1);
  // Three requests: the opening GET of a.bin, the opening GET of b.bin, and one GET for the read
  // at 2000, since an opening GET only serves the read at 0.
  EXPECT_EQ(server->Requests().size(), 3u);
  EXPECT_EQ(server->Connections().size(), 1u) << "the second client's requests used the first's connection";
  EXPECT_EQ(service->ClientOf(client)->Transport().ConnectionsOpened(), 0);

  // A second StorageService with the same settings keeps its own connections, so its delete must
  // open a new one to the same server.
  StorageService other(settings);
  ClientRecord record(kStoreAmazon, server->Url());
  WebClientHandle elsewhere = other.CreateWebClient(kKeyId, kSecret, &record.conf);
  ASSERT_NE(elsewhere, nullptr) << other.GetLastErrorInfo();
  EXPECT_EQ(other.DeleteWebFile(elsewhere, FaultServer::kBucket, "x.bin"), 1);
  EXPECT_EQ(server->Connections().size(), 2u) << "another service connects anew";
  EXPECT_EQ(other.CloseWebClient(elsewhere), 1);
}

TEST_F(ServiceClientTest, DeleteSaysWhetherTheObjectIsGone) {
  ASSERT_TRUE(StartServer(kObjects));
  EXPECT_EQ(service->DeleteWebFile(client, FaultServer::kBucket, "a.bin"), 1);
  EXPECT_EQ(ObjectNow("a.bin"), std::nullopt);
  EXPECT_EQ(service->DeleteWebFile(client, FaultServer::kBucket, "never-there.bin"), 1)
      << "S3 answers 204 for a missing object: it is gone either way";
  // A bucket the server does not hold fails with 0, and the server's NoSuchBucket code reaches the
  // last-error text.
  EXPECT_EQ(service->DeleteWebFile(client, "other-bucket", "a.bin"), 0);
  EXPECT_NE(std::string(service->GetLastErrorInfo()).find("NoSuchBucket"), std::string::npos);
  EXPECT_EQ(service->DeleteWebFile(client, FaultServer::kBucket, ""), 0);
  // Three DELETEs logged for four calls: the empty key is refused by the service and never reaches
  // the server.
  EXPECT_EQ(server->RequestsOf("DELETE").size(), 3u) << "an empty name is refused before sending";
}

TEST_F(ServiceClientTest, DeleteOfAPlainWebFileThatIsMissingCountsAsGone) {
  // The two faults answer the two deletes in turn with 404 and then 403, which the two checks
  // below rely on.
  ASSERT_TRUE(
      StartServer({"--fault", "DELETE:status:1:404", "--fault", "DELETE:status:1:403"}, kStorePlainWeb));
  const std::string host = server->HostPort();
  // For a plain web store the bucket argument carries the server's host and port and the key
  // carries the object's path.
  EXPECT_EQ(service->DeleteWebFile(client, host.c_str(), "nvx-fault/a.bin"), 1);
  EXPECT_EQ(service->DeleteWebFile(client, host.c_str(), "nvx-fault/a.bin"), 0);
  EXPECT_NE(std::string(service->GetLastErrorInfo()).find("HTTP 403"), std::string::npos);
}

TEST_F(ServiceClientTest, UnknownAndStaleHandlesAreRefused) {
  ASSERT_TRUE(StartServer(kObjects));
  char buffer[10];
  EXPECT_EQ(service->GetWebFileSize(nullptr), -1);
  EXPECT_EQ(service->SeekWebFile(nullptr, 0, 0), -1);
  // Read, write and close promise only a result that is not positive for a handle they refuse,
  // hence EXPECT_LE.
  EXPECT_LE(service->ReadWebFile(nullptr, buffer, 10, nullptr), 0);
  EXPECT_LE(service->WriteWebFile(nullptr, buffer, 10, nullptr), 0);
  EXPECT_LE(service->CloseWebFile(nullptr), 0);
  EXPECT_EQ(service->CreateWebFile(nullptr, "b", "k", kOpenModeRead, nullptr), nullptr);
  EXPECT_EQ(service->DeleteWebFile(nullptr, "b", "k"), 0);

  WebFileHandle file = OpenForRead("a.bin");
  ASSERT_NE(file, nullptr);
  // A client handle passed where a file handle is wanted is refused, so the two kinds of handle
  // are kept apart.
  EXPECT_EQ(service->GetWebFileSize(client), -1) << "a client handle is no file handle";
  EXPECT_EQ(service->CloseWebFile(file), 1);
  EXPECT_EQ(service->GetWebFileSize(file), -1) << "a closed handle is gone";
  EXPECT_LE(service->CloseWebFile(file), 0);
  EXPECT_EQ(service->CloseWebClient(client), 1);
  // A client closes once; a second close of the same handle fails with 0.
  EXPECT_EQ(service->CloseWebClient(client), 0);
  // OpenForRead goes through the closed client, so the open fails and names the unknown client
  // handle.
  EXPECT_EQ(OpenForRead("a.bin"), nullptr);
  EXPECT_NE(std::string(service->GetLastErrorInfo()).find("unknown client handle"), std::string::npos);
}

// Each call refuses a handle it does not know the same way: its own
// failure number, and a last-error text that names the call.
TEST_F(ServiceClientTest, EachCallNamesItselfWhenItRefusesAHandle) {
  ASSERT_TRUE(StartServer(kObjects));
  // Any non-null value the service never handed out will do here: it is neither null nor a live
  // handle.
  void* const unknown = reinterpret_cast<void*>(uintptr_t{0x7fff0001});
  char buffer[10] = {};
  // Pointer results are turned into numbers, so a null return is compared with the failure number
  // 0 like the others.
  auto asNumber = [](void* handle) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(handle)); };
  struct Refusal {
    const char* text;
    int64_t failure;
    std::function<int64_t()> call;
  };
  const std::vector<Refusal> refusals = {
      {"size: no file handle", -1, [&] { return service->GetWebFileSize(nullptr); }},
      {"size: unknown file handle", -1, [&] { return service->GetWebFileSize(unknown); }},
      {"seek: unknown file handle", -1, [&] { return service->SeekWebFile(unknown, 0, 0); }},
      {"read: unknown file handle", -1,
       [&] { return int64_t{service->ReadWebFile(unknown, buffer, 10, nullptr)}; }},
      {"write: unknown file handle", -1,
       [&] { return int64_t{service->WriteWebFile(unknown, buffer, 10, nullptr)}; }},
      {"close: unknown file handle", -1, [&] { return int64_t{service->CloseWebFile(unknown)}; }},
      {"continue-write: unknown file handle", 0,
       [&] {
         // A client handle given as the target of a file setting is no file handle, so this call
         // names an unknown file handle.
         return int64_t{service->SetFileNextContinueWrite(kContinueTargetFile, client,
                                                          kContinueCodeKeepUploadOpen, "", 0)};
       }},
      {"client option: unknown client handle", 0,
       [&] {
         return int64_t{service->SetFileNextContinueWrite(kContinueTargetClient, unknown,
                                                          kContinueCodeOptionName, "x-amz-meta-a", 0)};
       }},
      {"setting: unknown target 9 (1 file, 2 client)", 0,
       [&] { return int64_t{service->SetFileNextContinueWrite(9, client, 1, "", 0)}; }},
      {"open: unknown client handle", 0,
       [&] { return asNumber(service->CreateWebFile(unknown, "b", "k", kOpenModeRead, nullptr)); }},
      {"delete: unknown client handle", 0,
       [&] { return int64_t{service->DeleteWebFile(unknown, "b", "k")}; }},
      {"close client: unknown client handle", 0,
       [&] { return int64_t{service->CloseWebClient(unknown)}; }},
      {"list: unknown client handle", 0,
       [&] { return int64_t{service->ListWebObjects(unknown, "b", "", "/", 0, nullptr, nullptr)}; }},
      {"list: bucket or callback missing", 0,
       [&] { return int64_t{service->ListWebObjects(client, "b", "", "/", 0, nullptr, nullptr)}; }},
      {"create client: no connection record", 0,
       [&] { return asNumber(service->CreateWebClient(kKeyId, kSecret, nullptr)); }},
  };
  // Each refusal must return its own failure number and leave exactly its text, as EXPECT_STREQ
  // compares whole strings and not fragments.
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.text);
    EXPECT_EQ(refusal.call(), refusal.failure);
    EXPECT_STREQ(service->GetLastErrorInfo(), refusal.text);
  }
}

// Closing the client that opened a file leaves the file readable until it is closed itself.
TEST_F(ServiceClientTest, AFileOutlivesItsClosedClient) {
  ASSERT_TRUE(StartServer(kObjects));
  WebFileHandle file = OpenForRead("a.bin");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(service->CloseWebClient(client), 1);
  EXPECT_EQ(ReadRange(file, 0, 10), PatternBytes(0, 10));
  EXPECT_EQ(service->CloseWebFile(file), 1);
}

TEST_F(ServiceClientTest, OpenRefusesWhatItCannotServe) {
  ASSERT_TRUE(StartServer(kObjects));
  WebFileOpenParams params{0, 0, 0};
  // Mode 3 is refused, as are a write open without params, a null bucket and an empty key; the
  // next check shows none of them sent a request.
  EXPECT_EQ(service->CreateWebFile(client, FaultServer::kBucket, "a.bin", 3, &params), nullptr);
  EXPECT_EQ(service->CreateWebFile(client, FaultServer::kBucket, "a.bin", kOpenModeWrite, nullptr),
            nullptr);
  EXPECT_EQ(service->CreateWebFile(client, nullptr, "a.bin", kOpenModeRead, &params), nullptr);
  EXPECT_EQ(service->CreateWebFile(client, FaultServer::kBucket, "", kOpenModeRead, &params), nullptr);
  EXPECT_TRUE(server->Requests().empty());
  WebFileHandle read = OpenForRead("a.bin");
  ASSERT_NE(read, nullptr);
  // A file opened for reading refuses writes, and one opened for writing refuses reads.
  EXPECT_LE(service->WriteWebFile(read, "x", 1, nullptr), 0);
  WebFileHandle write = OpenForWrite("w.bin", 0);
  ASSERT_NE(write, nullptr);
  char byte;
  EXPECT_LE(service->ReadWebFile(write, &byte, 1, nullptr), 0);
  service->CloseWebFile(read);
  service->CloseWebFile(write);
}

TEST_F(ServiceClientTest, ClientRecordsThatCannotWorkAreRefused) {
  ASSERT_TRUE(StartServer({}));
  ClientRecord badMagic(kStoreAmazon, server->Url());
  // A record with a damaged magic, an unknown store type 7 or an ftp endpoint is refused; the
  // endpoint failure names "endpoint" in its text.
  badMagic.conf.magic[0] = 'X';
  ClientRecord badType(7, server->Url());
  ClientRecord badUrl(kStoreAmazon, "ftp://127.0.0.1/");
  ClientRecord web(kStorePlainWeb);
  EXPECT_EQ(service->CreateWebClient("k", "s", &badMagic.conf), nullptr);
  EXPECT_EQ(service->CreateWebClient("k", "s", &badType.conf), nullptr);
  EXPECT_EQ(service->CreateWebClient("k", "s", &badUrl.conf), nullptr);
  EXPECT_NE(std::string(service->GetLastErrorInfo()).find("endpoint"), std::string::npos);
  // For a plain web record "FTP" as key and secret is refused while "HTTPS" is accepted on the
  // last line.
  EXPECT_EQ(service->CreateWebClient("FTP", "FTP", &web.conf), nullptr);
  EXPECT_EQ(service->CreateWebClient("k", "s", nullptr), nullptr);
  EXPECT_NE(service->CreateWebClient("HTTPS", "HTTPS", &web.conf), nullptr);
}

// Option pairs: allowed headers reach the created objects; nothing else does.
TEST_F(ServiceClientTest, OptionPairsBecomeHeadersOfTheObjectsTheClientCreates) {
  ASSERT_TRUE(StartServer({}));
  // A pair is set in two calls, the name first and then its value, and counts as taken only when
  // both calls return a positive number.
  auto option = [&](const char* name, const char* value) {
    const int32_t named = service->SetFileNextContinueWrite(kContinueTargetClient, client,
                                                            kContinueCodeOptionName, name, 0);
    const int32_t valued = service->SetFileNextContinueWrite(kContinueTargetClient, client,
                                                             kContinueCodeOptionValue, value, 0);
    return named > 0 && valued > 0;
  };
  EXPECT_TRUE(option("Content-Type", "video/mp4"));
  EXPECT_TRUE(option("x-amz-meta-Colour", "blue"));
  EXPECT_TRUE(option("Cache-Control", "max-age=60"));
  EXPECT_TRUE(option("cache-control", "no-cache")) << "a name given again replaces its value";

  struct Refused {
    const char* name;
    const char* value;
  };
  // Refused: signing, host, ACL, token, other providers' and length headers, values with CR or LF,
  // an empty or spaced meta name, non-ASCII bytes and null name or value.
  const Refused refused[] = {
      {"Authorization", "AWS4-HMAC-SHA256 forged"}, {"Host", "elsewhere"},
      {"x-amz-acl", "public-read-write"},          {"x-amz-security-token", "t"},
      {"x-oss-meta-a", "1"},                       {"Content-Length", "1"},
      {"Content-Type", "text/plain\r\nX-Injected: 1"}, {"Content-Disposition", "a\nb"},
      {"x-amz-meta-", "empty name"},               {"x-amz-meta-a b", "space"},
      {"Content-Language", "d\xC3\xA9"},           {nullptr, "value"},
      {"Expires", nullptr}};
  for (const Refused& r : refused) {
    // The last error is cleared first, so the check below proves that each refusal wrote a fresh
    // text of its own.
    SetLastError("");
    EXPECT_FALSE(option(r.name, r.value)) << (r.name ? r.name : "(null)");
    EXPECT_STRNE(service->GetLastErrorInfo(), "") << (r.name ? r.name : "(null)");
  }
  // No name is pending after the refusals, so this value has nothing to attach to and is refused.
  EXPECT_EQ(service->SetFileNextContinueWrite(kContinueTargetClient, client, kContinueCodeOptionValue,
                                              "orphan value", 0),
            0)
      << "a value needs a name before it";
  // Option code 9 and target 5 are both unknown and must fail with 0.
  EXPECT_EQ(service->SetFileNextContinueWrite(kContinueTargetClient, client, 9, "x", 0), 0);
  EXPECT_EQ(service->SetFileNextContinueWrite(5, client, kContinueCodeOptionName, "x", 0), 0);

  WebFileHandle file = OpenForWrite("typed.bin", 0);
  ASSERT_NE(file, nullptr);
  ASSERT_GT(service->WriteWebFile(file, "abc", 3, nullptr), 0);
  EXPECT_EQ(service->CloseWebFile(file), 1);
  WebFileHandle parts = OpenForWrite("typedparts.bin", kOpenFlagMultipart);
  ASSERT_NE(parts, nullptr);
  EXPECT_EQ(service->CloseWebFile(parts), 1);

  // The plain PUT from the small write and the INIT of the multipart upload are the two requests
  // that create objects, so both must carry the headers.
  const std::vector<LoggedRequest> creations = {server->RequestsOf("PUT").at(0),
                                                server->RequestsOf("INIT").at(0)};
  for (const LoggedRequest& request : creations) {
    EXPECT_EQ(request.Header("content-type"), "video/mp4") << request.op;
    EXPECT_EQ(request.Header("x-amz-meta-colour"), "blue") << request.op;
    EXPECT_EQ(request.Header("cache-control"), "no-cache") << request.op;
    EXPECT_TRUE(request.Header("x-injected").empty());
    EXPECT_TRUE(request.Header("x-amz-acl").empty());
    // The refused Host option left the real host untouched.
    EXPECT_EQ(request.Header("host"), server->HostPort());
  }
}

TEST_F(ServiceClientTest, LastErrorIsPerThreadAndSurvivesLaterSuccesses) {
  ASSERT_TRUE(StartServer(kObjects));
  EXPECT_EQ(OpenForRead("missing-main.bin"), nullptr);
  const std::string mainError = service->GetLastErrorInfo();
  EXPECT_NE(mainError.find("HTTP 404"), std::string::npos);

  std::string threadError;
  std::string threadErrorBefore;
  std::thread other([&] {
    threadErrorBefore = service->GetLastErrorInfo();
    WebFileOpenParams params{0, 0, 0};
    // An unknown mode 9 fails on the second thread only; the main thread's 404 text must stay as
    // it was.
    EXPECT_EQ(service->CreateWebFile(client, FaultServer::kBucket, "a.bin", 9, &params), nullptr);
    threadError = service->GetLastErrorInfo();
  });
  other.join();
  EXPECT_EQ(threadErrorBefore, "") << "a new thread has no failure yet";
  EXPECT_NE(threadError.find("unknown mode 9"), std::string::npos) << threadError;
  EXPECT_EQ(service->GetLastErrorInfo(), mainError) << "another thread's failure is its own";

  WebFileHandle file = OpenForRead("a.bin");
  ASSERT_NE(file, nullptr);
  service->CloseWebFile(file);
  // A later successful open does not clear the last failure.
  EXPECT_EQ(service->GetLastErrorInfo(), mainError) << "a success keeps the last failure";
}

TEST_F(ServiceClientTest, ErrorTextsNeverCarryTheSecretTheTokenOrTheSignature) {
  ASSERT_TRUE(
      StartServer({"--object", "nvx-fault/a.bin=1000", "--fault", "ANY:status:*:403:SignatureDoesNotMatch"}));
  const std::string token = "FwoGZXIvYXdzEBYaDTOKEN-never-shown";
  ClientRecord record(kStoreAmazon, server->Url(), token);
  WebClientHandle tokenClient = service->CreateWebClient(kKeyId, kSecret, &record.conf);
  ASSERT_NE(tokenClient, nullptr);
  WebFileOpenParams params{1, 0, 0};
  std::vector<std::string> errors;
  EXPECT_EQ(service->CreateWebFile(tokenClient, FaultServer::kBucket, "a.bin", kOpenModeRead, &params),
            nullptr);
  errors.push_back(service->GetLastErrorInfo());
  WebFileOpenParams writeParams{kOpenFlagMultipart, 0, 0};
  EXPECT_EQ(service->CreateWebFile(tokenClient, FaultServer::kBucket, "a.bin", kOpenModeWrite,
                                   &writeParams),
            nullptr);
  errors.push_back(service->GetLastErrorInfo());
  EXPECT_NE(errors.back().find("SignatureDoesNotMatch"), std::string::npos) << errors.back();
  EXPECT_EQ(service->DeleteWebFile(tokenClient, FaultServer::kBucket, "a.bin"), 0);
  errors.push_back(service->GetLastErrorInfo());

  // The first logged request is the read open; its signed headers show what the error texts must
  // never repeat.
  const LoggedRequest sent = server->Requests().at(0);
  const std::string authorization = sent.Header("authorization");
  // Adding 10 skips the ten characters of "Signature=", leaving the signature itself.
  const std::string signature = authorization.substr(authorization.find("Signature=") + 10);
  ASSERT_EQ(sent.Header("x-amz-security-token"), token) << "the token was sent";
  // AWS Signature Version 4 signatures are 64 hex digits, so a shorter cut would mean the header
  // was not parsed and the search below would prove nothing.
  ASSERT_GE(signature.size(), 64u);
  for (const std::string& error : errors) {
    EXPECT_NE(error.find("HTTP 403"), std::string::npos) << error;
    EXPECT_EQ(error.find(kSecret), std::string::npos) << error;
    EXPECT_EQ(error.find(token), std::string::npos) << error;
    EXPECT_EQ(error.find(signature), std::string::npos) << error;
    EXPECT_EQ(error.find("Signature="), std::string::npos) << error;
  }
}

TEST_F(ServiceClientTest, AnonymousClientsSendNoSignature) {
  ASSERT_TRUE(StartServer(kObjects));
  // An empty key id and secret make an anonymous client, whose requests must go out with no
  // Authorization header.
  WebClientHandle anonymous = NewClient(kStoreAmazon, "", "");
  ASSERT_NE(anonymous, nullptr);
  WebFileOpenParams params{1, 0, 0};
  WebFileHandle file =
      service->CreateWebFile(anonymous, FaultServer::kBucket, "a.bin", kOpenModeRead, &params);
  ASSERT_NE(file, nullptr) << service->GetLastErrorInfo();
  service->CloseWebFile(file);
  EXPECT_TRUE(server->Requests().at(0).Header("authorization").empty());
}

// The transport itself.
TEST(HttpTransportTest, RefusesHeadersThatWouldSplitTheRequestBeforeSendingAnything) {
  FaultServer server({"--object", "nvx-fault/a.bin=10"});
  ASSERT_TRUE(server.Started());
  HttpTransport transport(TransportOptions{});
  HttpRequest request;
  request.method = "GET";
  request.scheme = "http";
  request.host = server.HostPort();
  request.path = "/nvx-fault/a.bin";
  // CR LF, a bare LF and an embedded NUL; the NUL is kept by building the string with an explicit
  // length of 3.
  const std::vector<std::string> values = {"a\r\nX-Injected: 1", "a\nb", std::string("a\0b", 3)};
  for (const std::string& value : values) {
    request.headers["x-test"] = value;
    HttpResult result = transport.Perform(request, {}, nullptr);
    EXPECT_EQ(result.transport, TransportError::kOther);
    EXPECT_FALSE(result.transportText.empty());
  }
  request.headers.clear();
  request.headers["bad name"] = "v";
  EXPECT_EQ(transport.Perform(request, {}, nullptr).transport, TransportError::kOther);
  // None of the refused requests, the bad header name among them, reached the server.
  EXPECT_TRUE(server.Requests().empty());

  request.headers.clear();
  HttpResult ok = transport.Perform(request, {}, nullptr);
  EXPECT_TRUE(ok.Succeeded()) << ok.transportText;
  EXPECT_EQ(ok.body, PatternBytes(0, 10));
  ASSERT_EQ(server.Requests().size(), 1u);
  // The request that succeeds is sent without an Expect header.
  EXPECT_TRUE(server.Requests()[0].Header("expect").empty());
}

TEST(HttpTransportTest, SendsThePathExactlyAsWritten) {
  FaultServer server({});
  ASSERT_TRUE(server.Started());
  HttpTransport transport(TransportOptions{});
  HttpRequest request;
  request.method = "GET";
  request.scheme = "http";
  request.host = server.HostPort();
  // Dot segments, a double slash and a percent escape must reach the server unnormalised.
  request.path = "/nvx-fault/a/./b/../c//d%20e";
  transport.Perform(request, {}, nullptr);
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].path, "/nvx-fault/a/./b/../c//d%20e");
}

// Builds a plain GET for a key in the nvx-fault bucket of the given server.
HttpRequest GetOf(const FaultServer& server, const std::string& key) {
  HttpRequest request;
  request.method = "GET";
  request.scheme = "http";
  request.host = server.HostPort();
  request.path = "/nvx-fault/" + key;
  return request;
}

// Transports of one pool pass idle connections on by origin; past the
// pool's bound the oldest idle one is closed.
TEST(HttpTransportTest, TransportsOfOnePoolReuseIdleConnectionsOfTheSameOriginWithinItsBound) {
  FaultServer x({"--object", "nvx-fault/a.bin=10"});
  FaultServer y({"--object", "nvx-fault/a.bin=10"});
  ASSERT_TRUE(x.Started() && y.Started());
  TransportOptions options;
  // Both transports share one pool that keeps at most one idle connection.
  options.connections = std::make_shared<ConnectionPool>(1);
  HttpTransport first(options);
  HttpTransport second(options);

  EXPECT_TRUE(first.Perform(GetOf(x, "a.bin"), {}, nullptr).Succeeded());
  HttpResult reused = second.Perform(GetOf(x, "a.bin"), {}, nullptr);
  EXPECT_TRUE(reused.Succeeded()) << reused.transportText;
  EXPECT_EQ(reused.connectionsOpened, 0) << "the idle connection to x served the other transport";
  EXPECT_EQ(x.Connections().size(), 1u);

  // y's connection is not x's; keeping it closes x's, the pool holding one.
  EXPECT_TRUE(second.Perform(GetOf(y, "a.bin"), {}, nullptr).Succeeded());
  EXPECT_EQ(y.Connections().size(), 1u);
  EXPECT_EQ(options.connections->IdleCount(), 1u);
  EXPECT_TRUE(first.Perform(GetOf(x, "a.bin"), {}, nullptr).Succeeded());
  // x's idle connection was closed to keep y's, so this request has to open a second connection to
  // x.
  EXPECT_EQ(x.Connections().size(), 2u);
}

// Requests of many threads through one pool: a handle serves one request
// at a time, so each gets its reply whole.
TEST(HttpTransportTest, ConcurrentRequestsThroughOnePoolEachGetTheirOwnHandle) {
  FaultServer server({"--object", "nvx-fault/a.bin=4000"});
  ASSERT_TRUE(server.Started());
  TransportOptions options;
  options.connections = std::make_shared<ConnectionPool>(4);
  constexpr int kThreads = 6;
  constexpr int kRequestsEach = 5;
  // Each thread writes only its own slot, and the slots are read only after every thread has
  // joined.
  std::vector<int> whole(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      HttpTransport transport(options);
      for (int i = 0; i < kRequestsEach; ++i) {
        HttpResult result = transport.Perform(GetOf(server, "a.bin"), {}, nullptr);
        if (result.Succeeded() && result.body == PatternBytes(0, 4000)) ++whole[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(whole[t], kRequestsEach) << "thread " << t;
  // However the six threads interleave, the pool keeps no more idle connections than its bound of
  // 4.
  EXPECT_LE(options.connections->IdleCount(), 4u);
}

// Whom a client trusts: the system's store, or what the CABundle setting
// names (the server's own certificate, or another party's).
enum class Trust { kSystemStore, kServersCertificate, kOtherCertificate };

struct TlsCase {
  const char* name;
  Trust trust;
  bool connects;
};

void PrintTo(const TlsCase& c, std::ostream* out) { *out << c.name; }

class ServiceTlsTest : public ::testing::TestWithParam<TlsCase> {};

TEST_P(ServiceTlsTest, CertificatesAreVerifiedAgainstTheSystemStoreOrTheConfiguredBundle) {
  const TlsCase& c = GetParam();
  FaultServer server({"--tls", "--object", "nvx-fault/a.bin=1000"});
  ASSERT_TRUE(server.Started()) << server.StartError();
  // Without the system-store case a CABundle file holding one PEM certificate is written and named
  // in the settings.
  ServiceSettings settings = FastSettings();
  ScratchFolder folder;
  if (c.trust != Trust::kSystemStore) {
    const std::string pem = c.trust == Trust::kServersCertificate ? FaultServer::TlsCertificate()
                                                                  : FaultServer::OtherCertificate();
    ASSERT_NE(pem.find("BEGIN CERTIFICATE"), std::string::npos) << pem;
    ASSERT_FALSE(folder.path().empty());
    settings.caBundle = folder.PathOf("bundle.pem").string();
    ASSERT_TRUE(WriteWholeFile(settings.caBundle, pem));
  }
  ClientRecord record(kStoreAmazon, server.Url());
  WebFileOpenParams params{1, 0, 0};
  StorageService service(settings);
  WebClientHandle client = service.CreateWebClient("AKID", "secret", &record.conf);
  ASSERT_NE(client, nullptr);
  WebFileHandle file = service.CreateWebFile(client, FaultServer::kBucket, "a.bin", kOpenModeRead, &params);
  if (!c.connects) {
    EXPECT_EQ(file, nullptr);
    std::string error = service.GetLastErrorInfo();
    // Lower-cased so that "Certificate" or "CERTIFICATE" also matches the search below.
    std::transform(error.begin(), error.end(), error.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    EXPECT_NE(error.find("certificate"), std::string::npos) << error;
    // A certificate failure is neither retried nor allowed to let a request reach the server.
    EXPECT_EQ(error.find("attempts"), std::string::npos) << "a certificate failure is not retried";
    EXPECT_TRUE(server.Requests().empty());
    return;
  }
  ASSERT_NE(file, nullptr) << service.GetLastErrorInfo();
  std::string buffer(100, '\0');
  WebFilePartInfo part{0, 0, 900, 0};
  EXPECT_EQ(service.ReadWebFile(file, buffer.data(), 100, &part), 100);
  EXPECT_EQ(buffer, PatternBytes(900, 100));
  service.CloseWebFile(file);
}

// The fault server's certificate is not in the system store, so trusting the store alone must fail
// to connect.
const TlsCase kTlsCases[] = {
#if !defined(_WIN32)  // Wine's Schannel accepts any certificate when it validates by itself
    {"SystemStore", Trust::kSystemStore, false},
#endif
    {"BundleWithTheServersCertificate", Trust::kServersCertificate, true},
    {"BundleWithAnotherCertificate", Trust::kOtherCertificate, false},
};

INSTANTIATE_TEST_SUITE_P(Trusts, ServiceTlsTest, ::testing::ValuesIn(kTlsCases), CaseName());

TEST(ErrorTextTest, IsCleanedAndCutOnACharacterBoundary) {
  // CR, LF, tab and DEL each become a space; bytes that are not valid UTF-8, such as \xFF or a
  // lone \xC3, become '?'.
  EXPECT_EQ(CleanErrorText("a\r\nb\tc\x7F"), "a  b c ");
  EXPECT_EQ(CleanErrorText("bad \xFF\xC3x utf8"), "bad ??x utf8");
  EXPECT_EQ(CleanErrorText("caf\xC3\xA9"), "caf\xC3\xA9");
  // "ab" plus a three-byte character is 5 bytes; a cut at 4 would split the character, so the
  // whole character is dropped.
  EXPECT_EQ(CleanErrorText("ab\xE6\x97\xA5", 4), "ab") << "a character is never split";
  const std::string longText(5000, 'x');
  SetLastError(longText);
  // A 5000-byte text is kept to kMaxLastErrorBytes.
  EXPECT_EQ(std::string(LastErrorText()).size(), kMaxLastErrorBytes);
}

}  // namespace
}  // namespace nvx::service::testing
