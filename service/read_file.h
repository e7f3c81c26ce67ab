// read_file.h - an object opened for reading (open mode 1).
//
// Open learns the size with one request: HEAD, or for plain web a GET of
// the first byte ("Range: bytes=0-0") when the server refuses HEAD (403,
// 405, 501) or answers it without a length. It remembers the object's ETag.
//
// Each read is one ranged GET of exactly [offset, offset + count), cut at
// the size seen at open. It carries "If-Match" with the ETag seen at open
// (when that ETag is a strong one), and a reply whose ETag differs is
// refused before any of its bytes is placed: an object that changed since
// open gives an error, never a mix of old and new bytes. A server that
// ignores Range and sends the whole object (200) still yields exactly the
// bytes asked for: the body is skipped up to the offset while it arrives
// and the transfer ends once the bytes are in. A shorter 206 reply gives
// fewer bytes, returned as such. A broken transfer is retried whole.
//
// Position: reads without a part record start at the file's own position
// and move it on by the bytes delivered; reads with a record start at its
// offset and leave the position alone. Seek origins: 0 start, 1 current
// position, 2 end (the size seen at open); a resulting negative position
// or any other origin is refused (-1) and leaves the position unchanged.
// A position beyond the end is allowed; reading there fails.
//
// Write, KeepUploadOpen: refused (reading files only read).

#ifndef NVX_SERVICE_READ_FILE_H_
#define NVX_SERVICE_READ_FILE_H_

#include <memory>
#include <string>
#include <string_view>

#include "service/service_file.h"

namespace nvx::service {

class ReadFile final : public ServiceFile {
 public:
  // None, with the reason in *error, when the size cannot be learnt.
  static std::unique_ptr<ReadFile> Open(std::shared_ptr<ObjectClient> client, std::string bucket,
                                        std::string key, std::string* error);

  int64_t Size() override { return size_; }
  int64_t Seek(int64_t offset, uint32_t origin) override;
  int32_t Read(void* buffer, uint32_t count, const WebFilePartInfo* part) override;
  int32_t Write(const void* buffer, uint32_t count, const WebFilePartInfo* part) override;
  int32_t Close() override { return 1; }
  int32_t KeepUploadOpen() override;

  const std::string& ETag() const { return etag_; }

 private:
  ReadFile(std::shared_ptr<ObjectClient> client, std::string bucket, std::string key)
      : ServiceFile(std::move(client)), bucket_(std::move(bucket)), key_(std::move(key)) {}
  bool LearnSize(std::string* error);
  bool LearnSizeFromFirstByte(std::string* error);
  std::optional<HttpRequest> NewRequest(std::string_view method, std::string* error) const;

  const std::string bucket_;
  const std::string key_;
  int64_t size_ = -1;
  std::string etag_;
  int64_t position_ = 0;
};

}  // namespace nvx::service

#endif  // NVX_SERVICE_READ_FILE_H_
