// The storage service against a real web server (scripts/servers/nginx.sh):
// static files read by range, and PUT/DELETE on its dav location.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/service/service_test_support.h"

namespace nvx::service::testing {
namespace {

// Runs only when the environment names a web server, its dav URL and its document root; otherwise
// NVX_NEED_SERVER stops each test in SetUp.
class ServiceHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::optional<NginxServer> found = NginxServerFromEnvironment();
    NVX_NEED_SERVER(found.has_value(), "NVX_TEST_NGINX_URL/DAV_URL/ROOT");
    env = *found;
    const std::string scheme = "http://";
    ASSERT_EQ(env.url.rfind(scheme, 0), 0u) << env.url;
    host = env.url.substr(scheme.size());
    // A fresh prefix for each test keeps its files apart from other runs that share the same
    // document root.
    prefix = UniqueKeyPrefix("svc");
    service = std::make_unique<StorageService>(FastSettings());
    client = service->CreateWebClient("HTTP", "HTTP", &record.conf);
    ASSERT_NE(client, nullptr) << service->GetLastErrorInfo();
  }

  WebFileHandle OpenRead(const std::string& path) {
    WebFileOpenParams params{1, 0, 0};
    return service->CreateWebFile(client, host.c_str(), path.c_str(), kOpenModeRead, &params);
  }
  // Reads the whole file with a single ReadWebFile and no part record. A size of 0 skips the read.
  // Returns nullopt when the open fails or fewer bytes arrive than the size promised.
  std::optional<std::string> Get(const std::string& path) {
    WebFileHandle file = OpenRead(path);
    if (file == nullptr) return std::nullopt;
    const int64_t size = service->GetWebFileSize(file);
    std::string data(static_cast<size_t>(size), '\0');
    int32_t got = size == 0 ? 0 : service->ReadWebFile(file, data.data(), static_cast<uint32_t>(size), nullptr);
    service->CloseWebFile(file);
    if (got != size) return std::nullopt;
    return data;
  }

  // GET lines of the server's access log for the file at `path`; none
  // when there is no such log.
  std::optional<int> LoggedGets(const std::string& path) {
    // Returns nullopt when no access log can be found, so callers can skip the count instead of
    // failing.
    const auto gets = nvx::testing::LoggedGets(env, path);
    if (!gets) return std::nullopt;
    return static_cast<int>(gets->size());
  }
  // Reads [offset, offset + count) of `file` with a part record.
  std::string ReadAt(WebFileHandle file, int64_t offset, uint32_t count) {
    std::string buffer(count, '\0');
    WebFilePartInfo part{0, 0, offset, 0};
    const int32_t got = service->ReadWebFile(file, buffer.data(), count, &part);
    // On failure it returns the error text with a "failed: " prefix, so comparing the result with
    // the expected bytes fails and shows why.
    if (got <= 0) return "failed: " + std::string(service->GetLastErrorInfo());
    buffer.resize(static_cast<size_t>(got));
    return buffer;
  }

  NginxServer env;
  std::string host;
  std::string prefix;
  ClientRecord record{kStorePlainWeb};
  std::unique_ptr<StorageService> service;
  WebClientHandle client = nullptr;
};

TEST_F(ServiceHttpTest, StaticFilesAreReadByExactRangesOverOneConnection) {
  // The file is written under the root by its raw name, space and plus included. It is then opened
  // by a path where only the space is percent-encoded, so the plus must reach the server
  // unchanged.
  const std::string name = prefix + "dir/with space+plus.bin";
  const std::string data = RandomBytes(300000, 5);
  ASSERT_TRUE(WriteWholeFile(env.root + "/" + name, data));
  // The URL path as a browser would show it: the space is encoded there.
  const std::string path = prefix + "dir/with%20space+plus.bin";
  WebFileHandle file = OpenRead(path);
  ASSERT_NE(file, nullptr) << service->GetLastErrorInfo();
  EXPECT_EQ(service->GetWebFileSize(file), 300000);
  // The last two ranges run past the 300000-byte end. 262144 + 131072 yields 37856 bytes, and
  // 299999 + 10 yields 1, each by min(count, 300000 - offset).
  const std::pair<int64_t, uint32_t> ranges[] = {{0, 1}, {0, 131072}, {131072, 131072}, {262144, 131072},
                                                 {299999, 10}};
  for (const auto& [offset, count] : ranges) {
    std::string buffer(count, '\0');
    WebFilePartInfo part{0, 0, offset, 0};
    const int32_t got = service->ReadWebFile(file, buffer.data(), count, &part);
    const int64_t expected = std::min<int64_t>(count, 300000 - offset);
    ASSERT_EQ(got, expected) << offset << ": " << service->GetLastErrorInfo();
    EXPECT_EQ(buffer.substr(0, got), data.substr(offset, got)) << offset;
  }
  EXPECT_EQ(service->CloseWebFile(file), 1);
  // All five reads and the open used one connection in total.
  EXPECT_EQ(service->ClientOf(client)->Transport().ConnectionsOpened(), 1);
}

