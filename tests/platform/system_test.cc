// Module paths, error codes, dynamic libraries and the private-file reader.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/platform.h"
#include "tests/platform/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace nvx::platform;

int g_anchorInTheTestProgram = 0;

TEST(ModulePathTest, NamesTheFileThatHoldsTheAddress) {
  const fs::path program = fs::path(ModulePathOf(&g_anchorInTheTestProgram));
  EXPECT_TRUE(program.is_absolute());
  EXPECT_TRUE(fs::equivalent(program, "/proc/self/exe"));

  void* libc = LoadLibraryByName("libc.so.6");
  ASSERT_NE(libc, nullptr);
  const fs::path libcPath = fs::path(ModulePathOf(FindExport(libc, "strlen")));
  EXPECT_TRUE(libcPath.is_absolute());
  EXPECT_EQ(libcPath.filename(), "libc.so.6");
}

TEST(DynamicLibraryTest, LoadsByNameAndFindsExports) {
  EXPECT_EQ(LibraryFileName("DodIruzeva"), "libDodIruzeva.so");
  EXPECT_EQ(LoadLibraryByName(LibraryFileName("NoSuchLibraryAnywhere")), nullptr);
  void* libc = LoadLibraryByName("libc.so.6");
  ASSERT_NE(libc, nullptr);
  EXPECT_NE(FindExport(libc, "strlen"), nullptr);
  EXPECT_EQ(FindExport(libc, "no_such_export_here"), nullptr);
  EXPECT_EQ(FindExport(nullptr, "strlen"), nullptr);
}

TEST(LastErrorTest, IsTheThreadsErrorCode) {
  SetLastErrorCode(13);
  EXPECT_EQ(GetLastErrorCode(), 13u);
  SetLastErrorCode(0);
  EXPECT_EQ(GetLastErrorCode(), 0u);
}

TEST(PerformanceCounterTest, NeverRunsBackwards) {
  EXPECT_EQ(PerformanceFrequency(), 1000000000);
  int64_t previous = PerformanceCounter();
  for (int i = 0; i < 1000; ++i) {
    const int64_t now = PerformanceCounter();
    ASSERT_GE(now, previous);
    previous = now;
  }
}

TEST(PrivateFileTest, ReadsOnlyFilesNobodyElseMayTouch) {
  nvx::testing::TempFolder folder;
  const fs::path file = folder.Write("keys", "secret text");
  std::string contents;

  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(ReadPrivateFile(file.string(), 1024, contents), PrivateFileStatus::kRead);
  EXPECT_EQ(contents, "secret text");

  std::string untouched = "unchanged";
  EXPECT_EQ(ReadPrivateFile(file.string(), 5, untouched), PrivateFileStatus::kUnreadable);
  EXPECT_EQ(untouched, "unchanged");

  for (fs::perms exposed : {fs::perms::group_read, fs::perms::group_write, fs::perms::others_read,
                            fs::perms::others_write}) {
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | exposed);
    EXPECT_EQ(ReadPrivateFile(file.string(), 1024, untouched), PrivateFileStatus::kNotPrivate)
        << static_cast<int>(exposed);
  }
  // Execute bits give nothing away.
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_exec | fs::perms::others_exec);
  EXPECT_EQ(ReadPrivateFile(file.string(), 1024, contents), PrivateFileStatus::kRead);

  EXPECT_EQ(ReadPrivateFile((folder.path() / "absent").string(), 1024, untouched),
            PrivateFileStatus::kMissing);
  EXPECT_EQ(ReadPrivateFile((folder.path() / "absent" / "below").string(), 1024, untouched),
            PrivateFileStatus::kMissing);
  fs::permissions(folder.path(), fs::perms::owner_all);
  EXPECT_EQ(ReadPrivateFile(folder.path().string(), 1024, untouched), PrivateFileStatus::kUnreadable);
  EXPECT_EQ(untouched, "unchanged");
}

TEST(EnvironmentTest, TellsUnsetFromEmpty) {
  EXPECT_EQ(EnvironmentVariable("NVX_SURELY_NOT_SET_ANYWHERE"), std::nullopt);
  setenv("NVX_TEST_SET_BUT_EMPTY", "", 1);
  EXPECT_EQ(EnvironmentVariable("NVX_TEST_SET_BUT_EMPTY"), std::string());
  EXPECT_FALSE(HomeFolder().empty());
}

}  // namespace
