// progress.h - a one-line progress bar on standard error for transfers
// that take longer than a moment.

#ifndef WEBFILE_PROGRESS_H_
#define WEBFILE_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <string>

namespace webfile {

// "1023 B", "1.5 KiB", "12.0 MiB", ...
std::string FormatBytes(int64_t bytes);
// "0:07", "12:34", "1:02:03"; "--:--" for a negative count.
std::string FormatDuration(int64_t seconds);

// One frame of the bar. `total` below 0 means unknown (no bar, no time
// left); a zero or negative `elapsedSeconds` gives no rate.
std::string FormatProgressLine(const std::string& label, int64_t done, int64_t total,
                               double elapsedSeconds, int width);

class ProgressBar {
 public:
  // Shows nothing at all unless `enabled`; otherwise starts drawing once
  // the transfer has run for half a second, at most ten times a second.
  ProgressBar(std::string label, int64_t total, bool enabled);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void Advance(int64_t bytes);
  // Erases the bar; later calls of Advance draw nothing.
  void Finish();

 private:
  using Clock = std::chrono::steady_clock;
  void Draw(Clock::time_point now);

  std::string label_;
  int64_t total_;
  int64_t done_ = 0;
  bool enabled_;
  bool drawn_ = false;
  Clock::time_point start_;
  Clock::time_point lastDraw_;
};

}  // namespace webfile

#endif  // WEBFILE_PROGRESS_H_
