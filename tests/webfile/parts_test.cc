// The pieces of webfile that work without the library: text conversion,
// progress formatting, reading the library's log, and what counts as
// "not found".

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "library_calls.h"
#include "library_log.h"
#include "library_settings.h"
#include "progress.h"
#include "text.h"

namespace webfile {
namespace {

// WriteBlockSizeFrom reads the INI text from a stream. Per these cases, section and key names
// match without regard to case, CRLF line ends and spaces around '=' are accepted, and only the
// [S3] section counts. Lines starting with ';' are skipped. A "kb" suffix is ignored rather than
// scaled, so "7340032kb" yields 7340032. Zero, non-numeric and oversized values fall back to the
// default.
TEST(WebfileSettings, WriteBlockSizeFollowsTheLibrarysIniFile) {
  constexpr uint64_t kDefault = kLibraryDefaultWriteBlockSize;
  const struct {
    const char* ini;
    uint64_t size;
  } cases[] = {
      {"", kDefault},
      {"[S3]\nWriteBlockSize=8388608\n", 8388608},
      {"[s3]\r\nwriteblocksize = 6291456\r\n", 6291456},
      {"[Service]\nWriteBlockSize=8388608\n", kDefault},
      {"[S3]\nReadBlockSize=65536\n[Other]\nWriteBlockSize=1\n", kDefault},
      {"[S3]\n; WriteBlockSize=1\nWriteBlockSize=7340032kb\n", 7340032},
      {"[S3]\nWriteBlockSize=0\n", kDefault},
      {"[S3]\nWriteBlockSize=abc\n", kDefault},
      {"[S3]\nWriteBlockSize=99999999999\n", kDefault},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    std::istringstream ini(c.ini);
    EXPECT_EQ(WriteBlockSizeFrom(ini), c.size);
  }
}

// Covers empty text, ASCII, 2-, 3- and 4-byte sequences, and the largest code point U+10FFFF. The
// 4-byte sequences become surrogate pairs in UTF-16, and each case must convert back to the same
// bytes.
TEST(WebfileText, WellFormedUtf8ConvertsBothWays) {
  const struct {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"plain/name.mp4", u"plain/name.mp4"},
      {"\xc3\x9c" "ber", u"\u00dcber"},
      {"\xe2\x9c\x93", u"\u2713"},
      {"\xf0\x9f\x8e\xac.mp4", u"\U0001F3AC.mp4"},
      {"\xf4\x8f\xbf\xbf", u"\U0010FFFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    const std::optional<std::u16string> wide = Utf8ToUtf16(c.utf8);
    ASSERT_TRUE(wide.has_value());
    EXPECT_EQ(*wide, c.utf16);
    EXPECT_EQ(Utf16ToUtf8(*wide), c.utf8);
  }
}

TEST(WebfileText, MalformedUtf8IsRefused) {
  // Covers a byte never used in UTF-8, overlong encodings, an encoded surrogate, a value above
  // U+10FFFF, a truncated sequence and a stray continuation byte.
  for (const std::string bad : {"\xff", "\xc0\x80", "\xe0\x80\x80", "\xed\xa0\x80",
                                "\xf4\x90\x80\x80", "\xe2\x9c", "a\x80"}) {
    SCOPED_TRACE(testing::PrintToString(bad));
    EXPECT_FALSE(Utf8ToUtf16(bad).has_value());
  }
}

// The reverse direction does not fail on a lone high or low surrogate; it writes U+FFFD, the bytes
// EF BF BD, in its place.
TEST(WebfileText, LoneSurrogatesBecomeReplacementCharacters) {
  EXPECT_EQ(Utf16ToUtf8(std::u16string(u"a") + char16_t(0xD800) + u"b"), "a\xef\xbf\xbd" "b");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xDC00))), "\xef\xbf\xbd");
}

