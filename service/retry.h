// retry.h - when to try a request again and how long to wait first.
//
// Retried: transport failures that a new connection may cure (connect
// failure, reset, time-out), HTTP 408, 429, 500, 502, 503, 504, and the
// store error codes SlowDown, InternalError and RequestTimeout. Never any
// other 4xx (a wrong signature, a missing object or a refused request does
// not get better). Each retry is signed again. Pure functions: the caller
// owns the clock and the sleeping.

#ifndef NVX_SERVICE_RETRY_H_
#define NVX_SERVICE_RETRY_H_

#include <cstdint>
#include <ctime>
#include <optional>
#include <random>
#include <string_view>

namespace nvx::service {

enum class TransportError {
  kNone,            // a reply arrived
  kConnectFailed,   // DNS or TCP connect failure (CURLE_COULDNT_RESOLVE_HOST/CONNECT)
  kConnectionReset, // send/receive failed, empty reply, partial body
  kTimeout,         // CURLE_OPERATION_TIMEDOUT, low-speed abort
  kTlsFailure,      // certificate or handshake failure: not retried
  kOther,           // anything else (bad URL, refused option): not retried
};

// The one retry decision. `httpStatus` is 0 when no reply arrived;
// `storeErrorCode` is the <Code> of an error body, or empty.
bool ShouldRetry(int httpStatus, std::string_view storeErrorCode, TransportError transport);

inline constexpr int64_t kBackoffBaseMs = 200;
inline constexpr int64_t kBackoffCapMs = 20000;

// Full-jitter exponential backoff: uniform in [0, min(cap, base * 2^attempt)]
// milliseconds; `attempt` counts retries from 0.
int64_t BackoffDelayMs(int attempt, std::mt19937_64& rng, int64_t baseMs = kBackoffBaseMs,
                       int64_t capMs = kBackoffCapMs);

// The longest wait a Retry-After can ask for; a longer one (however large
// its number) is read as this, which no retry budget reaches, so no
// server-sent value ever takes part in arithmetic that could overflow.
inline constexpr int64_t kMaxRetryAfterMs = int64_t{24} * 3600 * 1000;

// A Retry-After value in milliseconds to wait, at most kMaxRetryAfterMs:
// delta-seconds ("120") or an HTTP date (RFC 1123, RFC 850 or asctime form)
// measured from `now`; a date in the past gives 0. A date's numbers are
// digits only, as many as its form gives them (two for the day - one or two
// in asctime - and for each clock field, four for the year, two in RFC
// 850). None for anything else.
std::optional<int64_t> ParseRetryAfterMs(std::string_view value, std::time_t now);

// Bounds the retries of one request: at most `maxRetries` retries, and no
// retry whose wait would end after `totalMs` since the first attempt began.
// With the default settings the count is unbounded and the time alone ends
// the retries (see service_settings.h for the schedule).
class RetryBudget {
 public:
  RetryBudget(int maxRetries, int64_t totalMs) : maxRetries_(maxRetries), totalMs_(totalMs) {}

  // Called after a failed attempt that ShouldRetry allows. `elapsedMs` is
  // the time since the first attempt began; `retryAfterMs` the server's
  // Retry-After, if any (it replaces the backoff when longer). Returns the
  // wait before the next attempt, or none when the budget is spent: the
  // count is used up, or the wait would end past `totalMs` (a Retry-After
  // longer than what is left ends the retries at once). Any int64_t
  // arguments are safe: nothing is added that could overflow.
  std::optional<int64_t> NextDelayMs(int64_t elapsedMs, std::optional<int64_t> retryAfterMs,
                                     std::mt19937_64& rng);

  int RetriesUsed() const { return retries_; }

 private:
  int maxRetries_;
  int64_t totalMs_;
  int retries_ = 0;
};

}  // namespace nvx::service

#endif  // NVX_SERVICE_RETRY_H_
