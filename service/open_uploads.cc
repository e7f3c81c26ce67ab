#include "service/open_uploads.h"

namespace nvx::service {
namespace {

constexpr int kMaxUploadListPages = 100;

}  // namespace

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
