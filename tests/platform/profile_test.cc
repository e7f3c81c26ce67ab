// Private-profile reading follows the Windows rules.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "platform/platform.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using nvx::platform::ReadProfileInt;
using nvx::platform::ReadProfileString;
using nvx::platform::Utf8ToUtf16;

const std::string kLong300(300, 'x');
// 258 units of text, then a surrogate pair that straddles the 259-unit cut.
const std::string kPairAtCut = std::string(258, 'a') + "\xF0\x9F\x98\x80";

std::string ProfileText() {
  return "\xEF\xBB\xBF"  // byte-order mark
         "Orphan=before any section\n"
         "; Commented=1\n"
         "[S3]\r\n"
         "AmazonConnectType = 12abc\r\n"
         "Letters=abc\n"
         "Negative= -5\n"
         "Plus=+7\n"
         "SignOnly=-\n"
         "Huge=99999999999\n"
         "HugeNegative=-99999999999\n"
         "Empty=\n"
         "  Spaced   =   value with  spaces   \n"
         "Quoted=\"  kept inside  \"\n"
         "Equals=a=b\n"
         "NoEqualsSign\n"
         "   ;Indented=1\n"
         "Twice=first\n"
         "TWICE=second\n"
         "Unicode=\xE4\xB8\xAD\xE6\x96\x87\n"
         "Long=" + kLong300 + "\n"
         "PairAtCut=" + kPairAtCut + "\n"
         "[ Other ]\n"
         "Key=other\n"
         "[s3]\n"
         "OnlyInSecond=ignored\n";
}

class ProfileTest : public ::testing::Test {
 protected:
  ProfileTest() : path_(folder_.Write("test.ini", ProfileText()).u16string()) {}
  const std::u16string& Path() const { return path_; }
  nvx::testing::ScratchFolder folder_;
  std::u16string path_;
};

struct IntCase {
  const char16_t* section;
  const char16_t* key;
  int32_t expected;  // the default is always -99
};

TEST_F(ProfileTest, IntegersFollowTheLeadingDigitRules) {
  const IntCase cases[] = {
      {u"S3", u"AmazonConnectType", 12},
      {u"s3", u"amazonconnecttype", 12},  // names compare case-insensitively
      {u"S3", u"Letters", 0},
      {u"S3", u"Negative", -5},
      {u"S3", u"Plus", 7},
      {u"S3", u"SignOnly", 0},
      {u"S3", u"Huge", INT32_MAX},
      {u"S3", u"HugeNegative", INT32_MIN},
      {u"S3", u"Empty", -99},         // an empty value reads as missing
      {u"S3", u"Missing", -99},
      {u"S3", u"Commented", -99},
      {u"S3", u"Indented", -99},
      {u"S3", u"Orphan", -99},
      {u"S3", u"OnlyInSecond", -99},  // only the first section of a name counts
      {u"Absent", u"AmazonConnectType", -99},
  };
  for (const IntCase& c : cases)
    EXPECT_EQ(ReadProfileInt(c.section, c.key, -99, Path()), c.expected)
        << std::string(c.key, c.key + std::char_traits<char16_t>::length(c.key));
}

struct TextCase {
  const char16_t* section;
  const char16_t* key;
  std::u16string expected;  // the default is always "dflt"
};

TEST_F(ProfileTest, TextIsTrimmedUnquotedAndDefaultedLikeWindows) {
  const TextCase cases[] = {
      {u"S3", u"spaced", u"value with  spaces"},
      {u"S3", u"Quoted", u"  kept inside  "},
      {u"S3", u"Equals", u"a=b"},
      {u"S3", u"Empty", u""},  // present but empty is not missing
      {u"S3", u"Twice", u"first"},
      {u"S3", u"Unicode", u"\u4E2D\u6587"},
      {u"other", u"KEY", u"other"},
      {u"S3", u"NoEqualsSign", u"dflt"},
      {u"S3", u"Missing", u"dflt"},
      {u"Absent", u"Key", u"dflt"},
  };
  for (const TextCase& c : cases)
    EXPECT_EQ(ReadProfileString(c.section, c.key, u"dflt", 260, Path()), c.expected)
        << std::string(c.key, c.key + std::char_traits<char16_t>::length(c.key));
}

