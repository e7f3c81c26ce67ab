// webfile's command line: usage errors, help, and failures of transfers
// that cannot reach their server.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/scratch_folder.h"
#include "tests/webfile/run_webfile.h"

namespace webfile_test {
namespace {

class WebfileCli : public ::testing::Test {
 protected:
  void SetUp() override {
    localFile_ = folder_ + "/local.bin";
    std::ofstream(localFile_, std::ios::binary) << "twelve bytes";
  }
  const nvx::testing::ScratchFolder scratch_{"webfile_test"};
  const std::string folder_ = scratch_.path().string();
  std::string localFile_;
};

// A copy of the storage service that finds "MaxRetries=0" beside itself,
// for webfile runs that take it first from the library search path: an
// operation on a server that refuses connections fails at the first
// refusal, not after the 30 s the service retries them by default.
class ServiceWithoutRetries {
 public:
  ServiceWithoutRetries() {
    std::filesystem::copy_file(NVX_SERVICE_LIBRARY_PATH, folder_.path() / NVX_SERVICE_LIBRARY_RUN_NAME);
    folder_.Write("nvxfsdk.ini", "[Service]\nMaxRetries=0\n");
  }
  std::map<std::string, std::string> Environment() const {
    return {{"LD_LIBRARY_PATH", folder_.path().string()}};
  }

