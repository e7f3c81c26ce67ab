#include "service/read_ahead.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <list>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace nvx::service {
namespace {

// What a waiting reader waits for at least (when the ring and the object
// allow). Measured on loopback nginx and a Ceph gateway: waking once per
// megabyte instead of once per 128 KiB block took a block-by-block walk from
// about 0.8 to about 1.0 of a whole-object GET; the thread switches cost
// more than the copy through the ring.
constexpr int64_t kReaderBatch = int64_t{1} << 20;

// More lanes than this only add threads and connections.
constexpr int kMostLanes = 16;


}  // namespace

// The windows of a stream in object order: the first of `first` bytes,
// each next one twice as long up to `most`, the last cut at the object's
// end. Every lane and the reader walk the same sequence on their own.
class WindowWalk {
 public:
  WindowWalk(int64_t start, int64_t objectSize, int64_t first, int64_t most)
      : objectSize_(objectSize), most_(most), start_(start), nominal_(first) {}

  bool AtEnd() const { return start_ >= objectSize_; }
  int64_t Index() const { return index_; }
  int64_t Start() const { return start_; }
  int64_t Length() const { return std::min(nominal_, objectSize_ - start_); }
  void Next() {
    start_ += Length();
    nominal_ = std::min(nominal_ * 2, most_);
    ++index_;
  }

 private:
  const int64_t objectSize_;
  const int64_t most_;
  int64_t index_ = 0;
  int64_t start_;
  int64_t nominal_;
};

// One reader's place in a stream (a file's run, or one exact read).
struct ReadAhead::Cursor {
  Cursor(int64_t offset, const WindowWalk& window, bool drivesStream)
      : read(offset), reading(window), drives(drivesStream) {}

  // Guarded by the stream's mutex; written only by the cursor's own thread.
  int64_t read;        // object offset copied up to
  WindowWalk reading;  // the window it is in
  int64_t wants = 0;   // while it waits: the bytes it waits for
  const bool drives;   // a run's reader: its progress lets further windows start
  bool copying = false;  // copying out of a slot without the lock
  // Set by another reader (under the lock): it gets nothing more.
  bool dropped = false;
  // The cursor's own.
  bool exhausted = false;
};

// The object from `start` on, window after window. Each window is one
// ranged GET into a buffer of its own (a slot); window n goes to lane
// n % lanes, fetched by that lane's worker on its own connection, so up to
// `lanes` windows arrive at once and no round trip waits for the one
// before. Readers (cursors) copy each window's bytes out in object order as
// they arrive; a slot takes another window only once every reader has
// copied all of the one it holds (or been dropped). A lane has one slot for
// each run's reader of the stream (one when a single file reads it), so
// memory stays at lanes x maxWindow per run's reader: a laggard keeps its
// windows while the leader's lanes fetch on into slots of their own. The
// first window travels alone: the others start once it has arrived whole,
// so a reader that stops early, or an object that cannot be streamed, costs
// one window and not a flight of them.
//
// A worker writes a slot's bytes past `filled` and readers read them below
// it; both copy without the lock and take it only to move `filled` and the
// readers' places.
class ReadAhead::Stream final {
 public:
  struct Plan {
    int64_t start;
    int64_t end;  // where the stream ends: the object's size or a bound before it
    int64_t firstWindow;
    int64_t maxWindow;
    int lanes;
  };

  // None when the memory or the workers cannot be had. Its first reader
  // (First()) is at plan.start.
  static std::shared_ptr<Stream> Begin(Fetcher fetcher, const Plan& plan) {
    std::shared_ptr<Stream> stream(new (std::nothrow) Stream(plan, std::move(fetcher)));
    if (!stream || !stream->Allocate() || !stream->Launch()) return nullptr;
    return stream;
  }

