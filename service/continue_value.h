// continue_value.h - the 64-bit value that names an open multipart upload
// across processes.
//
// A writer that keeps its upload open hands the host a continue value; a
// later writer, possibly in another process, opens the same object with it
// to add parts. The value is derived only from what the store itself knows,
// so no local state has to survive:
//   value = first 8 bytes, big-endian, of SHA-256(bucket "\n" key "\n" uploadId)
//   (0 is never used: a hash of 0 becomes 1, since 0 means "no upload").
// To continue, list the bucket's multipart uploads under the key (prefix =
// key), and pick the entry whose recomputed value matches.

#ifndef NVX_SERVICE_CONTINUE_VALUE_H_
#define NVX_SERVICE_CONTINUE_VALUE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/s3_xml.h"

namespace nvx::service {

uint64_t ContinueValueOf(std::string_view bucket, std::string_view key, std::string_view uploadId);

// The upload id among `uploads` (a listing of bucket `bucket` already at
// hand) whose key is exactly `key` and whose continue value is `value`;
// none if there is none. Asking the store is FindContinuedUploadOnStore's
// (open_uploads.h).
std::optional<std::string> UploadIdInListing(uint64_t value, std::string_view bucket,
                                             std::string_view key,
                                             const std::vector<UploadEntry>& uploads);

}  // namespace nvx::service

#endif  // NVX_SERVICE_CONTINUE_VALUE_H_
