// Composing storage names in the three shapes (CreateOssName).

#include <gtest/gtest.h>

#include <string>

#include "tests/names/names_test_util.h"

namespace nvx::testing {
namespace {

// Short-form record (encodeType 0) with fixed bucket and object; a token left at "NULL" gives two
// coded fields, while any other token, even an empty one, adds a third @-separated code.
NameFields Short(std::string keyId, std::string secret, std::string token = "NULL") {
  NameFields f;
  f.encodeType = 0;
  f.keyId = std::move(keyId);
  f.secretKey = std::move(secret);
  f.securityToken = std::move(token);
  f.bucketName = "bkt";
  f.fileName = "dir/clip.mp4";
  return f;
}

// URL-form record (encodeType 2) with fixed key id, secret, bucket and object, so each case varies
// only the endpoint text and what With changes.
NameFields Url(std::string url) {
  NameFields f;
  f.encodeType = 2;
  f.keyId = "K";
  f.secretKey = "S";
  f.url = std::move(url);
  f.bucketName = "b";
  f.fileName = "d/f.mp4";
  return f;
}

struct ComposeCase {
  const char* label;
  NameFields fields;
  int32_t result;
  std::string name;
};

// Result and name are checked separately and tagged with the case label, so one bad row does not
// hide the others.
void ExpectComposes(const ComposeCase* begin, const ComposeCase* end) {
  for (const ComposeCase* c = begin; c != end; ++c) {
    const Composed composed = Compose(c->fields);
    EXPECT_EQ(composed.result, c->result) << c->label;
    EXPECT_EQ(composed.name, c->name) << c->label;
  }
}

TEST(CreateOssName, ExtensionForm) {
  NameFields full;
  full.ossType = "AliOss";
  full.url = "http://h";
  full.endpoint = 5;
  full.securityToken = "T";
  full.timeout = -1;
  full.keyId = "K";
  full.secretKey = "S";
  full.bucketName = "b";
  full.fileName = "d/f.mp4";
  // With encodeType 1 every field is written as key=value in a fixed order; an unknown or wrongly
  // cased store word fails with -111 and leaves the name ending at osstype=.
  const ComposeCase cases[] = {
      {"default record", NameFields(), 1,
       "oss://extension/osstype=Amazon&url=NULL&endpoint=0&securitytoken=NULL&timeout=30000"
       "&keyid=NULL&secretkey=NULL&bucketname=NULL&filename=NULL"},
      {"every value", full, 1,
       "oss://extension/osstype=AliOss&url=http://h&endpoint=5&securitytoken=T&timeout=-1"
       "&keyid=K&secretkey=S&bucketname=b&filename=d/f.mp4"},
      {"Kora", With(full, [](NameFields& f) { f.ossType = "Kora"; }), -111, "oss://extension/osstype="},
      {"store word is case-sensitive", With(full, [](NameFields& f) { f.ossType = "amazon"; }), -111,
       "oss://extension/osstype="},
  };
  ExpectComposes(std::begin(cases), std::end(cases));
}

TEST(CreateOssName, ShortForm) {
  // 57 bytes code as 19 four-character groups, so one full line is 76 characters, followed by
  // CRLF.
  const std::string line = Repeat("YWFh", 19);  // code of 57 x 'a'
  // Failures follow field order: -101 for the store word before any length check, then -102, -103
  // and -104 for a key id, secret or token over 189 bytes, each leaving the prefix already
  // written. 189 bytes are three 57-byte lines plus 18 bytes, the six trailing groups; lengths
  // count UTF-8 bytes, so 95 two-byte characters fail like 190 ASCII bytes.
  const ComposeCase cases[] = {
      {"without token", Short("AKID", "secret"), 1, "oss://Amazon/QUtJRA==@c2VjcmV0/bkt/dir/clip.mp4"},
      {"with token", With(Short("AKID", "secret", "tok"), [](NameFields& f) { f.ossType = "AliOss"; }), 1,
       "oss://AliOss/QUtJRA==@c2VjcmV0@dG9r/bkt/dir/clip.mp4"},
      {"empty token is a token", Short("AKID", "secret", ""), 1, "oss://Amazon/QUtJRA==@c2VjcmV0@/bkt/dir/clip.mp4"},
      {"url, endpoint and timeout are not carried",
       With(Short("AKID", "secret"),
            [](NameFields& f) {
              f.url = "http://h";
              f.endpoint = 9;
              f.timeout = 5;
            }),
       1, "oss://Amazon/QUtJRA==@c2VjcmV0/bkt/dir/clip.mp4"},
      {"Kora", With(Short("AKID", "secret"), [](NameFields& f) { f.ossType = "Kora"; }), -101, "oss://"},
      {"store type checked before lengths",
       With(Short(std::string(300, 'a'), "s"), [](NameFields& f) { f.ossType = "Kora"; }), -101, "oss://"},
      {"57-byte key id", Short(std::string(57, 'a'), "secret"), 1,
       "oss://Amazon/" + line + "\r\n@c2VjcmV0/bkt/dir/clip.mp4"},
      {"189-byte key id codes in full", Short(std::string(189, 'a'), "secret"), 1,
       "oss://Amazon/" + line + "\r\n" + line + "\r\n" + line + "\r\n" + Repeat("YWFh", 6) +
           "@c2VjcmV0/bkt/dir/clip.mp4"},
      {"190-byte key id", Short(std::string(190, 'a'), "secret"), -102, "oss://Amazon/"},
      {"190 UTF-8 bytes of key id", Short(Repeat("\xc3\xa9", 95), "secret"), -102, "oss://Amazon/"},
      {"258-byte key id", Short(std::string(258, 'a'), "secret"), -102, "oss://Amazon/"},
      {"259-byte key id", Short(std::string(259, 'a'), "secret"), -102, "oss://Amazon/"},
      {"key id checked before secret", Short(std::string(259, 'a'), std::string(259, 'a')), -102, "oss://Amazon/"},
      {"190-byte secret", Short("AKID", std::string(190, 's')), -103, "oss://Amazon/QUtJRA==@"},
      {"190-byte token", Short("AKID", "secret", std::string(190, 't')), -104, "oss://Amazon/QUtJRA==@c2VjcmV0@"},
  };
  ExpectComposes(std::begin(cases), std::end(cases));
}

// A short-form name must read back into the record's fields; one that
// would be split elsewhere by the parser is refused with -105 and no name.
TEST(CreateOssName, ShortFormRefusesRecordsThatDoNotReadBack) {
  const auto withBucket = [](NameFields f, std::string bucket, std::string file) {
    f.bucketName = std::move(bucket);
    f.fileName = std::move(file);
    return f;
  };
  // "???" codes as "Pz8/" and "?" as "Pw==".
  const ComposeCase cases[] = {
      {"bucket with @, no token", withBucket(Short("AKID", "secret"), "b@x", "f"), -105, ""},
      {"object with @, no token", withBucket(Short("AKID", "secret"), "bkt", "dir/f@y.mp4"), -105, ""},
      {"bucket and object with @, token", withBucket(Short("AKID", "secret", "tok"), "b@x", "f@y"), 1,
       "oss://Amazon/QUtJRA==@c2VjcmV0@dG9r/b@x/f@y"},
      {"secret code with /, no token", Short("AKID", "???"), -105, ""},
      {"secret code with /, token", Short("AKID", "???", "tok"), 1, "oss://Amazon/QUtJRA==@Pz8/@dG9r/bkt/dir/clip.mp4"},
      {"key id code with /", Short("???", "secret"), 1, "oss://Amazon/Pz8/@c2VjcmV0/bkt/dir/clip.mp4"},
      {"token code with /", Short("AKID", "secret", "???"), -105, ""},
      {"bucket with /", withBucket(Short("AKID", "secret"), "b/x", "f"), -105, ""},
      {"empty fields read back", withBucket(Short("", "", ""), "", ""), 1, "oss://Amazon/@@//"},
  };
  // Without a token, an @ in bucket or object and a / in the secret code or the bucket are
  // refused; with a token the same @s and a / in the secret code pass, while a / in the token code
  // is refused. A / in the key id code passes.
  ExpectComposes(std::begin(cases), std::end(cases));
}

TEST(CreateOssName, ShortFormRefusesAValueHoldingNul) {
  OssNameInfo info = ToInfo(Short("AKID", "secret"));
  // Seven characters are assigned, so the NUL sits inside the counted value instead of ending it.
  info.secretKey.Assign(NVX_OLESTR("se\0cret"), 7);  // decoding stops at the NUL: "se" would read back
  const Composed composed = Compose(info);
  EXPECT_EQ(composed.result, -105);
  EXPECT_EQ(composed.name, "");
}

TEST(CreateOssName, ShortFormCodesMultiByteKeyIdOf188Bytes) {
  const Composed composed = Compose(Short(Repeat("\xc3\xa9", 94), "s"));
  ASSERT_EQ(composed.result, 1);
  // 188 bytes: three full lines and 17 more bytes (24 characters).
  const size_t codeStart = std::string("oss://Amazon/").size();
  // Each full line takes 78 characters of the name, 76 of code plus CRLF, so the first @ follows 3
  // × 78 + 24 characters of code.
  EXPECT_EQ(composed.name.find('@'), codeStart + 3 * 78 + 24);
}

TEST(CreateOssName, UrlForm) {
  // Host text is lower-cased and any scheme stripped from it; only https adds type=https. Amazon
  // writes sdk=amazon and AliOss sdk=aliyun. A "NULL" token and a timeout of 0 or 30000 are left
  // out, while an empty token and -1 are written; encodeType 3 adds encode=1. Kora fails with -121
  // after the object, and an unknown encode type returns 1 with an empty name.
  const ComposeCase cases[] = {
      {"https in capitals, host lower-cased with port", Url("HTTPS://Host.Example:8443"), 1,
       "oss://K:S@host.example:8443/b/d/f.mp4?sdk=amazon&type=https"},
      {"AliOss with token and timeout",
       With(Url("http://h"),
            [](NameFields& f) {
              f.ossType = "AliOss";
              f.securityToken = "T";
              f.timeout = 5000;
            }),
       1, "oss://K:S@h/b/d/f.mp4?sdk=aliyun&securitytoken=T&timeout=5000"},
      {"derived secret marked", With(Url("https://h"), [](NameFields& f) { f.encodeType = 3; }), 1,
       "oss://K:S@h/b/d/f.mp4?sdk=amazon&type=https&encode=1"},
      {"timeout 0 not written", With(Url("http://h"), [](NameFields& f) { f.timeout = 0; }), 1,
       "oss://K:S@h/b/d/f.mp4?sdk=amazon"},
      {"timeout -1", With(Url("http://h"), [](NameFields& f) { f.timeout = -1; }), 1,
       "oss://K:S@h/b/d/f.mp4?sdk=amazon&timeout=-1"},
      {"empty token written", With(Url("http://h"), [](NameFields& f) { f.securityToken = ""; }), 1,
       "oss://K:S@h/b/d/f.mp4?sdk=amazon&securitytoken="},
      {"other scheme gives no type", Url("ftp://h"), 1, "oss://K:S@h/b/d/f.mp4?sdk=amazon"},
      {"url without scheme is the host", Url("MyHost:81"), 1, "oss://K:S@myhost:81/b/d/f.mp4?sdk=amazon"},
      {"absent url", Url("NULL"), 1, "oss://K:S@null/b/d/f.mp4?sdk=amazon"},
      {"Kora", With(Url("https://h"), [](NameFields& f) { f.ossType = "Kora"; }), -121, "oss://K:S@h/b/d/f.mp4"},
      {"values are not escaped", With(Url("http://h"), [](NameFields& f) { f.fileName = "a&b=c?d@e:f/g"; }), 1,
       "oss://K:S@h/b/a&b=c?d@e:f/g?sdk=amazon"},
      {"unknown encode type", With(Url("http://h"), [](NameFields& f) { f.encodeType = 7; }), 1, ""},
  };
  ExpectComposes(std::begin(cases), std::end(cases));
}

// Null string fields act as empty text: the short form gives the all-empty name, and the URL form
// writes an empty host and an empty token rather than "NULL".
TEST(CreateOssName, NullStringsCountAsEmpty) {
  OssNameInfo info;
  info.encodeType = 0;
  const OLECHAR* none = nullptr;
  info.keyId = none;
  info.secretKey = none;
  info.securityToken = none;
  info.bucketName = none;
  info.fileName = none;
  EXPECT_EQ(Compose(info).name, "oss://Amazon/@@//");

  info.encodeType = 2;
  info.url = none;
  EXPECT_EQ(Compose(info).name, "oss://:@//?sdk=amazon&securitytoken=");

  // With encodeType still 2, a null store word matches no store, so the URL form fails with -121.
  info.ossType = none;
  EXPECT_EQ(Compose(info).result, -121);
}

TEST(CreateOssName, NullOutputPointerStillReportsTheResult) {
  // Without an output string the call still returns its result code: 1 for the default extension
  // record, -101 for a Kora short form.
  EXPECT_EQ(CreateOssName(ToInfo(NameFields()), nullptr), 1);
  EXPECT_EQ(CreateOssName(ToInfo(With(Short("a", "b"), [](NameFields& f) { f.ossType = "Kora"; })), nullptr), -101);
}

}  // namespace
}  // namespace nvx::testing