  ~Stream() {
    Cancel();
    Join();
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  Cursor* First() { return &cursors_.front(); }

  int64_t Memory() const {
    std::lock_guard<std::mutex> lock(mutex_);
    int64_t bytes = 0;
    for (const Lane& lane : lanes_) {
      for (const auto& slot : lane.slots) bytes += static_cast<int64_t>(slot->buffer.size());
    }
    return bytes;
  }
  int64_t Windows() const { return windows_.load(); }
  // Where the stream's bytes end (it never holds any from there on).
  int64_t End() const { return plan_.end; }
  // True once every worker has returned (Join then waits for nothing).
  bool WorkersDone() const { return runningWorkers_.load() == 0; }
  void Join() {
    for (std::thread& worker : workers_) {
      if (worker.joinable()) worker.join();
    }
  }

  void Cancel() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      cancelled_.store(true);
    }
    readable_.notify_all();
    slotFreed_.notify_all();
  }

  // A new reader at `offset`, or null where the stream cannot serve it:
  // stopped, outside its bytes, before the window its slowest reader is in
  // unless a slot still holds that window (readers passed it and no window
  // took its slot yet); a run's reader (`drives`) also not past the window
  // after the one its leading reader is in; an exact read only in a window
  // a slot holds.
  Cursor* Attach(int64_t offset, bool drives) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cancelled_ || offset < plan_.start || offset >= std::min(plan_.end, endAt_)) return nullptr;
    const WindowWalk window = WindowAt(offset);
    int64_t slowest = std::numeric_limits<int64_t>::max();
    for (const Cursor& cursor : cursors_) {
      if (!cursor.dropped) slowest = std::min(slowest, cursor.reading.Index());
    }
    const bool held = Holding(window.Index()) != nullptr;
    if (window.Index() < slowest && !held) return nullptr;
    if (drives ? window.Index() > LeadingWindow() + 1 : !held) return nullptr;
    cursors_.emplace_back(offset, window, drives);
    slotFreed_.notify_all();  // a leading reader further on lets more windows start
    return &cursors_.back();
  }

  // The reader leaves: what only it still needed is let go. The stream
  // stops once no run's reader is left.
  void Detach(Cursor* cursor) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      cursors_.remove_if([cursor](const Cursor& c) { return &c == cursor; });
      if (LeadingWindow() < 0) cancelled_.store(true);
    }
    readable_.notify_all();
    slotFreed_.notify_all();
  }

  // How many read it now (exact reads included).
  size_t Readers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cursors_.size();
  }

  // Where the window holding `offset` ends.
  int64_t WindowEndAt(int64_t offset) const {
    const WindowWalk window = WindowAt(offset);
    return window.Start() + window.Length();
  }

  // Copies up to `count` bytes from the reader's position on, waiting for
  // them; fewer only when the stream ended first for this reader
  // (Exhausted() is then true). With `into` null the bytes are passed
  // over, not copied.
  int64_t Read(Cursor& reader, char* into, int64_t count) {
    int64_t copied = 0;
    while (copied < count && !reader.exhausted) {
      const char* from = nullptr;
      int64_t available = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (reader.dropped || reader.reading.AtEnd()) {
          reader.exhausted = true;
          break;
        }
        const int64_t index = reader.reading.Index();
        const int64_t at = reader.read - reader.reading.Start();
        // Waits for a good batch, not just this read: a reader that sleeps
        // and wakes for every block loses more time than the network. Not
        // in the first window, though: it comes on a connection that TCP
        // starts slowly again after its idle spell, and a reader that has
        // just opened or jumped is waiting for its own bytes only. Nor for
        // a single read (a peek, another file's exact read): it wants its
        // own bytes and goes.
        const int64_t batch = reader.reading.Index() == 0 || !reader.drives ? 0 : kReaderBatch;
        const int64_t wanted =
            std::min(std::max(count - copied, batch), reader.reading.Length() - at);
        const auto ready = [&] {
          return cancelled_ || reader.dropped || reader.read >= endAt_ || Gone(index) ||
                 Holds(Holding(index), at, wanted);
        };
        reader.wants = wanted;
        while (!ready()) {
          if (reader.drives) DropReadersBlocking(index, reader);
          if (!ready()) readable_.wait(lock);
        }
        reader.wants = 0;
        const Slot* slot = Holding(index);
        if (!cancelled_ && !reader.dropped && slot != nullptr) {
          available = slot->filled - at;
          from = slot->buffer.data() + at;
        }
        if (available <= 0) {
          // Cancelled, dropped, or a window ended short: nothing past its bytes.
          reader.exhausted = true;
          break;
        }
        reader.copying = true;
      }
      const int64_t n = std::min(available, count - copied);
      if (into != nullptr) std::memcpy(into + copied, from, static_cast<size_t>(n));
      copied += n;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        reader.copying = false;
        reader.read += n;
        if (reader.read == reader.reading.Start() + reader.reading.Length()) FinishWindow(reader);
        // Another reader may wait to drop this one, which it could not
        // while the copy ran.
        if (cursors_.size() > 1) readable_.notify_all();
      }
    }
    return copied;
  }

  bool Exhausted(const Cursor& reader) const { return reader.exhausted; }

  // Moves the reader's place to `offset` where the stream serves it
  // without a request: back inside the window being read (its bytes from
  // the window's start stay in its buffer until the reader leaves it), or
  // forward by at most `ahead` bytes (the bytes between are passed over as
  // they arrive). False, and nothing moved, anywhere else.
  bool MoveTo(Cursor& reader, int64_t offset, int64_t ahead) {
    int64_t skip = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (reader.exhausted || reader.dropped || cancelled_ || reader.reading.AtEnd()) return false;
      if (offset >= reader.reading.Start() && offset <= reader.read) {
        reader.read = offset;
        return true;
      }
      if (offset < reader.read || offset - reader.read > ahead ||
          offset >= std::min(plan_.end, endAt_)) {
        return false;
      }
      skip = offset - reader.read;
    }
    return Read(reader, nullptr, skip) == skip;
  }

 private:
  // One lane: its window's buffer and how far it is filled. The worker's
  // sink for that window.
  struct Slot final : public ByteSink {
    explicit Slot(Stream& owner) : stream(owner) {}

    void Restart() override {
      // Windows are single attempts: a restart after bytes of this window
      // were taken would repeat them, so the window ends here instead.
      if (put > 0) closed = true;
    }
    bool Put(std::string_view bytes) override { return stream.PutInto(*this, bytes); }
    bool Cancelled() const override { return stream.cancelled_.load(); }

    Stream& stream;
    // Set before the workers start, fixed until they are joined.
    platform::PageMemory buffer;
    // Guarded by the stream's mutex.
    int64_t window = -1;  // index of the window it holds (or held); -1: none yet
    int64_t filled = 0;   // bytes of that window in the buffer
    bool done = false;    // its fetch has returned
    // The worker's own.
    int64_t length = 0;
    int64_t put = 0;
    bool closed = false;
  };

  // One worker's windows: lane, lane + lanes, ... Its slots change only
  // under the lock, and only the lane's worker adds or removes them.
  struct Lane {
    int64_t capacity = 0;  // bytes of each slot: the lane's largest window
    int64_t taken = -1;    // the latest window a slot of the lane took; -1: none yet
    std::vector<std::unique_ptr<Slot>> slots;
  };

  Stream(const Plan& plan, Fetcher fetcher) : plan_(plan), fetcher_(std::move(fetcher)) {
    cursors_.emplace_back(plan.start, WindowAt(plan.start), true);
  }

  // The window that holds `offset` (or the end, past the stream's bytes).
  WindowWalk WindowAt(int64_t offset) const {
    WindowWalk walk(plan_.start, plan_.end, plan_.firstWindow, plan_.maxWindow);
    while (!walk.AtEnd() && walk.Start() + walk.Length() <= offset) walk.Next();
    return walk;
  }

  // Each lane's buffer, as large as its largest window, and only for lanes
  // that get a window: a short stream holds no more than its windows. In
  // pages of its own, given back whole when the stream goes: from the heap,
  // a window buffer freed between the blocks a media reader keeps leaves a
  // hole the process keeps.
  bool Allocate() {
    std::vector<int64_t> capacity(static_cast<size_t>(plan_.lanes), 0);
    WindowWalk walk(plan_.start, plan_.end, plan_.firstWindow, plan_.maxWindow);
    int full = 0;  // lanes whose buffer has reached maxWindow
    for (; !walk.AtEnd() && full < plan_.lanes; walk.Next()) {
      int64_t& lane = capacity[static_cast<size_t>(walk.Index() % plan_.lanes)];
      if (walk.Length() > lane) {
        lane = walk.Length();
        if (lane == plan_.maxWindow) ++full;
      }
    }
    for (int64_t bytes : capacity) {
      if (bytes == 0) break;  // lanes after the first without a window have none either
      Lane& lane = lanes_.emplace_back();
      lane.capacity = bytes;
      if (!AddSlot(lane)) return false;
    }
    return !lanes_.empty();
  }

  // A slot more for `lane`; false when its memory cannot be had.
  bool AddSlot(Lane& lane) {
    auto slot = std::unique_ptr<Slot>(new (std::nothrow) Slot(*this));
    if (!slot) return false;
    slot->buffer = platform::PageMemory::Allocate(static_cast<size_t>(lane.capacity));
    if (!slot->buffer) return false;
    lane.slots.push_back(std::move(slot));
    return true;
  }

  bool Launch() {
    try {
      for (size_t lane = 0; lane < lanes_.size(); ++lane) {
        ++runningWorkers_;
        workers_.emplace_back([this, lane] {
          Run(static_cast<int>(lane));
          --runningWorkers_;
        });
      }
    } catch (...) {
      --runningWorkers_;  // the one whose thread did not start
      Cancel();
      Join();
      return false;
    }
    return true;
  }

  Lane& LaneOf(int64_t window) {
    return lanes_[static_cast<size_t>(window % static_cast<int64_t>(lanes_.size()))];
  }
  const Lane& LaneOf(int64_t window) const {
    return lanes_[static_cast<size_t>(window % static_cast<int64_t>(lanes_.size()))];
  }

  // The slot holding window `window`, or null. Under the lock.
  const Slot* Holding(int64_t window) const {
    for (const auto& slot : LaneOf(window).slots) {
      if (slot->window == window) return slot.get();
    }
    return nullptr;
  }

  // True when window `window` was fetched and its slot has taken another
  // since (a reader that joined behind the others and got there late):
  // no slot holds it again. Under the lock.
  bool Gone(int64_t window) const {
    return LaneOf(window).taken >= window && Holding(window) == nullptr;
  }

  // How many slots a lane may have: one per run's reader. Under the lock.
  size_t SlotsPerLane() const {
    const auto runs = std::count_if(cursors_.begin(), cursors_.end(),
                                    [](const Cursor& c) { return c.drives && !c.dropped; });
    return static_cast<size_t>(std::max<std::ptrdiff_t>(runs, 1));
  }

  // The window the leading run's reader is in; -1 when no run's reader is
  // left. Under the lock.
  int64_t LeadingWindow() const {
    int64_t leading = -1;
    for (const Cursor& cursor : cursors_) {
      if (cursor.drives && !cursor.dropped) leading = std::max(leading, cursor.reading.Index());
    }
    return leading;
  }

  // True when `slot` (the one holding the reader's window, if any) holds
  // `wanted` bytes of it from `at` on, or all that window will ever get.
  // Under the lock.
  static bool Holds(const Slot* slot, int64_t at, int64_t wanted) {
    return slot != nullptr && (slot->filled - at >= wanted || slot->done);
  }

  // Whether window `index` may start now. The first goes alone; then one
  // window may run ahead of the leading reader, and one more for each
  // window it has finished, up to every lane: a reader that stops after a
  // few blocks (a media player reading a file's head) leaves few windows
  // wasted, a long run soon has all lanes busy. Under the lock.
  bool MayStart(int64_t index) const {
    if (index == 0) return true;
    if (!firstArrived_) return false;
    const int64_t finished = std::max<int64_t>(LeadingWindow(), 0);
    const auto lanes = static_cast<int64_t>(lanes_.size());
    return index <= finished + 1 + std::min(lanes - 2, finished);
  }

  // True when the slot may take another window: every reader has passed
  // the one it holds. Until then (and until its lane's next window may
  // start) it keeps that window, which a reader coming just behind the
  // others can still join. Under the lock.
  bool Free(const Slot& slot) const {
    return slot.window < 0 ||
           std::none_of(cursors_.begin(), cursors_.end(), [&](const Cursor& c) {
             return !c.dropped && c.reading.Index() <= slot.window;
           });
  }

  // The free slot of `lane` holding its oldest window (the newer ones stay
  // for readers joining behind), or a new one while the lane has fewer
  // than one per run's reader; null when neither. Under the lock.
  Slot* FreeSlot(Lane& lane) {
    Slot* oldest = nullptr;
    for (const auto& slot : lane.slots) {
      if (Free(*slot) && (oldest == nullptr || slot->window < oldest->window)) oldest = slot.get();
    }
    if (oldest != nullptr) return oldest;
    if (MayGrow(lane)) {
      if (AddSlot(lane)) return lane.slots.back().get();
      outOfMemory_ = true;  // the lanes make do with the slots they have
    }
    return nullptr;
  }

  bool MayGrow(const Lane& lane) const {
    return lane.slots.size() < SlotsPerLane() && !outOfMemory_;
  }

  // Moves out of `lane` the free slots beyond one per run's reader (a run
  // has left or been dropped), keeping `kept`. Under the lock; the caller
  // lets them go after it.
  void TrimSlots(Lane& lane, const Slot* kept, std::vector<std::unique_ptr<Slot>>& spare) {
    for (auto it = lane.slots.begin(); it != lane.slots.end() && lane.slots.size() > SlotsPerLane();) {
      if (it->get() != kept && Free(**it)) {
        spare.push_back(std::move(*it));
        it = lane.slots.erase(it);
      } else {
        ++it;
      }
    }
  }

  // `reader` is about to wait for window `index`, which its lane cannot
  // take: every slot of the lane holds an older window some reader has not
  // finished, and the lane has all the slots it may have. The readers that
  // have not finished the oldest of them are dropped (those copying from
  // it now once their copy ends), so that no reader waits for another.
  // Under the lock.
  void DropReadersBlocking(int64_t index, const Cursor& reader) {
    const Lane& lane = LaneOf(index);
    if (lane.taken >= index || MayGrow(lane) ||
        std::any_of(lane.slots.begin(), lane.slots.end(), [&](const auto& s) { return Free(*s); })) {
      return;
    }
    int64_t oldest = std::numeric_limits<int64_t>::max();
    for (const auto& slot : lane.slots) oldest = std::min(oldest, slot->window);
    if (oldest < 0 || oldest >= index) return;
    bool dropped = false;
    for (Cursor& cursor : cursors_) {
      if (&cursor != &reader && !cursor.dropped && !cursor.copying &&
          cursor.reading.Index() <= oldest) {
        cursor.dropped = true;
        dropped = true;
      }
    }
    if (!dropped) return;
    readable_.notify_all();
    slotFreed_.notify_all();
  }

  // The reader has copied all of its window: it moves on, and a slot that
  // no reader needs any more may take the next window of its lane. Under
  // the lock.
  void FinishWindow(Cursor& reader) {
    reader.reading.Next();
    slotFreed_.notify_all();
  }

  // Worker `lane`: the windows lane, lane + lanes, ... until the object
  // ends, a window comes short, or the stream is cancelled.
  void Run(int lane) {
    WindowWalk walk(plan_.start, plan_.end, plan_.firstWindow, plan_.maxWindow);
    while (walk.Index() < lane && !walk.AtEnd()) walk.Next();
    Slot* taken = nullptr;
    while (!walk.AtEnd() && (taken = WaitForTurn(lanes_[static_cast<size_t>(lane)], walk))) {
      Slot& slot = *taken;
      ++windows_;
      slot.length = walk.Length();
      slot.put = 0;
      slot.closed = false;
      try {
        fetcher_(walk.Start(), walk.Length(), slot);
      } catch (...) {
        // Counts as a window that put fewer bytes than asked.
      }
      const bool whole = slot.put == slot.length;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        slot.done = true;
        if (!whole) endAt_ = std::min(endAt_, walk.Start() + slot.put);
        if (walk.Index() == 0) firstArrived_ = whole;
      }
      readable_.notify_all();
      slotFreed_.notify_all();
      if (!whole) return;
      for (size_t step = 0; step < lanes_.size() && !walk.AtEnd(); ++step) walk.Next();
    }
  }

  // Waits until the window `walk` is at may start and a slot of `lane` is
  // free for it; then gives the slot to it. Null when the stream is over.
  Slot* WaitForTurn(Lane& lane, const WindowWalk& walk) {
    std::vector<std::unique_ptr<Slot>> spare;  // goes after the lock
    std::unique_lock<std::mutex> lock(mutex_);
    Slot* slot = nullptr;
    slotFreed_.wait(lock, [&] {
      if (cancelled_ || walk.Start() >= endAt_) return true;
      slot = MayStart(walk.Index()) ? FreeSlot(lane) : nullptr;
      return slot != nullptr;
    });
    if (cancelled_ || walk.Start() >= endAt_) return nullptr;
    TrimSlots(lane, slot, spare);
    slot->window = walk.Index();
    slot->filled = 0;
    slot->done = false;
    lane.taken = walk.Index();
    return slot;
  }

  // ByteSink::Put of `slot`, on its worker.
  bool PutInto(Slot& slot, std::string_view bytes) {
    if (slot.closed || cancelled_.load()) return false;
    // Never more than the window asked for.
    const bool excess = static_cast<int64_t>(bytes.size()) > slot.length - slot.put;
    if (excess) bytes = bytes.substr(0, static_cast<size_t>(slot.length - slot.put));
    // The buffer is fixed and the bytes from `put` on are the worker's
    // until `filled` says otherwise: no lock for the copy.
    std::memcpy(slot.buffer.data() + slot.put, bytes.data(), bytes.size());
    slot.put += static_cast<int64_t>(bytes.size());
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slot.filled = slot.put;
      for (const Cursor& cursor : cursors_) {
        wake = wake || (cursor.wants > 0 && slot.window == cursor.reading.Index() &&
                        slot.filled - (cursor.read - cursor.reading.Start()) >= cursor.wants);
      }
    }
    if (wake) readable_.notify_all();
    return !excess;
  }

  const Plan plan_;
  const Fetcher fetcher_;
  std::vector<Lane> lanes_;  // set before the workers start; their slots under the lock

  mutable std::mutex mutex_;
  std::condition_variable readable_;   // readers wait here
  std::condition_variable slotFreed_;  // workers wait here
  std::list<Cursor> cursors_;          // the readers; a list: their places stay put
  bool firstArrived_ = false;
  bool outOfMemory_ = false;  // a slot more could not be had: lanes keep what they have
  // Where the stream's bytes end because a window came short: no window
  // starts there or later, and readers stop there.
  int64_t endAt_ = std::numeric_limits<int64_t>::max();
  std::atomic<bool> cancelled_{false};
  std::atomic<int64_t> windows_{0};
  std::atomic<int> runningWorkers_{0};

  std::vector<std::thread> workers_;  // last: start once everything above is set
};

