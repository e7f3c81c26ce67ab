// read_ahead.h - sequential read-ahead for one read file.
//
// A reader that walks an object block by block pays the store's fixed cost
// per request (about 2 ms on a Ceph gateway) for every block, which caps it
// far below one GET of the whole object. Once the reads of a file show a
// sequential run, this class streams the object ahead of the reader in
// large windows, one ranged GET each, on worker threads, so the run pays
// that fixed cost once per window instead of once per block.
//
// The run: a read whose offset is where the previous read of the run
// ended continues it. A read elsewhere is a detour: it is read exactly
// while the stream waits, with its buffers, where the run ended, so a
// reader that looks at something else (a media demuxer reading a
// fragment's audio after its video, a header after the data) and comes
// back finds its read-ahead still there. A detour into bytes the run's own
// stream holds or is fetching (a demuxer peeking at the next fragment's
// header a megabyte ahead, a block or a few at a time) is a peek: it is
// copied from the stream's windows, as another file's exact read is
// (TakeShared), and the run's place in the stream stays; only its bytes
// past those are read exactly. A peek never waits for a window that has no
// slot yet: that one may wait for the run to move on, which it cannot while
// the peek waits. Peeks that go on past kPeekReads reads in a row are
// where the reader went: the run moves there in the same stream, passing
// over the bytes between. A detour whose next read continues it, and is no
// peek, becomes the run: the old stream stops. Reads that never continue one
// another (random access) never cause a request they did not ask for.
// A read a little past the run's end (at most kSkipReads reads' worth) or
// back inside the window being read continues the run too: the stream
// serves it from its buffer, passing over the bytes between.
//
// The stream starts with the first read that continues a run and serves
// that read already: after an open (whose first bytes come with it) or a
// jump, one exact read, then the windows. After a run that was left after
// its first read (a demuxer at open walks the fragments' headers, reading
// a block or two of each before it jumps to the next) the stream waits for
// the run's second read: two exact reads, then the windows. Such a walk
// then costs one first window, not one per header; a run that goes on
// pays one exact read more, and the next jump starts as usual again.
//
// Windows start at `firstWindow` bytes, or four reads' worth when that is
// more, and double with each window up to `maxWindow`; the last one ends at
// the size seen at open. Each window is one GET into a buffer of its own,
// and up to `lanes` of them are under way at once, each on a worker thread
// of its own (so on a connection of its own): over a long round trip one
// connection is capped by its TCP window and pays an idle round trip per
// request, several are not. The first window travels alone; once it has
// arrived whole, one window runs ahead of the reader, and one more for
// each window the reader finishes, up to all lanes. A lane takes its next
// window only when the reader has copied the one before, and each lane's
// buffer is as large as its largest window: memory stays at lanes x
// maxWindow at most however long the run (per run's reader of a shared
// stream, below), and a stream stopped early has fetched at most that.
//
// The stream hands out only bytes its fetcher vouched for, in order from
// where it started. A window that fails, is cut short or is refused ends
// the stream where its good bytes end; Take then gives fewer bytes than
// asked (or none), the caller reads the rest exactly as it would without
// read-ahead, and the run starts over.
//
// A stopped stream is told so (its fetchers' sinks refuse further bytes,
// workers waiting for a slot wake at once) and is joined before its memory
// goes: when the next stream starts, at Stop, and in the destructor. A
// fetch waiting on a silent server ends when the transfer's stall limit
// does.
//
// Files of one object version may share their streams (SharedStreams):
// a stream is then read by several readers, each at its own place, and a
// window stays in its slot until every reader has passed it (and then
// until its lane takes the slot for another window). A lane has a slot for
// each run's reader of its stream: the stream of N runs holds up to
// N x lanes x maxWindow, what their N streams would hold alone, so a reader
// that falls behind (two demuxers of one file drift apart by a few
// windows) keeps its windows while the others fetch on into slots of
// their own; a lane lets the slots beyond one per run's reader go as soon
// as no reader needs their windows. A run that starts where
// another reader's stream holds or will fetch the bytes (a window a slot
// still holds, or from its slowest reader's window up to the one after its
// leading reader's) joins that stream instead of starting its own,
// whatever the window sizes it would have chosen; an exact read of bytes
// in a window such a stream holds or is fetching copies them from there,
// waiting while they arrive (a stream only the file itself reads serves
// its runs alone, as without sharing). A reader never waits for another:
// one that would wait for a window whose lane has all its slots and each
// holds an older window a slower reader has not finished (that reader is
// then more than about lanes x (N - 1) windows behind) drops the readers
// of the oldest from the stream (its Take gives what it has, it reads the
// rest exactly and its run starts over, on its own or again in a shared
// stream). The stream stops once the last reader that joined it for a run
// has left.
//
// Not thread-safe: one thread at a time calls Take, TakeShared, Completed,
// Failed and Stop (the service's rule for calls on one file). The fetcher
// runs on the worker threads, concurrently with the caller and with itself;
// a shared stream's fetcher is the one of the file that started it, so it
// must not depend on that file staying open.

#ifndef NVX_SERVICE_READ_AHEAD_H_
#define NVX_SERVICE_READ_AHEAD_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace nvx::service {

// Windows of 4 MiB, four at a time: 16 MiB at most per reading file (per
// run's reader of a shared stream). On
// loopback the lanes cost nothing next to one long window; across a delayed
// link they keep several TCP windows full at once.
// A stream with no more than oneLaneBytes left to fetch runs on one lane:
// it ends within a few windows, where parallel ones gain little, and each
// further lane costs a thread, a connection and their buffers (measured: 50
// media files of 5 MiB, read head, tail, then middle, grew by 10 MiB more
// with four lanes than with one).
struct ReadAheadLimits {
  int64_t firstWindow = int64_t{1} << 20;
  int64_t maxWindow = int64_t{4} << 20;
  int lanes = 4;
  int64_t oneLaneBytes = int64_t{16} << 20;
};

