// The checks on reply headers, on any values: Content-Range and
// Content-Length numbers stay within their contracts, an ETag either goes
// into If-Match whole or is refused, a Retry-After is a wait within its
// bound, and the retry budget never lets a wait end past what is left -
// with the sanitizers watching every sum.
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

void CheckRetryBudget(const std::string& retryAfterText, int64_t now, int64_t elapsedMs,
                      int64_t totalMs, int64_t maxRetries) {
  const std::optional<int64_t> retryAfter =
      ParseRetryAfterMs(retryAfterText, static_cast<std::time_t>(now));
  if (retryAfter && (*retryAfter < 0 || *retryAfter > kMaxRetryAfterMs)) {
    nvx::fuzz::FailService("Retry-After outside [0, its bound]", retryAfterText);
  }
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
