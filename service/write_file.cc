#include "service/write_file.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <vector>

#include "service/continue_value.h"
#include "service/crypto.h"
#include "service/object_errors.h"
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
constexpr int64_t kPartBytesInFlight = int64_t{64} << 20;

int PartLanes(uint32_t blockSize) {
  const int64_t fit = kPartBytesInFlight / std::max<int64_t>(blockSize, 1);
  return static_cast<int>(std::clamp<int64_t>(fit, 1, kMostPartsInFlight));
}

uint32_t EffectiveBlockSize(uint32_t requested) {
  if (requested == 0) return kMinPartBytes;
  return std::clamp(requested, kMinPartBytes, kMaxBlockBytes);
}

}  // namespace

std::unique_ptr<WriteFile> WriteFile::Open(std::shared_ptr<ObjectClient> client, std::string bucket,
                                           std::string key, WebFileOpenParams& params,
                                           std::string* error) {
  const bool web = client->IsPlainWeb();
  std::unique_ptr<WriteFile> file(new WriteFile(std::move(client), std::move(bucket), std::move(key)));
  file->multipart_ = (params.flags & kOpenFlagMultipart) != 0;
  file->public_ = (params.flags & kOpenFlagPublic) != 0 && !web;
  file->checksums_ = (params.flags & kOpenFlagChecksums) != 0;
  const bool putMode = (params.flags & kOpenFlagPutMode) != 0;
  if (web && file->multipart_ && !putMode) {
    *error = "open: plain web servers take whole files only; multipart uploads need a store";
    return nullptr;
  }
  file->mode_ = (putMode || web) ? Mode::kWhole : (file->multipart_ ? Mode::kParts : Mode::kStream);
  file->blockSize_ = EffectiveBlockSize(params.blockSize);
  file->optionHeaders_ = file->Client().ObjectHeaders();

  std::string reason;
  if (!file->NewObjectRequest("PUT", &reason)) {
    *error = "open: " + reason;
    return nullptr;
  }
  if (params.continueValue != 0) {
    if (file->mode_ != Mode::kParts) {
      *error = "open: a continue value needs multipart mode on a store (not put mode, not plain web)";
      return nullptr;
    }
    if (!file->FindUpload(params.continueValue, error) || !file->LoadStoredParts(error)) {
      return nullptr;
    }
    return file;
  }
  if (file->mode_ == Mode::kParts) {
    if (!file->StartUpload(error)) return nullptr;
    params.continueValue = ContinueValueOf(file->bucket_, file->key_, file->uploadId_);
  }
  return file;
}

WriteFile::~WriteFile() {
  uploader_.reset();  // no part is on its way after this
  if (closed_ || keepOpen_ || uploadId_.empty()) return;
  // Dropped without Close: leave no parts behind.
  std::string ignored;
  AbortUpload(&ignored);
}

// --- Requests ---------------------------------------------------------------

std::optional<HttpRequest> WriteFile::NewObjectRequest(std::string_view method,
                                                       std::string* error) const {
  return Client().ObjectRequest(bucket_, key_, method, error);
}

void WriteFile::AddCreationHeaders(HttpRequest& request) const {
  for (const auto& [name, value] : optionHeaders_) request.SetHeader(name, value);
  if (public_) {
    const auto [name, value] = Client().PublicReadHeader();
    if (!name.empty()) request.SetHeader(name, value);
  }
}

void WriteFile::AddChecksumHeader(HttpRequest& request, std::string_view body) const {
  if (checksums_) request.SetHeader("content-md5", Md5Base64(body));
}

bool WriteFile::StartUpload(std::string* error) {
  std::optional<HttpRequest> request = NewObjectRequest("POST", error);
  if (!request) return false;
  request->query.emplace_back("uploads", "");
  AddCreationHeaders(*request);
  RequestOutcome outcome = Client().Send(*request, {}, nullptr, GivenUpWithFile());
  if (!outcome.ok) {
    *error = outcome.Describe("start of the multipart upload");
    return false;
  }
  std::optional<std::string> uploadId = ParseInitiateMultipartUpload(outcome.http.body);
  if (!uploadId) {
    *error = "start of the multipart upload: the reply names no upload id";
    return false;
  }
  uploadId_ = std::move(*uploadId);
  return true;
}

