// clock.h - the service's seam to time and waiting.
//
// The retry loop reads the time and sleeps only through a Clock, so a test
// can run it on a clock of its own and check every wait it asks for
// (Retry-After honoured, backoff within its bounds, the total budget kept)
// without waiting. The process-wide SystemClock() is the default of every
// client.

#ifndef NVX_SERVICE_CLOCK_H_
#define NVX_SERVICE_CLOCK_H_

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

}  // namespace nvx::service

#endif  // NVX_SERVICE_CLOCK_H_
