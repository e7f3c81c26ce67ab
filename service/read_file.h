// read_file.h - an object opened for reading (open mode 1).
//
// Open learns the size, the ETag and the object's first bytes with one
// ranged GET ("Range: bytes=0-N", N + 1 the client's OpenReadBytes): the
// size from the 206 reply's Content-Range total. A store far away costs a
// round trip per request, and a reader's first read is nearly always the
// object's first block, so an open followed by that read pays one round
// trip instead of three (HEAD, then GET). The bytes are kept for the first
// read that starts at offset 0 (it takes them, whole or in part, and they
// go) or until Close. A server that ignores Range (200) gives the size in
// its Content-Length and the bytes as far as wanted; the rest of its body
// is not read. Where that GET cannot tell the size (416 for an empty
// object, a reply without a usable length), or OpenReadBytes is 0, open
// falls back to HEAD, and for plain web, when the server refuses HEAD (403,
// 405, 501) or answers it without a length, to the opening GET's 416 reply
// ("bytes */N") when that was its answer, else to a GET of the first byte
// ("Range: bytes=0-0").
//
// Every GET carries "If-Match" with the ETag seen at open (when that ETag
// is a strong one), and a reply whose ETag differs is refused before any of
// its bytes is placed: an object that changed since open gives an error,
// never a mix of old and new bytes. A server that ignores Range and sends
// the whole object (200) still yields exactly the bytes asked for: the body
// is skipped up to the offset while it arrives and the transfer ends once
// the bytes are in. Ranges are cut at the size seen at open.
//
// Reads that jump about are each one ranged GET of exactly the bytes asked
// for, so a reader that caches blocks pays one request per missed block and
// nothing more. A shorter 206 reply gives fewer bytes, returned as such. A
// broken transfer is retried whole.
//
// Sequential reads are served by read-ahead (read_ahead.h says why, and
// how its windows, workers and memory are bounded). A window is a single
// GET without retries, with the same If-Match and the same checks:
// whatever it fails to deliver (a failed, cut-off or refused reply) is read
// by the exact ranged GET above, with its retries, and a failure there is
// the read's failure, reported as without read-ahead. So a changed object
// still ends the read in an error, and no byte reaches the caller that the
// opened version did not hold. The stream stops when the run ends, at Close
// and when the file goes.

// Position: reads without a part record start at the file's own position
// and move it on by the bytes delivered; reads with a record start at its
// offset and leave the position alone. Either kind continues a sequential
// run when it starts where the previous read ended. Seek origins: 0 start,
// 1 current position, 2 end (the size seen at open); a resulting negative
// position or any other origin is refused (-1) and leaves the position
// unchanged. A position beyond the end is allowed; reading there fails.
//
// Write, KeepUploadOpen: refused (reading files only read).

#ifndef NVX_SERVICE_READ_FILE_H_
#define NVX_SERVICE_READ_FILE_H_

#include <memory>
#include <string>
#include <string_view>

#include "service/read_ahead.h"
#include "service/service_file.h"

namespace nvx::service {

class ReadFile final : public ServiceFile {
 public:
  // Fails with the reason when the size cannot be learnt.
  // Files opened with the same `shared` registry share their read-ahead
  // streams when they read the same object version: the same client
  // address, bucket and key, and the same strong ETag, size and encoding
  // seen at open (read_ahead.h says how). Without a strong ETag a file
  // shares nothing: nothing would tell two versions apart.
  static Result<std::unique_ptr<ReadFile>> Open(std::shared_ptr<ObjectClient> client,
                                                std::string bucket, std::string key,
                                                ReadAheadLimits limits = {},
                                                std::shared_ptr<SharedStreams> shared = nullptr);

  int64_t Size() override { return size_; }
  Answer<int64_t> Seek(int64_t offset, uint32_t origin) override;
  Answer<int32_t> Read(void* buffer, uint32_t count, const WebFilePartInfo* part) override;
  Answer<int32_t> Write(const void* buffer, uint32_t count, const WebFilePartInfo* part) override;
  Answer<int32_t> Close() override;
  Answer<int32_t> KeepUploadOpen() override;
  Answer<int32_t> EndReadAheadAt(int64_t end) override;

  const std::string& ETag() const { return etag_; }
  // For tests: the file's read-ahead.
  const ReadAhead& ReadAheadState() const { return *readAhead_; }

 private:
  ReadFile(std::shared_ptr<ObjectClient> client, std::string bucket, std::string key)
      : ServiceFile(std::move(client)), bucket_(std::move(bucket)), key_(std::move(key)) {}
  // What the opening GET of the first bytes settled, when it did not fail.
  enum class FirstBytes { kLearnt, kAskHead };
  // The opening GET; when it leaves the size to a HEAD, *reply is the
  // reply that did not tell it (status 0 when no GET went out).
  Result<FirstBytes> LearnSizeWithFirstBytes(HttpResponseHead* reply);
  Status LearnSize(const HttpResponseHead& openingReply);
  // Plain web, where HEAD told no size: from the opening GET's 416, else
  // from a GET of the first byte.
  Status LearnSizeWithoutHead(const HttpResponseHead& openingReply);
  // Size, ETag and encoding from a reply to a GET from offset 0.
  Status TakeSizeFrom(const HttpResponseHead& head);
  // Copies into `into` what the bytes kept at open hold of a read at
  // `offset` of `count` bytes, and lets them go once a read at 0 took them.
  int64_t TakeFirstBytes(int64_t offset, int64_t count, char* into);
  // A request for the object; its failure says "open: ...".
  Result<HttpRequest> NewRequest(std::string_view method) const;

  // What reads of the opened version need, fixed once Open has learnt it;
  // shared with the file's read-ahead streams, which other files may go on
  // reading after this one has closed.
  struct Version {
    std::shared_ptr<ObjectClient> client;
    std::string bucket;
    std::string key;
    int64_t size;
    std::string etag;
    std::string encoding;
  };
  // One ranged GET of [offset, offset + want) into `sink`: retried as the
  // client retries, or, for a read-ahead window, a single attempt.
  // Thread-safe.
  struct RangeResult {
    int64_t delivered = 0;  // bytes of the opened version put from offset on
    Status status;          // why the read failed, if it did
  };
  static RangeResult GetRange(const Version& version, int64_t offset, int64_t want, ByteSink& sink,
                              bool window);
  // What tells the opened version apart from others for sharing; "" when
  // nothing does.
  std::string SharingIdentity() const;

  const std::string bucket_;
  const std::string key_;
  int64_t size_ = -1;
  std::string etag_;
  std::string encoding_;  // the stored Content-Encoding seen at open, "" for none
  std::string firstBytes_;  // the object's first bytes fetched at open, until read
  int64_t position_ = 0;
  std::shared_ptr<const Version> version_;
  // Last member: its destructor stops the worker before anything the
  // worker reads goes.
  std::unique_ptr<ReadAhead> readAhead_;
};

}  // namespace nvx::service

#endif  // NVX_SERVICE_READ_FILE_H_
