#include "service/read_ahead.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace nvx::service {

// Bytes [Start(), Start() + length) of the object as asked for, of which
// the first Held() are the object's.
class ReadAhead::Window {
 public:
  Window(int64_t start, int64_t length, std::unique_ptr<char[]> bytes)
      : start_(start), length_(length), bytes_(std::move(bytes)) {}

  int64_t Start() const { return start_; }
  int64_t End() const { return start_ + held_; }
  int64_t Length() const { return length_; }
  bool Complete() const { return held_ == length_; }
  bool Holds(int64_t offset) const { return offset >= start_ && offset < End(); }
  char* Data() { return bytes_.get(); }
  void SetHeld(int64_t held) { held_ = std::clamp<int64_t>(held, 0, length_); }

  // Copies from `offset` (which the window holds) at most `count` bytes;
  // returns how many.
  int64_t CopyOut(int64_t offset, int64_t count, char* into) const {
    const int64_t n = std::min(count, End() - offset);
    std::memcpy(into, bytes_.get() + (offset - start_), static_cast<size_t>(n));
    return n;
  }

 private:
  const int64_t start_;
  const int64_t length_;
  std::unique_ptr<char[]> bytes_;
  int64_t held_ = 0;
};

// One window arriving on its own worker thread. The worker alone touches
// the window until Finish (or the destructor) has joined it.
class ReadAhead::Fetch {
 public:
  // None when the memory or the thread cannot be had.
  static std::unique_ptr<Fetch> Begin(const Fetcher& fetcher, int64_t start, int64_t length) {
    std::unique_ptr<char[]> bytes(new (std::nothrow) char[static_cast<size_t>(length)]);
    if (!bytes) return nullptr;
    std::unique_ptr<Fetch> fetch(new (std::nothrow) Fetch(start, length, std::move(bytes)));
    if (!fetch || !fetch->Launch(fetcher)) return nullptr;
    return fetch;
  }

  ~Fetch() {
    Cancel();
    Join();
  }
  Fetch(const Fetch&) = delete;
  Fetch& operator=(const Fetch&) = delete;

  int64_t Start() const { return window_->Start(); }
  int64_t Length() const { return window_->Length(); }
  void Cancel() { cancelled_.store(true); }

  // Waits for the worker; the window with what it holds.
  std::unique_ptr<Window> Finish() {
    Join();
    return std::move(window_);
  }

 private:
  Fetch(int64_t start, int64_t length, std::unique_ptr<char[]> bytes)
      : window_(std::make_unique<Window>(start, length, std::move(bytes))) {}

  bool Launch(const Fetcher& fetcher) {
    Window* window = window_.get();
    try {
      worker_ = std::thread([window, &fetcher, this] {
        int64_t held = 0;
        try {
          held = fetcher(window->Start(), window->Length(), window->Data(), cancelled_);
        } catch (...) {
          held = 0;  // a window that cannot be had holds nothing
        }
        window->SetHeld(cancelled_.load() ? 0 : held);
      });
    } catch (...) {
      return false;
    }
    return true;
  }

  void Join() {
    if (worker_.joinable()) worker_.join();
  }

  std::unique_ptr<Window> window_;
  std::atomic<bool> cancelled_{false};
  std::thread worker_;
};

ReadAhead::ReadAhead(int64_t objectSize, Fetcher fetcher, ReadAheadLimits limits)
    : size_(objectSize), fetcher_(std::move(fetcher)), limits_(limits) {}

ReadAhead::~ReadAhead() { Stop(); }

int64_t ReadAhead::Take(int64_t offset, int64_t count, char* into) {
  lastCount_ = count;
  if (offset != runEnd_) {
    DropWindows();
    sequentialReads_ = 0;
    return 0;
  }
  sequentialReads_ = std::min(sequentialReads_ + 1, kSequentialReadsBeforeWindows);
  int64_t copied = 0;
  while (copied < count) {
    const int64_t at = offset + copied;
    if (current_ && current_->Holds(at)) {
      copied += current_->CopyOut(at, count - copied, into + copied);
    } else if (pending_ && pending_->Start() == at) {
      PromotePending();
    } else {
      break;
    }
  }
  return copied;
}

void ReadAhead::Completed(int64_t offset, int64_t delivered) {
  runEnd_ = offset + delivered;
  // A window that has been copied out is of no more use.
  if (current_ && runEnd_ >= current_->End()) current_.reset();
  if (sequentialReads_ < kSequentialReadsBeforeWindows || pending_) return;
  const int64_t start = current_ ? current_->End() : runEnd_;
  if (start < size_) StartFetch(start);
}

void ReadAhead::Failed() {
  DropWindows();
  sequentialReads_ = 0;
  runEnd_ = -1;
}

void ReadAhead::Stop() {
  Failed();
  abandoned_.reset();
}

int64_t ReadAhead::WindowMemory() const {
  int64_t bytes = current_ ? current_->Length() : 0;
  if (pending_) bytes += pending_->Length();
  if (abandoned_) bytes += abandoned_->Length();
  return bytes;
}

void ReadAhead::DropWindows() {
  current_.reset();
  windowLength_ = 0;
  if (!pending_) return;
  pending_->Cancel();
  // A fetch starts only once the abandoned one is gone, so there is never
  // more than one of them to wait for.
  abandoned_ = std::move(pending_);
}

void ReadAhead::StartFetch(int64_t start) {
  abandoned_.reset();  // its memory counts against the bound until it stops
  const int64_t length = NextWindowLength(start);
  try {
    pending_ = Fetch::Begin(fetcher_, start, length);
  } catch (...) {
    pending_.reset();  // no read-ahead now; the reads go on without it
  }
  if (pending_) ++windowsFetched_;
}

int64_t ReadAhead::NextWindowLength(int64_t start) {
  if (windowLength_ == 0) {
    windowLength_ = std::clamp(std::max(limits_.firstWindow, 4 * lastCount_), int64_t{1},
                               std::max<int64_t>(limits_.maxWindow, 1));
  }
  const int64_t length = std::min(windowLength_, size_ - start);
  windowLength_ = std::min(windowLength_ * 2, std::max<int64_t>(limits_.maxWindow, 1));
  return length;
}

void ReadAhead::PromotePending() {
  current_ = pending_->Finish();
  pending_.reset();
  if (current_->Complete()) {
    if (current_->End() < size_) StartFetch(current_->End());
    return;
  }
  // Cut short or failed: hand out what it holds, then start the run over.
  sequentialReads_ = 0;
  windowLength_ = 0;
  if (current_->End() == current_->Start()) current_.reset();
}

}  // namespace nvx::service
