/*
 * Writes one object through an ObjectClient in one of three modes chosen at Open. In stream mode,
 * bytes collect in a block of blockSize_, and each full block goes to a PartUploader as a part of
 * a multipart upload that starts when first needed. In parts mode, each numbered part is sent at
 * once as a part of an upload that Open starts or continues. In whole mode, the object is held in
 * memory and sent with one PUT. Each part the store takes is recorded in parts_ with its ETag and
 * size, and Close uses parts_ to look for gaps, complete the upload and, when the reply proves
 * nothing, test the object under the key. Abandon and GiveUp set atomic flags that the
 * object-making requests watch through GivenUpWithFile.
 */
#include "service/write_file.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <vector>

#include "service/continue_value.h"
#include "service/crypto.h"
#include "service/etags.h"
#include "service/object_text.h"
#include "service/open_uploads.h"
#include "service/s3_xml.h"

namespace nvx::service {
namespace {

// Empty when the digest cannot be made.
std::string Md5Base64(std::string_view data) {
  try {
    return crypto::Base64(crypto::Md5(data));
  } catch (const std::runtime_error&) {
    return "";
  }
}

// The stream parts on their way at once, and the most bytes they may hold
// (when one block is larger, one part at a time).
constexpr int kMostPartsInFlight = 4;
// 64 shifted left by 20 bits: 64 MiB.
constexpr int64_t kPartBytesInFlight = int64_t{64} << 20;

int PartLanes(uint32_t blockSize) {
  // Example: 5 MiB blocks give 64/5 = 12, clamped to 4 lanes; 32 MiB blocks give 2; 512 MiB blocks
  // give 0, raised to 1. The max with 1 keeps a zero block size from dividing by zero.
  const int64_t fit = kPartBytesInFlight / std::max<int64_t>(blockSize, 1);
  return static_cast<int>(std::clamp<int64_t>(fit, 1, kMostPartsInFlight));
}

uint32_t EffectiveBlockSize(uint32_t requested) {
  // A request of 0 takes the smallest part size. Any other request is clamped, so one below
  // kMinPartBytes is raised to it and one above 512 MiB is lowered to 512 MiB.
  if (requested == 0) return kMinPartBytes;
  return std::clamp(requested, kMinPartBytes, kMaxBlockBytes);
}

// Close and continue-write answer 1 when they succeed.
Answer<int32_t> Done() { return Answer<int32_t>::Ok(1); }

// A write answers the bytes it took, and at least 1 for an empty write:
// its 0 would read as a failure.
Answer<int32_t> Took(std::string_view data) {
  // The cast cannot overflow, because Write refuses counts above INT32_MAX.
  return Answer<int32_t>::Ok(std::max(static_cast<int32_t>(data.size()), 1));
}

}  // namespace

Result<std::unique_ptr<WriteFile>> WriteFile::Open(std::shared_ptr<ObjectClient> client,
                                                   std::string bucket, std::string key,
                                                   WebFileOpenParams& params) {
  // A plain web server changes the rest of Open: the public flag is dropped, multipart without put
  // mode is refused, and the mode becomes whole.
  const bool web = client->IsPlainWeb();
  std::unique_ptr<WriteFile> file(new WriteFile(std::move(client), std::move(bucket), std::move(key)));
  file->multipart_ = (params.flags & kOpenFlagMultipart) != 0;
  file->public_ = (params.flags & kOpenFlagPublic) != 0 && !web;
  file->checksums_ = (params.flags & kOpenFlagChecksums) != 0;
  const bool putMode = (params.flags & kOpenFlagPutMode) != 0;
  if (web && file->multipart_ && !putMode) {
    return Status::Error(
        "open: plain web servers take whole files only; multipart uploads need a store");
  }
  // Put mode or plain web gives kWhole; otherwise flag 1 gives kParts, and no flag gives kStream.
  // Flags 1|8 on a store give kWhole with multipart_ set: each write needs a part record, but the
  // parts are joined in memory.
  file->mode_ = (putMode || web) ? Mode::kWhole : (file->multipart_ ? Mode::kParts : Mode::kStream);
  file->blockSize_ = EffectiveBlockSize(params.blockSize);
  // The headers are copied now, so later changes to the client's option headers do not reach this
  // object's creation.
  file->optionHeaders_ = file->Client().ObjectHeaders();

  // The PUT request is built and dropped before anything is sent, only so that a bucket and key
  // that make no valid request fail the open.
  if (Result<HttpRequest> request = file->NewObjectRequest("PUT"); !request.ok()) {
    return request.status().Within("open");
  }
  // A continue needs kParts. It takes the upload id from the store's listing and loads the stored
  // parts into parts_, so Close completes from them as well. No upload is started, and
  // params.continueValue is left as given.
  if (params.continueValue != 0) {
    if (file->mode_ != Mode::kParts) {
      return Status::Error(
          "open: a continue value needs multipart mode on a store (not put mode, not plain web)");
    }
    Status found = file->FindUpload(params.continueValue);
    if (found.ok()) found = file->LoadStoredParts();
    if (!found.ok()) return found;
    return file;
  }
  if (file->mode_ == Mode::kParts) {
    // The upload starts at open, so even a file that writes nothing has one, and CloseParts then
    // replaces it with an empty PUT.
    if (Status started = file->StartUpload(); !started.ok()) return started;
    params.continueValue = ContinueValueOf(file->bucket_, file->key_, file->uploadId_);
  }
  return file;
}

WriteFile::~WriteFile() {
  // The uploader goes first because its workers call SendPart on this object. They must stop
  // before the abort below and before the members are destroyed.
  uploader_.reset();  // no part is on its way after this
  // No abort is sent after Close, for an upload kept open without GiveUp, or when no upload is
  // open.
  if (closed_ || (keepOpen_ && !givenUp_) || uploadId_.empty()) return;
  // Dropped without Close: leave no parts behind.
  (void)AbortUpload();
}

// --- Requests ---------------------------------------------------------------

Result<HttpRequest> WriteFile::NewObjectRequest(std::string_view method) const {
  return Client().ObjectRequest(bucket_, key_, method);
}

// Only the creation requests (the single PUT and the multipart initiation) call this; parts and
// the completion do not.
void WriteFile::AddCreationHeaders(HttpRequest& request) const {
  for (const auto& [name, value] : optionHeaders_) request.SetHeader(name, value);
  if (public_) {
    const auto [name, value] = Client().PublicReadHeader();
    // An empty header name means the client offers no public-read header, and nothing is set.
    if (!name.empty()) request.SetHeader(name, value);
  }
}

void WriteFile::AddChecksumHeader(HttpRequest& request, std::string_view body) const {
  if (checksums_) request.SetHeader("content-md5", Md5Base64(body));
}

Status WriteFile::StartUpload() {
  Result<HttpRequest> request = NewObjectRequest("POST");
  if (!request.ok()) return request.status();
  // The "uploads" query with an empty value makes this POST the multipart initiation.
  request->query.emplace_back("uploads", "");
  AddCreationHeaders(*request);
  RequestOutcome outcome = Client().Send(*request, {}, nullptr, GivenUpWithFile());
  if (!outcome.ok) return Status::Error(outcome.Describe("start of the multipart upload"));
  std::optional<std::string> uploadId = ParseInitiateMultipartUpload(outcome.http.body);
  if (!uploadId) {
    return Status::Error("start of the multipart upload: the reply names no upload id");
  }
  uploadId_ = std::move(*uploadId);
  return Status();
}

Status WriteFile::FindUpload(uint64_t continueValue) {
  Result<std::string> uploadId = FindContinuedUploadOnStore(Client(), bucket_, key_, continueValue);
  if (!uploadId.ok()) return uploadId.status().Within("continue");
  uploadId_ = std::move(*uploadId);
  return Status();
}

Status WriteFile::LoadStoredParts() {
  Result<std::map<uint32_t, PartEntry>> stored = ListStoredParts(Client(), bucket_, key_, uploadId_);
  if (!stored.ok()) return stored.status().Within("continue");
  // Stored parts are merged by number, so a part the host sends again later replaces its entry.
  for (auto& [number, entry] : *stored) parts_[number] = StoredPart{std::move(entry.etag), entry.size};
  return Status();
}

Status WriteFile::UploadPart(uint32_t partNumber, std::string_view data) {
  Result<std::string> etag = SendPart(partNumber, data);
  if (!etag.ok()) return etag.status();
  // The part is recorded only after the store answered with an ETag; a failed send leaves any
  // earlier entry of that number as it was.
  parts_[partNumber] = StoredPart{std::move(*etag), static_cast<int64_t>(data.size())};
  return Status();
}

Result<std::string> WriteFile::SendPart(uint32_t partNumber, std::string_view data) const {
  Result<HttpRequest> request = NewObjectRequest("PUT");
  if (!request.ok()) return request.status();
  request->query.emplace_back("partNumber", std::to_string(partNumber));
  request->query.emplace_back("uploadId", uploadId_);
  AddChecksumHeader(*request, data);
  RequestOutcome outcome = Client().Send(*request, data, nullptr, GivenUpWithFile());
  const std::string what = "upload of part " + std::to_string(partNumber);
  if (!outcome.ok) return Status::Error(outcome.Describe(what));
  std::optional<std::string> etag = outcome.http.head.Header("etag");
  // An empty ETag counts as missing, because the completion must list an ETag for each part.
  if (!etag || etag->empty()) return Status::Error(what + ": the reply carries no ETag");
  return std::move(*etag);
}

Status WriteFile::SubmitBlock() {
  // The uploader is made at the first full block, with lanes from blockSize_, which does not
  // change after Open.
  if (!uploader_) {
    uploader_ = std::make_unique<PartUploader>(
        [this](uint32_t number, std::string_view data) { return SendPart(number, data); },
        PartLanes(blockSize_));
  }
  // The part number advances only when the uploader took the block, so a refused block leaves no
  // gap in the numbering.
  if (Status taken = uploader_->Submit(nextPartNumber_, buffer_); !taken.ok()) return taken;
  ++nextPartNumber_;
  return Status();
}

Status WriteFile::FinishStreamParts() {
  // Without an uploader, no block was ever submitted and there is nothing to wait for.
  if (!uploader_) return Status();
  Result<std::map<uint32_t, PartUploader::Part>> sent = uploader_->Finish();
  if (!sent.ok()) return sent.status();
  // Parts sent by the uploader reach parts_ only here, after Finish has waited for all of them.
  for (auto& [number, part] : *sent) parts_[number] = StoredPart{std::move(part.etag), part.size};
  return Status();
}

Status WriteFile::CompleteUpload(bool& outcomeUnknown) {
  outcomeUnknown = false;
  Result<HttpRequest> request = NewObjectRequest("POST");
  if (!request.ok()) return request.status();
  request->query.emplace_back("uploadId", uploadId_);
  request->SetHeader("content-type", "application/xml");
  std::vector<CompletedPart> list;
  list.reserve(parts_.size());
  // parts_ is a std::map, so the list is already in ascending part-number order.
  for (const auto& [number, part] : parts_) list.push_back(CompletedPart{number, part.etag});
  const std::string body = BuildCompleteMultipartUploadBody(std::move(list));
  SendOptions options = GivenUpWithFile();
  // Marks the completion as a request whose 200 reply may carry an error body.
  options.errorMayHide200 = true;
  RequestOutcome outcome = Client().Send(*request, body, nullptr, options);
  std::string unsure;
  if (outcome.ok) {
    // The reply's ETag is not needed (Ceph's gateway sends an empty one),
    // but a 200 alone is not proof: only the result document is, or an
    // object that is provably made of these parts.
    if (ParseCompleteMultipartUpload(outcome.http.body).completed) return Status();
    unsure = "the store answered 200 without a CompleteMultipartUploadResult";
  } else if (outcome.storeError.code == "NoSuchUpload") {
    // A request sent again after a lost reply (by our retry, or by libcurl
    // itself on a reused connection that died) finds the upload gone: the
    // object may be complete.
    unsure = "the store no longer knows the upload (NoSuchUpload)";
  } else {
    return Status::Error(outcome.Describe("completion of the multipart upload"));
  }
  // Both unsure cases reach this point: a HEAD on the key decides the result, and outcomeUnknown
  // is set only when it proves nothing.
  const Status proof = ObjectIsFromTheseParts();
  if (proof.ok()) return Status();
  outcomeUnknown = true;
  return Status::Error("completion of the multipart upload: " + unsure + ", and " + proof.text());
}

uint32_t WriteFile::FirstMissingPart() const {
  uint32_t expected = 1;
  for (const auto& [number, part] : parts_) {
    // Keys 1, 2, 3, 5 give 4; keys 2, 3 give 1; keys 1, 2, 3 and an empty map give 0.
    if (number != expected) return expected;
    ++expected;
  }
  return 0;
}

int64_t WriteFile::PartsTotal() const {
  int64_t total = 0;
  for (const auto& [number, part] : parts_) total += part.size;
  return total;
}

Status WriteFile::ObjectIsFromTheseParts() {
  const auto notProven = [](const std::string& why) {
    return Status::Error("the object under the key is not provably this upload's (" + why + ")");
  };
  std::vector<std::string_view> etags;
  etags.reserve(parts_.size());
  for (const auto& [number, part] : parts_) etags.push_back(part.etag);
  // MultipartEtag returns no value when any part's ETag is not an MD5.
  const std::optional<std::string> expected = MultipartEtag(etags);
  if (!expected) {
    return notProven("the parts' ETags are not MD5s, so the ETag of the object they make cannot "
                     "be foretold");
  }
  Result<HttpRequest> request = NewObjectRequest("HEAD");
  if (!request.ok()) return notProven(request.status().text());
  // The HEAD is sent without GivenUpWithFile's options, so the abandon flag does not stop it.
  RequestOutcome outcome = Client().Send(*request, {}, nullptr);
  if (outcome.Status() == 404) return notProven("there is none");
  if (!outcome.ok) return notProven(outcome.Describe("its HEAD"));
  const std::optional<std::string> etag = outcome.http.head.Header("etag");
  const std::optional<std::string> length = outcome.http.head.Header("content-length");
  // All of these must hold: an ETag equal to the foretold one, and a content-length that is
  // present, parses and equals the sum of the parts. For example, parts of 5 MiB and 1 MiB need a
  // content-length of 6291456.
  if (etag && EtagIs(*etag, *expected) && length && ParseWholeDecimal(*length) == PartsTotal()) {
    return Status();
  }
  // An object that was there before (of any size) or that another writer
  // put there since - or, on OSS, whose completed objects' ETags follow no
  // published rule, possibly this upload's.
  return notProven("it lacks the ETag these parts make, " + *expected + ", or their size");
}

Status WriteFile::AbortUpload() {
  // Parts still on their way could land after the abort and be kept.
  uploader_.reset();
  if (uploadId_.empty()) return Status();
  if (Status aborted = AbortOpenUpload(Client(), bucket_, key_, uploadId_); !aborted.ok()) {
    return aborted;
  }
  // Clearing the id marks the upload gone, so the destructor and a second AbortUpload send
  // nothing.
  uploadId_.clear();
  return Status();
}

Status WriteFile::AbortAfter(Status failure) {
  const Status aborted = AbortUpload();
  // When the abort fails, uploadId_ is still set, so the message can name it and the host can
  // remove the upload by hand.
  if (aborted.ok()) return failure;
  std::string text = failure.text();
  if (!text.empty()) text += "; ";
  return Status::Error(text + aborted.text() + "; " + kUploadStaysOpenText + " (key \"" + key_ +
                       "\", upload id " + uploadId_ + "), keeping its parts: remove it with " +
                       "`webfile uploads abort NAME`, NAME a storage name of this key");
}

Status WriteFile::PutObject(std::string_view body) {
  Result<HttpRequest> request = NewObjectRequest("PUT");
  if (!request.ok()) return request.status();
  AddCreationHeaders(*request);
  AddChecksumHeader(*request, body);
  RequestOutcome outcome = Client().Send(*request, body, nullptr, GivenUpWithFile());
  if (!outcome.ok) return Status::Error(outcome.Describe("upload of the object"));
  return Status();
}

SendOptions WriteFile::GivenUpWithFile() const {
  SendOptions options;
  // This is a pointer to the member, so an Abandon or GiveUp that comes later still stops a
  // request already on its way.
  options.abandon = &abandoned_;
  return options;
}

Answer<int32_t> WriteFile::Fail(std::string text) { return Answer<int32_t>::Failed(-1, std::move(text)); }

// --- Writing ------------------------------------------------------------------

Answer<int32_t> WriteFile::Write(const void* buffer, uint32_t count, const WebFilePartInfo* part) {
  if (closed_) return Fail("write: the file is closed");
  // Counts above INT32_MAX are refused, so that the answer (the bytes taken) fits in an int32_t.
  if (count > static_cast<uint32_t>(INT32_MAX)) return Fail("write: more than 2 GiB in one call");
  // A zero count with a null buffer passes and makes an empty view.
  if (count > 0 && buffer == nullptr) return Fail("write: no buffer");
  const std::string_view data(static_cast<const char*>(buffer), count);
  if (mode_ == Mode::kWhole) return WriteWhole(part, data);
  if (mode_ == Mode::kParts) {
    // In kParts each write must carry a part record, and stream mode refuses one below; kWhole
    // checks this itself against multipart_.
    if (part == nullptr) return Fail("write: multipart mode needs a part record with each write");
    return WritePart(part->partNumber, data);
  }
  if (part != nullptr) return Fail("write: part records need multipart mode (open flag 1)");
  return WriteStream(data);
}

Answer<int32_t> WriteFile::WriteStream(std::string_view data) {
  // Once a stream has failed it stays failed: every later write fails, and Close aborts the
  // upload.
  if (!streamFailure_.ok()) {
    return Fail("write: the upload already failed: " + streamFailure_.text());
  }
  const std::string_view accepted = data;
  while (!data.empty()) {
    // A full block is sent only when more bytes arrive, so the last block always stays in buffer_
    // for Close. For example, with 5 MiB blocks and two 5 MiB writes, the first write fills the
    // block, and the second sends it and then fills the next block.
    if (buffer_.size() == blockSize_) {
      // A full block and more to come: it is not the last part.
      Status sent = uploadId_.empty() ? StartUpload() : Status();
      if (sent.ok()) sent = SubmitBlock();
      if (!sent.ok()) {
        streamFailure_ = sent;
        return Fail("write: " + sent.text());
      }
    }
    if (buffer_.capacity() < blockSize_) buffer_.reserve(blockSize_);
    // Takes only as much as fits. With 5 MiB blocks, 4 MiB already buffered and a 3 MiB write, 1
    // MiB goes in now; the next pass sends the block and then takes the other 2 MiB.
    const size_t n = std::min<size_t>(data.size(), blockSize_ - buffer_.size());
    buffer_.append(data.substr(0, n));
    data.remove_prefix(n);
    bytesWritten_ += static_cast<int64_t>(n);
  }
  return Took(accepted);
}

Answer<int32_t> WriteFile::WritePart(uint32_t partNumber, std::string_view data) {
  if (partNumber < 1 || partNumber > kMaxPartNumber) {
    return Fail("write: part number " + std::to_string(partNumber) + " is outside 1..10000");
  }
  // Each part is sent before the write returns, so no part stays in memory after its write.
  if (Status stored = UploadPart(partNumber, data); !stored.ok()) {
    return Fail("write: " + stored.text());
  }
  return Took(data);
}

Answer<int32_t> WriteFile::WriteWhole(const WebFilePartInfo* part, std::string_view data) {
  if (multipart_ && part == nullptr) {
    return Fail("write: multipart mode needs a part record with each write");
  }
  if (!multipart_ && part != nullptr) {
    return Fail("write: part records need multipart mode (open flag 1)");
  }
  int64_t replaced = 0;
  if (part != nullptr) {
    if (part->partNumber < 1 || part->partNumber > kMaxPartNumber) {
      return Fail("write: part number " + std::to_string(part->partNumber) +
                  " is outside 1..10000");
    }
    auto it = wholeParts_.find(part->partNumber);
    if (it != wholeParts_.end()) replaced = static_cast<int64_t>(it->second.size());
  }
  // The limit applies to the new total: bytes so far, minus the part being replaced, plus this
  // write. If part 3 held 2 MiB and is written again with 3 MiB, the total rises by 1 MiB.
  if (bytesWritten_ - replaced + static_cast<int64_t>(data.size()) > kMaxSinglePutBytes) {
    return Fail("write: a single PUT takes at most 5 GiB");
  }
  if (part != nullptr) {
    // A number sent again replaces its part, and the map keeps the parts in number order for
    // CloseWhole.
    wholeParts_[part->partNumber] = std::string(data);
  } else {
    buffer_.append(data);
  }
  bytesWritten_ += static_cast<int64_t>(data.size()) - replaced;
  return Took(data);
}

// --- Closing ------------------------------------------------------------------

Answer<int32_t> WriteFile::Close() {
  if (closed_) return Fail("close: the file is already closed");
  // givenUp_ is atomic and may change while the close runs; its value before the close decides the
  // path.
  const bool givenUpBefore = givenUp_;
  Answer<int32_t> result = givenUpBefore ? CloseGivenUp() : CloseInMode();
  // Given up while closing: what was under way stopped, and a failure says
  // why; an object the store had already made stays, and so does success.
  if (!givenUpBefore && givenUp_ && !result.status().ok()) result = CloseGivenUp();
  // closed_ is set whatever the result, so a failed close is never tried again; the buffers are
  // released.
  closed_ = true;
  buffer_.clear();
  buffer_.shrink_to_fit();
  wholeParts_.clear();
  return result;
}

Answer<int32_t> WriteFile::CloseInMode() {
  switch (mode_) {
    case Mode::kStream: return CloseStream();
    case Mode::kParts: return CloseParts();
    case Mode::kWhole: return CloseWhole();
  }
  // This is reached only for a Mode value outside the enum.
  return Fail("close: the file has no write mode it knows how to finish");
}

Answer<int32_t> WriteFile::CloseStream() {
  if (!streamFailure_.ok()) {
    // A broken stream aborts its upload, and the abort's own failure, if any, is added to the
    // text.
    return Fail("close: the upload failed earlier: " + AbortAfter(streamFailure_).text());
  }
  if (uploadId_.empty()) {
    // No block was ever sent, so no upload exists, and the whole buffer, possibly empty, goes out
    // as one PUT.
    if (Status put = PutObject(buffer_); !put.ok()) return Fail("close: " + put.text());
    return Done();
  }
  // The parts on their way first: a stream whose part failed sends no more.
  Status done = FinishStreamParts();
  // The rest of the buffer becomes the last part, numbered after every submitted block; it may be
  // smaller than a full block.
  if (done.ok() && !buffer_.empty()) done = UploadPart(nextPartNumber_, buffer_);
  // A stream cannot be continued, so even a completion whose outcome is
  // unknown aborts the upload: that leaves no parts behind, and an object
  // the store did complete stays.
  bool outcomeUnknown = false;
  if (done.ok()) done = CompleteUpload(outcomeUnknown);
  if (!done.ok()) return Fail("close: " + AbortAfter(std::move(done)).text());
  uploadId_.clear();
  return Done();
}

Answer<int32_t> WriteFile::CloseParts() {
  // KeepUploadOpen was called, so nothing is completed or aborted, and the upload stays open for
  // the continue value.
  if (keepOpen_) return Done();  // the upload stays open for a later continue
  if (parts_.empty()) {
    // Nothing was written: the object is empty, as a stream would make it.
    Status emptied = AbortUpload();
    if (emptied.ok()) emptied = PutObject({});
    if (!emptied.ok()) return Fail("close: " + emptied.text());
    return Done();
  }
  if (const uint32_t missing = FirstMissingPart(); missing != 0) {
    // Completing would store an object without that part's bytes.
    keepOpen_ = true;
    return Fail("close: part " + std::to_string(missing) + " was never stored (parts must be " +
                "numbered 1, 2, 3, ... without a gap); the upload stays open with its parts, " +
                "for a continue that sends the missing ones");
  }
  bool outcomeUnknown = false;
  if (Status completed = CompleteUpload(outcomeUnknown); !completed.ok()) {
    // An ordinary failure aborts the upload; only an unknown outcome keeps it.
    if (!outcomeUnknown) return Fail("close: " + AbortAfter(completed).text());
    // The store may not have made the object: its parts stay for a
    // continue that completes it again, or for an abort.
    keepOpen_ = true;
    return Fail("close: " + completed.text() + "; the upload is kept with its parts, for a " +
                "continue that completes it or an abort");
  }
  uploadId_.clear();
  return Done();
}

Answer<int32_t> WriteFile::CloseWhole() {
  if (!multipart_) {
    if (Status put = PutObject(buffer_); !put.ok()) return Fail("close: " + put.text());
    return Done();
  }
  std::string whole;
  // Here bytesWritten_ equals the sum of the parts' sizes, because WriteWhole subtracts each
  // replaced part.
  whole.reserve(static_cast<size_t>(bytesWritten_));
  for (const auto& [number, data] : wholeParts_) whole += data;
  // The parts are freed before the PUT, so only the joined copy stays in memory while it is sent.
  wholeParts_.clear();
  if (Status put = PutObject(whole); !put.ok()) return Fail("close: " + put.text());
  return Done();
}

Answer<int32_t> WriteFile::CloseGivenUp() {
  // Aborts any open upload, kept or not, and adds the abort's failure to the fixed text.
  return Fail("close: " + AbortAfter(Status::Error("given up by the host: nothing was stored")).text());
}

// --- The rest -------------------------------------------------------------------

int64_t WriteFile::Size() { return mode_ == Mode::kParts ? PartsTotal() : bytesWritten_; }

Answer<int64_t> WriteFile::Seek(int64_t offset, uint32_t origin) {
  const int64_t size = Size();
  // Only the current end is answered. With 10 bytes written, Seek(10, 0) and Seek(0, 2) answer 10,
  // and Seek(5, 0) fails.
  if ((offset == 0 && (origin == 1 || origin == 2)) || (origin == 0 && offset == size)) {
    return Answer<int64_t>::Ok(size);
  }
  return Answer<int64_t>::Failed(-1, "seek: a file being written only reports its end");
}

Answer<int32_t> WriteFile::Read(void*, uint32_t, const WebFilePartInfo*) {
  return Fail("read: the file was opened for writing");
}

Answer<int32_t> WriteFile::KeepUploadOpen() {
  if (mode_ != Mode::kParts || uploadId_.empty()) {
    // A stream, a whole-mode file, or a parts file whose upload is already gone fails here with
    // the value 0.
    return Answer<int32_t>::Failed(0, "continue-write: only a multipart upload on a store can stay open");
  }
  keepOpen_ = true;
  return Done();
}

Answer<int32_t> WriteFile::GiveUp() {
  // Both flags are set: abandoned_ stops the requests under way, and givenUp_ makes Close and the
  // destructor abort even a kept upload.
  givenUp_ = true;
  abandoned_ = true;
  return Done();
}

}  // namespace nvx::service