ReadAhead::ReadAhead(int64_t objectSize, Fetcher fetcher, ReadAheadLimits limits, Sharing sharing)
    : size_(objectSize),
      streamEnd_(objectSize),
      fetcher_(std::move(fetcher)),
      limits_(limits),
      sharing_(sharing.identity.empty() ? Sharing{} : std::move(sharing)) {}

ReadAhead::~ReadAhead() { Stop(); }

int64_t ReadAhead::Take(int64_t offset, int64_t count, char* into) {
  lastCount_ = count;
  // A stopped stream's buffers go as soon as its workers are gone, so that
  // the memory serves what the caller allocates next (its cached blocks).
  if (abandoned_ && abandoned_->WorkersDone()) Release(std::move(abandoned_));
  const bool detourGoesOn = detourEnd_ >= 0 && offset == detourEnd_;
  if (!detourGoesOn) peeks_ = 0;
  bool continues =
      offset == runEnd_ || (stream_ && stream_->MoveTo(*cursor_, offset, kSkipReads * count));
  if (!continues && stream_ && detourGoesOn && peeks_ >= kPeekReads) {
    // Peeks that go on this long are where the reader went: the run
    // follows them in its stream, passing over the bytes between (all in
    // windows the stream holds, since the peeks read them there), rather
    // than hold the stream at the old place until the peeks run past its
    // windows and a new stream starts small.
    continues = stream_->MoveTo(*cursor_, offset, std::numeric_limits<int64_t>::max());
  }
  if (!continues && stream_) {
    // A peek (a demuxer looking at the next fragment's header, a little
    // ahead): bytes the run's stream holds or is fetching are copied from
    // there, and the run stays where it is. The read is a detour all the
    // same, so that the reads after it keep the rules a detour has.
    inRun_ = false;
    if (const int64_t peeked = CopyFrom(*stream_, offset, count, into); peeked > 0) {
      ++peeks_;
      return peeked;
    }
  }
  if (continues) peeks_ = 0;
  inRun_ = continues || detourGoesOn;
  // A detour: read exactly, while the stream waits where the run ended for
  // the reader to come back.
  if (!inRun_) return 0;
  // The detour goes on: it is the run now, and the old stream is of no use.
  if (!continues) {
    // A run left after its first read (a demuxer at open, walking the
    // fragments' headers a block or two each) says the next may be as
    // short: its stream waits for its second read rather than fetch a
    // first window the next jump throws away. A run that goes on pays one
    // exact read more, once.
    if (runReads_ == 1) mayStream_ = false;
    runReads_ = 0;
    StopStream();
  }
  ++runReads_;
  if (!stream_ && mayStream_ && offset < streamEnd_) StartStream(offset);
  mayStream_ = true;
  if (!stream_) return 0;
  const int64_t copied = stream_->Read(*cursor_, into, count);
  if (stream_->Exhausted(*cursor_)) {
    // A window failed (or the shared stream dropped this reader): the
    // caller reads the rest, the next read of the run is exact, and the one
    // after it starts a stream again.
    LeaveStream();
    mayStream_ = false;
  }
  return copied;
}

