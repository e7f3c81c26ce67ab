// service_file.h - what a file handle stands for: an object opened for
// reading (read_file.h) or for writing (write_file.h).
//
// Calls on one file come from one thread at a time (the service's
// contract), so files take no lock of their own. Every operation that fails
// records the reason with SetLastError (object_errors.h).

#ifndef NVX_SERVICE_SERVICE_FILE_H_
#define NVX_SERVICE_SERVICE_FILE_H_

#include <cstdint>
#include <memory>

#include "WebStorageService.h"
#include "service/object_client.h"
#include "service/object_errors.h"

namespace nvx::service {

class ServiceFile {
 public:
  explicit ServiceFile(std::shared_ptr<ObjectClient> client) : client_(std::move(client)) {}
  virtual ~ServiceFile() = default;
  ServiceFile(const ServiceFile&) = delete;
  ServiceFile& operator=(const ServiceFile&) = delete;

  virtual int64_t Size() = 0;
  virtual int64_t Seek(int64_t offset, uint32_t origin) = 0;
  virtual int32_t Read(void* buffer, uint32_t count, const WebFilePartInfo* part) = 0;
  virtual int32_t Write(const void* buffer, uint32_t count, const WebFilePartInfo* part) = 0;
  // Finishes the file; above 0 on success. Called once.
  virtual int32_t Close() = 0;
  // Code 1 on a file: leave the upload open at Close. Above 0 on success.
  virtual int32_t KeepUploadOpen() = 0;
  // The one call allowed from another thread, also while Close runs: the
  // process is ending, so the file's transfers stop at once and a write
  // file aborts its upload instead of finishing it. Nothing for a read file.
  virtual void Abandon() {}
  // Code 4 on a file: read-ahead fetches nothing at or past `end`. Above 0
  // on success; files that do not read ahead refuse it.
  virtual int32_t EndReadAheadAt(int64_t end) {
    (void)end;
    SetLastError("read-ahead end: the file does not read ahead");
    return 0;
  }

 protected:
  ObjectClient& Client() const { return *client_; }

 private:
  // The file keeps its client alive even when the host closes the client
  // first.
  std::shared_ptr<ObjectClient> client_;
};

}  // namespace nvx::service

#endif  // NVX_SERVICE_SERVICE_FILE_H_
