#include "reader/cost_timer.h"

#include <utility>

#include "frame/log_lines.h"
#include "frame/runtime.h"
#include "names/web_file_name_info.h"
#include "platform/platform.h"

CCostTimer::CCostTimer(std::u16string label, std::u16string fileName, int64_t startPosition,
                       int64_t byteCount)
    : label_(std::move(label)),
      fileName_(std::move(fileName)),
      startPosition_(startPosition),
      byteCount_(byteCount) {
  frequency_ = nvx::platform::PerformanceFrequency();
  startCount_ = nvx::platform::PerformanceCounter();
}

CCostTimer::~CCostTimer() {
  endCount_ = nvx::platform::PerformanceCounter();
  // A destructor must not throw; a timing line that cannot be built (out of
  // memory while masking the name) is simply not written, nor any part of it.
  try {
    WriteLine();
  } catch (...) {
    nvx::DropUnfinishedLine();
  }
}

double CCostTimer::ElapsedMilliseconds() const {
  const float difference = static_cast<float>(endCount_ - startCount_);
  const float frequency = static_cast<float>(frequency_);
  if (frequency <= 0.0f) return 0.0;
  const float milliseconds = difference * 1000.0f / frequency;
  return static_cast<double>(milliseconds);
}

void CCostTimer::WriteLine() const {
  NVX_LogManagerU* log = nvx::Log();
  // Every block read ends with its timing line: where nobody hears the
  // channel, masking the name and formatting are wasted on it.
  if (!log || !log->IsHeard(NVX_LogManagerU::kInfo)) return;
  const std::u16string shownName = nvx::MaskFileName(fileName_);
  const double milliseconds = ElapsedMilliseconds();
  const int64_t address = static_cast<int64_t>(reinterpret_cast<intptr_t>(this));
  *log - u"this:" - address - u"[" - label_ - u"]" - u"FileName= " - shownName;
  if (startPosition_ != kNone && byteCount_ != kNone)
    *log - u"llStartPos= " - startPosition_ - u" nNumberOfBytesToRead=" - byteCount_;
  *log - u"CostTime(ms): " - milliseconds - ::endl;
}
