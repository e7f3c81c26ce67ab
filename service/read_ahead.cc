#include "service/read_ahead.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

namespace nvx::service {
namespace {

// What a waiting reader waits for at least (when the ring and the object
// allow). Measured on loopback nginx and a Ceph gateway: waking once per
// megabyte instead of once per 128 KiB block took a block-by-block walk from
// about 0.8 to about 1.0 of a whole-object GET; the thread switches cost
// more than the copy through the ring.
constexpr int64_t kReaderBatch = int64_t{1} << 20;

}  // namespace

// The object from `start` on, fetched window after window by a worker into
// a ring buffer and copied out by the reader right behind it. The ring holds
// the bytes [read_, written_); the worker only writes past written_ and the
// reader only reads before it, so both copy without the lock and take it
// only to move their position.
class ReadAhead::Stream final : public ByteSink {
 public:
  struct Plan {
    int64_t start;
    int64_t objectSize;
    int64_t firstWindow;
    int64_t maxWindow;
    int64_t bufferBytes;
  };

  // None when the memory or the thread cannot be had.
  static std::unique_ptr<Stream> Begin(const Fetcher& fetcher, const Plan& plan) {
    const int64_t capacity = std::min(plan.bufferBytes, plan.objectSize - plan.start);
    std::unique_ptr<char[]> ring(new (std::nothrow) char[static_cast<size_t>(capacity)]);
    if (!ring) return nullptr;
    std::unique_ptr<Stream> stream(new (std::nothrow) Stream(plan, std::move(ring), capacity));
    if (!stream || !stream->Launch(fetcher)) return nullptr;
    return stream;
  }

  ~Stream() override {
    Cancel();
    Join();
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  int64_t Capacity() const { return capacity_; }
  int64_t Windows() const { return windows_.load(); }
  void Join() {
    if (worker_.joinable()) worker_.join();
  }

  void Cancel() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      cancelled_.store(true);
    }
    readable_.notify_all();
    writable_.notify_all();
  }

  // Copies up to `count` bytes from the reader's position on, waiting for
  // them; fewer only when the stream ended first (Exhausted() is then true).
  int64_t Read(char* into, int64_t count) {
    int64_t copied = 0;
    while (copied < count) {
      int64_t available = 0;
      int64_t at = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (written_ - read_ < count - copied && !ended_) {
          // Waits for a good batch, not just this read: a reader that sleeps
          // and wakes for every block loses more time than the network.
          readerWants_ = std::clamp(
              std::max(count - copied, std::min(kReaderBatch, plan_.objectSize - read_)), int64_t{1},
              ReaderShare());
          readable_.wait(lock, [&] { return written_ - read_ >= readerWants_ || ended_ || cancelled_; });
          readerWants_ = 0;
        }
        available = written_ - read_;
        at = read_;
        if (available == 0) {
          exhausted_ = true;
          break;
        }
      }
      const int64_t n = std::min(available, count - copied);
      CopyOut(at, n, into + copied);
      copied += n;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        read_ += n;
        if (writerWants_ > 0 && capacity_ - (written_ - read_) >= writerWants_) writable_.notify_one();
      }
    }
    return copied;
  }

  bool Exhausted() const { return exhausted_; }

  // ByteSink, on the worker thread.
  void Restart() override {
    // Windows are single attempts: a restart after bytes of this window
    // were taken would repeat them, so the window ends here instead.
    if (windowPut_ > 0) windowClosed_ = true;
  }

  bool Put(std::string_view bytes) override {
    if (windowClosed_) return false;
    // Never more than the window asked for.
    const bool excess = static_cast<int64_t>(bytes.size()) > windowLength_ - windowPut_;
    if (excess) bytes = bytes.substr(0, static_cast<size_t>(windowLength_ - windowPut_));
    while (!bytes.empty()) {
      int64_t room = 0;
      int64_t at = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        const int64_t wanted = std::max<int64_t>(
            1, std::min<int64_t>(static_cast<int64_t>(bytes.size()), capacity_ - ReaderShare()));
        writerWants_ = wanted;
        writable_.wait(lock, [&] { return capacity_ - (written_ - read_) >= wanted || cancelled_; });
        writerWants_ = 0;
        if (cancelled_) return false;
        room = capacity_ - (written_ - read_);
        at = written_;
      }
      const int64_t n = std::min<int64_t>(room, static_cast<int64_t>(bytes.size()));
      CopyIn(at, bytes.substr(0, static_cast<size_t>(n)));
      bytes.remove_prefix(static_cast<size_t>(n));
      windowPut_ += n;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        written_ += n;
        if (readerWants_ > 0 && written_ - read_ >= readerWants_) readable_.notify_one();
      }
    }
    return !excess;
  }

  bool Cancelled() const override { return cancelled_.load(); }

 private:
  Stream(const Plan& plan, std::unique_ptr<char[]> ring, int64_t capacity)
      : plan_(plan), ring_(std::move(ring)), capacity_(capacity), written_(plan.start),
        read_(plan.start) {}

  bool Launch(const Fetcher& fetcher) {
    try {
      worker_ = std::thread([this, &fetcher] { Run(fetcher); });
    } catch (...) {
      return false;
    }
    return true;
  }

  // The worker: window after window until the object ends, one fails, or
  // the stream is cancelled.
  void Run(const Fetcher& fetcher) {
    int64_t position = plan_.start;
    int64_t window = plan_.firstWindow;
    while (position < plan_.objectSize && !cancelled_.load()) {
      windowLength_ = std::min(window, plan_.objectSize - position);
      windowPut_ = 0;
      windowClosed_ = false;
      ++windows_;
      try {
        fetcher(position, windowLength_, *this);
      } catch (...) {
        // Counts as a window that put fewer bytes than asked.
      }
      if (windowPut_ != windowLength_) break;
      position += windowLength_;
      window = std::min(window * 2, plan_.maxWindow);
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }
    readable_.notify_all();
  }

  // The most the reader waits for; the worker waits for at most the rest of
  // the ring, so the two never wait for each other.
  int64_t ReaderShare() const { return std::max<int64_t>(1, capacity_ / 2); }

  // The ring's bytes for object offset `at` on, in one or two pieces.
  void CopyOut(int64_t at, int64_t n, char* into) const {
    const int64_t slot = at % capacity_;
    const int64_t first = std::min(n, capacity_ - slot);
    std::memcpy(into, ring_.get() + slot, static_cast<size_t>(first));
    std::memcpy(into + first, ring_.get(), static_cast<size_t>(n - first));
  }
  void CopyIn(int64_t at, std::string_view bytes) {
    const auto n = static_cast<int64_t>(bytes.size());
    const int64_t slot = at % capacity_;
    const int64_t first = std::min(n, capacity_ - slot);
    std::memcpy(ring_.get() + slot, bytes.data(), static_cast<size_t>(first));
    std::memcpy(ring_.get(), bytes.data() + first, static_cast<size_t>(n - first));
  }

  const Plan plan_;
  const std::unique_ptr<char[]> ring_;
  const int64_t capacity_;

  std::mutex mutex_;
  std::condition_variable readable_;
  std::condition_variable writable_;
  int64_t written_;  // object offset the worker has filled up to
  int64_t read_;     // object offset the reader has copied up to
  int64_t readerWants_ = 0;  // while the reader waits: the bytes it waits for
  int64_t writerWants_ = 0;  // while the worker waits: the room it waits for
  bool ended_ = false;
  std::atomic<bool> cancelled_{false};

  // The worker's own.
  int64_t windowLength_ = 0;
  int64_t windowPut_ = 0;
  bool windowClosed_ = false;
  std::atomic<int64_t> windows_{0};

  // The reader's own.
  bool exhausted_ = false;

  std::thread worker_;  // last: starts once everything above is set
};

