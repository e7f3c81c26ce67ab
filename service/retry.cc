#include "service/retry.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "service/object_text.h"

namespace nvx::service {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool IsRetryableStoreCode(std::string_view code) {
  return code == "SlowDown" || code == "InternalError" || code == "RequestTimeout";
}

bool IsRetryableStatus(int status) {
  switch (status) {
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
      return true;
    default:
      return false;
  }
}

std::vector<std::string_view> SplitOn(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = text.find_first_of(separators, start);
    const std::string_view part =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!part.empty()) parts.push_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

// A date's number: exactly `minDigits` to `maxDigits` ASCII digits (at
// most four, so no sum can overflow), no sign, no blank.
std::optional<int> DateNumber(std::string_view text, size_t minDigits, size_t maxDigits) {
  if (text.size() < minDigits || text.size() > maxDigits) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

int MonthNumber(std::string_view name) {
  for (size_t i = 0; i < kMonths.size(); ++i) {
    if (kMonths[i] == name) return static_cast<int>(i) + 1;
  }
  return 0;
}

// "08:49:37" (two digits each) -> seconds of the day.
std::optional<int> ParseClock(std::string_view text) {
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return std::nullopt;
  const auto h = DateNumber(text.substr(0, 2), 2, 2);
  const auto m = DateNumber(text.substr(3, 2), 2, 2);
  const auto s = DateNumber(text.substr(6, 2), 2, 2);
  if (!h || !m || !s || *h > 23 || *m > 59 || *s > 60) return std::nullopt;
  return *h * 3600 + *m * 60 + *s;
}

// None when a field is missing or the day does not exist in that month.
std::optional<std::time_t> ToEpoch(std::optional<int> year, int month, std::optional<int> day,
                                   std::optional<int> secondsOfDay) {
  if (!year || month == 0 || !day || !secondsOfDay) return std::nullopt;
  using namespace std::chrono;
  const year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(month)},
                            std::chrono::day{static_cast<unsigned>(*day)}};
  if (!date.ok()) return std::nullopt;
  const auto days = sys_days{date}.time_since_epoch().count();
  return static_cast<std::time_t>(days) * 86400 + *secondsOfDay;
}

// IMF-fixdate "Sun, 06 Nov 1994 08:49:37 GMT", RFC 850
// "Sunday, 06-Nov-94 08:49:37 GMT" and asctime "Sun Nov  6 08:49:37 1994"
// (asctime pads a one-digit day with a blank). Each number has the digits
// its form gives it and no more: a sign or a long field is no date.
std::optional<std::time_t> ParseHttpDate(std::string_view text) {
  const auto parts = SplitOn(text, " ");
  if (parts.size() == 6 && parts[5] == "GMT") {
    return ToEpoch(DateNumber(parts[3], 4, 4), MonthNumber(parts[2]), DateNumber(parts[1], 2, 2),
                   ParseClock(parts[4]));
  }
  if (parts.size() == 4 && parts[3] == "GMT") {
    const std::string_view date = parts[1];  // "06-Nov-94"
    if (date.size() != 9 || date[2] != '-' || date[6] != '-') return std::nullopt;
    std::optional<int> year = DateNumber(date.substr(7), 2, 2);
    if (year) *year += *year < 70 ? 2000 : 1900;
    return ToEpoch(year, MonthNumber(date.substr(3, 3)), DateNumber(date.substr(0, 2), 2, 2),
                   ParseClock(parts[2]));
  }
  if (parts.size() == 5) {
    return ToEpoch(DateNumber(parts[4], 4, 4), MonthNumber(parts[1]), DateNumber(parts[2], 1, 2),
                   ParseClock(parts[3]));
  }
  return std::nullopt;
}

}  // namespace

bool ShouldRetry(int httpStatus, std::string_view storeErrorCode, TransportError transport) {
  switch (transport) {
    case TransportError::kConnectFailed:
    case TransportError::kConnectionReset:
    case TransportError::kTimeout:
      return true;
    case TransportError::kTlsFailure:
    case TransportError::kOther:
      return false;
    case TransportError::kNone:
      break;
  }
  // S3 answers an idle upload with 400 RequestTimeout and may put an
  // InternalError inside a 200 reply, so the code is looked at first.
  return IsRetryableStatus(httpStatus) || IsRetryableStoreCode(storeErrorCode);
}

int64_t BackoffDelayMs(int attempt, std::mt19937_64& rng, int64_t baseMs, int64_t capMs) {
  if (baseMs <= 0 || capMs <= 0) return 0;
  int64_t ceiling = baseMs;
  for (int i = 0; i < attempt && ceiling < capMs; ++i) ceiling *= 2;
  ceiling = std::min(ceiling, capMs);
  std::uniform_int_distribution<int64_t> jitter(0, ceiling);
  return jitter(rng);
}

std::optional<int64_t> ParseRetryAfterMs(std::string_view value, std::time_t now) {
  value = TrimBlanks(value);
  if (value.empty()) return std::nullopt;
  constexpr int64_t kMaxSeconds = kMaxRetryAfterMs / 1000;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    int64_t seconds = 0;
    const auto result = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // Too many digits for an int64_t is still a valid, very long wait.
    if (result.ec == std::errc::result_out_of_range || seconds > kMaxSeconds) {
      return kMaxRetryAfterMs;
    }
    if (result.ec != std::errc()) return std::nullopt;
    return seconds * 1000;
  }
  const auto when = ParseHttpDate(value);
  if (!when) return std::nullopt;
  if (*when <= now) return 0;
  // Both are within a few thousand years of the epoch: no overflow here.
  const int64_t seconds = static_cast<int64_t>(*when) - static_cast<int64_t>(now);
  return seconds > kMaxSeconds ? kMaxRetryAfterMs : seconds * 1000;
}

std::optional<int64_t> RetryBudget::NextDelayMs(int64_t elapsedMs,
                                                std::optional<int64_t> retryAfterMs,
                                                std::mt19937_64& rng) {
  if (retries_ >= maxRetries_) return std::nullopt;
  const int64_t budget = std::max<int64_t>(totalMs_, 0);
  const int64_t left = budget - std::clamp<int64_t>(elapsedMs, 0, budget);
  int64_t delay = BackoffDelayMs(retries_, rng);
  if (retryAfterMs && *retryAfterMs > delay) delay = *retryAfterMs;
  if (delay > left) return std::nullopt;
  ++retries_;
  return delay;
}

}  // namespace nvx::service
