// object_listing.h - the objects of a bucket under a key prefix, page after
// page (ListObjectsV2: list-type=2, which S3 and OSS both answer).

#ifndef NVX_SERVICE_OBJECT_LISTING_H_
#define NVX_SERVICE_OBJECT_LISTING_H_

#include <cstdint>
#include <functional>
#include <string_view>

#include "service/object_client.h"
#include "service/s3_xml.h"
#include "service/status.h"

namespace nvx::service {

// One entry of a listing: an object (size 0 or more) or, with a delimiter,
// a common prefix that stands for every key under it (size -1, no time).
struct ListedEntry {
  std::string_view name;
  int64_t size = -1;
  std::string_view lastModified;
  bool isPrefix = false;
};

struct ListRequest {
  std::string_view bucket;
  std::string_view prefix;     // keys that start with it; empty: every key
  std::string_view delimiter;  // empty: every key under the prefix, flat
  uint32_t pageSize = 0;       // keys a page holds at most; 0: the store's default (1000)
};

// Calls `each` with every entry under the prefix in the order of the keys
// (within a page, objects and common prefixes merged by name) until `each`
// returns false. Pages are followed through their continuation tokens for
// as long as the store gives more. A failure when a page cannot be had or
// read, when an object's size is unreadable, when the store says there is
// more but gives no new token, or for a plain web client, which has
// nothing to list.
Status ListObjects(ObjectClient& client, const ListRequest& request,
                   const std::function<bool(const ListedEntry&)>& each);

}  // namespace nvx::service

#endif  // NVX_SERVICE_OBJECT_LISTING_H_
