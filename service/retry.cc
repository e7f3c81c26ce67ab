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

bool ToInt(std::string_view text, int& value) {
  if (text.empty()) return false;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

int MonthNumber(std::string_view name) {
  for (size_t i = 0; i < kMonths.size(); ++i) {
    if (kMonths[i] == name) return static_cast<int>(i) + 1;
  }
  return 0;
}

// "08:49:37" -> seconds of the day.
std::optional<int> ParseClock(std::string_view text) {
  const auto parts = SplitOn(text, ":");
  int h = 0, m = 0, s = 0;
  if (parts.size() != 3 || !ToInt(parts[0], h) || !ToInt(parts[1], m) || !ToInt(parts[2], s)) {
    return std::nullopt;
  }
  if (h > 23 || m > 59 || s > 60) return std::nullopt;
  return h * 3600 + m * 60 + s;
}

std::optional<std::time_t> ToEpoch(int year, int month, int day, int secondsOfDay) {
  using namespace std::chrono;
  const year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                            std::chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok()) return std::nullopt;
  const auto days = sys_days{date}.time_since_epoch().count();
  return static_cast<std::time_t>(days) * 86400 + secondsOfDay;
}

// IMF-fixdate "Sun, 06 Nov 1994 08:49:37 GMT", RFC 850
// "Sunday, 06-Nov-94 08:49:37 GMT" and asctime "Sun Nov  6 08:49:37 1994".
std::optional<std::time_t> ParseHttpDate(std::string_view text) {
  const auto parts = SplitOn(text, " ");
  int day = 0, year = 0;
  if (parts.size() == 6 && parts[5] == "GMT") {
    const int month = MonthNumber(parts[2]);
    const auto clock = ParseClock(parts[4]);
    if (month == 0 || !clock || !ToInt(parts[1], day) || !ToInt(parts[3], year)) {
      return std::nullopt;
    }
    return ToEpoch(year, month, day, *clock);
  }
  if (parts.size() == 4 && parts[3] == "GMT") {
    const auto date = SplitOn(parts[1], "-");
    const auto clock = ParseClock(parts[2]);
    if (date.size() != 3 || !clock || !ToInt(date[0], day) || !ToInt(date[2], year)) {
      return std::nullopt;
    }
    const int month = MonthNumber(date[1]);
    if (month == 0) return std::nullopt;
    if (date[2].size() == 2) year += year < 70 ? 2000 : 1900;
    return ToEpoch(year, month, day, *clock);
  }
  if (parts.size() == 5) {
    const int month = MonthNumber(parts[1]);
    const auto clock = ParseClock(parts[3]);
    if (month == 0 || !clock || !ToInt(parts[2], day) || !ToInt(parts[4], year)) {
      return std::nullopt;
    }
    return ToEpoch(year, month, day, *clock);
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