ReadAhead::ReadAhead(int64_t objectSize, Fetcher fetcher, ReadAheadLimits limits)
    : size_(objectSize), fetcher_(std::move(fetcher)), limits_(limits) {}

ReadAhead::~ReadAhead() { Stop(); }

int64_t ReadAhead::Take(int64_t offset, int64_t count, char* into) {
  lastCount_ = count;
  if (offset != runEnd_) {
    StopStream();
    sequentialReads_ = 0;
    return 0;
  }
  sequentialReads_ = std::min(sequentialReads_ + 1, kSequentialReadsBeforeWindows);
  if (!stream_) return 0;
  const int64_t copied = stream_->Read(into, count);
  if (stream_->Exhausted()) {
    // A window failed: the caller reads the rest, and the run starts over.
    Release(std::move(stream_));
    sequentialReads_ = 0;
  }
  return copied;
}

void ReadAhead::Completed(int64_t offset, int64_t delivered) {
  runEnd_ = offset + delivered;
  if (runEnd_ >= size_) {
    Release(std::move(stream_));  // all of it read: the buffer is of no more use
  } else if (sequentialReads_ >= kSequentialReadsBeforeWindows && !stream_) {
    StartStream(runEnd_);
  }
}

void ReadAhead::Failed() {
  StopStream();
  sequentialReads_ = 0;
  runEnd_ = -1;
}

void ReadAhead::Stop() {
  Failed();
  Release(std::move(abandoned_));
}

int64_t ReadAhead::WindowsFetched() const {
  int64_t windows = windowsOfPastStreams_;
  if (stream_) windows += stream_->Windows();
  if (abandoned_) windows += abandoned_->Windows();
  return windows;
}

int64_t ReadAhead::BufferMemory() const {
  return (stream_ ? stream_->Capacity() : 0) + (abandoned_ ? abandoned_->Capacity() : 0);
}

void ReadAhead::StopStream() {
  if (!stream_) return;
  stream_->Cancel();
  // A stream starts only once the abandoned one is gone, so there is never
  // more than one of them to wait for.
  Release(std::move(abandoned_));
  abandoned_ = std::move(stream_);
}

void ReadAhead::StartStream(int64_t start) {
  Release(std::move(abandoned_));  // its memory counts until it has stopped
  const int64_t firstWindow =
      std::clamp(std::max(limits_.firstWindow, 4 * lastCount_), int64_t{1},
                 std::max<int64_t>(limits_.maxWindow, 1));
  const Stream::Plan plan{start, size_, firstWindow, std::max<int64_t>(limits_.maxWindow, 1),
                          std::max<int64_t>(limits_.bufferBytes, 1)};
  try {
    stream_ = Stream::Begin(fetcher_, plan);
  } catch (...) {
    stream_.reset();  // no read-ahead now; the reads go on without it
  }
}

void ReadAhead::Release(std::unique_ptr<Stream> stream) {
  if (!stream) return;
  stream->Cancel();
  stream->Join();
  windowsOfPastStreams_ += stream->Windows();
}

}  // namespace nvx::service
