// Module paths, error codes, dynamic libraries and the private-file reader.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#include <winhttp.h>
#else
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/host_programs.h"
#include "platform/platform.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/environment.h"

namespace {

namespace fs = std::filesystem;
using namespace nvx::platform;

int g_anchorInTheTestProgram = 0;

// A system library, one of its exports and the program's own file name.
#if defined(_WIN32)
constexpr char kSystemLibrary[] = "kernel32.dll";
constexpr char kSystemExport[] = "GetTickCount";
constexpr char kOwnProgram[] = "platform_tests.exe";
constexpr char kProviderFileName[] = "DodIruzeva.dll";
#else
constexpr char kSystemLibrary[] = "libc.so.6";
constexpr char kSystemExport[] = "strlen";
constexpr char kOwnProgram[] = "platform_tests";
constexpr char kProviderFileName[] = "libDodIruzeva.so";
#endif

// Whether the system still backs the page that holds `address` for this
// process (asked of the system itself, not of the code under test).
bool PageIsMapped(const void* address) {
#if defined(_WIN32)
  MEMORY_BASIC_INFORMATION info{};
  return VirtualQuery(address, &info, sizeof info) != 0 && info.State == MEM_COMMIT;
#else
  const auto pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  void* page = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(address) & ~(pageSize - 1));
  unsigned char resident = 0;
  return mincore(page, 1, &resident) == 0;  // ENOMEM: not mapped
#endif
}

std::string LowerCase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

TEST(ModulePathTest, NamesTheFileThatHoldsTheAddress) {
  const fs::path program = fs::path(ModulePathOf(&g_anchorInTheTestProgram));
  EXPECT_TRUE(program.is_absolute());
  EXPECT_EQ(program.filename(), kOwnProgram);
#if !defined(_WIN32)
  EXPECT_TRUE(fs::equivalent(program, "/proc/self/exe"));
#endif

  void* system = LoadLibraryByName(kSystemLibrary);
  ASSERT_NE(system, nullptr);
  const fs::path systemPath = fs::path(ModulePathOf(FindExport(system, kSystemExport)));
  EXPECT_TRUE(systemPath.is_absolute());
  // Windows spells system file names in either case.
  EXPECT_EQ(LowerCase(systemPath.filename().string()), kSystemLibrary);
}

TEST(ModulePathTest, FileBesideModuleIsInTheModulesFolder) {
  const fs::path program = fs::path(ModulePathOf(&g_anchorInTheTestProgram));
  const fs::path beside = fs::path(FileBesideModule(&g_anchorInTheTestProgram, u"nvxfsdk.ini"));
  EXPECT_EQ(beside.parent_path(), program.parent_path());
  EXPECT_EQ(beside.filename(), "nvxfsdk.ini");
  // An address in no module has no folder: no relative path stands in.
  EXPECT_EQ(FileBesideModule(nullptr, u"nvxfsdk.ini"), u"");
}

TEST(DynamicLibraryTest, LoadsByNameAndFindsExports) {
  EXPECT_EQ(LibraryFileName("DodIruzeva"), kProviderFileName);
  EXPECT_EQ(LoadLibraryByName(LibraryFileName("NoSuchLibraryAnywhere")), nullptr);
  void* system = LoadLibraryByName(kSystemLibrary);
  ASSERT_NE(system, nullptr);
  EXPECT_NE(FindExport(system, kSystemExport), nullptr);
  EXPECT_EQ(FindExport(system, "no_such_export_here"), nullptr);
  EXPECT_EQ(FindExport(nullptr, kSystemExport), nullptr);
}

// An installed copy ships a library's run-time name only (the link name
// belongs to the development files): that name is tried first.
TEST(DynamicLibraryTest, VersionedNamesPutTheRunTimeNameFirst) {
#if defined(_WIN32)
  const std::vector<std::string> expected = {"DodIruzeva.dll"};
#else
  const std::vector<std::string> expected = {"libDodIruzeva.so.3", "libDodIruzeva.so"};
  // The C library is installed under its run-time name alone.
  EXPECT_NE(LoadLibraryByName(VersionedLibraryFileNames("c", 6).front()), nullptr);
#endif
  EXPECT_EQ(VersionedLibraryFileNames("DodIruzeva", 3), expected);
}

// A Linux host shares the library's C++ runtime and can catch what it
// throws; a DLL's host may come from another compiler and cannot.
TEST(HostProgramTest, CatchLibraryExceptionsOnlyWhereTheyShareItsRuntime) {
#if defined(_WIN32)
  EXPECT_FALSE(HostsCatchLibraryExceptions());
#else
  EXPECT_TRUE(HostsCatchLibraryExceptions());
#endif
}

TEST(LastErrorTest, IsTheThreadsErrorCode) {
  SetLastErrorCode(13);
  EXPECT_EQ(GetLastErrorCode(), 13u);
  SetLastErrorCode(0);
  EXPECT_EQ(GetLastErrorCode(), 0u);
}

void EndWithSeven() { std::_Exit(7); }
[[maybe_unused]] void EndWithFive() { std::_Exit(5); }

#if defined(_WIN32)
// A DLL's exit handlers run under the loader lock: a library gets no hook.
// (Were this one registered, the program would end with 7 after its report.)
TEST(ProcessExitHookTest, IsNotOfferedOnWindows) {
  EXPECT_FALSE(RegisterProcessExitHook(EndWithSeven));
}
#else
TEST(ProcessExitHookTest, RunsAtExitBeforeTheHandlersRegisteredEarlier) {
  EXPECT_EXIT(
      {
        std::atexit(EndWithFive);
        if (!RegisterProcessExitHook(EndWithSeven)) std::_Exit(3);
        std::exit(0);
      },
      ::testing::ExitedWithCode(7), "");
}
#endif

