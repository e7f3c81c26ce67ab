// When to retry, how long to wait, and the bound on both.

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>

#include "service/retry.h"

namespace nvx::service {
namespace {

struct RetryCase {
  int status;
  std::string code;
  TransportError transport;
  bool retry;
};

class ShouldRetryTable : public ::testing::TestWithParam<RetryCase> {};

TEST_P(ShouldRetryTable, Decides) {
  const RetryCase& c = GetParam();
  EXPECT_EQ(ShouldRetry(c.status, c.code, c.transport), c.retry)
      << c.status << " '" << c.code << "'";
}

using TE = TransportError;
INSTANTIATE_TEST_SUITE_P(
    Cases, ShouldRetryTable,
    ::testing::Values(RetryCase{0, "", TE::kConnectFailed, true},
                      RetryCase{0, "", TE::kConnectionReset, true},
                      RetryCase{0, "", TE::kTimeout, true},
                      RetryCase{0, "", TE::kTlsFailure, false},
                      RetryCase{0, "", TE::kOther, false},
                      RetryCase{408, "", TE::kNone, true},
                      RetryCase{429, "", TE::kNone, true},
                      RetryCase{500, "", TE::kNone, true},
                      RetryCase{502, "", TE::kNone, true},
                      RetryCase{503, "SlowDown", TE::kNone, true},
                      RetryCase{504, "", TE::kNone, true},
                      RetryCase{400, "RequestTimeout", TE::kNone, true},
                      RetryCase{200, "InternalError", TE::kNone, true},
                      RetryCase{200, "", TE::kNone, false},
                      RetryCase{206, "", TE::kNone, false},
                      RetryCase{400, "", TE::kNone, false},
                      RetryCase{400, "InvalidArgument", TE::kNone, false},
                      RetryCase{401, "", TE::kNone, false},
                      RetryCase{403, "SignatureDoesNotMatch", TE::kNone, false},
                      RetryCase{403, "RequestTimeTooSkewed", TE::kNone, false},
                      RetryCase{404, "NoSuchKey", TE::kNone, false},
                      RetryCase{404, "NoSuchUpload", TE::kNone, false},
                      RetryCase{409, "", TE::kNone, false},
                      RetryCase{412, "", TE::kNone, false},
                      RetryCase{416, "", TE::kNone, false},
                      RetryCase{501, "NotImplemented", TE::kNone, false},
                      RetryCase{505, "", TE::kNone, false}));

TEST(BackoffDelay, StaysWithinTheGrowingCeilingAndJitters) {
  std::mt19937_64 rng(42);
  for (int attempt = 0; attempt < 12; ++attempt) {
    const int64_t ceiling = std::min<int64_t>(kBackoffCapMs, kBackoffBaseMs << attempt);
    int64_t highest = 0;
    int64_t lowest = ceiling;
    for (int sample = 0; sample < 500; ++sample) {
      const int64_t delay = BackoffDelayMs(attempt, rng);
      ASSERT_GE(delay, 0);
      ASSERT_LE(delay, ceiling) << "attempt " << attempt;
      highest = std::max(highest, delay);
      lowest = std::min(lowest, delay);
    }
    EXPECT_GT(highest, ceiling / 2) << "full jitter reaches the top half";
    EXPECT_LT(lowest, ceiling / 2) << "full jitter reaches the bottom half";
  }
  EXPECT_LE(BackoffDelayMs(1000, rng), kBackoffCapMs) << "no overflow for late attempts";
  EXPECT_EQ(BackoffDelayMs(3, rng, 0, 100), 0);
}

struct RetryAfterCase {
  std::string value;
  std::time_t now;
  std::optional<int64_t> ms;
};

class ParseRetryAfterTable : public ::testing::TestWithParam<RetryAfterCase> {};

TEST_P(ParseRetryAfterTable, ReadsSecondsOrDates) {
  EXPECT_EQ(ParseRetryAfterMs(GetParam().value, GetParam().now), GetParam().ms)
      << "'" << GetParam().value << "'";
}

constexpr std::time_t kDate = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
INSTANTIATE_TEST_SUITE_P(
    Values, ParseRetryAfterTable,
    ::testing::Values(RetryAfterCase{"120", 0, 120000},
                      RetryAfterCase{" 5 ", 0, 5000},
                      RetryAfterCase{"0", 0, 0},
                      RetryAfterCase{"Sun, 06 Nov 1994 08:49:37 GMT", kDate - 30, 30000},
                      RetryAfterCase{"Sunday, 06-Nov-94 08:49:37 GMT", kDate - 2, 2000},
                      RetryAfterCase{"Sun Nov  6 08:49:37 1994", kDate - 1, 1000},
                      RetryAfterCase{"Sun Nov 06 08:49:37 1994", kDate - 1, 1000},
                      RetryAfterCase{"Sun, 06 Nov 1994 08:49:37 GMT", kDate + 100, 0},
                      RetryAfterCase{"", 0, std::nullopt},
                      RetryAfterCase{"-5", 0, std::nullopt},
                      RetryAfterCase{"1.5", 0, std::nullopt},
                      RetryAfterCase{"soon", 0, std::nullopt},
                      RetryAfterCase{"99999999999999999999", 0, kMaxRetryAfterMs},
                      RetryAfterCase{"9223372036854775", 0, kMaxRetryAfterMs},
                      RetryAfterCase{"86401", 0, kMaxRetryAfterMs},
                      RetryAfterCase{"86400", 0, kMaxRetryAfterMs},
                      RetryAfterCase{"Fri, 31 Dec 9999 23:59:59 GMT", 0, kMaxRetryAfterMs},
                      RetryAfterCase{"Sun, 31 Feb 1994 08:49:37 GMT", 0, std::nullopt},
                      RetryAfterCase{"Sun, 06 Nov 1994 25:49:37 GMT", 0, std::nullopt},
                      RetryAfterCase{"Sun, 06 Foo 1994 08:49:37 GMT", 0, std::nullopt}));

// Every number of a date is digits only, of the length its form gives it
// (two for day, hour, minute and second, one or two for asctime's day, four
// for the year, two for RFC 850's); anything else makes the header unusable,
// and the default backoff applies. `now` lies before each date as its
// numbers would read if taken loosely, so a loose reading gives a wait.
struct UnusableDateCase {
  const char* name;
  std::string value;
};
void PrintTo(const UnusableDateCase& c, std::ostream* out) { *out << c.name; }

class UnusableRetryAfterDate : public ::testing::TestWithParam<UnusableDateCase> {};

TEST_P(UnusableRetryAfterDate, IsNoWait) {
  EXPECT_EQ(ParseRetryAfterMs(GetParam().value, kDate - 86400 * 800), std::nullopt)
      << "'" << GetParam().value << "'";
}

INSTANTIATE_TEST_SUITE_P(
    Fields, UnusableRetryAfterDate,
    ::testing::Values(
        UnusableDateCase{"MinutesPastAnyInteger", "Sun Nov  6 08:-111111111:37 1994"},
        UnusableDateCase{"NegativeHour", "Sun, 06 Nov 1994 -1:00:00 GMT"},
        UnusableDateCase{"NegativeMinute", "Sunday, 06-Nov-94 08:-1:37 GMT"},
        UnusableDateCase{"NegativeSecond", "Sun Nov  6 08:49:-1 1994"},
        UnusableDateCase{"PlusSign", "Sun, 06 Nov 1994 +8:49:37 GMT"},
        UnusableDateCase{"OneDigitHour", "Sun, 06 Nov 1994 8:49:37 GMT"},
        UnusableDateCase{"ThreeDigitMinute", "Sun, 06 Nov 1994 08:049:37 GMT"},
        UnusableDateCase{"EmptyClockField", "Sun, 06 Nov 1994 08::49:37 GMT"},
        UnusableDateCase{"FourClockFields", "Sun, 06 Nov 1994 08:49:37:00 GMT"},
        UnusableDateCase{"FractionOfASecond", "Sun, 06 Nov 1994 08:49:37.5 GMT"},
        UnusableDateCase{"OneDigitDay", "Sun, 6 Nov 1994 08:49:37 GMT"},
        UnusableDateCase{"NegativeYear", "Sun, 06 Nov -1994 08:49:37 GMT"},
        UnusableDateCase{"FiveDigitYear", "Sun, 06 Nov 01994 08:49:37 GMT"},
        UnusableDateCase{"Rfc850FourDigitYear", "Sunday, 06-Nov-1994 08:49:37 GMT"},
        UnusableDateCase{"Rfc850NegativeYear", "Sunday, 06-Nov--4 08:49:37 GMT"},
        UnusableDateCase{"Rfc850OneDigitDay", "Sunday, 6-Nov-94 08:49:37 GMT"},
        UnusableDateCase{"AsctimeThreeDigitDay", "Sun Nov 006 08:49:37 1994"},
        UnusableDateCase{"AsctimeNegativeDay", "Sun Nov -6 08:49:37 1994"},
        UnusableDateCase{"AsctimeTwoDigitYear", "Sun Nov  6 08:49:37 94"}),
    [](const ::testing::TestParamInfo<UnusableDateCase>& tested) { return tested.param.name; });

TEST(RetryBudget, EndsAfterMaxRetries) {
  std::mt19937_64 rng(7);
  RetryBudget budget(3, 1'000'000);
  for (int i = 0; i < 3; ++i) {
    const auto delay = budget.NextDelayMs(0, std::nullopt, rng);
    ASSERT_TRUE(delay.has_value()) << i;
    EXPECT_LE(*delay, std::min<int64_t>(kBackoffCapMs, kBackoffBaseMs << i));
  }
  EXPECT_FALSE(budget.NextDelayMs(0, std::nullopt, rng).has_value());
  EXPECT_EQ(budget.RetriesUsed(), 3);

  RetryBudget none(0, 1'000'000);
  EXPECT_FALSE(none.NextDelayMs(0, std::nullopt, rng).has_value());
}

TEST(RetryBudget, NeverWaitsPastTheTotalTime) {
  std::mt19937_64 rng(7);
  RetryBudget budget(10, 30'000);
  EXPECT_FALSE(budget.NextDelayMs(30'001, std::nullopt, rng).has_value());
  EXPECT_FALSE(budget.NextDelayMs(1'000, 29'500, rng).has_value())
      << "a Retry-After that ends past the bound ends the retries";
  EXPECT_EQ(budget.RetriesUsed(), 0);
  const auto honoured = budget.NextDelayMs(1'000, 25'000, rng);
  ASSERT_TRUE(honoured.has_value());
  EXPECT_EQ(*honoured, 25'000) << "Retry-After longer than the backoff wins";
  const auto shorter = budget.NextDelayMs(1'000, 0, rng);
  ASSERT_TRUE(shorter.has_value());
  EXPECT_LE(*shorter, kBackoffBaseMs * 2);
}

TEST(RetryBudget, ValuesFromOutsideNeverOverflowTheBudgetCheck) {
  std::mt19937_64 rng(7);
  RetryBudget budget(10, 30'000);
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  EXPECT_FALSE(budget.NextDelayMs(1'000, kMax, rng).has_value());
  EXPECT_FALSE(budget.NextDelayMs(1'000, 9223372036854775LL * 1000, rng).has_value());
  EXPECT_FALSE(budget.NextDelayMs(kMax, std::nullopt, rng).has_value());
  EXPECT_FALSE(budget.NextDelayMs(kMax, kMax, rng).has_value());
  EXPECT_EQ(budget.RetriesUsed(), 0);
  const auto negative = budget.NextDelayMs(kMin, kMin, rng);
  ASSERT_TRUE(negative.has_value()) << "a clock that went back counts as no time spent";
  EXPECT_GE(*negative, 0) << "a negative Retry-After never shortens the backoff below 0";
  EXPECT_LE(*negative, kBackoffBaseMs);
}

}  // namespace
}  // namespace nvx::service
