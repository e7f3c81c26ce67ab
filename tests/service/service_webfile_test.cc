// webfile as a user runs it, where it reaches the storage service's own
// behaviour: `put` interrupted while its bytes are on the way (SIGINT or
// SIGTERM once the fault server sees a body arriving, slowly), or while
// Close of a stream waits for its last part or its completion, ends with
// status 130 at once, stores nothing and leaves no multipart upload open;
// `uploads list` and `uploads abort` find and end the incomplete uploads
// under a prefix on the S3 gateway. On Windows the same cases run against
// webfile.exe, interrupted by a Ctrl-C console event (SIGTERM has no
// counterpart there).

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/service/service_test_support.h"

namespace nvx::service::testing {
namespace {

struct InterruptCase {
  std::string name;
  bool plainWeb;
  std::vector<std::string> putOptions;
  size_t fileBytes;
  int signalNumber;
};

void PrintTo(const InterruptCase& c, std::ostream* out) { *out << c.name; }

class WebfileInterruptTest : public ::testing::TestWithParam<InterruptCase> {};

// webfile with `args`, what it prints (both streams) collected together.
std::vector<std::string> WebfileCommand(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {WEBFILE_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Both streams collected together, in a console that Interrupt reaches.
ChildOptions OutputTogether() {
  ChildOptions options;
  options.errorIntoOutput = true;
  options.ownConsole = true;
  return options;
}

void Deliver(ChildProcess& webfile, int signalNumber) {
#if defined(_WIN32)
  (void)signalNumber;  // the table holds SIGINT only there
  webfile.Interrupt();
#else
  if (signalNumber == SIGINT) webfile.Interrupt(); else webfile.Signal(signalNumber);
#endif
}

TEST_P(WebfileInterruptTest, EndsAt130StoringNothingAndLeavingNoUpload) {
  const InterruptCase& c = GetParam();
  FaultServer server({"--body-rate", "2000000", "--max-seconds", "100"});
  ASSERT_TRUE(server.Started());
  ScratchFolder folder;
  const std::string file = folder.path().string() + "/big.bin";
  std::ofstream(file, std::ios::binary) << RandomBytes(c.fileBytes, 7);
  const std::string name =
      c.plainWeb ? server.Url() + "/" + FaultServer::kBucket + "/int.bin"
                 : "oss://extension/osstype=Amazon&url=" + server.Url() +
                       "&endpoint=0&securitytoken=NULL&timeout=30000&keyid=AKIDINT&secretkey=s"
                       "&bucketname=" + FaultServer::kBucket + "&filename=int.bin";
  std::vector<std::string> args = {"put", file, name};
  args.insert(args.end(), c.putOptions.begin(), c.putOptions.end());
  ChildProcess webfile(WebfileCommand(args), OutputTogether());
  ASSERT_TRUE(webfile.Started()) << webfile.Wait(0).Describe();
  bool arriving = false;
  for (int tick = 0; tick < 600 && !arriving; ++tick) {
    arriving = !server.RequestsOf("BODYSTART").empty();
    if (!arriving) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(arriving) << "no body reached the server";
  Deliver(webfile, c.signalNumber);
  const ChildResult ended = webfile.Wait(60);
  const std::string& printed = ended.out;
  EXPECT_EQ(ended.exitCode, 130) << printed;
  EXPECT_NE(printed.find("interrupted"), std::string::npos) << printed;
  EXPECT_TRUE(server.RequestsOf("PUT").empty()) << "no object was stored";
  EXPECT_TRUE(server.RequestsOf("COMPLETE").empty()) << "no upload was completed";
  // webfile gives the writer up before closing it: on both systems.
  EXPECT_EQ(server.RequestsOf("ABORT").size(), server.RequestsOf("INIT").size())
      << "every upload begun was aborted";
}

std::vector<InterruptCase> InterruptCases() {
  std::vector<InterruptCase> cases = {
      {"PutModeToAStore", false, {"--put-mode"}, 6 << 20, SIGINT},
      // Streams send up to four parts at once while the writer goes on: the
      // file must outgrow what is in flight, or the signal lands in Close.
      {"StreamToAStore", false, {}, 40 << 20, SIGINT},
  };
#if defined(_WIN32)
  cases.push_back({"PutToAWebServer", true, {}, 6 << 20, SIGINT});
#else
  cases.push_back({"PutToAWebServer", true, {}, 6 << 20, SIGTERM});
  cases.push_back({"StreamToAStoreTerminated", false, {}, 40 << 20, SIGTERM});
#endif
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, WebfileInterruptTest, ::testing::ValuesIn(InterruptCases()), CaseName());

// A stream's Close sends its last part and then the completion; the fault
// server holds one of them up, and the signal comes once it has arrived, so
// it lands in Close whatever the machine's speed.
struct CloseInterruptCase {
  std::string name;
  std::string fault;      // holds up the request that Close is waiting for
  std::string heldOp;     // that request's kind in the server's log
  size_t heldArrivals;    // how many of that kind have arrived once it has
};

void PrintTo(const CloseInterruptCase& c, std::ostream* out) { *out << c.name; }

class WebfileCloseInterruptTest : public ::testing::TestWithParam<CloseInterruptCase> {};

TEST_P(WebfileCloseInterruptTest, AbortsTheUploadAndEndsAt130) {
  const CloseInterruptCase& c = GetParam();
  FaultServer server({"--fault", c.fault, "--max-seconds", "100"});
  ASSERT_TRUE(server.Started());
  ScratchFolder folder;
  const std::string file = folder.path().string() + "/eleven.bin";
  // Two full 5 MiB blocks go out as parts while writing; the last MiB is
  // the third part, which only Close sends.
  std::ofstream(file, std::ios::binary) << RandomBytes(11 << 20, 3);
  const std::string name = "oss://extension/osstype=Amazon&url=" + server.Url() +
                           "&endpoint=0&securitytoken=NULL&timeout=30000&keyid=AKIDINT&secretkey=s"
                           "&bucketname=" + FaultServer::kBucket + "&filename=close.bin";
  ChildProcess webfile(WebfileCommand({"put", file, name}), OutputTogether());
  ASSERT_TRUE(webfile.Started()) << webfile.Wait(0).Describe();
  bool held = false;
  for (int tick = 0; tick < 600 && !held; ++tick) {
    held = server.RequestsOf(c.heldOp).size() >= c.heldArrivals;
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(held) << "the held-up request never arrived";
  webfile.Interrupt();
  // Held up for 30 s: an exit before then did not wait for it.
  const ChildResult ended = webfile.Wait(25);
  const std::string& printed = ended.out;
  EXPECT_EQ(ended.exitCode, 130) << printed;
  EXPECT_NE(printed.find("interrupted"), std::string::npos) << printed;
  EXPECT_EQ(server.RequestsOf("INIT").size(), 1u);
  EXPECT_EQ(server.RequestsOf("ABORT").size(), 1u) << "the upload was aborted";
  EXPECT_LE(server.RequestsOf("COMPLETE").size(), c.heldOp == "COMPLETE" ? 1u : 0u)
      << "no completion was sent after the interrupt";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebfileCloseInterruptTest,
    ::testing::Values(CloseInterruptCase{"LastPartHeldUp", "PART@2:delay:1:30", "PART", 3},
                      CloseInterruptCase{"CompletionHeldUp", "COMPLETE:delay:1:30", "COMPLETE", 1}),
    CaseName());

// A stream whose parts the store refuses is aborted; when the abort does
// not get through either, the upload stays open with its parts, and webfile
// says so and how to remove it (without printing the name's secret).
TEST(WebfileFailedStream, SaysWhenTheUploadStaysOpenAndHowToRemoveIt) {
  FaultServer server({"--fault", "PART:status:*:403:AccessDenied", "--fault",
                      "ABORT:status:*:403:AccessDenied", "--max-seconds", "100"});
  ASSERT_TRUE(server.Started());
  ScratchFolder folder;
  const std::string file = folder.path().string() + "/twelve.bin";
  std::ofstream(file, std::ios::binary) << RandomBytes(12 << 20, 9);
  const std::string name = "oss://extension/osstype=Amazon&url=" + server.Url() +
                           "&endpoint=0&securitytoken=NULL&timeout=30000&keyid=AKIDOPEN" +
                           "&secretkey=never-shown-42&bucketname=" + FaultServer::kBucket +
                           "&filename=open.bin";
  const ChildResult ended = RunChild(WebfileCommand({"--no-progress", "put", file, name}),
                                     OutputTogether());
  const std::string& printed = ended.out;
  EXPECT_EQ(ended.exitCode, 2) << printed;
  EXPECT_NE(printed.find("stays open on the store"), std::string::npos) << printed;
  EXPECT_NE(printed.find("warning: the upload stays open on the store"), std::string::npos) << printed;
  EXPECT_NE(printed.find("webfile uploads abort NAME"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("never-shown-42"), std::string::npos) << printed;
  EXPECT_GE(server.RequestsOf("ABORT").size(), 1u) << "the abort was tried";
  EXPECT_TRUE(server.RequestsOf("COMPLETE").empty());
}

// Runs webfile with `args` to its end; exit status and what it printed.
std::pair<int, std::string> RunWebfile(const std::vector<std::string>& args) {
  const ChildResult result = RunChild(WebfileCommand(args), OutputTogether());
  return {result.exitCode, result.out + result.err};
}

std::string S3Name(const S3Server& s3, const std::string& object) {
  return "oss://extension/osstype=Amazon&url=" + s3.url +
         "&endpoint=0&securitytoken=NULL&timeout=30000&keyid=" + s3.keyId + "&secretkey=" +
         s3.secret + "&bucketname=" + s3.bucket + "&filename=" + object;
}

TEST(WebfileUploads, ListsAndAbortsTheIncompleteUploadsUnderAPrefix) {
  const std::optional<S3Server> s3 = S3ServerFromEnvironment();
  NVX_NEED_SERVER(s3.has_value(), "NVX_TEST_S3_*");
  const std::string prefix = UniqueKeyPrefix("svc") + "uploads/";
  ScratchFolder folder;
  const std::string file = folder.path().string() + "/parts.bin";
  std::ofstream(file, std::ios::binary) << RandomBytes(6 << 20, 3);
  for (const char* key : {"a.bin", "b.bin"}) {
    const auto [status, printed] =
        RunWebfile({"--no-progress", "put", file, S3Name(*s3, prefix + key), "--multipart",
                    "--part-size", "5MiB", "--keep-open", "--parts", "1"});
    ASSERT_EQ(status, 0) << printed;
  }
  const std::string prefixName = S3Name(*s3, prefix);

  auto [status, listed] = RunWebfile({"uploads", "list", prefixName, "--json"});
  ASSERT_EQ(status, 0) << listed;
  EXPECT_NE(listed.find("\"key\":\"" + prefix + "a.bin\""), std::string::npos) << listed;
  EXPECT_NE(listed.find("\"key\":\"" + prefix + "b.bin\""), std::string::npos) << listed;
  EXPECT_NE(listed.find("\"initiated\":\"20"), std::string::npos) << listed;

  std::tie(status, listed) = RunWebfile({"uploads", "list", S3Name(*s3, prefix + "a")});
  ASSERT_EQ(status, 0) << listed;
  EXPECT_NE(listed.find(prefix + "a.bin"), std::string::npos) << listed;
  EXPECT_EQ(listed.find(prefix + "b.bin"), std::string::npos) << "only keys under the prefix";

  std::tie(status, listed) =
      RunWebfile({"uploads", "abort", prefixName, "--older-than", "1d", "--json"});
  ASSERT_EQ(status, 0) << listed;
  EXPECT_EQ(listed, "[]\n") << "uploads of a moment ago are not a day old";
  std::tie(status, listed) = RunWebfile({"uploads", "list", prefixName});
  EXPECT_NE(listed.find(prefix + "a.bin"), std::string::npos) << listed;

  std::tie(status, listed) = RunWebfile({"uploads", "abort", prefixName, "--json"});
  ASSERT_EQ(status, 0) << listed;
  EXPECT_NE(listed.find(prefix + "a.bin"), std::string::npos) << listed;
  EXPECT_NE(listed.find(prefix + "b.bin"), std::string::npos) << listed;
  std::tie(status, listed) = RunWebfile({"uploads", "list", prefixName, "--json"});
  ASSERT_EQ(status, 0) << listed;
  EXPECT_EQ(listed, "[]\n") << "nothing is left open";

  std::tie(status, listed) = RunWebfile({"uploads", "list", "http://127.0.0.1:1/x"});
  EXPECT_EQ(status, 64) << "a plain web name has no uploads: " << listed;
}

}  // namespace
}  // namespace nvx::service::testing
