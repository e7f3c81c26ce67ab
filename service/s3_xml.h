// s3_xml.h - the XML bodies of S3 and OSS (both use the same shapes):
// error documents, object listings, multipart-upload replies, and the body
// that completes an upload.
//
// Parsers take the body as received. Element names are matched without
// regard to a namespace prefix; a missing optional element gives its
// default; a body that is not XML or has another root gives none.

#ifndef NVX_SERVICE_S3_XML_H_
#define NVX_SERVICE_S3_XML_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nvx::service {

struct StoreError {
  std::string code;       // "NoSuchKey", "SlowDown", ...
  std::string message;
  std::string requestId;
  std::string hostId;
};

// An <Error> document; none for any other body.
std::optional<StoreError> ParseErrorBody(std::string_view body);

// UploadId of an <InitiateMultipartUploadResult>; none if absent or empty.
std::optional<std::string> ParseInitiateMultipartUpload(std::string_view body);

struct PartEntry {
  uint32_t partNumber = 0;
  std::string etag;  // as the store gives it, quotes included
  int64_t size = 0;
};

struct ListPartsPage {
  std::vector<PartEntry> parts;
  bool isTruncated = false;
  uint32_t nextPartNumberMarker = 0;  // pass as part-number-marker
};

// <ListPartsResult>. Numbers are taken as written, unchecked against any
// limit; a PartNumber that is missing or not a uint32_t gives 0, a Size
// that is missing or not an int64_t gives -1, so the caller sees an entry
// it must refuse rather than losing it.
std::optional<ListPartsPage> ParseListParts(std::string_view body);

struct UploadEntry {
  std::string key;
  std::string uploadId;
  std::string initiated;  // ISO 8601 as given
};

struct ListUploadsPage {
  std::vector<UploadEntry> uploads;
  bool isTruncated = false;
  std::string nextKeyMarker;       // pass as key-marker
  std::string nextUploadIdMarker;  // pass as upload-id-marker
};

// <ListMultipartUploadsResult>.
std::optional<ListUploadsPage> ParseListMultipartUploads(std::string_view body);

struct ObjectEntry {
  std::string key;
  int64_t size = -1;         // -1 when missing, negative or not an int64_t
  std::string lastModified;  // ISO 8601 as given
};

struct ListObjectsPage {
  std::vector<ObjectEntry> objects;
  std::vector<std::string> commonPrefixes;  // keys rolled up at the delimiter
  bool isTruncated = false;
  std::string nextContinuationToken;  // pass as continuation-token
};

// <ListBucketResult> of a version 2 listing (list-type=2), entries in the
// order of the document. A Size that is missing, negative or not a number
// gives -1, for the caller to refuse.
std::optional<ListObjectsPage> ParseListObjectsV2(std::string_view body);

struct CompleteResult {
  bool completed = false;  // a <CompleteMultipartUploadResult>
  StoreError error;        // when the body is an <Error> (even in a 200 reply)
  std::string etag;        // of the completed object
};

// The reply of CompleteMultipartUpload. A 200 reply may still carry an
// <Error> document: then completed is false and `error` is filled. A body
// that is neither gives completed false and an empty error code.
CompleteResult ParseCompleteMultipartUpload(std::string_view body);

struct CompletedPart {
  uint32_t partNumber = 0;
  std::string etag;
};

// <CompleteMultipartUpload> with the parts sorted by part number, ETags
// XML-escaped.
std::string BuildCompleteMultipartUploadBody(std::vector<CompletedPart> parts);

}  // namespace nvx::service

#endif  // NVX_SERVICE_S3_XML_H_
