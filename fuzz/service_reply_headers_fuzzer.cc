// The checks on reply headers, on any values: Content-Range and
// Content-Length numbers stay within their contracts, an ETag either goes
// into If-Match whole or is refused, a Retry-After is a wait within its
// bound (a date only when its clock is two digits a field: no sign, no
// long number reaches the sums), and the retry budget never lets a wait
// end past what is left - with the sanitizers watching every sum.
//
// Fields, one a line: Content-Range, Content-Length, ETag, Retry-After,
// then the current time (seconds), the time spent (ms), the budget (ms)
// and the retry count, as decimal text.

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "fuzz/service_fuzz.h"
#include "service/http_request.h"
#include "service/object_text.h"
#include "service/retry.h"

using namespace nvx::service;

namespace {

int64_t NumberOr(const std::string& text, int64_t fallback) {
  int64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() ? value : fallback;
}

void CheckContentRange(const std::string& value) {
  const std::optional<ContentRange> range = ParseContentRange(value);
  if (!range) return;
  const bool negative = (range->first && *range->first < 0) || (range->last && *range->last < 0) ||
                        (range->total && *range->total < 0);
  const bool reversed = range->first && range->last && *range->first > *range->last;
  const bool pastTheEnd = range->last && range->total && *range->last >= *range->total;
  if (negative || reversed || pastTheEnd || range->first.has_value() != range->last.has_value()) {
    nvx::fuzz::FailService("Content-Range accepted an impossible range", value);
  }
}

void CheckEtag(const std::string& etag) {
  HttpRequest request;
  const bool set = request.SetHeader("if-match", etag);
  if (set != HeaderValueIsSafe(etag)) nvx::fuzz::FailService("If-Match disagrees with the check", etag);
  if (!HeadersAreSafe(request)) nvx::fuzz::FailService("an unsafe ETag reached a header", etag);
}

// The clock of an HTTP date: "hh:mm:ss", two digits a field.
bool IsPlainClock(std::string_view token) {
  if (token.size() != 8) return false;
  for (size_t i = 0; i < token.size(); ++i) {
    const bool colon = i == 2 || i == 5;
    if (colon ? token[i] != ':' : (token[i] < '0' || token[i] > '9')) return false;
  }
  return true;
}

// A Retry-After taken as a date has, after its day name (free text), one
// blank-separated clock, a plain one.
void CheckDateClock(std::string_view value) {
  value = TrimBlanks(value);
  if (value.find(':') == std::string_view::npos) return;  // delta-seconds
  int clocks = 0;
  size_t start = value.find(' ');
  while (start < value.size()) {
    size_t end = value.find(' ', start + 1);
    if (end == std::string_view::npos) end = value.size();
    const std::string_view token = value.substr(start + 1, end - start - 1);
    if (token.find(':') != std::string_view::npos) {
      if (!IsPlainClock(token)) nvx::fuzz::FailService("a date with a loose clock was taken", value);
      ++clocks;
    }
    start = end;
  }
  if (clocks != 1) nvx::fuzz::FailService("a date without one clock was taken", value);
}

void CheckRetryBudget(const std::string& retryAfterText, int64_t now, int64_t elapsedMs,
                      int64_t totalMs, int64_t maxRetries) {
  const std::optional<int64_t> retryAfter =
      ParseRetryAfterMs(retryAfterText, static_cast<std::time_t>(now));
  if (retryAfter && (*retryAfter < 0 || *retryAfter > kMaxRetryAfterMs)) {
    nvx::fuzz::FailService("Retry-After outside [0, its bound]", retryAfterText);
  }
  if (retryAfter) CheckDateClock(retryAfterText);
  std::mt19937_64 rng(static_cast<uint64_t>(elapsedMs));
  RetryBudget budget(static_cast<int>(maxRetries % 64), totalMs);
  int64_t spent = elapsedMs;
  for (int i = 0; i < 70; ++i) {
    const std::optional<int64_t> delay = budget.NextDelayMs(spent, retryAfter, rng);
    if (!delay) break;
    const int64_t left = std::max<int64_t>(totalMs, 0) - std::clamp<int64_t>(spent, 0, std::max<int64_t>(totalMs, 0));
    if (*delay < 0 || *delay > left) nvx::fuzz::FailService("a wait ends past the budget", retryAfterText);
    spent = std::clamp<int64_t>(spent, 0, totalMs) + *delay;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto fields = nvx::fuzz::FieldsOfInput(data, size, 8);
  CheckContentRange(fields[0]);
  if (const std::optional<int64_t> length = ParseWholeDecimal(fields[1]); length && *length < 0) {
    nvx::fuzz::FailService("Content-Length below 0", fields[1]);
  }
  CheckEtag(fields[2]);
  CheckRetryBudget(fields[3], NumberOr(fields[4], 0) % (int64_t{1} << 40), NumberOr(fields[5], 0),
                   NumberOr(fields[6], 30000), NumberOr(fields[7], 5));
  return 0;
}
