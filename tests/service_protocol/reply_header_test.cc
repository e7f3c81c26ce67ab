// Numbers in reply headers, read before any arithmetic uses them.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "service/object_text.h"

namespace nvx::service {
namespace {

struct RangeCase {
  std::string value;
  bool valid;
  std::optional<int64_t> first;
  std::optional<int64_t> total;
};

TEST(ParseContentRange, ReadsRangesAndRefusesImpossibleOnes) {
  const RangeCase cases[] = {
      {"bytes 0-99/1000", true, 0, 1000},
      {"bytes 999-999/1000", true, 999, 1000},
      {"bytes 5-9/*", true, 5, std::nullopt},
      {"bytes */1000", true, std::nullopt, 1000},
      {"bytes 10-5/1000", false, {}, {}},
      {"bytes 0-1000/1000", false, {}, {}},
      {"bytes 0-99/50", false, {}, {}},
      {"bytes -1-5/10", false, {}, {}},
      {"bytes 0-9223372036854775807/9223372036854775807", false, {}, {}},
      {"bytes 0-99999999999999999999/1", false, {}, {}},
      {"bytes 1-2", false, {}, {}},
      {"items 0-1/2", false, {}, {}},
      {"bytes 0-1/", false, {}, {}},
      {"", false, {}, {}},
  };
  for (const RangeCase& c : cases) {
    const std::optional<ContentRange> range = ParseContentRange(c.value);
    ASSERT_EQ(range.has_value(), c.valid) << "'" << c.value << "'";
    if (!range) continue;
    EXPECT_EQ(range->first, c.first) << c.value;
    EXPECT_EQ(range->total, c.total) << c.value;
  }
}

TEST(ParseWholeDecimal, TakesOnlyWhatFitsAnInt64) {
  EXPECT_EQ(ParseWholeDecimal("0"), 0);
  EXPECT_EQ(ParseWholeDecimal("999999999999999999"), 999999999999999999);
  EXPECT_EQ(ParseWholeDecimal("9223372036854775807"), std::nullopt) << "19 digits are refused";
  EXPECT_EQ(ParseWholeDecimal("-1"), std::nullopt);
  EXPECT_EQ(ParseWholeDecimal(" 1"), std::nullopt);
  EXPECT_EQ(ParseWholeDecimal(""), std::nullopt);
}

}  // namespace
}  // namespace nvx::service
