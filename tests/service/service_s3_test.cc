// The storage service against a real S3 gateway (scripts/servers/rgw.sh):
// key round trips, streams, multipart, continue across services, public
// objects, abort on failure and connection reuse.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "service/open_uploads.h"
#include "service/s3_limits.h"
#include "service/s3_xml.h"
#include "tests/service/service_test_support.h"

namespace nvx::service::testing {
namespace {

// Fixture for tests against the gateway named in the environment. Each test gets a fresh key
// prefix, one service and one client. `records` holds a ClientRecord for every client made, and
// the address of its `conf` goes to CreateWebClient. Holding them in unique_ptrs keeps that
// address fixed while the vector grows.
class ServiceS3Test : public ::testing::Test {
 protected:
  // The order matters: `env` must be filled before NewClient reads its url and keys. The prefix is
  // put in front of every key the tests use.
  void SetUp() override {
    std::optional<S3Server> found = S3ServerFromEnvironment();
    NVX_NEED_SERVER(found.has_value(), "NVX_TEST_S3_URL/KEY_ID/SECRET/BUCKET");
    env = *found;
    prefix = UniqueKeyPrefix("svc");
    service = NewService();
    client = NewClient(*service);
    ASSERT_NE(client, nullptr) << service->GetLastErrorInfo();
  }

  // Every service from NewService uses these settings: at most three retries within 30 s. The
  // second and third services in the continue test therefore retry like the first.
  static ServiceSettings Settings() {
    ServiceSettings settings;
    settings.maxRetries = 3;
    settings.retryTotalMs = 30000;
    return settings;
  }
  std::unique_ptr<StorageService> NewService() { return std::make_unique<StorageService>(Settings()); }
  // A null keyId or secret means the environment's key. An empty string, as the anonymous test
  // passes, is sent as is and is not replaced.
  WebClientHandle NewClient(StorageService& s, const char* keyId = nullptr, const char* secret = nullptr) {
    records.push_back(std::make_unique<ClientRecord>(kStoreAmazon, env.url));
    return s.CreateWebClient(keyId != nullptr ? keyId : env.keyId.c_str(),
                             secret != nullptr ? secret : env.secret.c_str(), &records.back()->conf);
  }