int64_t ReadAhead::TakeShared(int64_t offset, int64_t count, char* into) {
  if (!sharing_.streams) return 0;
  int64_t copied = 0;
  for (const std::shared_ptr<Stream>& stream : sharing_.streams->Of(sharing_.identity)) {
    // A stream only this file reads: Take has looked there already.
    if (stream == stream_ && stream->Readers() == 1) continue;
    copied += CopyFrom(*stream, offset + copied, count - copied, into + copied);
    if (copied == count) break;
  }
  return copied;
}

int64_t ReadAhead::CopyFrom(Stream& stream, int64_t offset, int64_t count, char* into) {
  // One window at a time, each while a slot holds it: a window a slot
  // holds is being fetched whatever the readers do, so the wait ends; one
  // that has no slot yet may wait for this file's own run to move on,
  // which it cannot while this read waits.
  int64_t copied = 0;
  while (copied < count) {
    const int64_t at = offset + copied;
    Cursor* cursor = stream.Attach(at, /*drives=*/false);
    if (cursor == nullptr) break;
    const int64_t inWindow = std::min(count - copied, stream.WindowEndAt(at) - at);
    const int64_t n = stream.Read(*cursor, into + copied, inWindow);
    stream.Detach(cursor);
    copied += n;
    if (n < inWindow) break;
  }
  return copied;
}