TEST_F(ProfileTest, TextIsCutToCapacityLessOne) {
  EXPECT_EQ(ReadProfileString(u"S3", u"Long", u"", 260, Path()), Utf8ToUtf16(kLong300.substr(0, 259)));
  EXPECT_EQ(ReadProfileString(u"S3", u"Long", u"", 5, Path()), u"xxxx");
  EXPECT_EQ(ReadProfileString(u"S3", u"Long", u"", 1, Path()), u"");
  EXPECT_EQ(ReadProfileString(u"S3", u"Long", u"", 0, Path()), u"");
  // The default is cut the same way.
  EXPECT_EQ(ReadProfileString(u"S3", u"Missing", u"abcdef", 4, Path()), u"abc");
  // Half of a surrogate pair is never left at the end.
  EXPECT_EQ(ReadProfileString(u"S3", u"PairAtCut", u"", 260, Path()), std::u16string(258, u'a'));
  EXPECT_EQ(ReadProfileString(u"S3", u"PairAtCut", u"", 261, Path()),
            std::u16string(258, u'a') + u"\xD83D\xDE00");
}

TEST_F(ProfileTest, MissingFileGivesTheDefaults) {
  const std::u16string missing = (folder_.path() / "absent.ini").u16string();
  EXPECT_EQ(ReadProfileInt(u"S3", u"AmazonConnectType", 42, missing), 42);
  EXPECT_EQ(ReadProfileString(u"S3", u"Long", u"dflt", 260, missing), u"dflt");
  // A folder is not a profile file either.
  EXPECT_EQ(ReadProfileInt(u"S3", u"AmazonConnectType", 42, folder_.path().u16string()), 42);
}

// Windows takes the UTF-8 byte-order mark for three characters of the first
// line, so a section right after it was lost there; Linux and Wine skip it.
TEST_F(ProfileTest, FileThatStartsWithTheUtf8MarkReadsItsFirstSection) {
  const std::u16string path =
      folder_.Write("marked.ini", "\xEF\xBB\xBF[S3]\r\nReadBlockSize=4096\r\nUrl=http://caf\xC3\xA9\r\n")
          .u16string();
  EXPECT_EQ(ReadProfileInt(u"S3", u"ReadBlockSize", 131072, path), 4096);
  EXPECT_EQ(ReadProfileString(u"S3", u"Url", u"", 260, path), u"http://caf\u00E9");
}

// Folders where the system looks for a file given by its bare name: the
// working folder here; on Windows also its own folder, when a test may write
// there.
std::vector<fs::path> FoldersOfBareNames() {
  std::vector<fs::path> folders{fs::current_path()};
#if defined(_WIN32)
  wchar_t windows[MAX_PATH];
  const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
  if (length > 0 && length < MAX_PATH) folders.emplace_back(std::wstring(windows, length));
#endif
  return folders;
}

// A settings path that could not be found is empty; a file by a bare name is
// in no folder of ours. Neither may read a file the system finds elsewhere.
TEST_F(ProfileTest, PathWithoutAFolderReadsAsAMissingFile) {
  struct InFolder {
    explicit InFolder(const fs::path& folder) { fs::current_path(folder); }
    ~InFolder() { fs::current_path(working); }
    const fs::path working = fs::current_path();
  } inScratchFolder(folder_.path());
  const std::string name = folder_.path().filename().string() + ".ini";  // unique
  std::vector<fs::path> planted;
  for (const fs::path& folder : FoldersOfBareNames()) {
    std::ofstream(folder / name) << "[S3]\nReadBlockSize=4096\n";
    if (fs::exists(folder / name)) planted.push_back(folder / name);
  }
  ASSERT_FALSE(planted.empty());
  for (const std::u16string& path : {Utf8ToUtf16(name), std::u16string()}) {
    EXPECT_EQ(ReadProfileInt(u"S3", u"ReadBlockSize", 131072, path), 131072);
    EXPECT_EQ(ReadProfileString(u"S3", u"ReadBlockSize", u"dflt", 260, path), u"dflt");
  }
  std::error_code ignored;
  for (const fs::path& file : planted) fs::remove(file, ignored);
}

}  // namespace
