// open_uploads.h - the incomplete multipart uploads of a bucket under a key
// prefix (ListMultipartUploads, page after page) and their abort. A
// continue (write_file.h) finds its upload this way; clean-up tools list
// and abort what was left behind, and check a continue before it starts.

#ifndef NVX_SERVICE_OPEN_UPLOADS_H_
#define NVX_SERVICE_OPEN_UPLOADS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "service/object_client.h"
#include "service/s3_xml.h"
#include "service/status.h"

namespace nvx::service {

// Calls `each` with every open upload of `bucket` whose key starts with
// `prefix`, in the store's order (by key, then by initiation), until `each`
// returns false. Reads at most 100 pages (100,000 uploads). A failure when
// a listing fails or cannot be read; success otherwise, whether or not
// `each` stopped the walk.
Status ForEachOpenUpload(ObjectClient& client, std::string_view bucket, std::string_view prefix,
                         const std::function<bool(const UploadEntry&)>& each);

// Aborts the upload `uploadId` of `key`, retried within the client's retry
// budget. An upload the store no longer knows (NoSuchUpload) counts as
// aborted.
Status AbortOpenUpload(ObjectClient& client, std::string_view bucket, std::string_view key,
                       std::string_view uploadId);

// What a write file's failure says when the abort of its upload failed too
// (the store could not be reached): the upload stays open, keeping its
// parts, until someone aborts it. webfile looks for it to say how.
inline constexpr char kUploadStaysOpenText[] = "the multipart upload stays open on the store";

// The open upload of `key` that `continueValue` stands for, asked of the
// store (its listings of open uploads, each matched with UploadIdInListing
// of continue_value.h); a failure also when no open upload matches.
Result<std::string> FindContinuedUploadOnStore(ObjectClient& client, std::string_view bucket,
                                               std::string_view key, uint64_t continueValue);

// The parts stored so far in upload `uploadId` of `key` (ListParts, page
// after page), by part number. Every number is checked against S3's limits
// (part numbers 1..10000, sizes 0..5 GiB, at most 5 TiB in all) and every
// part must have an ETag; a failure otherwise, or when a listing fails,
// cannot be read or does not end.
Result<std::map<uint32_t, PartEntry>> ListStoredParts(ObjectClient& client, std::string_view bucket,
                                                      std::string_view key,
                                                      std::string_view uploadId);

}  // namespace nvx::service

#endif  // NVX_SERVICE_OPEN_UPLOADS_H_