// A block-by-block walk is served by read-ahead windows: 64 blocks of
// 128 KiB, the opening GET for the first, then the second read starts the
// stream, whose four windows (1, 2 and 4 MiB, then the rest) serve the others.
TEST_F(ServiceHttpTest, ASequentialWalkNeedsFarFewerRequestsThanBlocks) {
  // 8 MiB in 128 KiB blocks is 64 reads; the log must still show only 1 + 4 GETs.
  constexpr int64_t kBlock = 128 * 1024;
  const std::string path = prefix + "walk.bin";
  const std::string data = RandomBytes(8 << 20, 11);
  ASSERT_TRUE(WriteWholeFile(env.root + "/" + path, data));
  WebFileHandle file = OpenRead(path);
  ASSERT_NE(file, nullptr) << service->GetLastErrorInfo();
  std::string read;
  for (int64_t offset = 0; offset < static_cast<int64_t>(data.size()); offset += kBlock) {
    read += ReadAt(file, offset, kBlock);
  }
  EXPECT_TRUE(read == data) << "the file's bytes, in order";
  EXPECT_EQ(service->CloseWebFile(file), 1);
  const std::optional<int> gets = LoggedGets(path);
  // The request count is checked only where the server writes an access log beside its root; the
  // bytes are checked either way.
  if (!gets) GTEST_SKIP() << "no access log beside " << env.root;
  EXPECT_EQ(*gets, 1 + 4);
}

TEST_F(ServiceHttpTest, ReadsThatJumpAboutAreOneRequestEach) {
  constexpr int64_t kBlock = 128 * 1024;
  const std::string path = prefix + "jumps.bin";
  const std::string data = RandomBytes(8 << 20, 12);
  ASSERT_TRUE(WriteWholeFile(env.root + "/" + path, data));
  WebFileHandle file = OpenRead(path);
  ASSERT_NE(file, nullptr) << service->GetLastErrorInfo();
  // Now and then one sequential read, never two in a row.
  const int64_t blocks[] = {40, 3, 4, 60, 12, 13, 0, 63, 20, 21, 7};
  for (int64_t block : blocks) {
    EXPECT_TRUE(ReadAt(file, block * kBlock, kBlock) == data.substr(block * kBlock, kBlock)) << block;
  }
  EXPECT_EQ(service->CloseWebFile(file), 1);
  const std::optional<int> gets = LoggedGets(path);
  if (!gets) GTEST_SKIP() << "no access log beside " << env.root;
  EXPECT_EQ(*gets, static_cast<int>(std::size(blocks)));
}

TEST_F(ServiceHttpTest, AUrlWithAQueryStillReachesTheFile) {
  const std::string data = RandomBytes(1000, 6);
  ASSERT_TRUE(WriteWholeFile(env.root + "/" + prefix + "q.bin", data));
  // The query, including its encoded slash, is sent as part of the URL, and the server still maps
  // the request to the file.
  EXPECT_EQ(Get(prefix + "q.bin?version=3&x=a%2Fb"), data) << service->GetLastErrorInfo();
}

TEST_F(ServiceHttpTest, MissingFilesFailToOpen) {
  EXPECT_EQ(OpenRead(prefix + "missing.bin"), nullptr);
  EXPECT_NE(std::string(service->GetLastErrorInfo()).find("HTTP 404"), std::string::npos);
}

TEST_F(ServiceHttpTest, WritesArePutToTheDavLocationAndDeleted) {
  // The "dav/" prefix puts the file under the location that takes PUT and DELETE.
  const std::string path = "dav/" + prefix + "written.bin";
  const std::string data = RandomBytes(6 << 20, 7);
  WebFileOpenParams params{0, 0, 0};
  WebFileHandle file = service->CreateWebFile(client, host.c_str(), path.c_str(), kOpenModeWrite, &params);
  ASSERT_NE(file, nullptr) << service->GetLastErrorInfo();
  for (size_t at = 0; at < data.size(); at += 1 << 20) {
    // Six writes of 1 MiB each and no part record: a plain write file whose bytes reach the server
    // as one PUT at close.
    ASSERT_GT(service->WriteWebFile(file, data.data() + at, 1 << 20, nullptr), 0);
  }
  ASSERT_EQ(service->CloseWebFile(file), 1) << service->GetLastErrorInfo();
  EXPECT_EQ(Get(path), data);
  EXPECT_EQ(service->DeleteWebFile(client, host.c_str(), path.c_str()), 1) << service->GetLastErrorInfo();
  EXPECT_EQ(Get(path), std::nullopt);
  // Deleting a file that is no longer there still returns 1.
  EXPECT_EQ(service->DeleteWebFile(client, host.c_str(), path.c_str()), 1)
      << "a file that is already gone counts as deleted";

  // A plain web store cannot take a multipart write, so this open must fail.
  WebFileOpenParams multipart{kOpenFlagMultipart, 0, 0};
  EXPECT_EQ(service->CreateWebFile(client, host.c_str(), path.c_str(), kOpenModeWrite, &multipart),
            nullptr);
}

TEST_F(ServiceHttpTest, AServerThatRefusesTheWriteFailsTheClose) {
  // The static location takes no PUT.
  const std::string path = prefix + "not-writable.bin";
  WebFileOpenParams params{0, 0, 0};
  // Opening and writing succeed even though the location refuses PUT; the refusal only appears at
  // close, as HTTP 405.
  WebFileHandle file = service->CreateWebFile(client, host.c_str(), path.c_str(), kOpenModeWrite, &params);
  ASSERT_NE(file, nullptr);
  ASSERT_GT(service->WriteWebFile(file, "abc", 3, nullptr), 0);
  EXPECT_LE(service->CloseWebFile(file), 0);
  EXPECT_NE(std::string(service->GetLastErrorInfo()).find("HTTP 405"), std::string::npos)
      << service->GetLastErrorInfo();
}

}  // namespace
}  // namespace nvx::service::testing