 private:
  const nvx::testing::ScratchFolder folder_{"webfile_service"};
};

// Secrets of the names the usage cases give; no output may show them.
constexpr char kSecretMarker[] = "SecretMarker9f3e";
constexpr char kTokenMarker[] = "TokenMarker51ab";

// A command line as words of the command, positionals and options, so that
// each case can be run with its options after the positionals and before
// them, and the reason the tool gives in the first line of its refusal.
struct UsageCase {
  std::vector<std::string> command;
  std::vector<std::string> positionals;
  std::vector<std::string> options;
  std::string reason;
};

std::vector<std::string> Joined(std::initializer_list<const std::vector<std::string>*> parts) {
  std::vector<std::string> words;
  for (const std::vector<std::string>* part : parts) words.insert(words.end(), part->begin(), part->end());
  return words;
}

TEST_F(WebfileCli, UsageErrorsExit64WithTheirReasonWhereverTheOptionsStand) {
  const std::string file = localFile_;
  // Names with secrets, of a server that is not there.
  const std::string name = "oss://extension/osstype=Amazon&url=http://127.0.0.1:1&endpoint=0&securitytoken=" +
                           std::string(kTokenMarker) + "&timeout=2000&keyid=AKID&secretkey=" + kSecretMarker +
                           "&bucketname=b&filename=a.bin";
  const std::string urlName = "oss://AKID:" + std::string(kSecretMarker) + "@127.0.0.1:1/b/a.bin?sdk=amazon";
  const std::string required = "NAME is required (or - to read it from standard input, or --name-file FILE)";
  const std::string unexpected = "The following argument was not expected: ";
  const std::string notAllowed = " is not allowed: only Content-Type, Content-Disposition, ";
  const std::vector<UsageCase> cases = {
      {{}, {}, {}, "A subcommand is required"},
      {{"bogus"}, {}, {}, "A subcommand is required"},
      {{"stat"}, {}, {}, required},
      {{"stat"}, {name, "extra"}, {}, unexpected + "extra"},
      {{"stat"}, {"http://127.0.0.1:1/\xff\xfe"}, {}, "NAME is not valid UTF-8"},
      {{"cat"}, {name}, {"--offset", "abc"}, "--offset: expected a whole number of bytes, 0 or more, not abc"},
      {{"cat"}, {name}, {"--offset", "-1"}, "--offset: expected a whole number of bytes, 0 or more, not -1"},
      {{"cat"}, {name}, {"--offset", "1.5"}, "--offset: expected a whole number of bytes, 0 or more, not 1.5"},
      {{"cat"}, {name}, {"--length", "-5"}, "--length: expected a whole number of bytes, 0 or more, not -5"},
      // Options first, "2" is taken for NAME and the name is the word too many.
      {{"cat"}, {name}, {"--offset", "1", "2"}, unexpected},
      {{"get"}, {name}, {}, "FILE is required"},
      {{"get"}, {name, file, "extra"}, {}, unexpected + "extra"},
      {{"rm"}, {}, {}, required},
      {{"ranges"}, {name}, {}, "--range is required"},
      {{"ranges"}, {name}, {"--range", "5"}, "--range: expected OFFSET:LENGTH"},
      {{"ranges"}, {name}, {"--range", "1:0"}, "--range: expected OFFSET:LENGTH"},
      {{"ranges"}, {name}, {"--range", "x:4"}, "--range: expected OFFSET:LENGTH"},
      {{"ranges"}, {name}, {"--range", "0:1", "--passes", "0"}, "--passes: Value 0 not in range 1 to 100"},
      {{"ranges"}, {name}, {"--range", "0:1", "1:1"}, unexpected},  // one value per --range
      {{"name"}, {}, {}, "A subcommand is required"},
      {{"name", "compose"}, {}, {"--shape", "long"},
       "--shape: long not in {short,extension,url,url-derived}"},
      {{"name", "compose"}, {}, {"--store", "amazon"}, "--store: amazon not in {Amazon,AliOss,Kora}"},
      {{"name", "compose"}, {}, {"--endpoint", "x"}, "Could not convert: --endpoint = x"},
      {{"name", "parse"}, {}, {}, required},
      {{"name", "parse"}, {name, "extra"}, {}, unexpected + "extra"},
      {{"put"}, {file}, {}, required},
      {{"put"}, {folder_ + "/missing.bin", name}, {},
       "FILE: File does not exist: " + folder_ + "/missing.bin"},
      // NAME and FILE swapped: the name is not a file (and is shown masked).
      {{"put"}, {name, file}, {}, "FILE: File does not exist: oss://extension/osstype=Amazon"},
      {{"put"}, {urlName, file}, {}, "FILE: File does not exist: oss://AKID:****@127.0.0.1:1/b/a.bin"},
      {{"put"}, {file, name, "extra"}, {}, unexpected + "extra"},
      {{"put"}, {file, name}, {"--header", "no-colon"}, "--header: expected NAME:VALUE"},
      {{"put"}, {file, name}, {"--header", ":value"}, "--header: expected NAME:VALUE"},
      {{"put"}, {file, name}, {"--header=:value"}, "--header: expected NAME:VALUE"},
      {{"put"}, {file, name}, {"--header", "Content-Type: video/mp4", "--header", "no-colon"},
       "--header: expected NAME:VALUE"},
      // What the storage service refuses is refused before anything is sent.
      {{"put"}, {file, name}, {"--header", "x-amz-acl: public-read"},
       "--header: header x-amz-acl" + notAllowed},
      {{"put"}, {file, name}, {"--header", "Host: elsewhere"}, "--header: header Host" + notAllowed},
      {{"put"}, {file, name}, {"--header", "Authorization: AWS4-HMAC-SHA256 x"},
       "--header: header Authorization" + notAllowed},
      {{"put"}, {file, name}, {"--header", "X-Custom: 1"}, "--header: header X-Custom" + notAllowed},
      {{"put"}, {file, name}, {"--header", "x-amz-meta-: empty suffix"},
       "--header: header x-amz-meta-" + notAllowed},
      {{"put"}, {file, name}, {"--header", "Content-Type: text/plain\r\nX-Injected: 1"},
       "--header: the value of Content-Type may hold printable US-ASCII only"},
      {{"put"}, {file, name}, {"--header", "Content-Type: caf\xc3\xa9"},
       "--header: the value of Content-Type may hold printable US-ASCII only"},
      // A name from standard input or a file, and what cannot be one.
      {{"stat"}, {}, {"--name-file", folder_ + "/missing-name.txt"},
       "cannot read --name-file " + folder_ + "/missing-name.txt"},
      {{"stat"}, {"-"}, {}, "no name in the first line of standard input"},  // standard input is empty
      {{"stat"}, {name}, {"--name-file", file}, "give NAME or --name-file, not both"},
      {{"name", "compose"}, {}, {"--name-file", file}, "--name-file: this command takes no NAME"},
      {{"put"}, {file, name}, {"--part-size", "1MiB"}, "--part-size requires --multipart"},
      {{"put"}, {file, name}, {"--multipart", "--part-size", "0"},
       "--part-size: Value 0 not in range 1 to 4294967295"},
      {{"put"}, {file, name}, {"--multipart", "--part-size", "5GiB"},
       "--part-size: Value 5368709120 not in range 1 to 4294967295"},
      {{"put"}, {file, name}, {"--continue", "7"}, "--continue requires --multipart"},
      {{"put"}, {file, name}, {"--keep-open"}, "--keep-open requires --multipart"},
      {{"put"}, {file, name}, {"--multipart", "--parts", "1"}, "--parts requires --keep-open"},
      {{"put"}, {file, name}, {"--multipart", "--part-size", "4", "--first-part", "4"},
       "--first-part 4 starts past the end of " + file},
      {{"ls"}, {}, {}, required},
      {{"ls"}, {name}, {"--page-size", "0"}, "--page-size: Value 0 not in range 1 to 1000"},
      {{"ls"}, {name}, {"--page-size", "1001"}, "--page-size: Value 1001 not in range 1 to 1000"},
  };

  for (const UsageCase& c : cases) {
    std::vector<std::vector<std::string>> orders = {Joined({&c.command, &c.positionals, &c.options})};
    if (!c.positionals.empty() && !c.options.empty())
      orders.push_back(Joined({&c.command, &c.options, &c.positionals}));
    for (const std::vector<std::string>& args : orders) {
      std::string shown;
      for (const std::string& arg : args) shown += " " + arg;
      SCOPED_TRACE("webfile" + shown);
      const RunResult result = RunWebfile(args);
      EXPECT_EQ(result.exitCode, 64) << result.err;
      const std::string reasonLine = result.err.substr(0, result.err.find('\n'));
      EXPECT_NE(reasonLine.find(c.reason), std::string::npos) << result.err;
      EXPECT_EQ(result.out, "");
      for (const char* marker : {kSecretMarker, kTokenMarker})
        EXPECT_EQ(result.err.find(marker), std::string::npos) << result.err;
    }
  }
}

TEST_F(WebfileCli, HelpExitsZeroAndDocumentsExitStatuses) {
  const RunResult help = RunWebfile({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* text : {"stat", "cat", "get", "put", "rm", "ls", "name", "Exit status", "64"})
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  const RunResult putHelp = RunWebfile({"put", "--help"});
  EXPECT_EQ(putHelp.exitCode, 0);
  EXPECT_NE(putHelp.out.find("--first-part"), std::string::npos);
}

// Every operation on a name whose server does not answer ends with exit
// status 2 and exactly one line: the operation, the library's status and
// the reason taken from the library's log.
TEST_F(WebfileCli, UnreachableServerGivesOneLineError) {
  const std::string name =
      "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/dir/object.bin";
  const ServiceWithoutRetries noRetries;
  const std::string target = folder_ + "/copy.bin";
  const std::vector<std::vector<std::string>> cases = {
      {"stat", name},
      {"cat", name, "--offset", "2", "--length", "3"},
      {"get", name, target},
      {"rm", name},
      {"put", localFile_, name},
      {"put", localFile_, name, "--multipart", "--header", "x-amz-meta-a: b"},
      // Options before the positionals take one value each, and the
      // positionals stay FILE and NAME.
      {"put", "--header=Content-Type:video/mp4", "--header", "x-amz-meta-a: b", localFile_, name},
      {"ranges", "--range", "0:10", name},
  };
  const std::regex shape("webfile: (open|write|close|delete) failed \\(status -?[0-9]+\\): .*Failed.*");
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args[0]);
    const RunResult result = RunWebfile(args, noRetries.Environment());
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    const std::vector<std::string> lines = SplitLines(result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_TRUE(std::regex_match(lines[0], shape)) << lines[0];
  }
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_FALSE(std::filesystem::exists(target + ".webfile-partial"));
}

// Every refusal of the secrets file once ended in the same "-54" line: the
// provider's reason is now printed in words.
TEST_F(WebfileCli, SecretsFileRefusalsSayWhy) {
  const char* buildDir = std::getenv("NVX_BUILD_DIR");
  ASSERT_NE(buildDir, nullptr);
  const std::string folder = folder_ + "/secrets";
  std::filesystem::create_directories(folder + "/a-folder");
  const auto writeSecrets = [&](const std::string& leaf, const std::string& text, std::filesystem::perms mode) {
    std::ofstream(folder + "/" + leaf) << text;
    std::filesystem::permissions(folder + "/" + leaf, mode);
    return folder + "/" + leaf;
  };
  using std::filesystem::perms;
  const std::string fifo = folder + "/a-fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string file;
    const char* reason;
  } cases[] = {
      {folder + "/missing", "the secrets file is missing"},
      {writeSecrets("open", "AKID secret\n", perms::owner_read | perms::group_read | perms::others_read),
       "group or others may read"},
      {folder + "/a-folder", "not a regular file but a folder"},
      {fifo, "not a regular file but a fifo"},
      {writeSecrets("huge", std::string(2 << 20, '#'), perms::owner_read), "larger than 1 MiB"},
      {writeSecrets("long", "AKID " + std::string(256, 's') + "\n", perms::owner_read),
       "longer than 255 bytes"},
      {writeSecrets("bad-line", "AKID secret extra\n", perms::owner_read), "a line that is not KEYID SECRET"},
      {writeSecrets("other-key", "OTHER secret\n", perms::owner_read), "the key id is not in the secrets file"},
  };
  const std::string name = "oss://AKID@127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/b/o.bin?sdk=amazon";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const RunResult result = RunWebfile(
        {"stat", name}, {{"NVX_SECRETS_FILE", c.file},
                         {"AWS_SHARED_CREDENTIALS_FILE", folder + "/no-credentials"},
                         {"LD_LIBRARY_PATH", std::string(buildDir)}});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find("nRet = -54"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
  }
}

TEST_F(WebfileCli, CredentialsInTheNameNeverAppearInErrors) {
  const std::string secret = "Sup3rS3cretKeyValue";
  const std::string name = "oss://extension/osstype=Amazon&url=http://127.0.0.1:" +
                           std::to_string(UnusedLoopbackPort()) +
                           "&endpoint=0&securitytoken=TokenValue42&timeout=2000&keyid=AKID"
                           "&secretkey=" + secret + "&bucketname=b&filename=o.bin";
  const ServiceWithoutRetries noRetries;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"stat", name}, {"rm", name}, {"put", localFile_, name}}) {
    SCOPED_TRACE(args[0]);
    const RunResult result = RunWebfile(args, noRetries.Environment());
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.err.find(secret), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("TokenValue42"), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace webfile_test
