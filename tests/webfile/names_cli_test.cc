// webfile name compose / name parse, run as a user runs them.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/webfile/flat_json.h"
#include "tests/webfile/run_webfile.h"

namespace webfile_test {
namespace {

using Json = std::map<std::string, JsonValue>;

// Collapses the map to its keys, so a test can compare the exact key set without looking at
// values.
std::set<std::string> KeysOf(const Json& json) {
  std::set<std::string> keys;
  for (const auto& [key, value] : json) keys.insert(key);
  return keys;
}

// Uses EXPECT rather than ASSERT so the test keeps running. On failure it returns an empty map,
// which makes the later Member calls report each missing key.
Json ParseJsonOrFail(const std::string& text) {
  const std::optional<Json> json = ParseFlatJsonObject(text);
  EXPECT_TRUE(json.has_value()) << "not a JSON object: " << text;
  return json.value_or(Json{});
}

// Returns the member's text: the decoded string, the digits of a number, "true" or "false", or
// empty for null. For a missing key it records a failure and returns an empty string.
std::string Member(const Json& json, const std::string& key) {
  const auto found = json.find(key);
  EXPECT_NE(found, json.end()) << "no key " << key;
  return found == json.end() ? std::string() : found->second.text;
}

struct NameCase {
  const char* label;
  std::vector<std::string> composeArgs;
  // What `name parse --show-secrets --json` must report; keys not listed
  // are not checked.
  std::map<std::string, std::string> expected;
};

// Distinctive values that tests search for in output to prove a secret was shown or hidden.
const char kSecret[] = "wJalrXUtnFEMI-K7MDENG";
const char kToken[] = "FwoGZXIvYXdzE-session";

// Cases that leave out --shape, --store, --token, --url or --timeout record what parse reports for
// absent fields: ossType Amazon, securityToken and url NULL, and timeout 30000.
std::vector<NameCase> RoundTripCases() {
  return {
      {"extension form keeps every field",
       {"--shape", "extension", "--store", "AliOss", "--key-id", "AKIDEXAMPLE", "--secret", kSecret,
        "--token", kToken, "--bucket", "media", "--object", "dir/sub/clip.mp4", "--url",
        "http://127.0.0.1:9000", "--endpoint", "7", "--timeout", "1234"},
       {{"shape", "extension"}, {"encodeType", "1"}, {"ossType", "AliOss"},
        {"keyId", "AKIDEXAMPLE"}, {"secretKey", kSecret}, {"securityToken", kToken},
        {"bucketName", "media"}, {"fileName", "dir/sub/clip.mp4"},
        {"url", "http://127.0.0.1:9000"}, {"endpoint", "7"}, {"timeout", "1234"}}},
      {"extension form carries UTF-8 object names",
       {"--key-id", "k", "--secret", kSecret, "--bucket", "b", "--object",
        "Ordner/\xc3\x9c" "berblick \xe2\x9c\x93.mp4"},
       {{"ossType", "Amazon"}, {"fileName", "Ordner/\xc3\x9c" "berblick \xe2\x9c\x93.mp4"},
        {"securityToken", "NULL"}, {"url", "NULL"}, {"timeout", "30000"}}},
      {"URL form lower-cases the host and keeps https",
       {"--shape", "url", "--store", "AliOss", "--key-id", "AKIDEXAMPLE", "--secret", kSecret,
        "--token", kToken, "--bucket", "media", "--object", "a/b.m4s", "--url",
        "HTTPS://Store.Example:8443", "--timeout", "45000"},
       {{"shape", "url"}, {"encodeType", "2"}, {"ossType", "AliOss"}, {"keyId", "AKIDEXAMPLE"},
        {"secretKey", kSecret}, {"securityToken", kToken}, {"bucketName", "media"},
        {"fileName", "a/b.m4s"}, {"url", "https://store.example:8443"}, {"timeout", "45000"}}},
      {"URL form without token or time-out",
       {"--shape", "url", "--key-id", "AKID", "--secret", kSecret, "--bucket", "b", "--object",
        "o", "--url", "http://127.0.0.1:8080"},
       {{"ossType", "Amazon"}, {"securityToken", "NULL"}, {"url", "http://127.0.0.1:8080"},
        {"timeout", "30000"}, {"secretKey", kSecret}}},
      {"short form codes the credentials",
       {"--shape", "short", "--store", "AliOss", "--key-id", "AKIDEXAMPLE", "--secret", "abc",
        "--token", "xyz", "--bucket", "media", "--object", "dir/clip.mp4"},
       {{"shape", "short"}, {"encodeType", "0"}, {"ossType", "AliOss"},
        {"keyId", "AKIDEXAMPLE"}, {"secretKey", "abc"}, {"securityToken", "xyz"},
        {"bucketName", "media"}, {"fileName", "dir/clip.mp4"}}},
  };
}

// The name composed from `composeArgs`, secrets shown, checked to read back.
std::string ComposeShown(const std::vector<std::string>& composeArgs) {
  // --show-secrets puts the clear secret and token into the name, so the name can be parsed back
  // and compared field by field.
  std::vector<std::string> args = {"name", "compose", "--show-secrets", "--json"};
  args.insert(args.end(), composeArgs.begin(), composeArgs.end());
  const RunResult composed = RunWebfile(args);
  EXPECT_EQ(composed.exitCode, 0) << composed.err;
  // Empty stderr also means compose printed no warning that the name would not read back.
  EXPECT_EQ(composed.err, "");
  const Json json = ParseJsonOrFail(composed.out);
  // The compose JSON must have exactly these five keys, no more and no fewer.
  EXPECT_EQ(KeysOf(json), (std::set<std::string>{"name", "shape", "encodeType", "readsBack",
                                                 "secretsShown"}));
  EXPECT_EQ(Member(json, "readsBack"), "true");
  EXPECT_EQ(Member(json, "secretsShown"), "true");
  return Member(json, "name");
}

// Composes each case's name with secrets shown, parses it back with parse, and checks the listed
// fields.
TEST(WebfileNames, ComposedNamesParseBackToTheirFields) {
  for (const NameCase& c : RoundTripCases()) {
    SCOPED_TRACE(c.label);
    const std::string name = ComposeShown(c.composeArgs);
    ASSERT_EQ(name.rfind("oss://", 0), 0u) << name;

    const RunResult parsed = RunWebfile({"name", "parse", name, "--show-secrets", "--json"});
    ASSERT_EQ(parsed.exitCode, 0) << parsed.err;
    const Json json = ParseJsonOrFail(parsed.out);
    // Parse must report every one of these keys, even those a case does not check.
    EXPECT_EQ(KeysOf(json),
              (std::set<std::string>{"shape", "encodeType", "endpoint", "timeout", "ossType",
                                     "securityToken", "keyId", "secretKey", "bucketName",
                                     "fileName", "url", "secretsShown"}));
    for (const auto& [key, want] : c.expected) EXPECT_EQ(Member(json, key), want) << key;
    // Asserts the key exists first so that json.at cannot throw. The next check requires
    // encodeType to be a JSON number, not a quoted string.
    ASSERT_TRUE(json.count("encodeType"));
    EXPECT_EQ(json.at("encodeType").kind, JsonValue::kNumber);
  }
}

// In the url-derived shape, the composed name contains "encode=1" while parse reports encodeType
// 2. The secret parse reports is not the one given; only its length of 28 and its final '=' are
// checked.
TEST(WebfileNames, DerivedSecretReadsBackAsTheDerivedKey) {
  const std::string name = ComposeShown({"--shape", "url-derived", "--key-id", "AKID", "--secret",
                                         kSecret, "--bucket", "b", "--object", "o.mp4", "--url",
                                         "http://127.0.0.1:9000"});
  EXPECT_NE(name.find("encode=1"), std::string::npos) << name;
  const RunResult parsed = RunWebfile({"name", "parse", name, "--show-secrets", "--json"});
  ASSERT_EQ(parsed.exitCode, 0) << parsed.err;
  const Json json = ParseJsonOrFail(parsed.out);
  EXPECT_EQ(Member(json, "encodeType"), "2");
  const std::string derived = Member(json, "secretKey");
  EXPECT_NE(derived, kSecret);
  ASSERT_EQ(derived.size(), 28u) << derived;
  EXPECT_EQ(derived.back(), '=') << derived;
}

// The pieces of a name that show a secret: the clear values, and in the
// short form the codes after the key id's code.
std::vector<std::string> SecretPiecesOf(const std::string& shownName, bool shortForm) {
  // In the short form, the name's coded secret and token are taken as the text between the first
  // and second '@', and between the second '@' and the next '/'. For "x@A@B/c", the pieces are A
  // and B.
  std::vector<std::string> pieces = {kSecret, kToken};
  if (!shortForm) return pieces;
  const size_t firstAt = shownName.find('@');
  const size_t secondAt = shownName.find('@', firstAt + 1);
  const size_t slash = shownName.find('/', secondAt + 1);
  pieces.push_back(shownName.substr(firstAt + 1, secondAt - firstAt - 1));
  pieces.push_back(shownName.substr(secondAt + 1, slash - secondAt - 1));
  return pieces;
}

// Matches whole lines only, so "secretKey: ****" must be an entire line of the output.
bool HasLine(const std::string& text, const std::string& line) {
  const std::vector<std::string> lines = SplitLines(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(WebfileNames, SecretsAreMaskedUnlessAskedFor) {
  // Each shape is run twice: once with secrets shown, to learn the clear name, and once without,
  // to check the masking.
  for (const std::string shape : {"short", "extension", "url", "url-derived"}) {
    SCOPED_TRACE(shape);
    const std::vector<std::string> fields = {"--shape", shape, "--key-id", "AKIDEXAMPLE",
                                             "--secret", kSecret, "--token", kToken, "--bucket",
                                             "b", "--object", "o", "--url", "http://h:1"};
    const std::string shown = ComposeShown(fields);
    std::vector<std::string> args = {"name", "compose"};
    args.insert(args.end(), fields.begin(), fields.end());
    const RunResult masked = RunWebfile(args);
    ASSERT_EQ(masked.exitCode, 0) << masked.err;
    // Without --show-secrets, the output must differ from the shown name followed by a newline and
    // must contain the "****" mask.
    EXPECT_NE(masked.out, shown + "\n");
    EXPECT_NE(masked.out.find("****"), std::string::npos) << masked.out;
    for (const std::string& piece : SecretPiecesOf(shown, shape == "short"))
      EXPECT_EQ(masked.out.find(piece), std::string::npos) << piece << " in " << masked.out;
    // The key id must stay visible except in the short form, where it is coded into the name.
    if (shape != "short") {
      EXPECT_NE(masked.out.find("AKIDEXAMPLE"), std::string::npos) << masked.out;
    }

    // Parses the shown name without --show-secrets. The plain output must mask both secrets but
    // still print the key id.
    const RunResult parsed = RunWebfile({"name", "parse", shown});
    ASSERT_EQ(parsed.exitCode, 0) << parsed.err;
    EXPECT_TRUE(HasLine(parsed.out, "secretKey: ****")) << parsed.out;
    EXPECT_TRUE(HasLine(parsed.out, "securityToken: ****")) << parsed.out;
    EXPECT_TRUE(HasLine(parsed.out, "keyId: AKIDEXAMPLE")) << parsed.out;
    EXPECT_EQ(parsed.out.find(kSecret), std::string::npos);
    EXPECT_EQ(parsed.out.find(kToken), std::string::npos);

    // Its exit code is not checked here; ParseJsonOrFail reports output that is not a JSON object.
    const RunResult parsedJson = RunWebfile({"name", "parse", shown, "--json"});
    const Json json = ParseJsonOrFail(parsedJson.out);
    EXPECT_EQ(Member(json, "secretKey"), "****");
    EXPECT_EQ(Member(json, "securityToken"), "****");
    EXPECT_EQ(Member(json, "secretsShown"), "false");
  }
}

// With no --token, the masked name must show the token as a literal NULL instead of "****", while
// the secret is still masked.
TEST(WebfileNames, AbsentTokenStaysVisibleAsAbsent) {
  const RunResult masked = RunWebfile({"name", "compose", "--key-id", "k", "--secret", kSecret,
                                       "--bucket", "b", "--object", "o"});
  ASSERT_EQ(masked.exitCode, 0) << masked.err;
  EXPECT_NE(masked.out.find("securitytoken=NULL"), std::string::npos) << masked.out;
  EXPECT_NE(masked.out.find("secretkey=****"), std::string::npos) << masked.out;
}

// The second argument supplies environment variables. With no --secret or --token flags, compose
// must take both values from WEBFILE_SECRET and WEBFILE_TOKEN.
TEST(WebfileNames, SecretMayComeFromTheEnvironment) {
  const RunResult composed =
      RunWebfile({"name", "compose", "--key-id", "k", "--bucket", "b", "--object", "o",
                  "--show-secrets"},
                 {{"WEBFILE_SECRET", kSecret}, {"WEBFILE_TOKEN", kToken}});
  ASSERT_EQ(composed.exitCode, 0) << composed.err;
  EXPECT_NE(composed.out.find(std::string("secretkey=") + kSecret), std::string::npos);
  EXPECT_NE(composed.out.find(std::string("securitytoken=") + kToken), std::string::npos);
}

// An object name containing '&' and '=' still composes with exit code 0. Stderr must hold exactly
// one warning line that names the field, and the JSON must report readsBack as false.
TEST(WebfileNames, WarnsWhenANameCannotReadBack) {
  const struct {
    std::vector<std::string> fields;
    const char* field;  // named in the warning
  } cases[] = {
      {{"--key-id", "k", "--secret", "s", "--bucket", "b", "--object", "a&b=c"}, "fileName"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    std::vector<std::string> args = {"name", "compose", "--json"};
    args.insert(args.end(), c.fields.begin(), c.fields.end());
    const RunResult composed = RunWebfile(args);
    ASSERT_EQ(composed.exitCode, 0) << composed.err;
    const std::vector<std::string> lines = SplitLines(composed.err);
    ASSERT_EQ(lines.size(), 1u) << composed.err;
    EXPECT_NE(lines[0].find("does not read back"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.field), std::string::npos) << lines[0];
    EXPECT_EQ(Member(ParseJsonOrFail(composed.out), "readsBack"), "false");
  }
}

// The library refuses a short form that would not read back, so the tool
// never prints one.
TEST(WebfileNames, ShortFormThatWouldNotReadBackIsRefused) {
  // "???" codes to "Pz8/": without a token the secret's code would end at "/".
  for (const std::vector<std::string>& fields :
       {std::vector<std::string>{"--secret", "???", "--bucket", "b", "--object", "o"},
        std::vector<std::string>{"--secret", "s", "--bucket", "b@x", "--object", "o"}}) {
    // Both cases use the short shape: one has a secret whose code is the problem, the other a
    // bucket containing '@'.
    std::vector<std::string> args = {"name", "compose", "--shape", "short", "--key-id", "k"};
    args.insert(args.end(), fields.begin(), fields.end());
    const RunResult composed = RunWebfile(args);
    // A refusal must exit with code 2 and print nothing on stdout.
    EXPECT_EQ(composed.exitCode, 2) << composed.out;
    EXPECT_EQ(composed.out, "");
    EXPECT_NE(composed.err.find("compose failed (status -105): the short form would not read back"),
              std::string::npos)
        << composed.err;
  }
}

// One command line, and the prefix its single stderr line must start with, including the status
// number.
struct FailureCase {
  std::vector<std::string> args;
  std::string start;  // how the one error line begins
};

// Each refusal must give exit code 2, empty stdout and exactly one stderr line. That line must
// begin with the expected prefix and carry some reason text after it.
TEST(WebfileNames, LibraryRefusalsAreOneLineErrors) {
  const std::vector<FailureCase> cases = {
      {{"name", "compose", "--store", "Kora"}, "webfile: compose failed (status -111): "},
      {{"name", "compose", "--shape", "short", "--store", "Kora"},
       "webfile: compose failed (status -101): "},
      {{"name", "compose", "--shape", "url", "--store", "Kora", "--url", "http://h"},
       "webfile: compose failed (status -121): "},
      {{"name", "compose", "--shape", "short", "--key-id", std::string(259, 'k')},
       "webfile: compose failed (status -102): "},
      {{"name", "parse", "oss://no-credentials/b/o"}, "webfile: parse failed (status -30): "},
      {{"name", "parse", "oss://k:s@hostonly"}, "webfile: parse failed (status -32): "},
      {{"name", "parse", "oss://k:s@host/bucketonly"}, "webfile: parse failed (status -33): "},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.start);
    const RunResult result = RunWebfile(c.args);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    const std::vector<std::string> lines = SplitLines(result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    // A prefix test; the check after it ensures that some reason text follows the prefix.
    EXPECT_EQ(lines[0].rfind(c.start, 0), 0u) << lines[0];
    EXPECT_GT(lines[0].size(), c.start.size()) << "no reason given";
  }
}

}  // namespace
}  // namespace webfile_test