void ReadAhead::Completed(int64_t offset, int64_t delivered) {
  if (!inRun_) {
    detourEnd_ = offset + delivered;
    return;
  }
  runEnd_ = offset + delivered;
  detourEnd_ = -1;
  if (stream_ && runEnd_ >= stream_->End()) {
    // The reader has all the stream will ever hold: its buffers go now
    // rather than at the next read or at Close (a reader that stops at the
    // cached tail may stay idle a long time).
    LeaveStream();
  }
}

void ReadAhead::Failed() {
  StopStream();
  runEnd_ = -1;
  detourEnd_ = -1;
  mayStream_ = true;
  runReads_ = 0;
  peeks_ = 0;
}

void ReadAhead::EndStreamsAt(int64_t end) { streamEnd_ = std::clamp<int64_t>(end, 0, size_); }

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
  return (stream_ ? stream_->Memory() : 0) + (abandoned_ ? abandoned_->Memory() : 0);
}

void ReadAhead::StopStream() {
  if (!stream_) return;
  // Leaving ends the stream unless another file's run still reads it.
  stream_->Detach(cursor_);
  cursor_ = nullptr;
  // A stream starts only once the abandoned one is gone, so there is never
  // more than one of them to wait for.
  Release(std::move(abandoned_));
  abandoned_ = std::move(stream_);
}

