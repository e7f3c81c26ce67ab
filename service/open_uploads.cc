/*
 * Works with a store's multipart uploads: it lists the open uploads under a prefix, lists one
 * upload's stored parts, aborts an upload, and finds which open upload a continue value names.
 * Both listings loop over pages, take their markers from the previous reply and stop at a page
 * cap. ForEachOpenUpload feeds the search in FindContinuedUploadOnStore. ListStoredParts checks
 * each listed part against the S3 limits before keeping it.
 */
#include "service/open_uploads.h"

#include <utility>
#include <vector>

#include "service/continue_value.h"
#include "service/s3_limits.h"

namespace nvx::service {
namespace {

// This is the most pages of an upload listing that are read. Past them the walk ends with success,
// as if the listing were complete.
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
Status TakeListedParts(std::vector<PartEntry>& listed, std::map<uint32_t, PartEntry>& parts) {
  for (PartEntry& entry : listed) {
    if (const std::string refusal = PartOutsideLimits(entry); !refusal.empty()) {
      return Status::Error("the store lists a part that cannot be: " + refusal);
    }
    const uint32_t number = entry.partNumber;
    // Parts are keyed by part number, so a number listed twice, on one page or across pages, keeps
    // the entry seen last.
    parts[number] = std::move(entry);
  }
  // Each part is at most 5 GiB and there are at most 10000, so this sum
  // cannot overflow.
  int64_t total = 0;
  // The sum is taken over the whole map after every page, so the 5 TiB limit covers all parts
  // gathered so far, not just this page.
  for (const auto& [number, part] : parts) total += part.size;
  if (total > kMaxObjectBytes) {
    return Status::Error("the stored parts add up to more than 5 TiB, which no object can hold");
  }
  return Status();
}

}  // namespace

Result<std::string> FindContinuedUploadOnStore(ObjectClient& client, std::string_view bucket,
                                               std::string_view key, uint64_t continueValue) {
  std::optional<std::string> uploadId;
  const Status listed = ForEachOpenUpload(client, bucket, key, [&](const UploadEntry& upload) {
    // Each upload is matched alone, as a one-entry listing. The walk stops at the first match,
    // because returning false ends ForEachOpenUpload, which then reports success.
    uploadId = UploadIdInListing(continueValue, bucket, key, {upload});
    return !uploadId;
  });
  if (!listed.ok()) return listed;
  if (!uploadId) return Status::Error("no open upload of this object matches the continue value");
  return std::move(*uploadId);
}

Result<std::map<uint32_t, PartEntry>> ListStoredParts(ObjectClient& client, std::string_view bucket,
                                                      std::string_view key,
                                                      std::string_view uploadId) {
  std::map<uint32_t, PartEntry> parts;
  // Zero means no marker yet. The first request has no part-number-marker, and each later one
  // carries the number the previous page said to continue after.
  uint32_t marker = 0;
  for (int page = 0; page < kMaxPartListPages; ++page) {
    Result<HttpRequest> request = client.ObjectRequest(bucket, key, "GET");
    if (!request.ok()) return request.status();
    request->query.emplace_back("uploadId", std::string(uploadId));
    if (marker != 0) request->query.emplace_back("part-number-marker", std::to_string(marker));
    RequestOutcome outcome = client.Send(*request, {}, nullptr);
    if (!outcome.ok) return Status::Error(outcome.Describe("listing the stored parts"));
    std::optional<ListPartsPage> listing = ParseListParts(outcome.http.body);
    if (!listing) return Status::Error("the list of stored parts cannot be read");
    if (Status taken = TakeListedParts(listing->parts, parts); !taken.ok()) return taken;
    if (!listing->isTruncated) return parts;
    // A marker that does not move forward would fetch the same page again, and one at or above
    // kMaxPartNumber leaves no valid part to list. Both cases end in the does-not-end failure
    // below.
    if (listing->nextPartNumberMarker <= marker || listing->nextPartNumberMarker >= kMaxPartNumber) {
      break;
    }
    marker = listing->nextPartNumberMarker;
  }
  return Status::Error("the list of stored parts does not end");
}

Status ForEachOpenUpload(ObjectClient& client, std::string_view bucket, std::string_view prefix,
                         const std::function<bool(const UploadEntry&)>& each) {
  std::string keyMarker;
  std::string uploadIdMarker;
  for (int page = 0; page < kMaxUploadListPages; ++page) {
    Result<HttpRequest> request = client.BucketRequest(bucket, "GET");
    if (!request.ok()) return request.status();
    request->query.emplace_back("uploads", "");
    request->query.emplace_back("prefix", std::string(prefix));
    if (!keyMarker.empty()) request->query.emplace_back("key-marker", keyMarker);
    if (!uploadIdMarker.empty()) request->query.emplace_back("upload-id-marker", uploadIdMarker);
    RequestOutcome outcome = client.Send(*request, {}, nullptr);
    if (!outcome.ok) return Status::Error(outcome.Describe("listing the open uploads"));
    std::optional<ListUploadsPage> listing = ParseListMultipartUploads(outcome.http.body);
    if (!listing) return Status::Error("the list of open uploads cannot be read");
    for (const UploadEntry& upload : listing->uploads) {
      if (!each(upload)) return Status();
    }
    if (!listing->isTruncated) return Status();
    // Both markers are compared because a store may page within one key by upload id alone, so an
    // unchanged key marker by itself can still mean progress.
    if (listing->nextKeyMarker == keyMarker && listing->nextUploadIdMarker == uploadIdMarker) {
      return Status();  // a store that repeats its page would list it forever
    }
    keyMarker = listing->nextKeyMarker;
    uploadIdMarker = listing->nextUploadIdMarker;
  }
  return Status();
}

Status AbortOpenUpload(ObjectClient& client, std::string_view bucket, std::string_view key,
                       std::string_view uploadId) {
  Result<HttpRequest> request = client.ObjectRequest(bucket, key, "DELETE");
  if (!request.ok()) return request.status();
  request->query.emplace_back("uploadId", std::string(uploadId));
  RequestOutcome outcome = client.Send(*request, {}, nullptr);
  // A missing upload counts as aborted, so an abort repeated after an earlier one already removed
  // the upload still succeeds.
  if (outcome.ok || outcome.storeError.code == "NoSuchUpload") return Status();
  return Status::Error(outcome.Describe("abort of the multipart upload"));
}

}  // namespace nvx::service
