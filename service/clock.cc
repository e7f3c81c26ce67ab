/*
 * Supplies the real Clock behind SystemClock, built on the steady clock, the system clock and
 * thread sleep. Also gives a wait that can be stopped, sleeping in kStopCheckMs slices on any
 * Clock.
 */
#include "service/clock.h"

#include <chrono>
#include <thread>

namespace nvx::service {
namespace {

class RealClock final : public Clock {
 public:
  int64_t MonotonicMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  std::time_t WallSeconds() override {
    return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  }
  void SleepMs(int64_t ms) override {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

}  // namespace

Clock& SystemClock() {
  static RealClock clock;
  return clock;
}

bool SleepUnlessStopped(Clock& clock, int64_t ms, const std::atomic<bool>* stop) {
  if (stop == nullptr) {
    clock.SleepMs(ms);
    return true;
  }
  // Example: 250 ms sleeps 100, 100 and 50, checking the flag before each slice and again after
  // the last. 0 or less skips the loop and only reads the flag.
  for (int64_t left = ms; left > 0; left -= kStopCheckMs) {
    if (stop->load()) return false;
    clock.SleepMs(left < kStopCheckMs ? left : kStopCheckMs);
  }
  return !stop->load();
}

}  // namespace nvx::service