TEST(PerformanceCounterTest, NeverRunsBackwards) {
#if defined(_WIN32)
  EXPECT_GT(PerformanceFrequency(), 0);
#else
  EXPECT_EQ(PerformanceFrequency(), 1000000000);
#endif
  int64_t previous = PerformanceCounter();
  for (int i = 0; i < 1000; ++i) {
    const int64_t now = PerformanceCounter();
    ASSERT_GE(now, previous);
    previous = now;
  }
}

#if !defined(_WIN32)
// Windows judges a file by its access list instead: secrets_tests.
TEST(PrivateFileTest, ReadsOnlyFilesNobodyElseMayTouch) {
  nvx::testing::ScratchFolder folder;
  const fs::path file = folder.Write("keys", "secret text");
  std::string contents;

  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(ReadPrivateFile(file.string(), 1024, contents), PrivateFileStatus::kRead);
  EXPECT_EQ(contents, "secret text");

  std::string untouched = "unchanged";
  EXPECT_EQ(ReadPrivateFile(file.string(), 5, untouched), PrivateFileStatus::kTooLarge);
  EXPECT_EQ(untouched, "unchanged");

  for (fs::perms exposed : {fs::perms::group_read, fs::perms::group_write, fs::perms::others_read,
                            fs::perms::others_write}) {
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | exposed);
    EXPECT_EQ(ReadPrivateFile(file.string(), 1024, untouched), PrivateFileStatus::kOpenToOthers)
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
  EXPECT_EQ(ReadPrivateFile(folder.path().string(), 1024, untouched), PrivateFileStatus::kFolder);
  const fs::path fifo = folder.path() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(ReadPrivateFile(fifo.string(), 1024, untouched), PrivateFileStatus::kNotRegular);
  EXPECT_EQ(untouched, "unchanged");
}
#endif

TEST(EnvironmentTest, TellsUnsetFromEmpty) {
  EXPECT_EQ(EnvironmentVariable("NVX_SURELY_NOT_SET_ANYWHERE"), std::nullopt);
  nvx::testing::SetEnvironment("NVX_TEST_SET_BUT_EMPTY", "");
  EXPECT_EQ(EnvironmentVariable("NVX_TEST_SET_BUT_EMPTY"), std::string());
  EXPECT_FALSE(HomeFolder().empty());
}

#if defined(_WIN32)
// WinHTTP's default proxy, as "netsh winhttp set proxy" makes it, set for
// one test and put back after it.
class WinHttpDefaultProxy {
 public:
  WinHttpDefaultProxy() { WinHttpGetDefaultProxyConfiguration(&saved_); }
  ~WinHttpDefaultProxy() {
    WinHttpSetDefaultProxyConfiguration(&saved_);
    if (saved_.lpszProxy != nullptr) GlobalFree(saved_.lpszProxy);
    if (saved_.lpszProxyBypass != nullptr) GlobalFree(saved_.lpszProxyBypass);
  }
  bool Set(const wchar_t* proxy, const wchar_t* bypass) {
    std::wstring proxyText(proxy), bypassText(bypass);
    WINHTTP_PROXY_INFO info{WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxyText.data(), bypassText.data()};
    return WinHttpSetDefaultProxyConfiguration(&info) != FALSE;
  }

 private:
  WINHTTP_PROXY_INFO saved_{};
};

TEST(SystemProxyTest, IsWinHttpsDefault) {
  WinHttpDefaultProxy proxy;
  if (!proxy.Set(L"http=127.0.0.1:3128;https=127.0.0.1:3129", L"<local>;*.corp.example"))
    GTEST_SKIP() << "setting WinHTTP's default proxy needs an administrator";
  const std::optional<nvx::platform::SystemProxyConfig> config = nvx::platform::SystemProxy();
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->proxies, "http=127.0.0.1:3128;https=127.0.0.1:3129");
  EXPECT_EQ(config->bypass, "<local>;*.corp.example");
}
#else
TEST(SystemProxyTest, LinuxHasNoneBesideTheEnvironment) {
  EXPECT_FALSE(nvx::platform::SystemProxy().has_value());
}
#endif

TEST(PageMemoryTest, GivesZeroedWritablePagesAndReturnsThemWhenItGoes) {
  for (size_t bytes : {size_t{1}, size_t{4096}, size_t{131072}, size_t{131072 + 17}}) {
    SCOPED_TRACE(bytes);
    PageMemory memory = PageMemory::Allocate(bytes);
    ASSERT_TRUE(memory);
    ASSERT_EQ(memory.size(), bytes);
    const std::vector<char> zeros(bytes, 0);
    EXPECT_EQ(std::memcmp(memory.data(), zeros.data(), bytes), 0);
    std::memset(memory.data(), 0x5a, bytes);  // every byte asked for is writable
    EXPECT_EQ(memory.data()[bytes - 1], 0x5a);

    const char* first = memory.data();
    const char* last = memory.data() + bytes - 1;
    PageMemory moved = std::move(memory);
    EXPECT_FALSE(memory);  // NOLINT(bugprone-use-after-move): the move empties it
    EXPECT_EQ(memory.size(), 0u);
    EXPECT_EQ(moved.data(), first);
    moved = PageMemory();  // the pages go back here, not at the end of the scope
    EXPECT_FALSE(PageIsMapped(first));
    EXPECT_FALSE(PageIsMapped(last));
  }
}

TEST(PageMemoryTest, NothingAskedIsNothingHeld) {
  PageMemory none = PageMemory::Allocate(0);
  EXPECT_FALSE(none);
  EXPECT_EQ(none.data(), nullptr);
  EXPECT_EQ(none.size(), 0u);
}

}  // namespace
