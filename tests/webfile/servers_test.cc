// webfile against real servers on 127.0.0.1: the private nginx (plain
// http, WebDAV writes) and an S3 store. Each test runs only when its server
// is named in the environment; with NVX_REQUIRE_SERVERS=1 a missing server
// fails the test instead of skipping it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scratch_folder.h"
#include "tests/support/servers.h"
#include "tests/support/test_data.h"
#include "tests/webfile/flat_json.h"
#include "tests/webfile/run_webfile.h"

namespace webfile_test {
namespace {

using nvx::testing::NginxServer;
using nvx::testing::NginxServerFromEnvironment;
using nvx::testing::RandomBytes;
using nvx::testing::ReadWholeFile;
using nvx::testing::S3Server;
using nvx::testing::S3ServerFromEnvironment;
using nvx::testing::ScratchFolder;
using nvx::testing::UniqueToken;
using nvx::testing::WriteWholeFile;

class WebfileServers : public ::testing::Test {
 protected:
  std::string Local(const std::string& leaf) const { return folder_.PathOf(leaf).string(); }

  std::string S3Name(const std::string& object) const {
    return "oss://extension/osstype=Amazon&url=" + s3_->url +
           "&endpoint=0&securitytoken=NULL&timeout=30000&keyid=" + s3_->keyId +
           "&secretkey=" + s3_->secret + "&bucketname=" + s3_->bucket + "&filename=" + object;
  }

  // stat, get and two cat ranges of `name`, which must hold `data`.
  void ExpectReadsBack(const std::string& name, const std::string& data) {
    const RunResult stat = RunWebfile({"stat", name});
    EXPECT_EQ(stat.exitCode, 0) << stat.err;
    EXPECT_EQ(stat.out, "exists: yes\nsize: " + std::to_string(data.size()) + "\n");

    const std::string copy = Local("copy.bin");
    const RunResult get = RunWebfile({"get", name, copy});
    ASSERT_EQ(get.exitCode, 0) << get.err;
    EXPECT_TRUE(ReadWholeFile(copy).value_or("") == data) << "get delivered other bytes";
    EXPECT_FALSE(std::filesystem::exists(copy + ".webfile-partial"));

    const size_t offset = data.size() / 3;
    const size_t length = std::min<size_t>(200000, data.size() - offset);
    const RunResult middle = RunWebfile(
        {"cat", name, "--offset", std::to_string(offset), "--length", std::to_string(length)});
    ASSERT_EQ(middle.exitCode, 0) << middle.err;
    EXPECT_TRUE(middle.out == data.substr(offset, length)) << "cat range differs";

    const RunResult tail = RunWebfile({"cat", name, "--offset", std::to_string(data.size() - 10)});
    ASSERT_EQ(tail.exitCode, 0) << tail.err;
    EXPECT_TRUE(tail.out == data.substr(data.size() - 10)) << "cat tail differs";

    ExpectRangesDigest(name, data, offset, length);
  }

  // Every pass of `ranges` (head and one middle range) reports the digest of
  // the object's own bytes.
  void ExpectRangesDigest(const std::string& name, const std::string& data, size_t offset,
                          size_t length) {
    const size_t head = std::min<size_t>(4096, data.size());
    const RunResult ranges =
        RunWebfile({"ranges", name, "--range", "0:" + std::to_string(head), "--range",
                    std::to_string(offset) + ":" + std::to_string(length), "--passes", "2"});
    ASSERT_EQ(ranges.exitCode, 0) << ranges.err;
    uint64_t digest = 1469598103934665603ull;
    for (unsigned char c : data.substr(0, head) + data.substr(offset, length)) {
      digest ^= c;
      digest *= 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digest));
    const std::string expected = std::string("digest ") + hex + "\n";
    size_t found = 0;
    for (size_t at = ranges.out.find(expected); at != std::string::npos;
         at = ranges.out.find(expected, at + 1))
      ++found;
    EXPECT_EQ(found, 2u) << ranges.out;
  }

  void ExpectRemoved(const std::string& name) {
    const RunResult rm = RunWebfile({"rm", name});
    EXPECT_EQ(rm.exitCode, 0) << rm.err;
    const RunResult stat = RunWebfile({"stat", name});
    EXPECT_EQ(stat.exitCode, 1) << stat.err;
    EXPECT_EQ(stat.out, "exists: no\n");
  }

