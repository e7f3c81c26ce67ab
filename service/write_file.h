// write_file.h - an object opened for writing (open mode 2).
//
// Open flags (WebFileOpenParams::flags):
//   1 multipart: the host sends numbered parts (a part record with each
//     write, part numbers 1..10000, any order; a number sent again replaces
//     that part). Each part is uploaded at once as a part of a multipart
//     upload that Open starts; memory holds no part after its write.
//   2 public: the object is created readable by anyone ("x-amz-acl:
//     public-read" / "x-oss-object-acl: public-read"). No meaning for
//     plain web, where it is ignored.
//   4 checksums: every PUT and part carries Content-MD5, so the store
//     refuses (BadDigest) bytes that were damaged on the way instead of
//     storing them.
//   8 put mode: the whole object is kept in memory and sent with one PUT at
//     Close (with flag 1, the parts are put together in part-number order).
//     Memory cost: the whole object; at most 5 GiB, the largest single PUT
//     a store takes.
// Without flags 1 and 8 (normal mode) writes are a stream: bytes collect in
// one block of the open record's block size (0: 5 MiB; kept within
// [5 MiB, 512 MiB], since stores refuse smaller parts); when a block is
// full and more bytes come, it becomes the next part of a multipart upload
// started then, sent while the writer fills the next block: up to four
// parts travel at once (part_uploader.h), fewer when blocks are large, so
// that the parts on their way hold at most 64 MiB (or one block). Memory:
// those parts and one block. A write succeeds once its bytes are taken; a
// part that fails makes a later write fail, and Close reports the whole. A file that never fills a block is sent
// with a single PUT at Close. Plain web servers take whole files only: every
// write file on them works as in put mode, and flag 1 without flag 8 is
// refused at open.
//
// Client option headers (object_client.h) as they stand at open go with the
// object's creation (the single PUT, or the multipart initiation).
//
// Continue values (multipart mode on a store only): when the open record's
// continueValue is 0, Open starts an upload and writes its value
// (continue_value.h, never 0) into the record. KeepUploadOpen (code 1 on
// the file) makes Close leave the upload open with its parts stored. A
// later open - in this or another process - with that value finds the
// upload again (ListMultipartUploads under the key, matched by value),
// learns its stored parts and their ETags (ListParts), and continues: new
// parts are added or replace stored ones, and Close completes the object
// from all of them. A value that matches no open upload fails the open, and
// so does a listing whose numbers break S3's limits (a part number outside
// 1..10000, a size outside 0..5 GiB, parts adding up to more than 5 TiB, an
// empty ETag): nothing a store sends enters arithmetic unchecked.
//
// Abandon (the process is ending, storage_service.h) stops the file's
// transfers wherever they stand - parts, the single PUT, the completion -
// and Close then aborts the upload instead of finishing it. A completion
// the store had already carried out stays done. GiveUp (code 5 on the
// file, the host's own abort: an interrupted program) does the same from
// the host's side, and also aborts an upload that KeepUploadOpen kept: a
// Close after it sends nothing but the abort and fails with
// "close: given up by the host: nothing was stored" (the abort's own
// failure appended when the upload stays open); a Close that GiveUp
// reaches while under way fails so too, unless the object was already
// made.
//
// Close completes the upload (or sends the single PUT) and reports the
// store's refusal, including a 200 reply whose body is an <Error>. Only a
// <CompleteMultipartUploadResult> reply is success - or, when the reply is
// empty or unreadable, an object that is provably made of the parts: its
// ETag is the one S3 and the Ceph gateway give an object completed from
// them (etags.h) and it has their total size. An object that was there
// before, even of the same size, is no proof. Where the ETag cannot be
// foretold (parts whose ETags are not MD5s, as with KMS encryption) or
// does not follow that rule (OSS may not), such a Close fails and says
// so; in multipart mode the upload then stays open with its parts, for a
// continue that completes it again or an abort (a stream is aborted). In
// multipart mode Close refuses parts whose numbers leave a gap (parts 1-3
// and 5 stored, 4 never sent): the object would silently lack bytes. That
// Close fails and leaves the upload open with its parts, so a continue can
// send the missing parts and close again. A Close
// that fails, a stream whose part upload failed, and a file dropped without
// Close abort their multipart upload, so no parts are left behind - except
// when KeepUploadOpen asked for the upload to stay. A multipart file closed
// without any part becomes an empty object. A completion that the store
// answers with NoSuchUpload counts as done when the object is provably
// made of the parts, as above: the reply to an earlier sending of the same
// completion was lost on the way.
//
// Size: the bytes written so far (in multipart mode, the sum of the parts,
// stored ones included). Seek only answers where the stream stands (offset
// 0 from origin 1 or 2, or the current size from origin 0); anything else
// is refused. Read is refused.

#ifndef NVX_SERVICE_WRITE_FILE_H_
#define NVX_SERVICE_WRITE_FILE_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "service/part_uploader.h"
#include "service/s3_limits.h"
#include "service/service_file.h"
#include "service/status.h"

