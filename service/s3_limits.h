// s3_limits.h - the limits of the S3 multipart protocol, which OSS keeps
// too: what a store takes, and what every number a store sends about
// parts must keep before it enters arithmetic.

#ifndef NVX_SERVICE_S3_LIMITS_H_
#define NVX_SERVICE_S3_LIMITS_H_

#include <cstdint>

namespace nvx::service {

// Every part but the last is at least this large.
inline constexpr uint32_t kMinPartBytes = 5u * 1024 * 1024;
// Part numbers run from 1 to this.
inline constexpr uint32_t kMaxPartNumber = 10000;
inline constexpr int64_t kMaxPartBytes = int64_t{5} * 1024 * 1024 * 1024;
// The largest object one PUT may carry.
inline constexpr int64_t kMaxSinglePutBytes = int64_t{5} * 1024 * 1024 * 1024;
inline constexpr int64_t kMaxObjectBytes = int64_t{5} * 1024 * 1024 * 1024 * 1024;

}  // namespace nvx::service

#endif  // NVX_SERVICE_S3_LIMITS_H_