  // `continueValue` is read and written. Its value goes into the open's params, and whatever the
  // service leaves in params.continueValue is copied back. This is how a new multipart upload's
  // value reaches a later service. Without a pointer, 0 is sent and nothing comes back.
  WebFileHandle OpenWrite(StorageService& s, WebClientHandle c, const std::string& key, uint32_t flags,
                          uint64_t* continueValue = nullptr) {
    WebFileOpenParams params{flags, 0, continueValue != nullptr ? *continueValue : 0};
    WebFileHandle file = s.CreateWebFile(c, env.bucket.c_str(), key.c_str(), kOpenModeWrite, &params);
    if (continueValue != nullptr) *continueValue = params.continueValue;
    return file;
  }
  // Writes `data` in pieces of 1 MiB (1 << 20). A 2,500,000-byte string goes as 1048576, 1048576
  // and 402848 bytes. Writing stops after the first write that returns zero or less. Empty data
  // means only the open and the close.
  bool Put(const std::string& key, const std::string& data, uint32_t flags = 0) {
    WebFileHandle file = OpenWrite(*service, client, key, flags);
    if (file == nullptr) return false;
    bool ok = true;
    for (size_t at = 0; at < data.size() && ok; at += 1 << 20) {
      const auto n = static_cast<uint32_t>(std::min<size_t>(1 << 20, data.size() - at));
      ok = service->WriteWebFile(file, data.data() + at, n, nullptr) > 0;
    }
    // CloseWebFile comes before `&& ok`, so it runs even after a failed write. The result is true
    // only when the close and every write succeeded.
    return service->CloseWebFile(file) > 0 && ok;
  }
  // The object as `s` reads it through `c`; nullopt when it cannot be opened.
  std::optional<std::string> Get(StorageService& s, WebClientHandle c, const std::string& key) {
    WebFileOpenParams params{1, 0, 0};
    WebFileHandle file = s.CreateWebFile(c, env.bucket.c_str(), key.c_str(), kOpenModeRead, &params);
    if (file == nullptr) return std::nullopt;
    // A negative size gives an empty buffer and skips the loop. `done` (0) then differs from the
    // size, so nullopt is returned.
    const int64_t size = s.GetWebFileSize(file);
    std::string data(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
    int64_t done = 0;
    while (done < size) {
      WebFilePartInfo part{0, 0, done, 0};
      // Each call asks for at most 4 MiB (4 << 20). A 10 MiB object is read as 4, 4 and 2 MiB.
      const auto want = static_cast<uint32_t>(std::min<int64_t>(size - done, 4 << 20));
      const int32_t got = s.ReadWebFile(file, data.data() + done, want, &part);
      // A read returning zero or less ends the loop. The check after the close turns any shortfall
      // into nullopt instead of a partly zero string.
      if (got <= 0) break;
      done += got;
    }
    s.CloseWebFile(file);
    if (done != size) return std::nullopt;
    return data;
  }
  // Same read, on the fixture's own service and client.
  std::optional<std::string> Get(const std::string& key) { return Get(*service, client, key); }

  // Multipart uploads still open under `key`.
  std::vector<UploadEntry> OpenUploads(const std::string& key) {
    // Lists uploads outside the file API: a bucket GET with `uploads` and `prefix=key` is sent
    // through the client's ObjectClient. Because the match is by prefix, uploads under longer keys
    // that start with `key` are listed too. A failed request or parse fails the expectation and
    // returns an empty list.
    std::shared_ptr<ObjectClient> c = service->ClientOf(client);
    Result<HttpRequest> request = c->BucketRequest(env.bucket, "GET");
    EXPECT_TRUE(request.ok()) << request.status().text();
    if (!request.ok()) return {};
    request->query = {{"uploads", ""}, {"prefix", key}};
    RequestOutcome outcome = c->Send(*request, {}, nullptr);
    EXPECT_TRUE(outcome.ok) << outcome.Describe("list uploads");
    std::optional<ListUploadsPage> page = ParseListMultipartUploads(outcome.http.body);
    EXPECT_TRUE(page.has_value());
    return page ? page->uploads : std::vector<UploadEntry>{};
  }

  // The part number goes in the first field of WebFilePartInfo. The offset is left at 0.
  int32_t WritePart(StorageService& s, WebFileHandle file, uint32_t number, const std::string& data) {
    WebFilePartInfo part{number, 0, 0, 0};
    return s.WriteWebFile(file, data.data(), static_cast<uint32_t>(data.size()), &part);
  }

  // Filled in SetUp from the environment. NewClient and every bucket argument read it.
  S3Server env;
  std::string prefix;
  std::vector<std::unique_ptr<ClientRecord>> records;
  std::unique_ptr<StorageService> service;
  // Stays null until SetUp creates the client.
  WebClientHandle client = nullptr;
};

// For each name, the key is written, read back and checked to leave no open upload. It is then
// deleted and checked to be gone.
TEST_F(ServiceS3Test, KeysWithOddCharactersRoundTrip) {
  const char* names[] = {
      "plain.bin",
      "with space.bin",
      "plus+sign.bin",
      "percent%20literal%.bin",
      "question?mark.bin",
      "hash#tag.bin",
      "amp&eq=semi;colon,comma.bin",
      "tilde~quote'star*paren().bin",
      "brackets[]{}caret^pipe|at@dollar$.bin",
      "unicode-\xC3\xBC-\xE6\x97\xA5\xE6\x9C\xAC.bin",
      "dir//double-slash.bin",
      "dir/./dot-segment.bin",
      "dir/../dotdot-segment.bin",
      "trailing-dot.",
  };
  // `index` gives each key its own length (1000 + index) and seed. A read that returned another
  // key's object would therefore not match.
  int index = 0;
  for (const char* name : names) {
    const std::string key = prefix + name;
    const std::string data = RandomBytes(1000 + index, 100 + index);
    ++index;
    ASSERT_TRUE(Put(key, data)) << name << ": " << service->GetLastErrorInfo();
    EXPECT_EQ(Get(key), data) << name << ": " << service->GetLastErrorInfo();
    std::vector<UploadEntry> none = OpenUploads(key);
    EXPECT_TRUE(none.empty());
    // A delete returns 1 when it succeeds.
    EXPECT_EQ(service->DeleteWebFile(client, env.bucket.c_str(), key.c_str()), 1) << name;
    EXPECT_EQ(Get(key), std::nullopt) << name << " is gone after the delete";
  }
  // Distinct keys that a careless encoder would merge stay distinct.
  ASSERT_TRUE(Put(prefix + "a b", "space"));
  // If "+" were taken as a space, or "%20" decoded, two of these keys would name one object. Each
  // read would then return the last value written.
  ASSERT_TRUE(Put(prefix + "a+b", "plus"));
  ASSERT_TRUE(Put(prefix + "a%20b", "percent"));
  EXPECT_EQ(Get(prefix + "a b"), "space");
  EXPECT_EQ(Get(prefix + "a+b"), "plus");
  EXPECT_EQ(Get(prefix + "a%20b"), "percent");
}

// The stream is more than twice kMinPartBytes and is written through Put in 1 MiB pieces. The test
// checks the whole comes back and that no multipart upload is left open.
TEST_F(ServiceS3Test, AStreamLongerThanABlockIsStoredWhole) {
  const std::string key = prefix + "stream.bin";
  const std::string data = RandomBytes(2 * kMinPartBytes + 4321, 7);
  ASSERT_TRUE(Put(key, data)) << service->GetLastErrorInfo();
  EXPECT_EQ(Get(key), data);
  EXPECT_TRUE(OpenUploads(key).empty());
  // With checksums and in put mode as well.
  ASSERT_TRUE(Put(key, data, kOpenFlagChecksums)) << service->GetLastErrorInfo();
  EXPECT_EQ(Get(key), data);
  // Overwrites with only the first 100000 bytes in put mode. The read must return just those
  // bytes, none of the longer earlier object.
  ASSERT_TRUE(Put(key, data.substr(0, 100000), kOpenFlagPutMode | kOpenFlagChecksums))
      << service->GetLastErrorInfo();
  EXPECT_EQ(Get(key), data.substr(0, 100000));
}

TEST_F(ServiceS3Test, MultipartUploadKeptOpenIsContinuedByASecondServiceAndCompleted) {
  const std::string key = prefix + "continued.bin";
  const std::string p1 = RandomBytes(kMinPartBytes, 1);
  const std::string p2 = RandomBytes(kMinPartBytes, 2);
  const std::string p3 = RandomBytes(12345, 3);
  // Starts at 0; the multipart open fills in the upload's value, and the test requires it to be
  // nonzero.
  uint64_t continueValue = 0;
  {
    WebFileHandle file = OpenWrite(*service, client, key, kOpenFlagMultipart, &continueValue);
    ASSERT_NE(file, nullptr) << service->GetLastErrorInfo();
    ASSERT_NE(continueValue, 0u);
    // Part 2 is written before part 1, yet the object is expected to be p1 + p2 + p3. The part
    // numbers, not the order of the writes, set the layout.
    ASSERT_GT(WritePart(*service, file, 2, p2), 0) << service->GetLastErrorInfo();
    ASSERT_GT(WritePart(*service, file, 1, p1), 0) << service->GetLastErrorInfo();
    // Set on the file before its close, this code makes the close keep the upload open instead of
    // completing it.
    ASSERT_EQ(service->SetFileNextContinueWrite(kContinueTargetFile, file, kContinueCodeKeepUploadOpen,
                                                nullptr, 0),
              1);
    ASSERT_EQ(service->CloseWebFile(file), 1) << service->GetLastErrorInfo();
  }
  ASSERT_EQ(OpenUploads(key).size(), 1u) << "the upload stays open";
  EXPECT_EQ(Get(key), std::nullopt) << "and the object does not exist yet";

  std::unique_ptr<StorageService> second = NewService();
  WebClientHandle secondClient = NewClient(*second);
  ASSERT_NE(secondClient, nullptr);
  uint64_t value = continueValue;
  // A separate service opens with the saved value. The size it reports, two kMinPartBytes, is the
  // two parts already uploaded.
  WebFileHandle file = OpenWrite(*second, secondClient, key, kOpenFlagMultipart, &value);
  ASSERT_NE(file, nullptr) << second->GetLastErrorInfo();
  EXPECT_EQ(second->GetWebFileSize(file), 2 * static_cast<int64_t>(kMinPartBytes));
  ASSERT_GT(WritePart(*second, file, 3, p3), 0) << second->GetLastErrorInfo();
  ASSERT_EQ(second->CloseWebFile(file), 1) << second->GetLastErrorInfo();

  // A third service, with no part in the upload, reads the completed object.
  std::unique_ptr<StorageService> third = NewService();
  WebClientHandle thirdClient = NewClient(*third);
  EXPECT_EQ(Get(*third, thirdClient, key), p1 + p2 + p3);
  EXPECT_TRUE(OpenUploads(key).empty());

  // The value from before the completion no longer opens a file.
  uint64_t stale = continueValue;
  EXPECT_EQ(OpenWrite(*third, thirdClient, key, kOpenFlagMultipart, &stale), nullptr)
      << "a completed upload cannot be continued";
}

// Two parts of 1024 bytes. Part 1 is not the last part and lies below the store's minimum, so the
// completion is refused with EntityTooSmall. The close must then abort the upload.
TEST_F(ServiceS3Test, ARefusedCompletionAbortsTheUploadAndLeavesNoParts) {
  const std::string key = prefix + "too-small.bin";
  WebFileHandle file = OpenWrite(*service, client, key, kOpenFlagMultipart);
  ASSERT_NE(file, nullptr) << service->GetLastErrorInfo();
  ASSERT_GT(WritePart(*service, file, 1, RandomBytes(1024, 1)), 0);
  ASSERT_GT(WritePart(*service, file, 2, RandomBytes(1024, 2)), 0);
  ASSERT_EQ(OpenUploads(key).size(), 1u);
  EXPECT_LE(service->CloseWebFile(file), 0) << "parts below the store's minimum size";
  EXPECT_NE(std::string(service->GetLastErrorInfo()).find("EntityTooSmall"), std::string::npos)
      << service->GetLastErrorInfo();
  EXPECT_TRUE(OpenUploads(key).empty()) << "the failed upload was aborted";
  EXPECT_EQ(Get(key), std::nullopt);
}

// A completion whose reply is unreadable (200 without the result document)
// or that finds the upload gone (NoSuchUpload, as a completion sent again
// after a lost reply can) counts as done only when the object under the
// key is provably made of the parts - its ETag is the one the gateway
// gives an upload completed from them - not because an object of the same
// size is there: here one was there before. The fault server sits in
// front of the gateway and spoils the completion's replies.
struct SpoiledCompletionCase {
  const char* name;
  std::vector<std::string> faults;
  // False means the store still holds `before` and the close must fail.
  bool done;  // the gateway did complete the upload (the first reply was lost)
};
void PrintTo(const SpoiledCompletionCase& c, std::ostream* out) { *out << c.name; }

class ServiceS3SpoiledCompletionTest : public ServiceS3Test,
                                       public ::testing::WithParamInterface<SpoiledCompletionCase> {};

// `before` has the same total length as the parts, so a size check alone could not tell the two
// objects apart.
TEST_P(ServiceS3SpoiledCompletionTest, CountsAsDoneOnlyWhenTheObjectIsProvablyMadeOfTheParts) {
  std::vector<std::string> args = {"--upstream", env.url};
  // Each fault becomes its own "--fault" argument, in the order given.
  for (const std::string& fault : GetParam().faults) args.insert(args.end(), {"--fault", fault});
  FaultServer proxy(args);
  ASSERT_TRUE(proxy.Started()) << proxy.StartError();
  const std::string key = prefix + "spoiled.bin";
  const std::string p1 = RandomBytes(kMinPartBytes, 41), p2 = RandomBytes(1000, 42);
  const std::string before = RandomBytes(p1.size() + p2.size(), 43);
  // Written through the direct client, not the proxy, so no fault touches it.
  ASSERT_TRUE(Put(key, before, kOpenFlagPutMode)) << service->GetLastErrorInfo();

  // A second client, on the same service and key, whose requests go through the proxy.
  records.push_back(std::make_unique<ClientRecord>(kStoreAmazon, proxy.Url()));
  WebClientHandle proxied =
      service->CreateWebClient(env.keyId.c_str(), env.secret.c_str(), &records.back()->conf);
  ASSERT_NE(proxied, nullptr) << service->GetLastErrorInfo();
  WebFileHandle file = OpenWrite(*service, proxied, key, kOpenFlagMultipart);
  ASSERT_NE(file, nullptr) << service->GetLastErrorInfo();
  ASSERT_GT(WritePart(*service, file, 1, p1), 0) << service->GetLastErrorInfo();
  ASSERT_GT(WritePart(*service, file, 2, p2), 0) << service->GetLastErrorInfo();
  const int32_t closed = service->CloseWebFile(file);
  const std::string error = service->GetLastErrorInfo();
  // One COMPLETE request per fault. The lost-reply cases send the completion twice.
  EXPECT_EQ(proxy.RequestsOf("COMPLETE").size(), GetParam().faults.size());
  if (GetParam().done) {
    EXPECT_EQ(closed, 1) << error;
    EXPECT_EQ(Get(key), p1 + p2);
    EXPECT_TRUE(OpenUploads(key).empty());
    return;
  }
  EXPECT_LE(closed, 0) << "the object is the earlier one";
  EXPECT_NE(error.find("not provably this upload's"), std::string::npos) << error;
  EXPECT_EQ(Get(key), before);
  const std::vector<UploadEntry> kept = OpenUploads(key);
  ASSERT_EQ(kept.size(), 1u) << "the upload is kept for a continue or an abort";
  // Cleanup goes through the direct client so the proxy's faults play no part.
  EXPECT_TRUE(AbortOpenUpload(*service->ClientOf(client), env.bucket, key, kept[0].uploadId).ok());
}

// Each case is named by its `name` field.
INSTANTIATE_TEST_SUITE_P(
    Replies, ServiceS3SpoiledCompletionTest,
    ::testing::Values(
        SpoiledCompletionCase{"NoDocument", {"COMPLETE:reply200:1:"}, false},
        SpoiledCompletionCase{"NoSuchUpload", {"COMPLETE:status:1:404:NoSuchUpload"}, false},
        SpoiledCompletionCase{"NoDocumentAfterALostReply",
                              {"COMPLETE:lose-reply:1", "COMPLETE:reply200:1:"}, true},
        SpoiledCompletionCase{"NoSuchUploadAfterALostReply",
                              {"COMPLETE:lose-reply:1", "COMPLETE:status:1:404:NoSuchUpload"}, true}),
    [](const ::testing::TestParamInfo<SpoiledCompletionCase>& tested) { return tested.param.name; });

TEST_F(ServiceS3Test, PublicObjectsCanBeReadWithoutSignature) {
  const std::string publicKey = prefix + "public.bin";
  const std::string privateKey = prefix + "private.bin";
  ASSERT_TRUE(Put(publicKey, "for everyone", kOpenFlagPublic)) << service->GetLastErrorInfo();
  ASSERT_TRUE(Put(privateKey, "for the owner")) << service->GetLastErrorInfo();
  // Empty strings rather than nullptr, so NewClient sends no key instead of the environment's.
  WebClientHandle anonymous = NewClient(*service, "", "");
  ASSERT_NE(anonymous, nullptr);
  EXPECT_EQ(Get(*service, anonymous, publicKey), "for everyone") << service->GetLastErrorInfo();
  // The private object's read must fail, and the error must carry the 403 status.
  EXPECT_EQ(Get(*service, anonymous, privateKey), std::nullopt);
  EXPECT_NE(std::string(service->GetLastErrorInfo()).find("HTTP 403"), std::string::npos);

  // The public flag must also hold for an object completed from parts.
  const std::string publicParts = prefix + "public-parts.bin";
  WebFileHandle file = OpenWrite(*service, client, publicParts, kOpenFlagMultipart | kOpenFlagPublic);
  ASSERT_NE(file, nullptr);
  ASSERT_GT(WritePart(*service, file, 1, "parts for everyone"), 0);
  ASSERT_EQ(service->CloseWebFile(file), 1) << service->GetLastErrorInfo();
  EXPECT_EQ(Get(*service, anonymous, publicParts), "parts for everyone");
}

// Header name and value are set as consecutive calls on the client, a name first and then its
// value. The Put that follows carries both pairs, and a HEAD checks that the object kept them.
TEST_F(ServiceS3Test, OptionHeadersAreStoredWithTheObject) {
  ASSERT_EQ(service->SetFileNextContinueWrite(kContinueTargetClient, client, kContinueCodeOptionName,
                                              "Content-Type", 0),
            1);
  ASSERT_EQ(service->SetFileNextContinueWrite(kContinueTargetClient, client, kContinueCodeOptionValue,
                                              "video/mp4", 0),
            1);
  ASSERT_EQ(service->SetFileNextContinueWrite(kContinueTargetClient, client, kContinueCodeOptionName,
                                              "x-amz-meta-colour", 0),
            1);
  ASSERT_EQ(service->SetFileNextContinueWrite(kContinueTargetClient, client, kContinueCodeOptionValue,
                                              "blue", 0),
            1);
  const std::string key = prefix + "typed.mp4";
  ASSERT_TRUE(Put(key, "movie")) << service->GetLastErrorInfo();
  std::shared_ptr<ObjectClient> c = service->ClientOf(client);
  Result<HttpRequest> head = c->ObjectRequest(env.bucket, key, "HEAD");
  ASSERT_TRUE(head.ok()) << head.status().text();
  RequestOutcome outcome = c->Send(*head, {}, nullptr);
  ASSERT_TRUE(outcome.ok) << outcome.Describe("head");
  EXPECT_EQ(outcome.http.head.Header("content-type"), "video/mp4");
  EXPECT_EQ(outcome.http.head.Header("x-amz-meta-colour"), "blue");
}

TEST_F(ServiceS3Test, AnObjectReplacedAfterOpenIsAnErrorNotMixedData) {
  const std::string key = prefix + "replaced.bin";
  const std::string first = RandomBytes(4096, 1);
  ASSERT_TRUE(Put(key, first));
  WebFileOpenParams params{1, 0, 0};
  WebFileHandle file =
      service->CreateWebFile(client, env.bucket.c_str(), key.c_str(), kOpenModeRead, &params);
  ASSERT_NE(file, nullptr) << service->GetLastErrorInfo();
  std::string buffer(1000, '\0');
  WebFilePartInfo part{0, 0, 0, 0};
  ASSERT_EQ(service->ReadWebFile(file, buffer.data(), 1000, &part), 1000);
  EXPECT_EQ(buffer, first.substr(0, 1000));
  ASSERT_TRUE(Put(key, RandomBytes(4096, 2)));
  // The 0x5A fill shows whether the failed read wrote any byte into the buffer.
  std::string after(1000, '\x5A');
  part.offset = 1000;
  EXPECT_LE(service->ReadWebFile(file, after.data(), 1000, &part), 0);
  EXPECT_EQ(after, std::string(1000, '\x5A'));
  EXPECT_NE(std::string(service->GetLastErrorInfo()).find("changed"), std::string::npos)
      << service->GetLastErrorInfo();
  service->CloseWebFile(file);
}

// Block-by-block walks on the gateway go through signed read-ahead windows;
// an object replaced during a walk ends it in an error, and every byte
// delivered before is the opened version's. (24 MiB: the read-ahead buffer
// cannot hold all of it, so windows are still to be asked for after the
// replacement.)
TEST_F(ServiceS3Test, SequentialWalksAreExactAndAReplacementMidWalkIsAnError) {
  // 128 KiB blocks; the 24 MiB object is exactly 192 of them, so no block is short.
  constexpr int64_t kBlock = 128 * 1024;
  const std::string key = prefix + "walk.bin";
  const std::string first = RandomBytes(24 << 20, 3);
  ASSERT_TRUE(Put(key, first));
  // Reads consecutive blocks from `from` up to `to` and appends what each returns. At the first
  // read returning zero or less, it records the error and checks that the buffer kept its fill.
  auto walk = [&](WebFileHandle file, int64_t from, int64_t to, std::string* error) {
    std::string read;
    for (int64_t offset = from; offset < to; offset += kBlock) {
      std::string buffer(kBlock, '\x5A');
      WebFilePartInfo part{0, 0, offset, 0};
      const int32_t got = service->ReadWebFile(file, buffer.data(), kBlock, &part);
      if (got <= 0) {
        *error = service->GetLastErrorInfo();
        EXPECT_EQ(buffer, std::string(kBlock, '\x5A')) << "nothing placed by the failed read";
        break;
      }
      read.append(buffer, 0, static_cast<size_t>(got));
    }
    return read;
  };
  WebFileOpenParams params{1, 0, 0};
  WebFileHandle file =
      service->CreateWebFile(client, env.bucket.c_str(), key.c_str(), kOpenModeRead, &params);
  ASSERT_NE(file, nullptr) << service->GetLastErrorInfo();
  std::string error;
  EXPECT_TRUE(walk(file, 0, first.size(), &error) == first) << error;
  EXPECT_EQ(service->CloseWebFile(file), 1);

  file = service->CreateWebFile(client, env.bucket.c_str(), key.c_str(), kOpenModeRead, &params);
  ASSERT_NE(file, nullptr) << service->GetLastErrorInfo();
  // Three blocks, 393216 bytes, are read before the object is replaced.
  std::string read = walk(file, 0, 3 * kBlock, &error);  // the first window is on its way
  ASSERT_TRUE(Put(key, RandomBytes(24 << 20, 4)));
  read += walk(file, 3 * kBlock, first.size(), &error);
  // Whatever arrived before the error must be a prefix of the first version.
  EXPECT_LT(read.size(), first.size()) << "the walk cannot end on the replaced object";
  EXPECT_TRUE(read == first.substr(0, read.size()));
  EXPECT_NE(error.find("changed"), std::string::npos) << error;
  service->CloseWebFile(file);
  EXPECT_EQ(service->DeleteWebFile(client, env.bucket.c_str(), key.c_str()), 1);
}

// A Put, three whole reads and a delete, all through one client, must open only one connection
// between them.
TEST_F(ServiceS3Test, AClientKeepsOneConnectionForAllItsRequests) {
  const std::string key = prefix + "keepalive.bin";
  const std::string data = RandomBytes(100000, 9);
  ASSERT_TRUE(Put(key, data));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Get(key), data);
  EXPECT_EQ(service->DeleteWebFile(client, env.bucket.c_str(), key.c_str()), 1);
  EXPECT_EQ(service->ClientOf(client)->Transport().ConnectionsOpened(), 1);
}

TEST_F(ServiceS3Test, MissingObjectsAndWrongKeysAreReportedByStatus) {
  EXPECT_EQ(Get(prefix + "missing.bin"), std::nullopt);
  EXPECT_NE(std::string(service->GetLastErrorInfo()).find("HTTP 404"), std::string::npos);
  WebClientHandle wrong = NewClient(*service, env.keyId.c_str(), "not-the-secret");
  ASSERT_NE(wrong, nullptr);
  WebFileHandle file = OpenWrite(*service, wrong, prefix + "denied.bin", kOpenFlagMultipart);
  EXPECT_EQ(file, nullptr);
  const std::string error = service->GetLastErrorInfo();
  EXPECT_NE(error.find("SignatureDoesNotMatch"), std::string::npos) << error;
  // The error text must not contain the secret the client was given.
  EXPECT_EQ(error.find("not-the-secret"), std::string::npos);
}

}  // namespace
}  // namespace nvx::service::testing
