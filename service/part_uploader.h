// part_uploader.h - the parts of a stream upload, several on their way at
// once.
//
// A stream writer that sends each full block before taking more bytes pays
// a round trip and a slow start per part: at 50 ms a 5 MiB part took about
// 190 ms where a continuous PUT of the same bytes needs about 125 ms. Here
// the writer hands each full block over and goes on filling the next while
// up to `lanes` parts travel at once, each on a worker thread of its own
// (so on a kept-alive connection of its own).
//
// Memory: the blocks on their way (at most `lanes`) plus the one the writer
// fills. Submit waits while all lanes are busy, so a fast writer is held
// back by the network rather than by memory.
//
// What the results mean: Submit says only that the block was taken (or that
// an earlier part failed, with its reason); Finish waits for every part and
// reports the first failure, and the parts it returns are stored. After a
// failure no further part is sent. The destructor waits for the parts on
// their way, so nothing runs after it returns.
//
// Not thread-safe: one thread calls Submit and Finish. `send` runs on the
// worker threads, several at once, and must be safe for that.

#ifndef NVX_SERVICE_PART_UPLOADER_H_
#define NVX_SERVICE_PART_UPLOADER_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "service/status.h"

namespace nvx::service {

class PartUploader {
 public:
  // Sends one part; its ETag, or why it was not stored.
  using Sender = std::function<Result<std::string>(uint32_t partNumber, std::string_view data)>;
  struct Part {
    std::string etag;
    int64_t size = 0;
  };

  PartUploader(Sender send, int lanes);
  ~PartUploader();
  PartUploader(const PartUploader&) = delete;
  PartUploader& operator=(const PartUploader&) = delete;

  // Hands part `partNumber` over (its bytes are moved from `block`, which is
  // left empty), waiting while every lane is busy. The first failure when
  // a part has failed (the block is then not sent) or no worker could be
  // started.
  Status Submit(uint32_t partNumber, std::string& block);
  // Waits for every part on its way: the stored parts, or the first
  // failure.
  Result<std::map<uint32_t, Part>> Finish();

 private:
  struct Job {
    uint32_t partNumber;
    std::string bytes;
  };

  Status EnsureWorkers();
  // send_ for `job`, with an exception or a failure without a text turned
  // into a failure that names the part.
  Result<std::string> SendGuarded(const Job& job);
  void Run();

  const Sender send_;
  const int lanes_;

  std::mutex mutex_;
  std::condition_variable jobReady_;  // workers wait here
  std::condition_variable laneFree_;  // Submit and Finish wait here
  std::deque<Job> queue_;
  int busy_ = 0;         // parts being sent now
  bool stopping_ = false;
  Status failure_;  // the first failure; no part is sent after it
  std::map<uint32_t, Part> stored_;

  std::vector<std::thread> workers_;  // started at the first Submit
};

}  // namespace nvx::service

#endif  // NVX_SERVICE_PART_UPLOADER_H_
