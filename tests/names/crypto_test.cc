// SHA-1, HMAC-SHA1, base64 and the key derivation of "encode=1" names.
//
// Expected digests are published test vectors (FIPS 180-4 examples,
// RFC 2202) or were computed independently with Python's hashlib, hmac and
// base64 modules, as noted at each table.

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <string>

#include "names/base64.h"
#include "names/hmac.h"
#include "names/oss_name.h"
#include "names/sha1.h"
#include "tests/names/names_test_util.h"

namespace nvx::testing {
namespace {

std::string Hex(const Sha1Digest& digest) {
  std::string out;
  char byte[3];
  for (uint8_t b : digest) {
    std::snprintf(byte, sizeof byte, "%02x", b);
    out += byte;
  }
  return out;
}

struct DigestCase {
  const char* label;
  std::string message;
  const char* hex;
};

// FIPS 180-4 examples, plus messages at the padding boundaries (55, 56 and
// 64 bytes) computed with python3 hashlib.sha1(message).hexdigest().
TEST(Sha1, MatchesReferenceDigests) {
  const DigestCase cases[] = {
      {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"448-bit message", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"one million a", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"55 bytes", std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
      {"56 bytes", std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
      {"64 bytes", std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
  };
  for (const DigestCase& c : cases) EXPECT_EQ(Hex(Sha1Of(c.message)), c.hex) << c.label;
}

TEST(Sha1, IncrementalUpdatesGiveTheOneShotDigest) {
  const std::string message(1000, 'q');
  for (size_t piece : {1u, 7u, 63u, 64u, 65u, 999u}) {
    Sha1 sha;
    for (size_t at = 0; at < message.size(); at += piece) sha.Update(std::string_view(message).substr(at, piece));
    EXPECT_EQ(Hex(sha.Final()), Hex(Sha1Of(message))) << "pieces of " << piece;
  }
}

struct HmacCase {
  const char* label;
  std::string key;
  std::string message;
  const char* hex;
};

// RFC 2202, section 3 (HMAC-SHA-1 test cases 1 to 7).
TEST(HmacSha1, MatchesRfc2202) {
  std::string key4;
  for (int i = 1; i <= 25; ++i) key4.push_back(static_cast<char>(i));
  const HmacCase cases[] = {
      {"case 1", std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"case 2", "Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {"case 3", std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {"case 4", key4, std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {"case 5", std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {"case 6", std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {"case 7", std::string(80, '\xaa'),
       "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  for (const HmacCase& c : cases) EXPECT_EQ(Hex(HmacSha1(c.key, c.message)), c.hex) << c.label;
}

struct CodeCase {
  const char* label;
  std::string bytes;
  std::string code;
};

// A CR LF follows every complete run of 57 input bytes and nothing else.
TEST(Base64, EncodesWithLineBreakAfterEveryFull57ByteRun) {
  const std::string line = Repeat("YWFh", 19);  // 57 x 'a'
  const CodeCase cases[] = {
      {"empty", "", ""},
      {"one byte", "x", "eA=="},
      {"two bytes", "xy", "eHk="},
      {"three bytes", "xyz", "eHl6"},
      {"high bytes", "\xff\xfe\xfd", "//79"},
      {"56 bytes, no break", std::string(56, 'a'), Repeat("YWFh", 18) + "YWE="},
      {"57 bytes, break at the end", std::string(57, 'a'), line + "\r\n"},
      {"58 bytes", std::string(58, 'a'), line + "\r\nYQ=="},
      {"114 bytes", std::string(114, 'a'), line + "\r\n" + line + "\r\n"},
      {"189 bytes", std::string(189, 'a'), line + "\r\n" + line + "\r\n" + line + "\r\n" + Repeat("YWFh", 6)},
  };
  for (const CodeCase& c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes), c.code) << c.label;
    EXPECT_EQ(Base64EncodedLength(c.bytes.size()), c.code.size()) << c.label;
  }
  EXPECT_EQ(Base64Encode(std::string(189, 'a')).size(), 258u);
}

TEST(Base64, DecodesSkippingEverythingOutsideTheAlphabet) {
  const CodeCase cases[] = {
      {"plain", "xyz", "eHl6"},
      {"padding", "x", "eA=="},
      {"line breaks", std::string(58, 'a'), Repeat("YWFh", 19) + "\r\nYQ=="},
      {"noise and blanks", "xyz", " e-H.l\t6 ="},
      {"last group of three", "xy", "eHk"},
      {"last group of two", "x", "eA"},
      {"lone last character", "xyz", "eHl6Q"},
      {"slashes and plus", "\xff\xfe\xfd\xfb\xef", "//79++8"},
  };
  for (const CodeCase& c : cases) EXPECT_EQ(Base64Decode(U16(c.code)), c.bytes) << c.label;
}

TEST(Base64, RoundTripsEveryLength) {
  std::string bytes;
  for (int n = 0; n < 200; ++n) {
    EXPECT_EQ(Base64Decode(U16(Base64Encode(bytes))), bytes) << n << " bytes";
    bytes.push_back(static_cast<char>(n * 37 + 11));
  }
}

struct DerivationCase {
  std::u16string inName;
  std::string narrow;  // the message: inName in one narrow code page
  const char* key;
  const char* derived;
};

// Expected values computed with python3:
//   base64.b64encode(hmac.new(key, narrow, hashlib.sha1).digest())
// The message is the secret in the system's narrow code page, so a row of
// non-ASCII text applies where that code page gives its bytes: UTF-8 on
// Linux, 1252 on Windows in Western locales (and under Wine).
TEST(KeyDerivation, MatchesIndependentHmacSha1) {
  const DerivationCase cases[] = {
      {u"", "", "lfagmau_dvgew_ynu", "EO5fidFb8q3qDIZZ6v/JNoBZawI="},
      {u"abc", "abc", "lfagmau_dvgew_ynu", "++KsLmeInko0Fm/PA9BYNrkTBHY="},
      {u"secret", "secret", "lfagmau_dvgew_ynu", "6pgOC0MhHhAu5bmmfGcg7E/WF5s="},
      {u"wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
       "lfagmau_dvgew_ynu", "VhjDo/YvMFPvbpSFsXDYzD0NGsY="},
      {u"p\u00e4ssw\u00f6rd", "p\xc3\xa4ssw\xc3\xb6rd", "lfagmau_dvgew_ynu", "gzuJYg6UqTe5xvcAdz8MtLwZEII="},
      {u"p\u00e4ssw\u00f6rd", "p\xe4ssw\xf6rd", "lfagmau_dvgew_ynu", "aTdeS5JJsY6EzU2b3BjYMvzZvV0="},
      {u"secret", "secret", "another-key", "BUGKOVIKbvtvBAoTelpzHSyohBE="},
  };
  int applied = 0;
  for (const DerivationCase& c : cases) {
    if (platform::Utf16ToAnsi(c.inName) != c.narrow) continue;  // another code page's row
    ++applied;
    EXPECT_EQ(U8(DeriveSecretKey(c.inName, c.key)), c.derived) << U8(c.inName) << " / " << c.key;
  }
  // Every ASCII row, and the non-ASCII row of this system's code page.
  EXPECT_EQ(applied, static_cast<int>(std::size(cases)) - 1);
}

}  // namespace
}  // namespace nvx::testing
