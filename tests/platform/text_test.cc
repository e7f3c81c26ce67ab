// UTF-8 <-> UTF-16 conversion, including surrogate pairs and damaged input.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/platform.h"

namespace {

using nvx::platform::Utf16ToUtf8;
using nvx::platform::Utf8Length;
using nvx::platform::Utf8ToUtf16;

// One Utf8ToUtf16 case: the label names it in test output, utf8 is the input and utf16 the exact
// result expected, with U+FFFD marking each ill-formed part.
struct Utf8Case {
  const char* label;
  std::string utf8;
  std::u16string utf16;
};
// Test names show the label (the default would print the bytes).
void PrintTo(const Utf8Case& c, std::ostream* out) { *out << c.label; }

class Utf8ToUtf16Test : public ::testing::TestWithParam<Utf8Case> {};

// The cases pin how many replacement characters damaged input becomes: a truncated but otherwise
// valid sequence gives one, while each byte of an overlong, surrogate or out-of-range form gives
// its own.
TEST_P(Utf8ToUtf16Test, DecodesOrReplacesEachIllFormedPart) {
  EXPECT_EQ(Utf8ToUtf16(GetParam().utf8), GetParam().utf16) << GetParam().label;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToUtf16Test,
    ::testing::Values(
        Utf8Case{"ascii", "oss://a/b", u"oss://a/b"},
        Utf8Case{"two, three and four bytes", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80",
                 u"\u00E9\u4E2D\xD83D\xDE00"},
        Utf8Case{"highest code point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
        Utf8Case{"embedded zero kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        Utf8Case{"stray continuation", "a\x80z", u"a\xFFFDz"},
        Utf8Case{"overlong slash, one per byte", "\xC0\xAF", u"\xFFFD\xFFFD"},
        Utf8Case{"truncated sequence is one part", "a\xE4\xB8z", u"a\xFFFDz"},
        Utf8Case{"truncated at the end", "\xF0\x9F\x98", u"\xFFFD"},
        Utf8Case{"encoded surrogate", "\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD"},
        Utf8Case{"past U+10FFFF", "\xF4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD"},
        Utf8Case{"invalid lead byte", "\xF5x\xFF", u"\xFFFDx\xFFFD"}));

// The reverse direction: utf16 is the input, and utf8 is the exact bytes expected, with one
// replacement sequence for each unpaired surrogate.
struct Utf16Case {
  const char* label;
  std::u16string utf16;
  std::string utf8;
};
void PrintTo(const Utf16Case& c, std::ostream* out) { *out << c.label; }

class Utf16ToUtf8Test : public ::testing::TestWithParam<Utf16Case> {};

// Utf8Length must predict the encoder's output size exactly, unpaired surrogates included, so both
// are checked against the same encoded string.
TEST_P(Utf16ToUtf8Test, EncodesAndCountsTheSameBytes) {
  const std::string encoded = Utf16ToUtf8(GetParam().utf16);
  EXPECT_EQ(encoded, GetParam().utf8) << GetParam().label;
  EXPECT_EQ(Utf8Length(GetParam().utf16), encoded.size()) << GetParam().label;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf16ToUtf8Test,
    ::testing::Values(
        Utf16Case{"empty", u"", ""},
        Utf16Case{"ascii", u"bucket/obj", "bucket/obj"},
        Utf16Case{"two and three bytes", u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC"},
        Utf16Case{"surrogate pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        Utf16Case{"lone high at the end", u"a\xD83D", "a\xEF\xBF\xBD"},
        Utf16Case{"lone low", u"\xDE00z", "\xEF\xBF\xBDz"},
        Utf16Case{"high then non-low", u"\xD83Dz", "\xEF\xBF\xBDz"},
        Utf16Case{"two highs then low", u"\xD83D\xD83D\xDE00", "\xEF\xBF\xBD\xF0\x9F\x98\x80"}));

TEST(TextConversionTest, WellFormedTextSurvivesARoundTrip) {
  std::u16string all;
  // Code points at the edges of each UTF-8 length and on both sides of the surrogate range; those
  // above U+FFFF are split into a pair by hand so the input is well-formed.
  for (char32_t cp : {U'\x01', U'\x7F', U'\x80', U'\x7FF', U'\x800', U'\xD7FF', U'\xE000',
                      U'\xFFFF', U'\x10000', U'\x10FFFF'}) {
    if (cp < 0x10000) {
      all += static_cast<char16_t>(cp);
    } else {
      // The high half comes from the top 10 bits of cp - 0x10000: for U+10FFFF that is 0xFFFFF >>
      // 10 = 0x3FF, giving 0xDBFF, and the low half's bottom 10 bits, 0x3FF, give 0xDFFF.
      all += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      all += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
  EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(all)), all);
#if defined(_WIN32)
  // The narrow code page is the system's ANSI one, which holds ASCII only
  // for certain: that much must survive, and arrive as its ASCII bytes.
  const std::u16string ascii = u"Key-Id_09 ~!";
  EXPECT_EQ(nvx::platform::Utf16ToAnsi(ascii), "Key-Id_09 ~!");
  EXPECT_EQ(nvx::platform::AnsiToUtf16(nvx::platform::Utf16ToAnsi(ascii)), ascii);
#else
  // Elsewhere the narrow form must carry every one of these code points back unchanged.
  EXPECT_EQ(nvx::platform::AnsiToUtf16(nvx::platform::Utf16ToAnsi(all)), all);
#endif
}

}  // namespace
