#include "service/open_uploads.h"

#include <utility>
#include <vector>

#include "service/continue_value.h"
#include "service/write_file.h"

namespace nvx::service {
namespace {

constexpr int kMaxUploadListPages = 100;
// Pages of a part listing read before giving up: 10000 parts need at most
// 10 pages of 1000.
constexpr int kMaxPartListPages = 20;

// Why a stored part from a listing cannot be used, or "" when it can.
std::string PartOutsideLimits(const PartEntry& entry) {
  if (entry.partNumber < 1 || entry.partNumber > kMaxPartNumber) {
    return "part number " + std::to_string(entry.partNumber) + " is outside 1..10000";
  }
  const std::string part = "part " + std::to_string(entry.partNumber);
  if (entry.size < 0 || entry.size > kMaxPartBytes) {
    return part + " has the size " + std::to_string(entry.size) + ", outside 0..5 GiB";
  }
  if (entry.etag.empty()) return part + " has no ETag";
  return "";
}

// Adds one page's parts to `parts`, refusing any that breaks the limits.
bool TakeListedParts(std::vector<PartEntry>& listed, std::map<uint32_t, PartEntry>& parts,
                     std::string* error) {
  for (PartEntry& entry : listed) {
    if (const std::string refusal = PartOutsideLimits(entry); !refusal.empty()) {
      *error = "the store lists a part that cannot be: " + refusal;
      return false;
    }
    const uint32_t number = entry.partNumber;
    parts[number] = std::move(entry);
  }
  // Each part is at most 5 GiB and there are at most 10000, so this sum
  // cannot overflow.
  int64_t total = 0;
  for (const auto& [number, part] : parts) total += part.size;
  if (total > kMaxObjectBytes) {
    *error = "the stored parts add up to more than 5 TiB, which no object can hold";
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> FindUploadOfContinueValue(ObjectClient& client, std::string_view bucket,
                                                     std::string_view key, uint64_t continueValue,
                                                     std::string* error) {
  std::optional<std::string> uploadId;
  const bool listed = ForEachOpenUpload(
      client, bucket, key,
      [&](const UploadEntry& upload) {
        uploadId = FindUploadByContinueValue(continueValue, bucket, key, {upload});
        return !uploadId;
      },
      error);
  if (!listed) return std::nullopt;
  if (!uploadId) *error = "no open upload of this object matches the continue value";
  return uploadId;
}

std::optional<std::map<uint32_t, PartEntry>> ListStoredParts(ObjectClient& client,
                                                             std::string_view bucket,
                                                             std::string_view key,
                                                             std::string_view uploadId,
                                                             std::string* error) {
  std::map<uint32_t, PartEntry> parts;
  uint32_t marker = 0;
  for (int page = 0; page < kMaxPartListPages; ++page) {
    std::optional<HttpRequest> request = client.ObjectRequest(bucket, key, "GET", error);
    if (!request) return std::nullopt;
    request->query.emplace_back("uploadId", std::string(uploadId));
    if (marker != 0) request->query.emplace_back("part-number-marker", std::to_string(marker));
    RequestOutcome outcome = client.Send(*request, {}, nullptr);
    if (!outcome.ok) {
      *error = outcome.Describe("listing the stored parts");
      return std::nullopt;
    }
    std::optional<ListPartsPage> listing = ParseListParts(outcome.http.body);
    if (!listing) {
      *error = "the list of stored parts cannot be read";
      return std::nullopt;
    }
    if (!TakeListedParts(listing->parts, parts, error)) return std::nullopt;
    if (!listing->isTruncated) return parts;
    if (listing->nextPartNumberMarker <= marker || listing->nextPartNumberMarker >= kMaxPartNumber) {
      break;
    }
    marker = listing->nextPartNumberMarker;
  }
  *error = "the list of stored parts does not end";
  return std::nullopt;
}

bool ForEachOpenUpload(ObjectClient& client, std::string_view bucket, std::string_view prefix,
                       const std::function<bool(const UploadEntry&)>& each, std::string* error) {
  std::string keyMarker;
  std::string uploadIdMarker;
  for (int page = 0; page < kMaxUploadListPages; ++page) {
    std::optional<HttpRequest> request = client.BucketRequest(bucket, "GET", error);
    if (!request) return false;
    request->query.emplace_back("uploads", "");
    request->query.emplace_back("prefix", std::string(prefix));
    if (!keyMarker.empty()) request->query.emplace_back("key-marker", keyMarker);
    if (!uploadIdMarker.empty()) request->query.emplace_back("upload-id-marker", uploadIdMarker);
    RequestOutcome outcome = client.Send(*request, {}, nullptr);
    if (!outcome.ok) {
      *error = outcome.Describe("listing the open uploads");
      return false;
    }
    std::optional<ListUploadsPage> listing = ParseListMultipartUploads(outcome.http.body);
    if (!listing) {
      *error = "the list of open uploads cannot be read";
      return false;
    }
    for (const UploadEntry& upload : listing->uploads) {
      if (!each(upload)) return true;
    }
    if (!listing->isTruncated) return true;
    if (listing->nextKeyMarker == keyMarker && listing->nextUploadIdMarker == uploadIdMarker) {
      return true;  // a store that repeats its page would list it forever
    }
    keyMarker = listing->nextKeyMarker;
    uploadIdMarker = listing->nextUploadIdMarker;
  }
  return true;
}

bool AbortOpenUpload(ObjectClient& client, std::string_view bucket, std::string_view key,
                     std::string_view uploadId, std::string* error) {
  std::optional<HttpRequest> request = client.ObjectRequest(bucket, key, "DELETE", error);
  if (!request) return false;
  request->query.emplace_back("uploadId", std::string(uploadId));
  RequestOutcome outcome = client.Send(*request, {}, nullptr);
  if (outcome.ok || outcome.storeError.code == "NoSuchUpload") return true;
  *error = outcome.Describe("abort of the multipart upload");
  return false;
}

}  // namespace nvx::service