namespace nvx::service {

// The largest block a stream collects before sending it as a part (the
// store's own limits: s3_limits.h).
inline constexpr uint32_t kMaxBlockBytes = 512u * 1024 * 1024;

class WriteFile final : public ServiceFile {
 public:
  // Fails with the reason when the flags do not fit the store or the
  // upload cannot be started or found. Writes the continue value into
  // `params` as described above.
  static Result<std::unique_ptr<WriteFile>> Open(std::shared_ptr<ObjectClient> client,
                                                 std::string bucket, std::string key,
                                                 WebFileOpenParams& params);
  ~WriteFile() override;

  int64_t Size() override;
  Answer<int64_t> Seek(int64_t offset, uint32_t origin) override;
  Answer<int32_t> Read(void* buffer, uint32_t count, const WebFilePartInfo* part) override;
  Answer<int32_t> Write(const void* buffer, uint32_t count, const WebFilePartInfo* part) override;
  Answer<int32_t> Close() override;
  Answer<int32_t> KeepUploadOpen() override;
  void Abandon() override { abandoned_ = true; }
  Answer<int32_t> GiveUp() override;

  const std::string& UploadId() const { return uploadId_; }

 private:
  enum class Mode {
    kStream,  // normal mode on a store
    kParts,   // multipart mode on a store
    kWhole,   // put mode, and every write file on plain web
  };
  struct StoredPart {
    std::string etag;
    int64_t size = 0;
  };

  WriteFile(std::shared_ptr<ObjectClient> client, std::string bucket, std::string key)
      : ServiceFile(std::move(client)), bucket_(std::move(bucket)), key_(std::move(key)) {}

  Answer<int32_t> WriteStream(std::string_view data);
  Answer<int32_t> WritePart(uint32_t partNumber, std::string_view data);
  Answer<int32_t> WriteWhole(const WebFilePartInfo* part, std::string_view data);
  // Finishes the object as the file's mode makes it.
  Answer<int32_t> CloseInMode();
  Answer<int32_t> CloseStream();
  Answer<int32_t> CloseParts();
  Answer<int32_t> CloseWhole();
  // Close after GiveUp: the upload is aborted, nothing is stored.
  Answer<int32_t> CloseGivenUp();

  Result<HttpRequest> NewObjectRequest(std::string_view method) const;
  void AddCreationHeaders(HttpRequest& request) const;
  void AddChecksumHeader(HttpRequest& request, std::string_view body) const;
  Status StartUpload();
  Status FindUpload(uint64_t continueValue);
  Status LoadStoredParts();
  Status UploadPart(uint32_t partNumber, std::string_view data);
  // The request of UploadPart, without recording the part: the part's ETag.
  // Thread-safe (reads only what Open fixed).
  Result<std::string> SendPart(uint32_t partNumber, std::string_view data) const;
  // Hands the full block of a stream to the uploader.
  Status SubmitBlock();
  // Waits for the stream's parts on their way and records them.
  Status FinishStreamParts();
  // Sets `outcomeUnknown` when the store may or may not have made the
  // object (a 200 without the result document, or NoSuchUpload) and the
  // object under the key cannot be proven to be this upload's.
  Status CompleteUpload(bool& outcomeUnknown);
  // Success when the object under the key has the ETag these parts give a
  // completed upload (etags.h) and their total size; else why not.
  Status ObjectIsFromTheseParts();
  // The first part number missing below the highest stored one, or 0.
  uint32_t FirstMissingPart() const;
  // The sum of the parts' sizes (each checked when it entered parts_).
  int64_t PartsTotal() const;
  // Aborts the upload, if one is open, once no part is on its way.
  Status AbortUpload();
  // `failure` after the upload was aborted, with the abort's own failure
  // appended ("; ...") when it failed too, and then that the upload stays
  // open and how to remove it (kUploadStaysOpenText).
  Status AbortAfter(Status failure);
  Status PutObject(std::string_view body);
  // The failure the host's call returns (-1) with `text`.
  static Answer<int32_t> Fail(std::string text);
  // Options for the requests that make the object: given up with the file.
  SendOptions GivenUpWithFile() const;

  const std::string bucket_;
  const std::string key_;
  Mode mode_ = Mode::kStream;
  bool multipart_ = false;
  bool public_ = false;
  bool checksums_ = false;
  uint32_t blockSize_ = kMinPartBytes;
  std::map<std::string, std::string> optionHeaders_;

  std::string uploadId_;               // of the open multipart upload, or ""
  std::map<uint32_t, StoredPart> parts_;
  uint32_t nextPartNumber_ = 1;        // stream mode
  std::string buffer_;                 // stream: the current block; whole: the object
  std::map<uint32_t, std::string> wholeParts_;  // whole mode with flag 1
  int64_t bytesWritten_ = 0;           // stream and whole modes
  Status streamFailure_;               // stream mode: why the stream broke
  bool keepOpen_ = false;
  bool closed_ = false;
  // Set from another thread when the process ends (Abandon): the requests
  // that would make the object stop; the abort still goes out.
  std::atomic<bool> abandoned_{false};
  // Set with abandoned_ by GiveUp: the upload is aborted even when kept.
  std::atomic<bool> givenUp_{false};
  // Stream mode, once a part is due. Last: its workers read the members
  // above, and it waits for them before those go.
  std::unique_ptr<PartUploader> uploader_;
};

}  // namespace nvx::service

#endif  // NVX_SERVICE_WRITE_FILE_H_
