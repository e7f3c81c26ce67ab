// read_ahead.h - sequential read-ahead for one read file.
//
// A reader that walks an object block by block pays the store's fixed cost
// per request (about 2 ms on a Ceph gateway) for every block, which caps it
// far below one GET of the whole object. Once the reads of a file show a
// sequential run, this class fetches large windows of the object ahead of
// the reader, on a worker thread, so the next window is arriving while the
// current one is copied out, and the run pays that fixed cost once per
// window instead of once per block.
//
// The run: a read whose offset is where the previous read ended continues
// it; any other read ends it and drops every window. Windows start only
// after kSequentialReadsBeforeWindows reads in a row continued the run, so
// a reader that jumps about never fetches more than it asks for.
//
// Bounds: at most one window fetch in flight and at most two windows of
// memory per file (the one being copied out and the one arriving; a window
// dropped while still arriving counts as one of the two until its fetch
// has stopped). Windows start at `firstWindow` bytes, or four reads' worth
// when that is more, and double with each window up to `maxWindow`; they
// never reach past the size seen at open.
//
// What a window holds is only ever the bytes its fetcher vouched for, from
// its start on; a fetch that fails, is cut short or is refused holds less,
// or nothing. Take hands out only held bytes and tells how many, so the
// caller fetches the rest exactly as it would without read-ahead; after such
// a window the run starts over.
//
// A dropped or stopped fetch is told to stop (the fetcher sees `cancelled`)
// and is joined before its memory goes: when the next fetch starts, at Stop,
// and in the destructor. A fetch stops as soon as its next bytes arrive;
// one waiting on a silent server ends when the transfer's stall limit does.
//
// Not thread-safe: one thread at a time calls Take, Completed, Failed and
// Stop (the service's rule for calls on one file). The fetcher runs on the
// worker thread, concurrently with the caller.

#ifndef NVX_SERVICE_READ_AHEAD_H_
#define NVX_SERVICE_READ_AHEAD_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace nvx::service {

struct ReadAheadLimits {
  int64_t firstWindow = int64_t{1} << 20;
  int64_t maxWindow = int64_t{16} << 20;
};

inline constexpr int kSequentialReadsBeforeWindows = 2;

class ReadAhead {
 public:
  // Places the object's bytes [offset, offset + length) into `into` and
  // returns how many it placed from `offset` on (0 to `length`); all of them
  // belong to the object version the file opened. Should end soon once
  // `cancelled` is true. Runs on the worker thread; must not throw.
  using Fetcher = std::function<int64_t(int64_t offset, int64_t length, char* into,
                                        const std::atomic<bool>& cancelled)>;

  ReadAhead(int64_t objectSize, Fetcher fetcher, ReadAheadLimits limits = {});
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // A read of [offset, offset + count) begins: decides whether it continues
  // the run (else drops the windows), and copies into `into` the bytes the
  // windows hold from `offset` on, waiting for the window in flight when
  // the read reaches into it. Returns the bytes copied (0 to count); the
  // caller fetches the rest itself.
  int64_t Take(int64_t offset, int64_t count, char* into);
  // The read that began at `offset` ended with `delivered` bytes in all
  // (above 0). Starts the next window when the run is long enough.
  void Completed(int64_t offset, int64_t delivered);
  // The read failed: the run ends and the windows go.
  void Failed();
  // Drops the windows and waits for a fetch in flight to stop, so that no
  // worker runs and no window memory is held afterwards. The run ends.
  void Stop();

  // For tests: window fetches started so far, and the bytes of window
  // memory held now (arriving and abandoned fetches included).
  int64_t WindowsFetched() const { return windowsFetched_; }
  int64_t WindowMemory() const;

 private:
  class Window;
  class Fetch;

  void DropWindows();
  void StartFetch(int64_t start);
  int64_t NextWindowLength(int64_t start);
  void PromotePending();

  const int64_t size_;
  const Fetcher fetcher_;
  const ReadAheadLimits limits_;

  int64_t runEnd_ = -1;       // where the previous read ended; -1: no run
  int sequentialReads_ = 0;   // reads in a row that continued the run
  int64_t lastCount_ = 0;     // bytes the latest read asked for
  int64_t windowLength_ = 0;  // length of the next window; 0: not chosen yet
  int64_t windowsFetched_ = 0;
  std::unique_ptr<Window> current_;
  std::unique_ptr<Fetch> pending_;    // arriving, starts where current_ ends
  std::unique_ptr<Fetch> abandoned_;  // dropped while arriving, told to stop
};

}  // namespace nvx::service

#endif  // NVX_SERVICE_READ_AHEAD_H_
