// Parsing storage names (ParseOssName) and round trips through
// CreateOssName.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/names/names_test_util.h"
#include "tests/support/test_env.h"

namespace nvx::testing {
namespace {

// Each of the ten fields is compared on its own so a failure names the exact field, tagged with
// the case label.
void ExpectFields(const NameFields& actual, const NameFields& expected, const std::string& label) {
  EXPECT_EQ(actual.encodeType, expected.encodeType) << label;
  EXPECT_EQ(actual.ossType, expected.ossType) << label;
  EXPECT_EQ(actual.securityToken, expected.securityToken) << label;
  EXPECT_EQ(actual.keyId, expected.keyId) << label;
  EXPECT_EQ(actual.secretKey, expected.secretKey) << label;
  EXPECT_EQ(actual.bucketName, expected.bucketName) << label;
  EXPECT_EQ(actual.fileName, expected.fileName) << label;
  EXPECT_EQ(actual.url, expected.url) << label;
  EXPECT_EQ(actual.endpoint, expected.endpoint) << label;
  EXPECT_EQ(actual.timeout, expected.timeout) << label;
}

// Settings that make every configured value visible in the results.
Settings TestSettings() {
  // Every value differs from the defaults and from the others, so a result shows which setting it
  // came from: 4 and 7 as endpoints, 12345 as timeout.
  Settings s = DefaultSettings();
  s.amazonConnectType = 1;
  std::strcpy(s.amazonServerUrl, "http://s3.local:9000");
  s.amazonServerEndpoint = 4;
  s.aliOssConnectType = 2;
  std::strcpy(s.aliOssServerUrl, "http://ali.local");
  s.aliOssServerEndpoint = 7;
  s.connectionTimeOut = 12345;
  return s;
}

// What a short-form name gives besides its coded fields.
NameFields ShortResult(const std::string& ossType) {
  // With TestSettings a short-form parse sets encodeType 0 and timeout 12345; URL and endpoint
  // depend on the store's connect type.
  NameFields f;
  f.encodeType = 0;
  f.ossType = ossType;
  // Amazon has connect type 1 and a server URL, so the URL is copied and the endpoint stays at the
  // record's 0.
  if (ossType == "Amazon") {
    f.url = "http://s3.local:9000";
  } else {
    // AliOss has connect type 2, which sets the URL to "NULL" and the endpoint to the configured
    // 7.
    f.url = "NULL";
    f.endpoint = 7;
  }
  f.timeout = 12345;
  return f;
}

// Overlays the five fields a short-form name carries onto an expected base record.
NameFields Coded(NameFields f, std::string keyId, std::string secret, std::string token, std::string bucket,
                 std::string file) {
  f.keyId = std::move(keyId);
  f.secretKey = std::move(secret);
  f.securityToken = std::move(token);
  f.bucketName = std::move(bucket);
  f.fileName = std::move(file);
  return f;
}

// Expected record for a URL-form parse: encodeType 2 and the default Amazon store unless a case
// changes it.
NameFields UrlResult(std::string keyId, std::string secret, std::string url, std::string bucket, std::string file) {
  NameFields f;
  f.encodeType = 2;
  f.keyId = std::move(keyId);
  f.secretKey = std::move(secret);
  f.url = std::move(url);
  f.bucketName = std::move(bucket);
  f.fileName = std::move(file);
  return f;
}

// Default record changed by a lambda, for extension-form expectations where most fields stay
// default.
template <typename Change>
NameFields Fields(Change change) {
  NameFields f;
  change(f);
  return f;
}

struct ParseCase {
  const char* label;
  std::string name;
  int32_t result;
  NameFields fields;  // the whole record after the call (a default record goes in)
};

class ParseOssNameTest : public ::testing::Test {
 protected:
  // Each test runs with TestSettings held by this member, so results do not depend on the process
  // configuration.
  ScopedSettings settings_{TestSettings()};

