// Counted wide strings: layout, embedded zeros and null handling.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "NVX_WebFileReader.h"

namespace {

struct BstrDeleter {
  void operator()(OLECHAR* text) const { SysFreeString(text); }
};
using OwnedBstr = std::unique_ptr<OLECHAR, BstrDeleter>;

uint32_t BytePrefix(const OLECHAR* text) {
  uint32_t bytes = 0;
  std::memcpy(&bytes, reinterpret_cast<const unsigned char*>(text) - sizeof bytes, sizeof bytes);
  return bytes;
}

TEST(BstrTest, CarriesTheByteCountBeforeZeroTerminatedText) {
  OwnedBstr text(SysAllocString(u"abc\u20AC"));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(BytePrefix(text.get()), 8u);
  EXPECT_EQ(SysStringLen(text.get()), 4u);
  EXPECT_EQ(std::u16string(text.get()), u"abc\u20AC");
  EXPECT_EQ(text.get()[4], u'\0');
}

TEST(BstrTest, CountedAllocationKeepsEmbeddedZerosAndCopiesOnlyTheCount) {
  const char16_t source[] = u"ab\0cdXYZ";
  OwnedBstr text(SysAllocStringLen(source, 5));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringLen(text.get()), 5u);
  EXPECT_EQ(std::u16string(text.get(), 5), std::u16string(u"ab\0cd", 5));
  EXPECT_EQ(text.get()[5], u'\0');

  OwnedBstr zeros(SysAllocStringLen(nullptr, 3));
  ASSERT_NE(zeros, nullptr);
  EXPECT_EQ(SysStringLen(zeros.get()), 3u);
  EXPECT_EQ(std::u16string(zeros.get(), 4), std::u16string(4, u'\0'));

  OwnedBstr empty(SysAllocString(u""));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty.get()), 0u);
  EXPECT_EQ(empty.get()[0], u'\0');
}

TEST(BstrTest, NullIsTheEmptyString) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);  // ignored
}

TEST(BstrTest, LengthsWhoseByteCountOverflowsItsPrefixAreRefused) {
  EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
  EXPECT_EQ(SysAllocStringLen(nullptr, UINT32_MAX), nullptr);
}

TEST(BstrTest, OwnedStringCopiesAndMovesItsText) {
  NvxWString original = u"bucket";
  NvxWString copy = original;
  EXPECT_NE(copy.bstr(), original.bstr());
  EXPECT_EQ(std::u16string(copy.c_str()), u"bucket");
  NvxWString moved = std::move(copy);
  EXPECT_EQ(std::u16string(moved.c_str()), u"bucket");
  EXPECT_EQ(copy.bstr(), nullptr);  // NOLINT(bugprone-use-after-move): moved-from is empty
  EXPECT_EQ(std::u16string(copy.c_str()), u"");
  moved = nullptr;
  EXPECT_TRUE(moved.empty());
}

}  // namespace
