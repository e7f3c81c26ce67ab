/*
 * Formats byte counts, durations and one-line transfer frames, and draws them on standard error
 * through ProgressBar. Advance adds up bytes and uses the clock to decide whether to call Draw.
 * Draw builds a frame with FormatProgressLine and overwrites the current terminal line. Finish
 * erases a drawn frame and turns further drawing off. The destructor calls Finish, so a bar that
 * goes out of scope still clears its line.
 */
#include "progress.h"

#include <algorithm>
#include <cstdio>

namespace webfile {
namespace {

constexpr auto kQuietStart = std::chrono::milliseconds(500);
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr int kLineWidth = 79;
constexpr int kTailRoom = 50;

// snprintf cuts the text at 32 bytes rather than writing past the buffer.
std::string Printf(const char* format, double value, const char* unit) {
  char text[32];
  std::snprintf(text, sizeof text, format, value, unit);
  return text;
}

}  // namespace

std::string FormatBytes(int64_t bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  // Values strictly between -1024 and 1024 print as whole bytes. Any other value is scaled: 1536
  // becomes 1.5 and prints as "1.5 KiB".
  if (bytes < 1024 && bytes > -1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  // Divides by 1024 until the magnitude drops below 1024 or the last unit, EiB, is reached.
  // Negative values scale the same way.
  while ((value >= 1024.0 || value <= -1024.0) && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  return Printf("%.1f %s", value, kUnits[unit]);
}

std::string FormatDuration(int64_t seconds) {
  if (seconds < 0) return "--:--";
  char text[32];
  // From one hour up the hours are shown, so 3723 gives "1:02:03". Below an hour the minutes are
  // not capped at 59, so 754 gives "12:34".
  if (seconds >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  return text;
}

std::string FormatProgressLine(const std::string& label, int64_t done, int64_t total,
                               double elapsedSeconds, int width) {
  const double rate = elapsedSeconds > 0 ? static_cast<double>(done) / elapsedSeconds : 0.0;
  std::string counts = FormatBytes(done);
  if (total >= 0) counts += " / " + FormatBytes(total);
  std::string speed = rate > 0 ? FormatBytes(static_cast<int64_t>(rate)) + "/s" : "-- B/s";
  std::string left;
  if (total >= 0) {
    // When done is past total, nothing is left rather than a negative count.
    const int64_t remaining = std::max<int64_t>(total - done, 0);
    // Rounds to the nearest second. With total 100 and done 25 after 5 s, the rate is 5 B/s and 75
    // / 5 gives "0:15 left". With no rate the count is -1, which prints as "--:--".
    const int64_t seconds =
        rate > 0 ? static_cast<int64_t>(static_cast<double>(remaining) / rate + 0.5) : -1;
    left = "  " + FormatDuration(seconds) + " left";
  }
  const std::string tail = "  " + counts + "  " + speed + left;

  std::string bar;
  // A total of 0 shows the counts but no bar, which also keeps the division below away from zero.
  if (total > 0) {
    // Sized for the longest usual tail, so the bar keeps its width while
    // the numbers change.
    const int room = width - static_cast<int>(label.size()) - kTailRoom - 9;
    // With width 79 and label "get", room is 79 - 3 - 50 - 9 = 17 cells; the result is held
    // between 10 and 40.
    const int cells = std::clamp(room, 10, 40);
    const double fraction = std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0);
    // The filled cells and the percent both truncate. So 99.9 % shows "99%", and the bar is full
    // only once done reaches total.
    const int filled = static_cast<int>(fraction * cells);
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100));
    bar = " [" + std::string(filled, '=') + std::string(cells - filled, ' ') + "] " + percent;
  }
  return label + bar + tail;
}

ProgressBar::ProgressBar(std::string label, int64_t total, bool enabled)
    : label_(std::move(label)), total_(total), enabled_(enabled), start_(Clock::now()) {}

ProgressBar::~ProgressBar() { Finish(); }

// Bytes are counted even while the bar is disabled or still quiet, so a later frame shows the full
// count.
void ProgressBar::Advance(int64_t bytes) {
  done_ += bytes;
  if (!enabled_) return;
  const Clock::time_point now = Clock::now();
  // Nothing is drawn for the first 500 ms. After the first frame, redraws come at least 100 ms
  // apart.
  if (now - start_ < kQuietStart) return;
  if (drawn_ && now - lastDraw_ < kRedrawEvery) return;
  Draw(now);
}

void ProgressBar::Draw(Clock::time_point now) {
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  const std::string line = FormatProgressLine(label_, done_, total_, elapsed, kLineWidth);
  // Carriage return, the frame, then erase whatever a longer frame left.
  std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
  std::fflush(stderr);
  drawn_ = true;
  lastDraw_ = now;
}

// A second call erases nothing more. Clearing enabled_ keeps Advance from drawing again.
void ProgressBar::Finish() {
  if (drawn_) {
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
  }
  drawn_ = false;
  enabled_ = false;
}

}  // namespace webfile