  // Each name is parsed into a default record; the result code and the whole record are checked.
  static void ExpectParses(const ParseCase* begin, const ParseCase* end) {
    for (const ParseCase* c = begin; c != end; ++c) {
      const Parsed parsed = Parse(c->name);
      EXPECT_EQ(parsed.result, c->result) << c->label;
      ExpectFields(parsed.fields, c->fields, c->label);
    }
  }
};

TEST_F(ParseOssNameTest, ShortForm) {
  const std::string line = Repeat("YWFh", 19);
  // Scheme text is ignored and the lead word matches in any case. Codes may hold CRLF breaks and
  // omit padding; decoded text stops at a zero byte, and bytes that are not UTF-8 are read in the
  // narrow code page. A 258-character code is accepted (64 groups plus two characters give 193
  // bytes); 259 fails with -22, -23 or -26 for key id, secret or token, leaving that field and
  // later coded ones default while bucket and object are still filled.
  const ParseCase cases[] = {
      {"without token", "oss://Amazon/QUtJRA==@c2VjcmV0/bkt/dir/clip.mp4", 1,
       Coded(ShortResult("Amazon"), "AKID", "secret", "NULL", "bkt", "dir/clip.mp4")},
      {"with token, lead word in lower case, scheme in capitals", "OSS://amazon/QUtJRA==@c2VjcmV0@dG9r/bkt/f", 1,
       Coded(ShortResult("Amazon"), "AKID", "secret", "tok", "bkt", "f")},
      {"any scheme, AliOss with endpoint number", "anything://AliOss/QUtJRA==@c2VjcmV0/bkt/f", 1,
       Coded(ShortResult("AliOss"), "AKID", "secret", "NULL", "bkt", "f")},
      {"nothing after the lead word", "oss://ALIOSS/", 1, Coded(ShortResult("AliOss"), "", "", "NULL", "", "")},
      {"codes with line breaks", "oss://Amazon/" + line + "\r\nYQ==@c2VjcmV0/bkt/f", 1,
       Coded(ShortResult("Amazon"), std::string(58, 'a'), "secret", "NULL", "bkt", "f")},
      {"unpadded codes", "oss://Amazon/QUtJRA@c2VjcmV0/bkt/f", 1,
       Coded(ShortResult("Amazon"), "AKID", "secret", "NULL", "bkt", "f")},
      {"decoded text ends at a zero byte", "oss://Amazon/YQBi@AGE=/bkt/f", 1,
       Coded(ShortResult("Amazon"), "a", "", "NULL", "bkt", "f")},
      {"multi-byte text", "oss://Amazon/w6nDqQ==@c2VjcmV0/bkt/d/\xc3\xa9.mp4", 1,
       Coded(ShortResult("Amazon"), "\xc3\xa9\xc3\xa9", "secret", "NULL", "bkt", "d/\xc3\xa9.mp4")},
      // 0xE9 alone is not UTF-8: coded elsewhere, read in the narrow code page.
      {"bytes that are not UTF-8", "oss://Amazon/6Q==@c2VjcmV0/bkt/f", 1,
       Coded(ShortResult("Amazon"), U8(platform::AnsiToUtf16("\xe9")), "secret", "NULL", "bkt", "f")},
      // A secret code holding "/" in a name without token is cut there.
      {"secret code with slash, no token", "oss://Amazon/QUtJRA==@//79/bkt/f", 1,
       Coded(ShortResult("Amazon"), "AKID", "", "NULL", "", "79/bkt/f")},
      {"258-byte key id code", "oss://Amazon/" + Repeat("QUFB", 64) + "QU@c2VjcmV0/bkt/f", 1,
       Coded(ShortResult("Amazon"), std::string(193, 'A'), "secret", "NULL", "bkt", "f")},
      {"259-byte key id code", "oss://Amazon/" + std::string(259, 'Q') + "@c2VjcmV0/bkt/f", -22,
       Coded(ShortResult("Amazon"), "NULL", "NULL", "NULL", "bkt", "f")},
      {"259-byte secret code", "oss://Amazon/QUtJRA==@" + std::string(259, 'Q') + "/bkt/f", -23,
       Coded(ShortResult("Amazon"), "AKID", "NULL", "NULL", "bkt", "f")},
      {"259-byte token code", "oss://Amazon/QUtJRA==@c2VjcmV0@" + std::string(259, 'Q') + "/bkt/f", -26,
       Coded(ShortResult("Amazon"), "AKID", "secret", "NULL", "bkt", "f")},
  };
  ExpectParses(std::begin(cases), std::end(cases));
}

TEST_F(ParseOssNameTest, ShortFormOverridesTokenAndTimeoutButKeepsUntouchedFields) {
  // Start values show what a short-form parse overwrites: the token becomes "NULL" because the
  // name carries none, and the timeout comes from settings.
  OssNameInfo start;
  start.securityToken = NVX_OLESTR("old-token");
  start.timeout = 1;
  start.endpoint = 99;
  const Parsed parsed = Parse("oss://Amazon/QUtJRA==@c2VjcmV0/bkt/f", start);
  ASSERT_EQ(parsed.result, 1);
  EXPECT_EQ(parsed.fields.securityToken, "NULL");
  EXPECT_EQ(parsed.fields.timeout, 12345);
  EXPECT_EQ(parsed.fields.endpoint, 99);  // a URL is configured: the endpoint is not touched
}

TEST_F(ParseOssNameTest, ShortFormEndpointFollowsConnectType) {
  struct Case {
    int32_t connectType;
    const char* serverUrl;
    const char* url;
    int32_t endpoint;
  };
  // Connect type 1 copies the configured server URL, even an empty one, and keeps the caller's
  // endpoint 99; types 0 and 2 set the URL to "NULL" and take endpoint 4 from settings whatever
  // URL is configured.
  const Case cases[] = {
      {1, "", "", 99}, {1, "https://x:1", "https://x:1", 99}, {0, "https://x:1", "NULL", 4}, {2, "", "NULL", 4}};
  for (const Case& c : cases) {
    // Each case starts from TestSettings so only the Amazon connect type and URL change.
    Settings s = TestSettings();
    s.amazonConnectType = c.connectType;
    std::strcpy(s.amazonServerUrl, c.serverUrl);
    const ScopedSettings scoped(s);
    OssNameInfo start;
    start.endpoint = 99;
    const Parsed parsed = Parse("oss://Amazon/QUtJRA==@c2VjcmV0/bkt/f", start);
    EXPECT_EQ(parsed.fields.url, c.url) << c.connectType << " " << c.serverUrl;
    EXPECT_EQ(parsed.fields.endpoint, c.endpoint) << c.connectType << " " << c.serverUrl;
  }
}

TEST_F(ParseOssNameTest, ExtensionForm) {
  // The lead word need not be extension: x and X work too. Keys match in any case and have
  // one-letter forms; t=1 or osstype AliOss or aliyun give AliOss, any other value Amazon. A pair
  // without = makes "b&f" one unknown key. Numbers read like the C library: leading blanks
  // skipped, trailing text ignored, no digits give 0, overflow stops at 2147483647. Later pairs
  // overwrite, unknown keys are ignored, empty values are stored empty.
  const ParseCase cases[] = {
      {"every field",
       "oss://extension/osstype=AliOss&url=http://h&endpoint=5&securitytoken=T&timeout=-1&keyid=K&secretkey=S"
       "&bucketname=b&filename=d/f.mp4",
       1, Fields([](NameFields& f) {
         f.ossType = "AliOss";
         f.url = "http://h";
         f.endpoint = 5;
         f.securityToken = "T";
         f.timeout = -1;
         f.keyId = "K";
         f.secretKey = "S";
         f.bucketName = "b";
         f.fileName = "d/f.mp4";
       })},
      {"only bucket and file", "oss://x/b=bkt&f=dir/f", 1, Fields([](NameFields& f) {
         f.bucketName = "bkt";
         f.fileName = "dir/f";
       })},
      {"short keys", "oss://X/t=1&u=http://u&i=I&k=Kk&b=B&f=F", 1, Fields([](NameFields& f) {
         f.ossType = "AliOss";
         f.url = "http://u";
         f.keyId = "I";
         f.secretKey = "Kk";
         f.bucketName = "B";
         f.fileName = "F";
       })},
      {"keys in any case, aliyun", "oss://Extension/OSSTYPE=ALIYUN&BucketName=Bk", 1, Fields([](NameFields& f) {
         f.ossType = "AliOss";
         f.bucketName = "Bk";
       })},
      {"other store words give Amazon", "oss://extension/osstype=AliOss&osstype=kora", 1, NameFields()},
      {"t other than 1 gives Amazon", "oss://x/t=1&t=2", 1, NameFields()},
      {"pair without = swallows the next key", "oss://extension/b&f=x", 1, NameFields()},
      {"numbers the C way", "oss://x/timeout= 42xyz&endpoint=-3", 1, Fields([](NameFields& f) {
         f.timeout = 42;
         f.endpoint = -3;
       })},
      {"not a number", "oss://x/timeout=abc", 1, Fields([](NameFields& f) { f.timeout = 0; })},
      {"huge number saturates", "oss://x/timeout=99999999999", 1, Fields([](NameFields& f) { f.timeout = 2147483647; })},
      {"later pairs overwrite, unknown keys ignored", "oss://x/b=one&b=two&unknown=z", 1,
       Fields([](NameFields& f) { f.bucketName = "two"; })},
      {"empty values", "oss://x/k=&securitytoken=", 1, Fields([](NameFields& f) {
         f.secretKey = "";
         f.securityToken = "";
       })},
  };
  ExpectParses(std::begin(cases), std::end(cases));
}

TEST_F(ParseOssNameTest, UrlForm) {
  const ParseCase cases[] = {
      {"https endpoint", "oss://K:S@h/b/d/f.mp4?sdk=amazon&type=https", 1,
       UrlResult("K", "S", "https://h", "b", "d/f.mp4")},
      {"type in capitals", "oss://K:S@h/b/f?TYPE=HTTPS", 1, UrlResult("K", "S", "https://h", "b", "f")},
      {"key id only, host with port", "oss://AKID@host:81/b/f?sdk=ALIYUN", 1,
       With(UrlResult("AKID", "", "http://host:81", "b", "f"), [](NameFields& f) { f.ossType = "AliOss"; })},
      {"product kora", "oss://K:S@h/b/f?product=KORA", 1,
       With(UrlResult("K", "S", "http://h", "b", "f"), [](NameFields& f) { f.ossType = "Kora"; })},
      {"later of sdk and product decides", "oss://K:S@h/b/f?product=kora&sdk=aliyun", 1,
       With(UrlResult("K", "S", "http://h", "b", "f"), [](NameFields& f) { f.ossType = "AliOss"; })},
      {"later of sdk and product decides (2)", "oss://K:S@h/b/f?sdk=aliyun&product=other", 1,
       UrlResult("K", "S", "http://h", "b", "f")},
      {"secret with slash", "oss://K:a/b+c=@h/b/f", 1, UrlResult("K", "a/b+c=", "http://h", "b", "f")},
      {"token and timeout", "oss://K:S@h/b/f?sdk=amazon&securitytoken=T&timeout=77", 1,
       With(UrlResult("K", "S", "http://h", "b", "f"), [](NameFields& f) {
         f.securityToken = "T";
         f.timeout = 77;
       })},
      // python3: base64.b64encode(hmac.new(b"lfagmau_dvgew_ynu", b"secret", hashlib.sha1).digest())
      {"derived secret", "oss://K:secret@h/b/f?sdk=amazon&encode=1", 1,
       UrlResult("K", "6pgOC0MhHhAu5bmmfGcg7E/WF5s=", "http://h", "b", "f")},
      {"encode other than 1 derives nothing", "oss://K:secret@h/b/f?encode=2", 1,
       UrlResult("K", "secret", "http://h", "b", "f")},
      {"companion extension after the query", "oss://K:S@h/b/get?sdk=amazon.xml", 1,
       UrlResult("K", "S", "http://h", "b", "get.xml")},
      {"companion extension in capitals stays in the value", "oss://K:S@h/b/get?sdk=aliyun.XML", 1,
       UrlResult("K", "S", "http://h", "b", "get")},
      {"companion extension without query", "oss://K:S@h/b/a.idx", 1, UrlResult("K", "S", "http://h", "b", "a.idx")},
      {"last value loses a companion extension", "oss://K:S@h/b/f?securitytoken=tok.pgs", 1,
       With(UrlResult("K", "S", "http://h", "b", "f.pgs"), [](NameFields& f) { f.securityToken = "tok"; })},
      {"object name with slashes", "oss://K:S@h/b/a/b/c", 1, UrlResult("K", "S", "http://h", "b", "a/b/c")},
      {"name without scheme is read whole", "K:S@h/b/f", 1, UrlResult("K", "S", "http://h", "b", "f")},
  };
  ExpectParses(std::begin(cases), std::end(cases));
}

TEST_F(ParseOssNameTest, UrlFormFailures) {
  struct Case {
    const char* name;
    int32_t result;
  };
  // -30 when there is no @ before the first / or nothing at all, -32 when nothing follows the
  // host, -33 when the bucket has no object or the host is empty.
  const Case cases[] = {{"", -30},           {"oss://", -30},          {"oss://K:S/h/b/f", -30},
                        {"K:S", -30},        {"oss://Amazon", -30},    {"oss://K:S@h", -32},
                        {"oss://K:S@h/b", -33}, {"oss://K@h/b", -33},  {"oss://K:S@/b", -33}};
  for (const Case& c : cases) EXPECT_EQ(Parse(c.name).result, c.result) << c.name;
}

TEST_F(ParseOssNameTest, UrlFormWithoutQueryKeepsCallerValues) {
  // A URL-form name without a query leaves the caller's store, token, timeout and endpoint in
  // place.
  OssNameInfo start;
  start.ossType = NVX_OLESTR("Kora");
  start.securityToken = NVX_OLESTR("old");
  start.timeout = 5;
  start.endpoint = 8;
  const Parsed parsed = Parse("oss://K:S@h/b/f", start);
  ASSERT_EQ(parsed.result, 1);
  EXPECT_EQ(parsed.fields.ossType, "Kora");
  EXPECT_EQ(parsed.fields.securityToken, "old");
  EXPECT_EQ(parsed.fields.timeout, 5);
  EXPECT_EQ(parsed.fields.endpoint, 8);
}

TEST_F(ParseOssNameTest, DerivationKeyComesFromSettings) {
  // The derivation key is read from settings at parse time, so changing it changes the derived
  // secret for the same name.
  Settings s = TestSettings();
  std::strcpy(s.nameDerivationKey, "another-key");
  const ScopedSettings scoped(s);
  // python3: base64.b64encode(hmac.new(b"another-key", b"secret", hashlib.sha1).digest())
  EXPECT_EQ(Parse("oss://K:secret@h/b/f?encode=1").fields.secretKey, "BUGKOVIKbvtvBAoTelpzHSyohBE=");
}

TEST_F(ParseOssNameTest, NullNameAndNullRecord) {
  OssNameInfo info;
  // A null name fails like an empty one with -30; a null record gives 0.
  EXPECT_EQ(ParseOssName(nullptr, &info), -30);
  EXPECT_EQ(ParseOssName(MakeBstr("oss://K:S@h/b/f"), nullptr), 0);
}

// --- Round trips -------------------------------------------------------------

class RoundTripTest : public ParseOssNameTest {};

TEST_F(RoundTripTest, ExtensionFormReadsBackEveryField) {
  // /, =, :, @, ? and a multi-byte character, a negative endpoint and a zero timeout all survive
  // the extension form, unlike the URL form where timeout 0 is dropped.
  NameFields full;
  full.ossType = "AliOss";
  full.url = "https://Host:9/x";
  full.endpoint = -5;
  full.securityToken = "tok/en=";
  full.timeout = 0;
  full.keyId = "K\xc3\xa9y";
  full.secretKey = "s/e:c@r?et";
  full.bucketName = "bkt";
  full.fileName = "dir/clip.mp4";
  const NameFields cases[] = {NameFields(), full};
  for (const NameFields& fields : cases) {
    const Composed composed = Compose(fields);
    ASSERT_EQ(composed.result, 1);
    const Parsed parsed = Parse(composed.name);
    EXPECT_EQ(parsed.result, 1) << composed.name;
    ExpectFields(parsed.fields, fields, composed.name);
  }
}

TEST_F(RoundTripTest, UrlFormReadsBackWithLowerCasedHost) {
  struct Case {
    NameFields fields;
    std::string url;  // as read back
    int32_t timeout;  // as read back
  };
  // URL-form record whose secret holds /, + and =, which the URL form writes unescaped.
  const auto url = [](std::string endpoint, std::string ossType, std::string token, int32_t timeout) {
    NameFields f;
    f.encodeType = 2;
    f.ossType = std::move(ossType);
    f.keyId = "AKID";
    f.secretKey = "se/cret+=";
    f.url = std::move(endpoint);
    f.bucketName = "bkt";
    f.fileName = "d/clip.mp4";
    f.securityToken = std::move(token);
    f.timeout = timeout;
    return f;
  };
  // The host reads back lower-cased with its scheme; timeout 0 is not written, so the parse leaves
  // the record's 30000, while -1 and 500 survive.
  const Case cases[] = {
      {url("HTTPS://Host.Example:8443", "Amazon", "NULL", 30000), "https://host.example:8443", 30000},
      {url("http://h", "AliOss", "T0k", 0), "http://h", 30000},
      {url("http://h", "Amazon", "", -1), "http://h", -1},
      {url("http://h", "AliOss", "T", 500), "http://h", 500},
  };
  for (const Case& c : cases) {
    const Composed composed = Compose(c.fields);
    ASSERT_EQ(composed.result, 1);
    const Parsed parsed = Parse(composed.name);
    EXPECT_EQ(parsed.result, 1) << composed.name;
    // Only URL and timeout may differ from the composed record; every other field, including an
    // empty token, must match.
    NameFields expected = c.fields;
    expected.url = c.url;
    expected.timeout = c.timeout;
    ExpectFields(parsed.fields, expected, composed.name);
  }
}

TEST_F(RoundTripTest, UrlFormWithDerivedSecretReadsBackTheDerivedKey) {
  NameFields fields;
  // encodeType 3 composes the plain secret with encode=1; parsing reads that as encodeType 2 and
  // replaces the secret with the derived key.
  fields.encodeType = 3;
  fields.keyId = "AKID";
  fields.secretKey = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
  fields.url = "http://h";
  fields.bucketName = "b";
  fields.fileName = "f";
  const Parsed parsed = Parse(Compose(fields).name);
  ASSERT_EQ(parsed.result, 1);
  EXPECT_EQ(parsed.fields.encodeType, 2u);
  // python3: base64.b64encode(hmac.new(b"lfagmau_dvgew_ynu", secret, hashlib.sha1).digest())
  EXPECT_EQ(parsed.fields.secretKey, "VhqBp/EpPMTfopYMaQZUoH0GVyK=");
}

TEST_F(RoundTripTest, ShortFormReadsBackCodedFieldsAndTakesTheRestFromSettings) {
  // URL, endpoint and timeout are set to values the short form does not carry, so the expected
  // record takes them from settings instead.
  const auto shortName = [](std::string ossType, std::string keyId, std::string secret, std::string token) {
    NameFields f;
    f.encodeType = 0;
    f.ossType = std::move(ossType);
    f.keyId = std::move(keyId);
    f.secretKey = std::move(secret);
    f.securityToken = std::move(token);
    f.bucketName = "bkt";
    f.fileName = "dir/sub/clip.mp4";
    f.url = "http://ignored";
    f.endpoint = 3;
    f.timeout = 1;
    return f;
  };
  // Cases cover a token, characters of up to four UTF-8 bytes, every coded field at the 189-byte
  // limit, a key id of exactly one line with a secret just over it, and all-empty fields.
  const NameFields cases[] = {
      shortName("Amazon", "AKID", "secret", "NULL"),
      shortName("AliOss", "AKID", "secret", "tok"),
      shortName("Amazon", "K\xc3\xa9y", "\xe5\xaf\x86", "\xf0\x9f\x94\x91"),
      shortName("Amazon", std::string(189, 'a'), std::string(189, 'a'), std::string(189, 'a')),
      shortName("AliOss", std::string(57, 'k'), std::string(58, 's'), "NULL"),
      shortName("Amazon", "", "", ""),
  };
  for (const NameFields& fields : cases) {
    const Composed composed = Compose(fields);
    ASSERT_EQ(composed.result, 1) << fields.keyId;
    const Parsed parsed = Parse(composed.name);
    EXPECT_EQ(parsed.result, 1) << composed.name;
    // Start from what settings give for the store, then copy the five coded fields, which must
    // come back exactly.
    NameFields expected = ShortResult(fields.ossType);
    expected.keyId = fields.keyId;
    expected.secretKey = fields.secretKey;
    expected.securityToken = fields.securityToken;
    expected.bucketName = fields.bucketName;
    expected.fileName = fields.fileName;
    ExpectFields(parsed.fields, expected, composed.name);
  }
}

}  // namespace
}  // namespace nvx::testing