  // Puts `data` as `name` with `extra` put options, reads it back, removes it.
  void ExpectRoundTrip(const std::string& name, const std::string& data,
                       const std::vector<std::string>& extra) {
    const std::string source = Local("source.bin");
    WriteWholeFile(source, data);
    std::vector<std::string> put = {"put", source, name};
    put.insert(put.end(), extra.begin(), extra.end());
    const RunResult result = RunWebfile(put);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    ExpectReadsBack(name, data);
    ExpectRemoved(name);
  }

  // A storage name that carries `object` exactly: the extension form ends a
  // value at "&", the URL form its object at "?".
  std::string S3NameOf(const std::string& object) const {
    if (object.find('&') == std::string::npos) return S3Name(object);
    const std::string hostPort = s3_->url.substr(s3_->url.find("://") + 3);
    return "oss://" + s3_->keyId + ":" + s3_->secret + "@" + hostPort + "/" + s3_->bucket + "/" +
           object + "?sdk=amazon";
  }

  void PutSmallObject(const std::string& object, const std::string& data) {
    const std::string source = Local("small.bin");
    WriteWholeFile(source, data);
    const RunResult put = RunWebfile({"put", source, S3NameOf(object)});
    ASSERT_EQ(put.exitCode, 0) << object << ": " << put.err;
  }

  const ScratchFolder folder_{"webfile_test"};
  const std::optional<NginxServer> nginx_ = NginxServerFromEnvironment();
  const std::optional<S3Server> s3_ = S3ServerFromEnvironment();
};

TEST_F(WebfileServers, NginxServesStatCatAndGet) {
  NVX_NEED_SERVER(nginx_, "NVX_TEST_NGINX_*");
  const std::string leaf = "webfile-" + UniqueToken() + ".bin";
  const std::string data = RandomBytes(700000, 1);
  WriteWholeFile(nginx_->root + "/" + leaf, data);
  const std::string name = nginx_->url + "/" + leaf;
  ExpectReadsBack(name, data);
  std::filesystem::remove(nginx_->root + "/" + leaf);

  const RunResult missing = RunWebfile({"stat", name});
  EXPECT_EQ(missing.exitCode, 1) << missing.err;
  EXPECT_EQ(missing.out, "exists: no\n");
}

// A link planted where get once wrote its partial copy pointed at a file
// of the victim's: get overwrote it (POSIX only: on Windows symbolic links
// are an administrator's privilege, and get's partial copy is made with
// CREATE_NEW all the same). And gets into one FILE used one partial copy and
// mixed their bytes: each get now makes a partial copy of its own, created
// as a new file, on both systems.
TEST_F(WebfileServers, GetNeverFollowsAPlantedLinkAndConcurrentGetsNeverMix) {
  NVX_NEED_SERVER(nginx_, "NVX_TEST_NGINX_*");
  const std::string leaves[] = {"webfile-" + UniqueToken() + "-a.bin", "webfile-" + UniqueToken() + "-b.bin"};
  const std::string data[] = {RandomBytes(3000000, 7), RandomBytes(3000000, 8)};
  for (int i = 0; i < 2; ++i) WriteWholeFile(nginx_->root + "/" + leaves[i], data[i]);

  const std::string target = Local("copy.bin");
  const std::string victim = Local("victim.txt");
  WriteWholeFile(victim, "keep me");
#if !defined(_WIN32)
  std::filesystem::create_symlink(victim, target + ".webfile-partial");
  const RunResult get = RunWebfile({"get", nginx_->url + "/" + leaves[0], target});
  EXPECT_EQ(get.exitCode, 0) << get.err;
  EXPECT_EQ(ReadWholeFile(victim).value_or(""), "keep me");
  EXPECT_TRUE(ReadWholeFile(target).value_or("") == data[0]);
  std::filesystem::remove(target + ".webfile-partial");
#endif

  std::vector<std::thread> gets;
  for (int i = 0; i < 8; ++i) {
    gets.emplace_back([&, i] { RunWebfile({"get", nginx_->url + "/" + leaves[i % 2], target}); });
  }
  for (std::thread& t : gets) t.join();
  const std::string copied = ReadWholeFile(target).value_or("");
  EXPECT_TRUE(copied == data[0] || copied == data[1]) << "a mixed copy of " << copied.size() << " bytes";
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
    left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"copy.bin", "victim.txt"})) << "no partial copy is left behind";
  for (const std::string& leaf : leaves) std::filesystem::remove(nginx_->root + "/" + leaf);
}