TEST(WebfileText, JsonQuotingEscapesWhatJsonRequires) {
  EXPECT_EQ(JsonQuote("plain"), "\"plain\"");
  EXPECT_EQ(JsonQuote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(JsonQuote("\r\n\t"), "\"\\r\\n\\t\"");
  EXPECT_EQ(JsonQuote(std::string("\x01", 1)), "\"\\u0001\"");
  EXPECT_EQ(JsonQuote("\xc3\x9c"), "\"\xc3\x9c\"");
}

// Sizes below 1024 print as whole bytes; from 1024 on they use binary units with one decimal, so
// 1536 gives "1.5 KiB". Durations print as m:ss, or as h:mm:ss from one hour on (3723 s =
// 1:02:03), and -1 means unknown.
TEST(WebfileProgress, BytesAndDurationsReadNaturally) {
  const struct {
    int64_t bytes;
    const char* text;
  } sizes[] = {{0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KiB"}, {1536, "1.5 KiB"},
               {5 * 1024 * 1024, "5.0 MiB"}, {int64_t{3} << 40, "3.0 TiB"}};
  for (const auto& c : sizes) EXPECT_EQ(FormatBytes(c.bytes), c.text) << c.bytes;

  const struct {
    int64_t seconds;
    const char* text;
  } durations[] = {{-1, "--:--"}, {0, "0:00"}, {7, "0:07"}, {754, "12:34"}, {3723, "1:02:03"}};
  for (const auto& c : durations) EXPECT_EQ(FormatDuration(c.seconds), c.text) << c.seconds;
}

TEST(WebfileProgress, LineShowsShareRateAndTimeLeft) {
  // Half of 10 MiB in 2 s: 2.5 MiB/s, 2 s left.
  const std::string line = FormatProgressLine("get", 5 << 20, 10 << 20, 2.0, 79);
  EXPECT_EQ(line.rfind("get [", 0), 0u) << line;
  EXPECT_NE(line.find(" 50%"), std::string::npos) << line;
  EXPECT_NE(line.find("5.0 MiB / 10.0 MiB"), std::string::npos) << line;
  EXPECT_NE(line.find("2.5 MiB/s"), std::string::npos) << line;
  EXPECT_NE(line.find("0:02 left"), std::string::npos) << line;
  EXPECT_LE(line.size(), 79u) << line;

  // With a total of -1, the size is unknown, so there is no bar and no time left. With zero
  // elapsed time, the rate shows as "-- B/s".
  const std::string unknown = FormatProgressLine("cat", 3000, -1, 0.0, 79);
  EXPECT_EQ(unknown.find('['), std::string::npos) << unknown;
  EXPECT_EQ(unknown.find("left"), std::string::npos) << unknown;
  EXPECT_NE(unknown.find("-- B/s"), std::string::npos) << unknown;

  // When more bytes are done than the total, the line shows 100% and "0:00 left".
  const std::string beyond = FormatProgressLine("put", 12, 10, 1.0, 79);
  EXPECT_NE(beyond.find("100%"), std::string::npos) << beyond;
  EXPECT_NE(beyond.find("0:00 left"), std::string::npos) << beyond;
}

// A message is returned only when FAIL is the level field that follows the timestamp and a
// bracketed thread id comes after it. Trailing blanks and a carriage return are trimmed; FAIL
// inside an INFO line's text does not count.
TEST(WebfileLog, OnlyFailureLinesGiveAMessage) {
  const struct {
    const char* line;
    std::optional<std::string> message;
  } cases[] = {
      {"2024-05-01 12:00:00.000 FAIL [1234] WebFileReader CreateWebFile() Failed,  x",
       "WebFileReader CreateWebFile() Failed,  x"},
      {"2024-05-01 12:00:00.000 FAIL [1] trailing blanks   \r", "trailing blanks"},
      {"2024-05-01 12:00:00.000 INFO [1234] this:1[OpenWebFile]FileName= a", std::nullopt},
      {"2024-05-01 12:00:00.000 INFO [9] text FAIL [3] inside a message", std::nullopt},
      {"FAIL without a thread id", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(FailureMessageOf(c.line), c.message);
  }
}

// Mark records where the log ends; LastFailure returns the message of the last FAIL line written
// after the mark, or "" if there is none.
TEST(WebfileLog, LastFailureSeesOnlyLinesAfterTheMark) {
  LibraryLog log;
  const std::filesystem::path file = log.folder() / "WebServiceReaderIO.log";
  // Creates the log file with a failure written before Mark, which LastFailure must then ignore.
  std::ofstream(file) << "2024-05-01 12:00:00.000 FAIL [1] before the mark\n";
  log.Mark();
  EXPECT_EQ(log.LastFailure(), "");
  {
    std::ofstream out(file, std::ios::app);
    out << "2024-05-01 12:00:01.000 FAIL [1] first after\n"
        << "2024-05-01 12:00:01.000 FAIL [1] second after\n"
        << "2024-05-01 12:00:01.000 INFO [1] a timing line\n";
  }
  EXPECT_EQ(log.LastFailure(), "second after");
  log.Mark();
  EXPECT_EQ(log.LastFailure(), "");
}

// A read failure's last line says only "nRet = -1"; the service's own
// text and the secret provider's result come from earlier lines.
TEST(WebfileLog, ExplainedFailureAddsTheCausesOfEarlierLines) {
  // ExplainedFailure keeps the last failure line and appends "; because: " with a cause from
  // earlier lines. That cause is either the text after "GetLastErrorInfo() = " or a sentence for a
  // GetOssSKEx ret value. An empty GetLastErrorInfo text adds nothing.
  const struct {
    std::vector<std::string> lines;
    std::string explained;
  } cases[] = {
      {{"WebFileReader ReadWebFile() Failed, nRet = -1GetLastErrorInfo() = GET range: HTTP 412 PreconditionFailed",
        "WebFileReader ReadBlockData() Failed, nRet = -1 llOffset = 0 ReadSize = 131072"},
       "WebFileReader ReadBlockData() Failed, nRet = -1 llOffset = 0 ReadSize = 131072; because: GET range: HTTP "
       "412 PreconditionFailed"},
      {{"GetOssSKEx failed: bucketName=b,url=,fileName=o,AccessID=K, ret=3",
        "WebFileReader ParseFileName() Failed,  nRet = -54FileName = oss://K@h/b/o"},
       "WebFileReader ParseFileName() Failed,  nRet = -54FileName = oss://K@h/b/o; because: the key id is not in "
       "the secrets file nor in the shared credentials file"},
      {{"GetOssSKEx failed: bucketName=b,url=,fileName=o,AccessID=K, ret=106",
        "WebFileReader ParseFileName() Failed,  nRet = -54FileName = oss://K@h/b/o"},
       "WebFileReader ParseFileName() Failed,  nRet = -54FileName = oss://K@h/b/o; because: the shared "
       "credentials file is not private: group or others may read or write it"},
      {{"WebFileReader CreateWebFile() Failed,  LastErrorInfo() = HEAD: HTTP 403"},
       "WebFileReader CreateWebFile() Failed,  LastErrorInfo() = HEAD: HTTP 403"},
      {{"WebFileReader ReadWebFile() Failed, nRet = -1GetLastErrorInfo() = ", "last"}, "last"},
  };
  for (const auto& c : cases) {
    // A fresh LibraryLog for each case, so lines written for one case cannot leak into the next.
    LibraryLog log;
    log.Mark();
    {
      std::ofstream out(log.folder() / "WebServiceReaderIO.log", std::ios::app);
      for (const std::string& line : c.lines) out << "2024-05-01 12:00:01.000 FAIL [1] " << line << "\n";
    }
    EXPECT_EQ(log.ExplainedFailure(), c.explained);
  }
}

// While a LibraryLog exists, its folder exists and is closed to group and others, and the
// environment points the library's log at that folder. Once the LibraryLog is destroyed, the
// folder is gone.
TEST(WebfileLog, PointsTheLibraryLogAtItsPrivateFolder) {
  std::filesystem::path folder;
  {
    LibraryLog log;
    folder = log.folder();
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(std::string(getenv("NVX_LOG_DESTINATION")), "file");
    EXPECT_EQ(std::string(getenv("NVX_LOG_DIR")), folder.string());
    const auto permissions = std::filesystem::status(folder).permissions();
    EXPECT_EQ(permissions & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
}

// Per these cases, "not found" needs both a status of -51 or -52 and a reason saying "404 Not
// Found" or "NoSuchKey". A 404 with NoSuchBucket, or a 404 under any other status, does not count.
TEST(WebfileStat, NotFoundOnlyWhenTheStoreSaysSo) {
  const struct {
    int32_t status;
    const char* reason;
    bool notFound;
  } cases[] = {
      {-51, "WebFileReader CreateWebFile() Failed,  LastErrorInfo() = HTTP 404 Not Found", true},
      {-52, "WebFileReader GetWebFileSize() Failed,  LastErrorInfo() = NoSuchKey: gone", true},
      {-51, "LastErrorInfo() = open (HEAD): HTTP 404 Not FoundFileName:http://h/x", true},
      {-51, "LastErrorInfo() = open: HTTP 404 NoSuchBucket: gone", false},
      {-51, "WebFileReader CreateWebFile() Failed,  LastErrorInfo() = connect failed", false},
      {-51, "WebFileReader CreateWebFile() Failed,  LastErrorInfo() = HTTP 403", false},
      {-51, "LastErrorInfo() = took 14045 ms", false},
      {-50, "LastErrorInfo() = HTTP 404", false},
      {0, "HTTP 404", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(MeansNotFound(c.status, c.reason), c.notFound);
  }
}

}  // namespace
}  // namespace webfile
