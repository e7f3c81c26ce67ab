// The configuration is read once, at load, from "nvxfsdk.ini" beside the
// library's own file: not from the working directory. Checked on copies of
// the built library, each loaded from a folder of its own.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "NVX_WebFileReader.h"
#include "platform/platform.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using ParseOssNameFn = int32_t (*)(BSTR, OssNameInfo*);

// The built libraries, made absolute in the starting folder: the cases
// change the working folder, and a cross-build's paths have no drive, so
// on Windows they would otherwise follow the working folder's drive.
const fs::path kBuiltFileLibrary = fs::absolute(NVX_FILE_LIBRARY_PATH);
const fs::path kBuiltServiceLibrary = fs::absolute(NVX_SERVICE_LIBRARY_PATH);

constexpr char16_t kShortName[] = u"oss://Amazon/QUtJRA==@c2VjcmV0/bucket/obj";

// Runs the test in a working directory that holds a decoy configuration.
class WorkingDirectoryWithDecoy {
 public:
  WorkingDirectoryWithDecoy() : previous_(fs::current_path()) {
    folder_.Write("nvxfsdk.ini",
                  "[S3]\nAmazonConnectType=1\nAmazonServerURL=http://127.0.0.1:1\n"
                  "ConnectionTimeOut=999\n");
    fs::current_path(folder_.path());
  }
  ~WorkingDirectoryWithDecoy() { fs::current_path(previous_); }

 private:
  nvx::testing::ScratchFolder folder_;
  fs::path previous_;
};

// Copies the file library and the service beside an optional configuration
// and loads the copy.
ParseOssNameFn LoadCopy(const nvx::testing::ScratchFolder& folder, const std::string* ini) {
  const fs::path copy = folder.path() / NVX_FILE_LIBRARY_COPY_NAME;
  fs::copy_file(kBuiltFileLibrary, copy);
  fs::copy_file(kBuiltServiceLibrary, folder.path() / NVX_SERVICE_LIBRARY_RUN_NAME);
  if (ini) folder.Write("nvxfsdk.ini", *ini);
  void* library = nvx::platform::LoadLibraryByName(nvx::platform::Utf16ToUtf8(copy.u16string()));
  EXPECT_NE(library, nullptr);
  return reinterpret_cast<ParseOssNameFn>(nvx::platform::FindExport(library, "ParseOssName"));
}

OssNameInfo ParseWith(ParseOssNameFn parse) {
  OssNameInfo info;
  EXPECT_EQ(parse(nvx::testing::MakeBstr(kShortName), &info), 1);
  return info;
}

TEST(ModuleLoadTest, SettingsComeFromTheIniBesideTheLibraryOnceAtLoad) {
  WorkingDirectoryWithDecoy decoy;
  nvx::testing::ScratchFolder folder;
  const std::string ini =
      "[S3]\nAmazonConnectType=1\nAmazonServerURL=http://127.0.0.1:9000\nConnectionTimeOut=1234\n";
  const ParseOssNameFn parse = LoadCopy(folder, &ini);
  ASSERT_NE(parse, nullptr);

  OssNameInfo info = ParseWith(parse);
  EXPECT_EQ(nvx::testing::TextOf(info.url), u"http://127.0.0.1:9000");
  EXPECT_EQ(info.timeout, 1234);
  EXPECT_EQ(nvx::testing::TextOf(info.keyId), u"AKID");

  // A changed file takes effect only at the next load.
  folder.Write("nvxfsdk.ini", "[S3]\nConnectionTimeOut=5678\n");
  info = ParseWith(parse);
  EXPECT_EQ(info.timeout, 1234);
}

TEST(ModuleLoadTest, WithoutAnIniBesideTheLibraryTheDefaultsApply) {
  WorkingDirectoryWithDecoy decoy;
  nvx::testing::ScratchFolder folder;
  const ParseOssNameFn parse = LoadCopy(folder, nullptr);
  ASSERT_NE(parse, nullptr);

  const OssNameInfo info = ParseWith(parse);
  EXPECT_EQ(nvx::testing::TextOf(info.url), u"");
  EXPECT_EQ(info.timeout, 30000);
}

}  // namespace
