// service_file.h - what a file handle stands for: an object opened for
// reading (read_file.h) or for writing (write_file.h).
//
// Calls on one file come from one thread at a time (the service's
// contract), so files take no lock of their own. Every operation answers
// with the number the host's call returns and, when it failed, why; the
// service (storage_service.cc) makes that the thread's last-error text.

#ifndef NVX_SERVICE_SERVICE_FILE_H_
#define NVX_SERVICE_SERVICE_FILE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "WebStorageService.h"
#include "service/object_client.h"
#include "service/status.h"

namespace nvx::service {

// What a file operation gives the host: the number its call returns and,
// when it failed, why. A failure keeps its call's own number (-1 for most,
// 0 where the service contract says so), so the failure is not the number
// alone. Neither is a success: every answer names which it is, so a bare
// `return -1;` cannot reach the host as a success without a reason.
template <typename T>
class [[nodiscard]] Answer {
 public:
  static Answer Ok(T value) { return Answer(value, Status()); }
  static Answer Failed(T value, std::string why) { return Answer(value, Status::Error(std::move(why))); }

  T value() const { return value_; }
  // Success, or why the operation failed.
  const Status& status() const { return status_; }

 private:
  Answer(T value, Status status) : value_(value), status_(std::move(status)) {}

  T value_;
  Status status_;
};

class ServiceFile {
 public:
  explicit ServiceFile(std::shared_ptr<ObjectClient> client) : client_(std::move(client)) {}
  virtual ~ServiceFile() = default;
  ServiceFile(const ServiceFile&) = delete;
  ServiceFile& operator=(const ServiceFile&) = delete;

  virtual int64_t Size() = 0;
  virtual Answer<int64_t> Seek(int64_t offset, uint32_t origin) = 0;
  virtual Answer<int32_t> Read(void* buffer, uint32_t count, const WebFilePartInfo* part) = 0;
  virtual Answer<int32_t> Write(const void* buffer, uint32_t count, const WebFilePartInfo* part) = 0;
  // Finishes the file; above 0 on success. Called once.
  virtual Answer<int32_t> Close() = 0;
  // Code 1 on a file: leave the upload open at Close. Above 0 on success.
  virtual Answer<int32_t> KeepUploadOpen() = 0;
  // The one call allowed from another thread, also while Close runs: the
  // process is ending, so the file's transfers stop at once and a write
  // file aborts its upload instead of finishing it. Nothing for a read file.
  virtual void Abandon() {}
  // Code 5 on a file: the host gives the upload up. Like Abandon (and as
  // safe from another thread), and the upload is aborted at Close even when
  // code 1 asked to keep it. Above 0 on success; a read file refuses it.
  virtual Answer<int32_t> GiveUp() {
    return Answer<int32_t>::Failed(0, "give up: only a file being written can be given up");
  }
  // Code 4 on a file: read-ahead fetches nothing at or past `end`. Above 0
  // on success; files that do not read ahead refuse it.
  virtual Answer<int32_t> EndReadAheadAt(int64_t end) {
    (void)end;
    return Answer<int32_t>::Failed(0, "read-ahead end: the file does not read ahead");
  }

 protected:
  ObjectClient& Client() const { return *client_; }
  const std::shared_ptr<ObjectClient>& SharedClient() const { return client_; }

 private:
  // The file keeps its client alive even when the host closes the client
  // first.
  std::shared_ptr<ObjectClient> client_;
};

}  // namespace nvx::service

#endif  // NVX_SERVICE_SERVICE_FILE_H_