// File and object names beyond ASCII: on Windows they reach webfile.exe
// only through the wide command line (no ANSI code page holds both a
// German and a Japanese letter), and its files are opened by their wide
// names.
TEST_F(WebfileServers, NamesBeyondAsciiRoundTrip) {
  NVX_NEED_SERVER(s3_, "NVX_TEST_S3_*");
  const std::u8string token8 = [] {
    const std::string token = UniqueToken();
    return std::u8string(token.begin(), token.end());
  }();
  const std::u8string sourceLeaf = u8"stra\u00dfe-\u65e5\u672c-" + token8 + u8".bin";
  const std::u8string copyLeaf = u8"kopie-\u00e9t\u00e9-" + token8 + u8".bin";
  const std::u8string key8 = u8"webfile/\u00fcber-\u65e5\u672c-" + token8 + u8".bin";
  const auto utf8 = [](const std::u8string& text) { return std::string(text.begin(), text.end()); };
  const std::string data = RandomBytes(300000, 11);
  ASSERT_TRUE(WriteWholeFile(folder_.path() / sourceLeaf, data));
  const std::string folder = folder_.path().string() + "/";
  const std::string name = S3Name(utf8(key8));

  const RunResult put = RunWebfile({"put", folder + utf8(sourceLeaf), name});
  ASSERT_EQ(put.exitCode, 0) << put.err;
  const RunResult get = RunWebfile({"get", name, folder + utf8(copyLeaf)});
  ASSERT_EQ(get.exitCode, 0) << get.err;
  EXPECT_TRUE(ReadWholeFile(folder_.path() / copyLeaf).value_or("") == data) << "get delivered other bytes";
  const RunResult listed = RunWebfile({"ls", S3Name(utf8(key8))});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_NE(listed.out.find(utf8(key8)), std::string::npos) << listed.out;
  ExpectRemoved(name);
}

// A name with credentials on the command line shows in ps: it can come
// from standard input ("-") or from a file (--name-file).
TEST_F(WebfileServers, NameFromStandardInputOrAFile) {
  NVX_NEED_SERVER(nginx_, "NVX_TEST_NGINX_*");
  const std::string leaf = "webfile-" + UniqueToken() + ".bin";
  const std::string data = RandomBytes(1000, 3);
  WriteWholeFile(nginx_->root + "/" + leaf, data);
  const std::string nameFile = Local("name.txt");
  WriteWholeFile(nameFile, nginx_->url + "/" + leaf + "\r\nsecond line ignored\n");

  const RunResult fromFile = RunWebfile({"stat", "--name-file", nameFile});
  EXPECT_EQ(fromFile.exitCode, 0) << fromFile.err;
  EXPECT_EQ(fromFile.out, "exists: yes\nsize: 1000\n");
  const RunResult fromInput = RunWebfile({"stat", "-"}, {}, nameFile);
  EXPECT_EQ(fromInput.exitCode, 0) << fromInput.err;
  EXPECT_EQ(fromInput.out, "exists: yes\nsize: 1000\n");
  const RunResult get = RunWebfile({"get", "--name-file", nameFile, Local("copy.bin")});
  EXPECT_EQ(get.exitCode, 0) << get.err;
  EXPECT_TRUE(ReadWholeFile(Local("copy.bin")).value_or("") == data);
  const RunResult cat = RunWebfile({"cat", "-", "--length", "10"}, {}, nameFile);
  EXPECT_EQ(cat.exitCode, 0) << cat.err;
  EXPECT_EQ(cat.out, data.substr(0, 10));
  std::filesystem::remove(nginx_->root + "/" + leaf);
}

TEST_F(WebfileServers, NginxDavRoundTrip) {
  NVX_NEED_SERVER(nginx_, "NVX_TEST_NGINX_*");
  const std::string name = nginx_->davUrl + "/webfile-" + UniqueToken() + ".bin";
  ExpectRoundTrip(name, RandomBytes(1500000, 2), {});
}

TEST_F(WebfileServers, S3StreamRoundTrip) {
  NVX_NEED_SERVER(s3_, "NVX_TEST_S3_*");
  ExpectRoundTrip(S3Name("webfile/stream-" + UniqueToken() + ".bin"), RandomBytes(3000000, 3),
                  {"--header", "x-amz-meta-origin: webfile"});
}