void ReadAhead::LeaveStream() {
  if (!stream_) return;
  stream_->Detach(cursor_);
  cursor_ = nullptr;
  Release(std::move(stream_));
}

void ReadAhead::StartStream(int64_t start) {
  Release(std::move(abandoned_));  // its memory counts until it has stopped
  if (!sharing_.streams) {
    BeginStream(start);
    return;
  }
  // Joining or starting under the registry's lock: two files whose runs
  // start at once get one stream. The streams seen go after the lock (the
  // last owner of one joins its workers).
  std::vector<std::shared_ptr<Stream>> seen;
  std::lock_guard<std::mutex> lock(sharing_.streams->mutex_);
  seen = sharing_.streams->OfLocked(sharing_.identity);
  for (const std::shared_ptr<Stream>& stream : seen) {
    if (Cursor* cursor = stream->Attach(start, /*drives=*/true)) {
      stream_ = stream;
      cursor_ = cursor;
      return;
    }
  }
  BeginStream(start);
  try {
    if (stream_) sharing_.streams->streams_[sharing_.identity].push_back(stream_);
  } catch (...) {
    // Not shared then; the file reads on with it.
  }
}

void ReadAhead::BeginStream(int64_t start) {
  const int64_t firstWindow =
      std::clamp(std::max(limits_.firstWindow, 4 * lastCount_), int64_t{1},
                 std::max<int64_t>(limits_.maxWindow, 1));
  const Stream::Plan plan{start, streamEnd_, firstWindow, std::max<int64_t>(limits_.maxWindow, 1),
                          streamEnd_ - start <= limits_.oneLaneBytes
                              ? 1
                              : std::clamp(limits_.lanes, 1, kMostLanes)};
  try {
    stream_ = Stream::Begin(fetcher_, plan);
  } catch (...) {
    stream_.reset();  // no read-ahead now; the reads go on without it
  }
  cursor_ = stream_ ? stream_->First() : nullptr;
}