bool WriteFile::FindUpload(uint64_t continueValue, std::string* error) {
  std::optional<std::string> uploadId =
      FindUploadOfContinueValue(Client(), bucket_, key_, continueValue, error);
  if (!uploadId) {
    *error = "continue: " + *error;
    return false;
  }
  uploadId_ = std::move(*uploadId);
  return true;
}

bool WriteFile::LoadStoredParts(std::string* error) {
  std::optional<std::map<uint32_t, PartEntry>> stored =
      ListStoredParts(Client(), bucket_, key_, uploadId_, error);
  if (!stored) {
    *error = "continue: " + *error;
    return false;
  }
  for (auto& [number, entry] : *stored) parts_[number] = StoredPart{std::move(entry.etag), entry.size};
  return true;
}

bool WriteFile::UploadPart(uint32_t partNumber, std::string_view data, std::string* error) {
  std::string etag;
  if (!SendPart(partNumber, data, &etag, error)) return false;
  parts_[partNumber] = StoredPart{std::move(etag), static_cast<int64_t>(data.size())};
  return true;
}

bool WriteFile::SendPart(uint32_t partNumber, std::string_view data, std::string* etagOut,
                         std::string* error) const {
  std::optional<HttpRequest> request = NewObjectRequest("PUT", error);
  if (!request) return false;
  request->query.emplace_back("partNumber", std::to_string(partNumber));
  request->query.emplace_back("uploadId", uploadId_);
  AddChecksumHeader(*request, data);
  RequestOutcome outcome = Client().Send(*request, data, nullptr, GivenUpWithFile());
  const std::string what = "upload of part " + std::to_string(partNumber);
  if (!outcome.ok) {
    *error = outcome.Describe(what);
    return false;
  }
  std::optional<std::string> etag = outcome.http.head.Header("etag");
  if (!etag || etag->empty()) {
    *error = what + ": the reply carries no ETag";
    return false;
  }
  *etagOut = std::move(*etag);
  return true;
}

bool WriteFile::SubmitBlock(std::string* error) {
  if (!uploader_) {
    uploader_ = std::make_unique<PartUploader>(
        [this](uint32_t number, std::string_view data, std::string* etag, std::string* reason) {
          return SendPart(number, data, etag, reason);
        },
        PartLanes(blockSize_));
  }
  if (!uploader_->Submit(nextPartNumber_, buffer_, error)) return false;
  ++nextPartNumber_;
  return true;
}

bool WriteFile::FinishStreamParts(std::string* error) {
  if (!uploader_) return true;
  std::map<uint32_t, PartUploader::Part> sent;
  const bool ok = uploader_->Finish(&sent, error);
  for (auto& [number, part] : sent) parts_[number] = StoredPart{std::move(part.etag), part.size};
  return ok;
}

bool WriteFile::CompleteUpload(std::string* error) {
  std::optional<HttpRequest> request = NewObjectRequest("POST", error);
  if (!request) return false;
  request->query.emplace_back("uploadId", uploadId_);
  request->SetHeader("content-type", "application/xml");
  std::vector<CompletedPart> list;
  list.reserve(parts_.size());
  for (const auto& [number, part] : parts_) list.push_back(CompletedPart{number, part.etag});
  const std::string body = BuildCompleteMultipartUploadBody(std::move(list));
  SendOptions options = GivenUpWithFile();
  options.errorMayHide200 = true;
  RequestOutcome outcome = Client().Send(*request, body, nullptr, options);
  if (outcome.ok) {
    // The reply's ETag is not needed (Ceph's gateway sends an empty one),
    // but a 200 alone is not proof: only the result document is, or an
    // object that now has all the parts' bytes.
    if (ParseCompleteMultipartUpload(outcome.http.body).completed || CompletedDespiteLostReply()) {
      return true;
    }
    *error = "completion of the multipart upload: the store answered 200 without a "
             "CompleteMultipartUploadResult, and the object does not have the parts' size";
    return false;
  }
  // A request sent again after a lost reply (by our retry, or by libcurl
  // itself on a reused connection that died) finds the upload gone: the
  // object may be complete.
  if (outcome.storeError.code == "NoSuchUpload" && CompletedDespiteLostReply()) {
    return true;
  }
  *error = outcome.Describe("completion of the multipart upload");
  return false;
}

