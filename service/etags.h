// etags.h - what an ETag proves about the bytes behind it. ETags are
// opaque in general; S3 and the Ceph gateway give an object or a part
// sent whole (without KMS or customer-key encryption) the MD5 of its bytes,
// and an object completed from parts the MD5 of the parts' binary MD5s, in
// part-number order, then "-" and the number of parts. OSS gives a part
// the MD5 of its bytes too (upper-case hex) but does not document the ETag
// of a completed object: there only an ETag that happens to follow that
// rule proves anything.

#ifndef NVX_SERVICE_ETAGS_H_
#define NVX_SERVICE_ETAGS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nvx::service {

// The MD5 an ETag stands for, as 32 lower-case hex digits: the ETag without
// its quotes when that is 32 hex digits of either case. None for any other
// ETag (a weak one, a completed upload's, an encrypted object's).
std::optional<std::string> Md5OfEtag(std::string_view etag);

// The ETag (lower-case, without quotes) of the object that S3 completes
// from parts with these ETags, given in part-number order. None when there
// is no part or a part's ETag is not an MD5 (then it cannot be foretold),
// or when no digest can be made.
std::optional<std::string> MultipartEtag(const std::vector<std::string_view>& partEtags);

// Whether ETag `etag` is `expected` (lower-case, without quotes): the same
// text once its quotes are taken off, hex letters in either case.
bool EtagIs(std::string_view etag, std::string_view expected);

}  // namespace nvx::service

#endif  // NVX_SERVICE_ETAGS_H_
