// cost_timer.h - times one operation and logs how long it took.
//
// A scope object: construction reads the high-resolution counter, and
// destruction (on every path out of the scope, failures and exceptions
// included) writes one informational line:
//
//   this:<address>[<label>]FileName= <name>CostTime(ms): <ms>
//   this:<address>[<label>]FileName= <name>llStartPos= <pos> nNumberOfBytesToRead=<n>CostTime(ms): <ms>
//
// The long form is used when both the start position and the byte count
// are given (neither is -1). The file name is masked before it is logged,
// so credentials in a storage name or URL never reach the log. Nothing is
// written while the process log object does not exist.

#ifndef NVX_READER_COST_TIMER_H_
#define NVX_READER_COST_TIMER_H_

#include <cstdint>
#include <string>

class CCostTimer {
 public:
  static constexpr int64_t kNone = -1;

  CCostTimer(std::u16string label, std::u16string fileName, int64_t startPosition,
             int64_t byteCount);
  ~CCostTimer();
  CCostTimer(const CCostTimer&) = delete;
  CCostTimer& operator=(const CCostTimer&) = delete;

 private:
  // Elapsed milliseconds, computed in single precision like the counter
  // arithmetic it reports on; 0 when the counter has no frequency.
  double ElapsedMilliseconds() const;
  void WriteLine() const;

  int64_t frequency_ = 0;
  int64_t startCount_ = 0;
  int64_t endCount_ = 0;
  std::u16string label_;
  std::u16string fileName_;
  int64_t startPosition_ = kNone;
  int64_t byteCount_ = kNone;
};

#endif  // NVX_READER_COST_TIMER_H_
