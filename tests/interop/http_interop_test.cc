// Plain web files: the library's reader against a static file server
// (scripts/servers/nginx.sh), compared with the file on disk.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "NVX_WebFileReader.h"
#include "platform/platform.h"
#include "tests/interop/s3_interop.h"
#include "tests/support/test_env.h"

namespace nvx::testing {
namespace {

class HttpInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto nginx = NginxServerFromEnvironment();
    NVX_NEED_SERVER(nginx, "the web test server (NVX_TEST_NGINX_*, scripts/servers/nginx.sh)");
    url_ = nginx->url;
    // A folder of our own under the server's root, so that processes running
    // at once never share a file.
    folder_ = UniqueKeyPrefix("interop");
    dir_ = std::filesystem::path(nginx->root) / folder_;
    std::filesystem::create_directories(dir_);
  }

  void TearDown() override {
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }

  // Puts `bytes` on the server as `name`; returns its URL.
  std::string Serve(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary | std::ios::trunc) << bytes;
    return url_ + "/" + folder_ + name;
  }

  std::string url_;
  std::string folder_;
  std::filesystem::path dir_;
};

TEST_F(HttpInteropTest, ReaderDeliversTheServedFileWholeAndInRanges) {
  const std::string bytes = RandomBytes(1024 * 1024 + 333, 21);
  const std::string url = Serve("static.bin", bytes);

  std::string read;
  ASSERT_TRUE(LibraryRead(url, read, 50000));
  ASSERT_EQ(read.size(), bytes.size());
  EXPECT_TRUE(read == bytes) << "content differs";

  ASSERT_TRUE(LibraryRead(url, read, 1000, 131072 - 7, 20));  // across a read block
  EXPECT_TRUE(read == bytes.substr(131072 - 7, 20)) << "range differs";
  ASSERT_TRUE(LibraryRead(url, read, 4096, bytes.size() - 10, 100));  // past the end
  EXPECT_TRUE(read == bytes.substr(bytes.size() - 10)) << "tail differs";
}

TEST_F(HttpInteropTest, ReaderOfAMediaFileDeliversTheSameBytesTwice) {
  // Media names go through the process-wide block cache: the second reader
  // may be served from it and must see the same bytes.
  const std::string bytes = RandomBytes(700000, 22);
  const std::string url = Serve("movie.mp4", bytes);
  for (int round = 0; round < 2; ++round) {
    std::string read;
    ASSERT_TRUE(LibraryRead(url, read, 65536)) << "round " << round;
    EXPECT_TRUE(read == bytes) << "content differs in round " << round;
  }
}

TEST_F(HttpInteropTest, ExistenceFollowsTheServedFile) {
  const std::string url = Serve("here.bin", "some bytes");
  EXPECT_EQ(WebFileIsExist(MakeBstr(url)), 1);
  EXPECT_EQ(WebFileIsExist(MakeBstr(url_ + "/" + folder_ + "not-here.bin")), 0);
}

}  // namespace
}  // namespace nvx::testing
