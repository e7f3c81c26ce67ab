#include "service/part_uploader.h"

#include <utility>

namespace nvx::service {

PartUploader::PartUploader(Sender send, int lanes) : send_(std::move(send)), lanes_(lanes < 1 ? 1 : lanes) {}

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

bool PartUploader::EnsureWorkers(std::string* error) {
  if (!workers_.empty()) return true;
  try {
    for (int lane = 0; lane < lanes_; ++lane) workers_.emplace_back([this] { Run(); });
  } catch (...) {
    // Fewer workers than lanes still send every part; none sends nothing.
    if (workers_.empty()) {
      *error = "no thread could be started for the part uploads";
      return false;
    }
  }
  return true;
}

bool PartUploader::Submit(uint32_t partNumber, std::string& block, std::string* error) {
  if (!EnsureWorkers(error)) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  const auto lanes = static_cast<size_t>(workers_.size());
  laneFree_.wait(lock, [&] { return !failure_.empty() || busy_ + queue_.size() < lanes; });
  if (!failure_.empty()) {
    *error = failure_;
    return false;
  }
  queue_.push_back(Job{partNumber, std::move(block)});
  block = std::string();
  lock.unlock();
  jobReady_.notify_one();
  return true;
}

bool PartUploader::Finish(std::map<uint32_t, Part>* parts, std::string* error) {
  std::unique_lock<std::mutex> lock(mutex_);
  laneFree_.wait(lock, [&] { return busy_ == 0 && (queue_.empty() || !failure_.empty()); });
  queue_.clear();
  if (!failure_.empty()) {
    *error = failure_;
    return false;
  }
  *parts = stored_;
  return true;
}

void PartUploader::Run() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      jobReady_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      if (!failure_.empty()) {
        queue_.clear();  // after a failure nothing more is sent
        laneFree_.notify_all();
        continue;
      }
      job = std::move(queue_.front());
      queue_.pop_front();
      ++busy_;
    }
    std::string etag;
    std::string reason;
    bool sent = false;
    try {
      sent = send_(job.partNumber, job.bytes, &etag, &reason);
    } catch (...) {
      reason = "upload of part " + std::to_string(job.partNumber) + ": unexpected failure";
    }
    const auto size = static_cast<int64_t>(job.bytes.size());
    job.bytes = std::string();  // the block's memory goes before the lane is free
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --busy_;
      if (sent) {
        stored_[job.partNumber] = Part{std::move(etag), size};
      } else if (failure_.empty()) {
        // An empty failure_ means "no failure", so a send that fails
        // without saying why still needs words, or the part would go
        // missing from a completion reported as whole.
        failure_ = reason.empty() ? "upload of part " + std::to_string(job.partNumber) + " failed" : reason;
      }
    }
    laneFree_.notify_all();
  }
}

}  // namespace nvx::service
