/*
 * Walks a bucket's ListObjectsV2 listing one page at a time. FetchPage asks for the page after a
 * continuation token, and DeliverPage merges that page's objects and common prefixes by name and
 * hands each one to the caller's callback. ListObjects loops over these two, carrying each page's
 * next token into the following request. The empty token starts the walk at the first page.
 */
#include "service/object_listing.h"

#include <string>
#include <utility>
#include <vector>

namespace nvx::service {
namespace {

// Each page is a fresh GET on the bucket. The prefix is sent even when empty, while delimiter,
// page size and token are sent only when set, so the first request carries no continuation-token.
Result<ListObjectsPage> FetchPage(ObjectClient& client, const ListRequest& listing,
                                  const std::string& token) {
  Result<HttpRequest> request = client.BucketRequest(listing.bucket, "GET");
  if (!request.ok()) return request.status();
  request->query.emplace_back("list-type", "2");
  request->query.emplace_back("prefix", std::string(listing.prefix));
  if (!listing.delimiter.empty()) request->query.emplace_back("delimiter", std::string(listing.delimiter));
  if (listing.pageSize > 0) request->query.emplace_back("max-keys", std::to_string(listing.pageSize));
  if (!token.empty()) request->query.emplace_back("continuation-token", token);
  RequestOutcome outcome = client.Send(std::move(*request), {}, nullptr);
  if (!outcome.ok) return Status::Error(outcome.Describe("listing the objects"));
  std::optional<ListObjectsPage> page = ParseListObjectsV2(outcome.http.body);
  if (!page) return Status::Error("the list of objects cannot be read");
  return std::move(*page);
}

// The page's objects and common prefixes as one run in the order of their
// names (each list is in key order already); false as soon as `each` is.
Result<bool> DeliverPage(const ListObjectsPage& page,
                         const std::function<bool(const ListedEntry&)>& each) {
  size_t object = 0;
  size_t prefix = 0;
  while (object < page.objects.size() || prefix < page.commonPrefixes.size()) {
    // The strict < sends an object whose key equals a prefix first. With delimiter "/", objects
    // "a.txt" and "b.txt" and prefix "a/", the order is "a.txt" ('.' sorts below '/'), then "a/",
    // then "b.txt".
    const bool takePrefix = object == page.objects.size() ||
                            (prefix < page.commonPrefixes.size() &&
                             page.commonPrefixes[prefix] < page.objects[object].key);
    // The entry's names are views into the page, which ListObjects drops after this page, so
    // `each` must copy any name it keeps.
    ListedEntry entry;
    if (takePrefix) {
      entry.name = page.commonPrefixes[prefix++];
      entry.isPrefix = true;
    } else {
      const ObjectEntry& listed = page.objects[object++];
      if (listed.size < 0) {
        return Status::Error("the store lists the object " + listed.key + " without a readable size");
      }
      entry.name = listed.key;
      entry.size = listed.size;
      entry.lastModified = listed.lastModified;
    }
    if (!each(entry)) return false;
  }
  return true;
}

}  // namespace

Status ListObjects(ObjectClient& client, const ListRequest& request,
                   const std::function<bool(const ListedEntry&)>& each) {
  if (client.IsPlainWeb()) return Status::Error("a plain web server cannot list its files");
  std::string token;
  for (;;) {
    Result<ListObjectsPage> page = FetchPage(client, request, token);
    if (!page.ok()) return page.status();
    Result<bool> goOn = DeliverPage(*page, each);
    if (!goOn.ok()) return goOn.status();
    if (!*goOn || !page->isTruncated) return Status();
    // A store that gave no new token would list the same page forever.
    if (page->nextContinuationToken.empty() || page->nextContinuationToken == token) {
      return Status::Error("the store says the list goes on but gives no new continuation token");
    }
    token = std::move(page->nextContinuationToken);
  }
}

}  // namespace nvx::service