uint32_t WriteFile::FirstMissingPart() const {
  uint32_t expected = 1;
  for (const auto& [number, part] : parts_) {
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

bool WriteFile::CompletedDespiteLostReply() {
  std::string ignored;
  std::optional<HttpRequest> request = NewObjectRequest("HEAD", &ignored);
  if (!request) return false;
  RequestOutcome outcome = Client().Send(*request, {}, nullptr);
  if (!outcome.ok) return false;
  std::optional<std::string> length = outcome.http.head.Header("content-length");
  return length && ParseWholeDecimal(*length) == PartsTotal();
}

void WriteFile::AbortUpload(std::string* error) {
  // Parts still on their way could land after the abort and be kept.
  uploader_.reset();
  if (uploadId_.empty()) return;
  std::string reason;
  if (AbortOpenUpload(Client(), bucket_, key_, uploadId_, &reason)) {
    uploadId_.clear();
    return;
  }
  if (!error->empty()) *error += "; ";
  *error += reason;
}

bool WriteFile::PutObject(std::string_view body, std::string* error) {
  std::optional<HttpRequest> request = NewObjectRequest("PUT", error);
  if (!request) return false;
  AddCreationHeaders(*request);
  AddChecksumHeader(*request, body);
  RequestOutcome outcome = Client().Send(*request, body, nullptr, GivenUpWithFile());
  if (!outcome.ok) {
    *error = outcome.Describe("upload of the object");
    return false;
  }
  return true;
}

SendOptions WriteFile::GivenUpWithFile() const {
  SendOptions options;
  options.abandon = &abandoned_;
  return options;
}

int32_t WriteFile::Fail(std::string text) {
  SetLastError(text);
  return -1;
}

// --- Writing ------------------------------------------------------------------

int32_t WriteFile::Write(const void* buffer, uint32_t count, const WebFilePartInfo* part) {
  if (closed_) return Fail("write: the file is closed");
  if (count > static_cast<uint32_t>(INT32_MAX)) return Fail("write: more than 2 GiB in one call");
  if (count > 0 && buffer == nullptr) return Fail("write: no buffer");
  const std::string_view data(static_cast<const char*>(buffer), count);
  if (mode_ == Mode::kWhole) return WriteWhole(part, data);
  if (mode_ == Mode::kParts) {
    if (part == nullptr) return Fail("write: multipart mode needs a part record with each write");
    return WritePart(part->partNumber, data);
  }
  if (part != nullptr) return Fail("write: part records need multipart mode (open flag 1)");
  return WriteStream(data);
}

int32_t WriteFile::WriteStream(std::string_view data) {
  if (!streamFailure_.empty()) return Fail("write: the upload already failed: " + streamFailure_);
  const auto accepted = static_cast<int32_t>(data.size());
  while (!data.empty()) {
    if (buffer_.size() == blockSize_) {
      // A full block and more to come: it is not the last part.
      std::string error;
      if ((uploadId_.empty() && !StartUpload(&error)) || !SubmitBlock(&error)) {
        streamFailure_ = error;
        return Fail("write: " + error);
      }
    }
    if (buffer_.capacity() < blockSize_) buffer_.reserve(blockSize_);
    const size_t n = std::min<size_t>(data.size(), blockSize_ - buffer_.size());
    buffer_.append(data.substr(0, n));
    data.remove_prefix(n);
    bytesWritten_ += static_cast<int64_t>(n);
  }
  return std::max(accepted, 1);
}

int32_t WriteFile::WritePart(uint32_t partNumber, std::string_view data) {
  if (partNumber < 1 || partNumber > kMaxPartNumber) {
    return Fail("write: part number " + std::to_string(partNumber) + " is outside 1..10000");
  }
  std::string error;
  if (!UploadPart(partNumber, data, &error)) return Fail("write: " + error);
  return std::max(static_cast<int32_t>(data.size()), 1);
}

int32_t WriteFile::WriteWhole(const WebFilePartInfo* part, std::string_view data) {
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
  if (bytesWritten_ - replaced + static_cast<int64_t>(data.size()) > kMaxSinglePutBytes) {
    return Fail("write: a single PUT takes at most 5 GiB");
  }
  if (part != nullptr) {
    wholeParts_[part->partNumber] = std::string(data);
  } else {
    buffer_.append(data);
  }
  bytesWritten_ += static_cast<int64_t>(data.size()) - replaced;
  return std::max(static_cast<int32_t>(data.size()), 1);
}

// --- Closing ------------------------------------------------------------------

int32_t WriteFile::Close() {
  if (closed_) return Fail("close: the file is already closed");
  int32_t result = 0;
  switch (mode_) {
    case Mode::kStream: result = CloseStream(); break;
    case Mode::kParts: result = CloseParts(); break;
    case Mode::kWhole: result = CloseWhole(); break;
  }
  closed_ = true;
  buffer_.clear();
  buffer_.shrink_to_fit();
  wholeParts_.clear();
  return result;
}

int32_t WriteFile::CloseStream() {
  std::string error;
  if (!streamFailure_.empty()) {
    error = streamFailure_;
    AbortUpload(&error);
    return Fail("close: the upload failed earlier: " + error);
  }
  if (uploadId_.empty()) {
    if (!PutObject(buffer_, &error)) return Fail("close: " + error);
    return 1;
  }
  // The parts on their way first: a stream whose part failed sends no more.
  if (!FinishStreamParts(&error) || (!buffer_.empty() && !UploadPart(nextPartNumber_, buffer_, &error)) ||
      !CompleteUpload(&error)) {
    AbortUpload(&error);
    return Fail("close: " + error);
  }
  uploadId_.clear();
  return 1;
}

int32_t WriteFile::CloseParts() {
  if (keepOpen_) return 1;  // the upload stays open for a later continue
  std::string error;
  if (parts_.empty()) {
    // Nothing was written: the object is empty, as a stream would make it.
    AbortUpload(&error);
    if (!error.empty() || !PutObject({}, &error)) return Fail("close: " + error);
    return 1;
  }
  if (const uint32_t missing = FirstMissingPart(); missing != 0) {
    // Completing would store an object without that part's bytes.
    keepOpen_ = true;
    return Fail("close: part " + std::to_string(missing) + " was never stored (parts must be " +
                "numbered 1, 2, 3, ... without a gap); the upload stays open with its parts, " +
                "for a continue that sends the missing ones");
  }
  if (!CompleteUpload(&error)) {
    AbortUpload(&error);
    return Fail("close: " + error);
  }
  uploadId_.clear();
  return 1;
}

int32_t WriteFile::CloseWhole() {
  std::string error;
  if (!multipart_) {
    if (!PutObject(buffer_, &error)) return Fail("close: " + error);
    return 1;
  }
  std::string whole;
  whole.reserve(static_cast<size_t>(bytesWritten_));
  for (const auto& [number, data] : wholeParts_) whole += data;
  wholeParts_.clear();
  if (!PutObject(whole, &error)) return Fail("close: " + error);
  return 1;
}

// --- The rest -------------------------------------------------------------------

int64_t WriteFile::Size() { return mode_ == Mode::kParts ? PartsTotal() : bytesWritten_; }

int64_t WriteFile::Seek(int64_t offset, uint32_t origin) {
  const int64_t size = Size();
  if ((offset == 0 && (origin == 1 || origin == 2)) || (origin == 0 && offset == size)) return size;
  SetLastError("seek: a file being written only reports its end");
  return -1;
}

int32_t WriteFile::Read(void*, uint32_t, const WebFilePartInfo*) {
  return Fail("read: the file was opened for writing");
}

int32_t WriteFile::KeepUploadOpen() {
  if (mode_ != Mode::kParts || uploadId_.empty()) {
    SetLastError("continue-write: only a multipart upload on a store can stay open");
    return 0;
  }
  keepOpen_ = true;
  return 1;
}

}  // namespace nvx::service
