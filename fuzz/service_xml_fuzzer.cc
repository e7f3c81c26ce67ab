// The S3/OSS XML replies on any body: every parser takes it without harm,
// an object listing gives no negative size but the mark of an unreadable one,
// and the parts a listing gives go into a completion body that is XML again
// and names the same parts with the same ETags (escaping holds).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "fuzz/service_fuzz.h"
#include "service/s3_xml.h"

using namespace nvx::service;

namespace {

void CheckCompletionBody(const std::vector<PartEntry>& listed) {
  std::vector<CompletedPart> parts;
  for (const PartEntry& entry : listed) parts.push_back({entry.partNumber, entry.etag});
  const std::string body = BuildCompleteMultipartUploadBody(parts);
  pugi::xml_document document;
  if (!document.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8)) {
    // pugixml refuses some bytes in text (NUL); anything else is our escaping.
    for (const PartEntry& entry : listed) {
      if (entry.etag.find('\0') != std::string::npos) return;
    }
    nvx::fuzz::FailService("a completion body is not XML", body);
  }
  size_t seen = 0;
  for (pugi::xml_node part : document.child("CompleteMultipartUpload").children("Part")) {
    ++seen;
    const std::string etag = part.child("ETag").child_value();
    bool known = false;
    for (const PartEntry& entry : listed) known = known || entry.etag == etag;
    if (!known && etag.find('\r') == std::string::npos) {
      nvx::fuzz::FailService("a completion body changed an ETag", etag);
    }
  }
  if (seen != listed.size()) nvx::fuzz::FailService("a completion body lost parts", body);
}

// Each listed size is a real size or the -1 that marks it unreadable, so
// no negative size from outside reaches the caller as a size.
void CheckObjectListing(const ListObjectsPage& page) {
  for (const ObjectEntry& entry : page.objects) {
    if (entry.size < -1) nvx::fuzz::FailService("a listed size below -1", entry.key);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  ParseErrorBody(body);
  ParseInitiateMultipartUpload(body);
  ParseListMultipartUploads(body);
  if (const auto page = ParseListObjectsV2(body)) CheckObjectListing(*page);
  ParseCompleteMultipartUpload(body);
  if (const auto page = ParseListParts(body)) CheckCompletionBody(page->parts);
  return 0;
}