void ReadAhead::Release(std::shared_ptr<Stream> stream) {
  if (!stream) return;
  // Another file may still read it (its workers then go on); otherwise it
  // has stopped and goes here, its workers joined.
  if (stream.use_count() == 1) {
    stream->Cancel();
    stream->Join();
  }
  windowsOfPastStreams_ += stream->Windows();
}

size_t SharedStreams::LiveStreams(const std::string& identity) { return Of(identity).size(); }

std::vector<std::shared_ptr<ReadAhead::Stream>> SharedStreams::Of(const std::string& identity) {
  std::lock_guard<std::mutex> lock(mutex_);
  return OfLocked(identity);
}

std::vector<std::shared_ptr<ReadAhead::Stream>> SharedStreams::OfLocked(const std::string& identity) {
  std::vector<std::shared_ptr<ReadAhead::Stream>> live;
  auto found = streams_.find(identity);
  if (found == streams_.end()) return live;
  std::vector<std::weak_ptr<ReadAhead::Stream>>& streams = found->second;
  for (const auto& weak : streams) {
    if (std::shared_ptr<ReadAhead::Stream> stream = weak.lock()) live.push_back(std::move(stream));
  }
  std::erase_if(streams, [](const std::weak_ptr<ReadAhead::Stream>& s) { return s.expired(); });
  if (streams.empty()) streams_.erase(found);
  return live;
}

}  // namespace nvx::service
