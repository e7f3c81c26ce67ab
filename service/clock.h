// clock.h - the service's seam to time and waiting.
//
// The retry loop reads the time and sleeps only through a Clock, so a test
// can run it on a clock of its own and check every wait it asks for
// (Retry-After honoured, backoff within its bounds, the total budget kept)
// without waiting. The process-wide SystemClock() is the default of every
// client.

#ifndef NVX_SERVICE_CLOCK_H_
#define NVX_SERVICE_CLOCK_H_

#include <atomic>
#include <cstdint>
#include <ctime>

namespace nvx::service {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds from an arbitrary start; never goes back. For measuring
  // how long something took.
  virtual int64_t MonotonicMs() = 0;
  // Seconds since the epoch, UTC: for signing and for HTTP dates.
  virtual std::time_t WallSeconds() = 0;
  // Returns after `ms` milliseconds (at once for 0 or below).
  virtual void SleepMs(int64_t ms) = 0;
};

// The real clock (steady clock, system clock, thread sleep). Thread-safe;
// lives as long as the process.
Clock& SystemClock();

// The longest slice SleepUnlessStopped sleeps before it looks at its flag
// again: how late a stop may end a wait.
inline constexpr int64_t kStopCheckMs = 100;

// Sleeps `ms` on `clock`, unless `stop` (when given; set from any thread)
// becomes true first. Without a flag it is one sleep of `ms`; with one, the
// wait is cut into slices of at most kStopCheckMs and ends after the slice
// in which the flag was set. True when the whole wait passed, false when
// the flag ended it (or was already set).
bool SleepUnlessStopped(Clock& clock, int64_t ms, const std::atomic<bool>* stop);

}  // namespace nvx::service

#endif  // NVX_SERVICE_CLOCK_H_