// How far past the run's end a read may start, in reads of its size, and
// still be served by the stream.
inline constexpr int kSkipReads = 2;

// How many reads in a row a peek may go on (a fragment header read a block
// or a few at a time) before the run moves to it.
inline constexpr int kPeekReads = 3;

// Where fetched bytes go, in order, as they arrive.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Before each attempt: forget what an earlier attempt put.
  virtual void Restart() = 0;
  // Takes `bytes`; false when it takes no more (the transfer should end).
  virtual bool Put(std::string_view bytes) = 0;
  // True once the bytes are no longer wanted at all.
  virtual bool Cancelled() const { return false; }
};

class SharedStreams;

class ReadAhead {
 public:
  // Puts the object's bytes [offset, offset + length) into `sink`, in order
  // from `offset` on, all of them of the object version the file opened; a
  // failure simply puts fewer. Ends soon once the sink refuses bytes or is
  // cancelled. Runs on the worker threads, several at once; may throw
  // (counts as a failure).
  using Fetcher = std::function<void(int64_t offset, int64_t length, ByteSink& sink)>;

  // Where a file's streams are shared: the registry, and what tells the
  // object version (files with equal identities read the same bytes). No
  // registry or an empty identity: the streams are the file's own.
  struct Sharing {
    std::shared_ptr<SharedStreams> streams;
    std::string identity;
  };

  ReadAhead(int64_t objectSize, Fetcher fetcher, ReadAheadLimits limits = {},
            Sharing sharing = {});
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // A read of [offset, offset + count) begins: decides whether it continues
  // the run or a detour (which then becomes the run, stopping the old
  // stream), starts the stream when it does not run yet, and copies into
  // `into` the bytes the stream delivers from `offset` on, waiting for them
  // as they arrive. Returns the bytes copied (0 to count); the caller reads
  // the rest itself.
  int64_t Take(int64_t offset, int64_t count, char* into);
  // For bytes Take did not give: copies into `into` the bytes from `offset`
  // on that a window of a stream another file reads holds or is fetching,
  // waiting for them as they arrive. Returns the bytes copied (0 when no
  // such window holds `offset`); fetches nothing itself.
  int64_t TakeShared(int64_t offset, int64_t count, char* into);
  // The read that began at `offset` ended with `delivered` bytes in all
  // (above 0): the run or the detour ends there. Lets the stream go
  // (joined, its buffers freed) once the run has reached its end.
  void Completed(int64_t offset, int64_t delivered);
  // The read failed: the run ends and the stream stops.
  void Failed();
  // Stops the stream and waits for its workers, so that none runs and no
  // buffer is held afterwards. The run ends.
  void Stop();
  // The bytes from `end` on are served from elsewhere (the reader's block
  // cache): streams started from now on end there, and none starts at or
  // past it. The object's size lifts the bound. A stream already running
  // keeps the end it started with.
  void EndStreamsAt(int64_t end);

  // For tests: window GETs started so far, and the bytes of buffer memory
  // held now (a stopped stream's included until it has been joined).
  int64_t WindowsFetched() const;
  int64_t BufferMemory() const;

 private:
  friend class SharedStreams;
  class Stream;
  struct Cursor;

  void StopStream();
  void StartStream(int64_t start);
  void BeginStream(int64_t start);
  void LeaveStream();
  void Release(std::shared_ptr<Stream> stream);
  // Copies the bytes from `offset` on that windows `stream` holds or is
  // fetching, without moving any run's place in it; 0 when none holds
  // `offset`.
  static int64_t CopyFrom(Stream& stream, int64_t offset, int64_t count, char* into);

  const int64_t size_;
  int64_t streamEnd_;  // where streams end: the size, or less (EndStreamsAt)
  const Fetcher fetcher_;
  const ReadAheadLimits limits_;
  const Sharing sharing_;

  int64_t runEnd_ = -1;     // where the run's latest read ended; -1: no run
  int64_t detourEnd_ = -1;  // where the latest read ended when it was a detour
  bool inRun_ = false;      // the read under way continues the run
  bool mayStream_ = true;   // false for the run's read after a failed window
  int64_t runReads_ = 0;    // reads of the run so far
  int peeks_ = 0;           // reads in a row of the latest detour served as peeks
  int64_t lastCount_ = 0;   // bytes the latest read asked for
  int64_t windowsOfPastStreams_ = 0;
  std::shared_ptr<Stream> stream_;     // delivers from runEnd_ on
  Cursor* cursor_ = nullptr;           // this file's place in stream_
  std::shared_ptr<Stream> abandoned_;  // left, not yet released
};

// The streams of one storage service that files of the same object version
// may share (see ReadAhead). Holds them weakly: a stream goes with the last
// file reading it. Thread-safe.
class SharedStreams {
 public:
  // For tests: streams of `identity` still running.
  size_t LiveStreams(const std::string& identity);

 private:
  friend class ReadAhead;
  // The live streams of `identity`, oldest first; OfLocked under mutex_.
  std::vector<std::shared_ptr<ReadAhead::Stream>> Of(const std::string& identity);
  std::vector<std::shared_ptr<ReadAhead::Stream>> OfLocked(const std::string& identity);

  std::mutex mutex_;
  std::map<std::string, std::vector<std::weak_ptr<ReadAhead::Stream>>> streams_;
};

}  // namespace nvx::service

#endif  // NVX_SERVICE_READ_AHEAD_H_
