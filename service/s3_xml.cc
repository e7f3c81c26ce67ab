/*
 * Reads the XML bodies a store sends back with pugixml and builds the one body this code sends,
 * the list that completes a multipart upload. Each parser loads the body into its own local
 * document, checks the root element's local name, and reads child texts by local name, so a
 * namespace prefix on an element does not matter. A body that does not parse, or has another root,
 * gives none. A missing child reads as empty text, and a number that cannot be read is kept as a
 * value the caller can refuse.
 */
#include "service/s3_xml.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include <pugixml.hpp>

#include "service/object_text.h"

namespace nvx::service {
namespace {

// Drops a namespace prefix, so "s3:Key" gives "Key"; a name without a colon comes back whole.
std::string_view LocalName(const pugi::xml_node& node) {
  std::string_view name = node.name();
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Skips text and comment nodes and returns the first matching element; when there is none it
// returns an empty node, whose child_value is "".
pugi::xml_node Child(const pugi::xml_node& parent, std::string_view name) {
  for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && LocalName(child) == name) return child;
  }
  return {};
}

std::string ChildText(const pugi::xml_node& parent, std::string_view name) {
  return Child(parent, name).child_value();
}

// Takes only a number that fills the trimmed text, so "", "12x" and an overflowing value all fail.
// For "12x", from_chars has already written 12 when false comes back, which is why callers reset
// the value themselves.
template <typename Number>
bool ParseNumber(std::string_view text, Number& value) {
  text = TrimBlanks(text, " \t\r\n");
  if (text.empty()) return false;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// Only the exact text "true" counts; "True" or an empty element reads as false.
bool ChildIsTrue(const pugi::xml_node& parent, std::string_view name) {
  return ChildText(parent, name) == "true";
}

// The document's root element when its local name is `rootName`.
std::optional<pugi::xml_node> RootNamed(pugi::xml_document& document, std::string_view body,
                                        std::string_view rootName) {
  // The returned node lives inside `document`, so the caller's document must outlive every use of
  // the root.
  const pugi::xml_parse_result parsed =
      document.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) return std::nullopt;
  pugi::xml_node root = document.document_element();
  if (!root || LocalName(root) != rootName) return std::nullopt;
  return root;
}

// A missing field comes out as an empty string rather than failing.
StoreError ErrorFrom(const pugi::xml_node& root) {
  return {ChildText(root, "Code"), ChildText(root, "Message"), ChildText(root, "RequestId"),
          ChildText(root, "HostId")};
}

// Escapes all five XML special characters. An ETag usually carries quotes, so "abc" is sent as
// &quot;abc&quot;.
std::string XmlEscape(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&apos;"; break;
      default: escaped.push_back(c);
    }
  }
  return escaped;
}

}  // namespace

std::optional<StoreError> ParseErrorBody(std::string_view body) {
  pugi::xml_document document;
  const auto root = RootNamed(document, body, "Error");
  if (!root) return std::nullopt;
  return ErrorFrom(*root);
}

std::optional<std::string> ParseInitiateMultipartUpload(std::string_view body) {
  pugi::xml_document document;
  const auto root = RootNamed(document, body, "InitiateMultipartUploadResult");
  if (!root) return std::nullopt;
  std::string uploadId = ChildText(*root, "UploadId");
  if (uploadId.empty()) return std::nullopt;
  return uploadId;
}

std::optional<ListPartsPage> ParseListParts(std::string_view body) {
  pugi::xml_document document;
  const auto root = RootNamed(document, body, "ListPartsResult");
  if (!root) return std::nullopt;
  ListPartsPage page;
  page.isTruncated = ChildIsTrue(*root, "IsTruncated");
  // The result is not checked, so an unreadable marker does not fail the page.
  ParseNumber(ChildText(*root, "NextPartNumberMarker"), page.nextPartNumberMarker);
  for (pugi::xml_node node = root->first_child(); node; node = node.next_sibling()) {
    // Non-element nodes have empty names, so they never match "Part".
    if (LocalName(node) != "Part") continue;
    PartEntry part;
    // Unreadable numbers are kept as impossible ones, for the caller to
    // refuse: skipping the entry would hide a part the store holds.
    if (!ParseNumber(ChildText(node, "PartNumber"), part.partNumber)) part.partNumber = 0;
    part.etag = ChildText(node, "ETag");
    if (!ParseNumber(ChildText(node, "Size"), part.size)) part.size = -1;
    page.parts.push_back(std::move(part));
  }
  return page;
}

std::optional<ListUploadsPage> ParseListMultipartUploads(std::string_view body) {
  pugi::xml_document document;
  const auto root = RootNamed(document, body, "ListMultipartUploadsResult");
  if (!root) return std::nullopt;
  ListUploadsPage page;
  page.isTruncated = ChildIsTrue(*root, "IsTruncated");
  page.nextKeyMarker = ChildText(*root, "NextKeyMarker");
  page.nextUploadIdMarker = ChildText(*root, "NextUploadIdMarker");
  for (pugi::xml_node node = root->first_child(); node; node = node.next_sibling()) {
    if (LocalName(node) != "Upload") continue;
    page.uploads.push_back(
        {ChildText(node, "Key"), ChildText(node, "UploadId"), ChildText(node, "Initiated")});
  }
  return page;
}

std::optional<ListObjectsPage> ParseListObjectsV2(std::string_view body) {
  pugi::xml_document document;
  const auto root = RootNamed(document, body, "ListBucketResult");
  if (!root) return std::nullopt;
  ListObjectsPage page;
  page.isTruncated = ChildIsTrue(*root, "IsTruncated");
  page.nextContinuationToken = ChildText(*root, "NextContinuationToken");
  for (pugi::xml_node node = root->first_child(); node; node = node.next_sibling()) {
    if (LocalName(node) == "CommonPrefixes") {
      page.commonPrefixes.push_back(ChildText(node, "Prefix"));
      continue;
    }
    if (LocalName(node) != "Contents") continue;
    ObjectEntry entry{ChildText(node, "Key"), -1, ChildText(node, "LastModified")};
    // A negative size is folded to -1 as well, so -1 is the single mark of a size that is unknown.
    if (!ParseNumber(ChildText(node, "Size"), entry.size) || entry.size < 0) entry.size = -1;
    page.objects.push_back(std::move(entry));
  }
  return page;
}

// No root name is required here, because a 200 reply may hold an Error, as retry.cc notes. A body
// that does not parse, or has any other root, leaves the result at its defaults with completed
// false.
CompleteResult ParseCompleteMultipartUpload(std::string_view body) {
  CompleteResult result;
  pugi::xml_document document;
  const pugi::xml_parse_result parsed =
      document.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) return result;
  const pugi::xml_node root = document.document_element();
  if (LocalName(root) == "Error") {
    result.error = ErrorFrom(root);
  } else if (LocalName(root) == "CompleteMultipartUploadResult") {
    result.completed = true;
    result.etag = ChildText(root, "ETag");
  }
  return result;
}

// Parts are taken by value, so sorting leaves the caller's vector alone. stable_sort keeps
// duplicate part numbers in the order given, and duplicates are not removed.
std::string BuildCompleteMultipartUploadBody(std::vector<CompletedPart> parts) {
  std::stable_sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) {
    return a.partNumber < b.partNumber;
  });
  std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CompleteMultipartUpload>";
  for (const CompletedPart& part : parts) {
    body += "<Part><PartNumber>" + std::to_string(part.partNumber) + "</PartNumber><ETag>" +
            XmlEscape(part.etag) + "</ETag></Part>";
  }
  body += "</CompleteMultipartUpload>";
  return body;
}

}  // namespace nvx::service
