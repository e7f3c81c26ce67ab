/*
 * Runs a small pool of worker threads that send queued parts through the caller's Sender. Submit
 * starts the workers on first use and queues a block once a lane is free. Each worker takes a job,
 * sends it outside the lock, and records either the ETag or the first failure. Finish waits until
 * nothing is in flight. One mutex guards the queue, the busy count, the failure and the results;
 * jobReady_ wakes the workers and laneFree_ wakes Submit and Finish.
 */
#include "service/part_uploader.h"

#include <utility>

namespace nvx::service {

// Any lane count below 1, such as 0 or -3, becomes 1, so at least one worker is started.
PartUploader::PartUploader(Sender send, int lanes) : send_(std::move(send)), lanes_(lanes < 1 ? 1 : lanes) {}

// Setting stopping_ under the lock makes every waiting worker return. A worker in the middle of a
// send finishes it, then sees stopping_ and returns, so the joins below end.
PartUploader::~PartUploader() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queue_.clear();  // not yet on their way: never sent
  }
  jobReady_.notify_all();
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

Status PartUploader::EnsureWorkers() {
  if (!workers_.empty()) return Status();
  try {
    for (int lane = 0; lane < lanes_; ++lane) workers_.emplace_back([this] { Run(); });
  } catch (...) {
    // Fewer workers than lanes still send every part; none sends nothing.
    if (workers_.empty()) return Status::Error("no thread could be started for the part uploads");
  }
  return Status();
}

Status PartUploader::Submit(uint32_t partNumber, std::string& block) {
  if (Status started = EnsureWorkers(); !started.ok()) return started;
  std::unique_lock<std::mutex> lock(mutex_);
  // The lane count is the number of workers actually started, not lanes_. With 4 workers, 3 busy
  // and 1 queued, Submit waits until one of them finishes.
  const auto lanes = static_cast<size_t>(workers_.size());
  laneFree_.wait(lock, [&] { return !failure_.ok() || busy_ + queue_.size() < lanes; });
  if (!failure_.ok()) return failure_;
  queue_.push_back(Job{partNumber, std::move(block)});
  block = std::string();
  lock.unlock();
  jobReady_.notify_one();
  return Status();
}

Result<std::map<uint32_t, PartUploader::Part>> PartUploader::Finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  laneFree_.wait(lock, [&] { return busy_ == 0 && (queue_.empty() || !failure_.ok()); });
  queue_.clear();
  if (!failure_.ok()) return failure_;
  return stored_;
}

Result<std::string> PartUploader::SendGuarded(const Job& job) {
  // An exception leaving a thread's function would call std::terminate, so every throw from send_
  // is turned into a failure here.
  try {
    Result<std::string> sent = send_(job.partNumber, job.bytes);
    // A failure without words would leave the host nothing to read.
    if (!sent.ok() && sent.status().text().empty()) {
      return Status::Error("upload of part " + std::to_string(job.partNumber) + " failed");
    }
    return sent;
  } catch (...) {
    return Status::Error("upload of part " + std::to_string(job.partNumber) + ": unexpected failure");
  }
}

void PartUploader::Run() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      jobReady_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      if (!failure_.ok()) {
        queue_.clear();  // after a failure nothing more is sent
        laneFree_.notify_all();
        continue;
      }
      job = std::move(queue_.front());
      queue_.pop_front();
      ++busy_;
    }
    Result<std::string> sent = SendGuarded(job);
    const auto size = static_cast<int64_t>(job.bytes.size());
    job.bytes = std::string();  // the block's memory goes before the lane is free
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --busy_;
      if (sent.ok()) {
        stored_[job.partNumber] = Part{std::move(*sent), size};
      } else if (failure_.ok()) {
        failure_ = sent.status();
      }
    }
    laneFree_.notify_all();
  }
}

}  // namespace nvx::service