TEST_F(WebfileServers, S3PutModeRoundTrip) {
  NVX_NEED_SERVER(s3_, "NVX_TEST_S3_*");
  ExpectRoundTrip(S3Name("webfile/putmode-" + UniqueToken() + ".bin"), RandomBytes(700000, 6),
                  {"--put-mode"});
}

// An upload left open (one part of two sent) is listed under its prefix,
// in words and as JSON, and aborted: afterwards nothing is listed.
TEST_F(WebfileServers, S3UploadsListAndAbort) {
  NVX_NEED_SERVER(s3_, "NVX_TEST_S3_*");
  const std::string prefix = "webfile/open-" + UniqueToken() + "/";
  const std::string key = prefix + "left.bin";
  const std::string source = Local("source.bin");
  WriteWholeFile(source, RandomBytes(6 * 1024 * 1024, 9));
  const RunResult put = RunWebfile({"put", source, S3Name(key), "--multipart", "--part-size", "5MiB",
                                    "--keep-open", "--parts", "1"});
  ASSERT_EQ(put.exitCode, 0) << put.err;

  const RunResult list = RunWebfile({"uploads", "list", S3Name(prefix)});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  const std::vector<std::string> lines = SplitLines(list.out);
  ASSERT_EQ(lines.size(), 1u) << list.out;
  EXPECT_EQ(lines[0].substr(lines[0].rfind('\t') + 1), key);
  const RunResult json = RunWebfile({"uploads", "list", S3Name(prefix), "--json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  ASSERT_GT(json.out.size(), 3u) << json.out;
  const auto entry = ParseFlatJsonObject(json.out.substr(1, json.out.rfind(']') - 1));
  ASSERT_TRUE(entry.has_value()) << json.out;
  EXPECT_EQ(entry->at("key").text, key);

  const RunResult abort = RunWebfile({"uploads", "abort", S3Name(prefix)});
  ASSERT_EQ(abort.exitCode, 0) << abort.err;
  EXPECT_EQ(abort.out, list.out) << "abort prints what it aborted";
  const RunResult after = RunWebfile({"uploads", "list", S3Name(prefix)});
  EXPECT_EQ(after.exitCode, 0) << after.err;
  EXPECT_EQ(after.out, "");
}

TEST_F(WebfileServers, S3MultipartRoundTrip) {
  NVX_NEED_SERVER(s3_, "NVX_TEST_S3_*");
  const std::string name = S3Name("webfile/parts-" + UniqueToken() + ".bin");
  const std::string data = RandomBytes(11 * 1024 * 1024 + 123, 4);
  const std::string source = Local("source.bin");
  WriteWholeFile(source, data);
  const RunResult put = RunWebfile({"put", source, name, "--multipart", "--part-size", "5MiB"});
  ASSERT_EQ(put.exitCode, 0) << put.err;
  EXPECT_EQ(put.out.rfind("continue-value: ", 0), 0u) << put.out;
  ExpectReadsBack(name, data);
  ExpectRemoved(name);
}

// An upload split over two runs: the first sends one part and leaves the
// upload open, the second continues it with the printed value.
TEST_F(WebfileServers, S3MultipartUploadResumes) {
  NVX_NEED_SERVER(s3_, "NVX_TEST_S3_*");
  const std::string name = S3Name("webfile/resume-" + UniqueToken() + ".bin");
  const std::string data = RandomBytes(11 * 1024 * 1024, 5);
  const std::string source = Local("source.bin");
  WriteWholeFile(source, data);

  const RunResult first = RunWebfile({"put", source, name, "--multipart", "--part-size", "5MiB",
                                      "--keep-open", "--parts", "1"});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const std::string prefix = "continue-value: ";
  ASSERT_EQ(first.out.rfind(prefix, 0), 0u) << first.out;
  const std::string value = first.out.substr(prefix.size(), first.out.find('\n') - prefix.size());
  ASSERT_NE(value, "0") << "the store gave no continue value";
  EXPECT_NE(first.err.find("--continue " + value + " --first-part 1"), std::string::npos)
      << first.err;
  const RunResult notYet = RunWebfile({"stat", name});
  EXPECT_EQ(notYet.exitCode, 1) << "an open upload must not be visible: " << notYet.out;

  // Parts of another size, or another file, would make another object: the
  // continue is refused before a byte is sent, and the upload stays.
  const std::string shorter = Local("shorter.bin");
  WriteWholeFile(shorter, data.substr(0, 3 * 1024 * 1024));
  const std::vector<std::vector<std::string>> wrongResumes = {
      {"put", source, name, "--multipart", "--part-size", "6MiB", "--continue", value,
       "--first-part", "1"},
      {"put", source, name, "--multipart", "--part-size", "4MiB", "--continue", value,
       "--first-part", "1"},
      {"put", shorter, name, "--multipart", "--part-size", "5MiB", "--continue", value,
       "--first-part", "0"},
  };
  for (const std::vector<std::string>& args : wrongResumes) {
    SCOPED_TRACE(args[1] + " " + args[5]);
    const RunResult wrong = RunWebfile(args);
    EXPECT_EQ(wrong.exitCode, 64) << wrong.err;
    EXPECT_NE(wrong.err.find("stored part 1 has 5242880 bytes"), std::string::npos) << wrong.err;
    EXPECT_NE(wrong.err.find("resume with --part-size 5242880"), std::string::npos) << wrong.err;
    EXPECT_EQ(RunWebfile({"stat", name}).exitCode, 1) << "nothing was completed";
  }

  // A FILE of the same size whose bytes changed within the stored part
  // would make an object of both versions: the part's ETag (the MD5 of its
  // bytes on the gateway) tells, and the continue is refused.
  std::string changedData = data;
  changedData[4 * 1024 * 1024] ^= 0x01;
  const std::string changed = Local("changed.bin");
  WriteWholeFile(changed, changedData);
  const RunResult refused = RunWebfile({"put", changed, name, "--multipart", "--part-size", "5MiB",
                                        "--continue", value, "--first-part", "1"});
  EXPECT_EQ(refused.exitCode, 64) << refused.err;
  EXPECT_NE(refused.err.find("stored part 1 holds other bytes than FILE's bytes 0..5242880"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(RunWebfile({"stat", name}).exitCode, 1) << "nothing was completed";

  const RunResult second = RunWebfile({"put", source, name, "--multipart", "--part-size", "5MiB",
                                       "--continue", value, "--first-part", "1"});
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(second.out, "") << "a continued upload prints no new value";
  ExpectReadsBack(name, data);
  ExpectRemoved(name);
}

// The entries of `ls --json`: one object a line between "[" and "]".
std::vector<std::map<std::string, JsonValue>> JsonEntries(const std::string& out) {
  std::vector<std::map<std::string, JsonValue>> entries;
  const std::vector<std::string> lines = SplitLines(out);
  EXPECT_TRUE(!lines.empty() && lines.front() == "[" && lines.back() == "]") << out;
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    std::string line = lines[i];
    if (i + 2 < lines.size()) {
      EXPECT_EQ(line.back(), ',') << line;
      line.pop_back();
    }
    const auto entry = ParseFlatJsonObject(line);
    EXPECT_TRUE(entry.has_value()) << line;
    if (entry) entries.push_back(*entry);
  }
  return entries;
}

// More keys than a page holds (pages of 4 and 3 keys), keys with blanks,
// non-ASCII letters and the characters URLs and XML give a meaning to, a
// key that starts with "/", and folders within folders: the recursive
// listing gives every key once with its size, in key order; the folder
// listing one level, folders as PRE lines; a plain web name cannot list.
TEST_F(WebfileServers, S3ListsEveryKeyAcrossPagesAndFolders) {
  NVX_NEED_SERVER(s3_, "NVX_TEST_S3_*");
  NVX_NEED_SERVER(nginx_, "NVX_TEST_NGINX_*");
  const std::string base = "webfile/ls-" + UniqueToken() + "/";
  std::vector<std::string> leaves = {"with space.txt", "\xC3\xBCnic\xC3\xB8" "de-\xE6\x97\xA5\xE6\x9C\xAC.bin",
                                     "plus+sign", "per%20cent", "amp&and=x", "question?mark",
                                     "hash#tag", "lt<gt>quote\"apos'", "deep/er/still/deeper/leaf.bin",
                                     "deep/top.bin"};
  for (int i = 0; i < 14; ++i) leaves.push_back("n/" + std::to_string(10 + i) + ".bin");
  std::map<std::string, std::string> stored;  // key -> bytes
  for (size_t i = 0; i < leaves.size(); ++i) {
    stored[base + leaves[i]] = std::string(i + 1, static_cast<char>('a' + i % 26));
    ASSERT_NO_FATAL_FAILURE(PutSmallObject(base + leaves[i], stored[base + leaves[i]]));
  }

  const RunResult flat = RunWebfile({"ls", S3Name(base), "--recursive", "--json", "--page-size", "4"});
  ASSERT_EQ(flat.exitCode, 0) << flat.err;
  std::vector<std::pair<std::string, std::string>> listed;  // key, size
  for (const auto& entry : JsonEntries(flat.out)) {
    ASSERT_TRUE(entry.count("key") && entry.count("size") && entry.count("lastModified")) << flat.out;
    EXPECT_EQ(entry.at("lastModified").text.size(), 24u) << entry.at("lastModified").text;
    listed.emplace_back(entry.at("key").text, entry.at("size").text);
  }
  std::vector<std::pair<std::string, std::string>> expected;
  for (const auto& [key, bytes] : stored) expected.emplace_back(key, std::to_string(bytes.size()));
  EXPECT_EQ(listed, expected);

  const RunResult folders = RunWebfile({"ls", S3Name(base), "--page-size", "3"});
  ASSERT_EQ(folders.exitCode, 0) << folders.err;
  std::vector<std::string> lines;
  for (const std::string& line : SplitLines(folders.out)) {
    // "YYYY-MM-DD HH:MM:SS       SIZE KEY", or "PRE" at the size's column.
    ASSERT_GT(line.size(), 31u) << line;
    if (line.compare(0, 30, std::string(27, ' ') + "PRE") == 0) {
      lines.push_back("PRE " + line.substr(31));
    } else {
      EXPECT_EQ(line[4], '-') << line;
      EXPECT_EQ(line[19], ' ') << line;
      lines.push_back(std::to_string(std::stoll(line.substr(20, 10))) + " " + line.substr(31));
    }
  }
  std::vector<std::string> expectedLines;
  for (const auto& [key, bytes] : stored) {
    const std::string leaf = key.substr(base.size());
    const size_t slash = leaf.find('/');
    if (slash == std::string::npos) {
      expectedLines.push_back(std::to_string(bytes.size()) + " " + key);
    } else if (expectedLines.empty() || expectedLines.back() != "PRE " + base + leaf.substr(0, slash + 1)) {
      expectedLines.push_back("PRE " + base + leaf.substr(0, slash + 1));
    }
  }
  EXPECT_EQ(lines, expectedLines);

  const RunResult deep = RunWebfile({"ls", S3Name(base + "deep/er/"), "--json"});
  ASSERT_EQ(deep.exitCode, 0) << deep.err;
  const auto deepEntries = JsonEntries(deep.out);
  ASSERT_EQ(deepEntries.size(), 1u) << deep.out;
  EXPECT_EQ(deepEntries[0].at("prefix").text, base + "deep/er/still/");

  const std::string rooted = "/" + base + "lead";
  ASSERT_NO_FATAL_FAILURE(PutSmallObject(rooted, "rooted"));
  const RunResult lead = RunWebfile({"ls", S3Name("/" + base), "--recursive", "--json"});
  ASSERT_EQ(lead.exitCode, 0) << lead.err;
  const auto leadEntries = JsonEntries(lead.out);
  ASSERT_EQ(leadEntries.size(), 1u) << lead.out;
  EXPECT_EQ(leadEntries[0].at("key").text, rooted);
  EXPECT_EQ(leadEntries[0].at("size").text, "6");

  const RunResult none = RunWebfile({"ls", S3Name(base + "nothing-here/"), "--json"});
  EXPECT_EQ(none.exitCode, 0) << none.err;
  EXPECT_EQ(none.out, "[]\n");

  const RunResult web = RunWebfile({"ls", nginx_->url + "/"});
  EXPECT_EQ(web.exitCode, 2);
  EXPECT_NE(web.err.find("cannot list"), std::string::npos) << web.err;

  stored[rooted] = "rooted";
  for (const auto& [key, bytes] : stored) EXPECT_EQ(RunWebfile({"rm", S3NameOf(key)}).exitCode, 0) << key;
}

}  // namespace
}  // namespace webfile_test
