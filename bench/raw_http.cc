// raw_http.cc - the libcurl reference client.

#include "bench/raw_http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>

namespace bench {
namespace {

// Casts the opaque handle stored in the class back to libcurl's type; ownership stays with
// RawHttp.
CURL* Easy(void* handle) { return static_cast<CURL*>(handle); }

// Write target for reply bodies: with a destination, bytes are copied up to capacity; with none,
// they are only counted.
struct Sink {
  int64_t received = 0;
  char* destination = nullptr;  // null: count and drop
  int64_t capacity = 0;
};

// libcurl write callback. Returning fewer bytes than it was given makes libcurl fail the transfer,
// and the overflow check relies on that. Example: capacity 100, received 90, chunk 20 gives 110 >
// 100, so it returns 0 and Perform reports an error.
size_t WriteToSink(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t bytes = size * count;
  if (sink->destination) {
    if (sink->received + static_cast<int64_t>(bytes) > sink->capacity) return 0;  // abort
    std::memcpy(sink->destination + sink->received, data, bytes);
  }
  // Counted even when dropped, so GetAll can return the body's size.
  sink->received += static_cast<int64_t>(bytes);
  return bytes;
}

struct Source {
  const char* data;
  size_t left;
};

// libcurl read callback for uploads. Each call hands out at most the buffer's size; once left
// reaches 0 it returns 0, which ends the body.
size_t ReadFromSource(char* buffer, size_t size, size_t count, void* user) {
  auto* source = static_cast<Source*>(user);
  const size_t n = std::min(size * count, source->left);
  std::memcpy(buffer, source->data, n);
  source->data += n;
  source->left -= n;
  return n;
}

// Uploads are not hashed (aws-cli does the same over plain http).
constexpr char kUnsignedPayload[] = "x-amz-content-sha256: UNSIGNED-PAYLOAD";

}  // namespace

// One easy handle for the object's lifetime. Reset clears its options before each request, but its
// connections stay alive.
RawHttp::RawHttp(std::optional<S3Credentials> s3) : curl_(curl_easy_init()), s3_(std::move(s3)) {}

RawHttp::~RawHttp() {
  curl_easy_cleanup(Easy(curl_));
  // The header list is freed after the handle is cleaned up, since the handle may still point at
  // it until then.
  curl_slist_free_all(static_cast<curl_slist*>(headers_));
}

void RawHttp::Reset(const std::string& url, bool withBody) {
  // curl_easy_reset keeps the connection cache, so the connection stays alive.
  CURL* c = Easy(curl_);
  // Clears every option of the previous request, including its callbacks and header list. Each
  // method therefore sets its own options after calling Reset.
  curl_easy_reset(c);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "nvx-bench-raw");
  if (s3_) {
    const std::string provider = "aws:amz:" + s3_->region + ":s3";
    const std::string user = s3_->keyId + ":" + s3_->secret;
    curl_easy_setopt(c, CURLOPT_AWS_SIGV4, provider.c_str());  // copied by libcurl
    curl_easy_setopt(c, CURLOPT_USERPWD, user.c_str());
  }
  // Every header sent is signed, so only the payload hash is added.
  curl_slist_free_all(static_cast<curl_slist*>(headers_));
  // The old list is freed only after curl_easy_reset has dropped the handle's pointer to it. The
  // null keeps a request without credentials from freeing it twice.
  headers_ = nullptr;
  if (s3_) {
    // Uploads declare an unsigned payload, and bodiless requests declare the empty-body hash.
    headers_ = curl_slist_append(nullptr, withBody ? kUnsignedPayload : kEmptyPayloadHash);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(headers_));
  }
}

bool RawHttp::Perform(long expectedStatus) {
  CURL* c = Easy(curl_);
  // Zeroed so that an empty buffer after a failure falls back to curl_easy_strerror's text for the
  // code.
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  const CURLcode code = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK) {
    lastError_ = std::string("curl: ") + (error[0] ? error : curl_easy_strerror(code));
    return false;
  }
  // 0 accepts any 2xx. For example, 204/100 == 2 passes, while 301/100 == 3 fails.
  const bool ok = expectedStatus ? status == expectedStatus : status / 100 == 2;
  if (!ok) lastError_ = "HTTP status " + std::to_string(status);
  return ok;
}

int64_t RawHttp::GetAll(const std::string& url) {
  Reset(url, false);
  Sink sink;
  CURL* c = Easy(curl_);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteToSink);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  return Perform(200) ? sink.received : -1;
}

int64_t RawHttp::GetRange(const std::string& url, int64_t offset, int64_t length,
                          char* destination) {
  Reset(url, false);
  Sink sink{0, destination, length};
  // HTTP ranges are inclusive: offset 100 and length 50 give "100-149".
  const std::string range = std::to_string(offset) + "-" + std::to_string(offset + length - 1);
  CURL* c = Easy(curl_);
  curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteToSink);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  if (!Perform(206)) return -1;
  // A short 206 body, such as a range past the object's end, gives -1. A longer one was already
  // aborted by the sink.
  return sink.received == length ? sink.received : -1;
}

bool RawHttp::Put(const std::string& url, const char* data, size_t size) {
  Reset(url, true);
  Source source{data, size};
  // Takes the reply body so libcurl does not write it to standard output, its default.
  Sink sink;
  CURL* c = Easy(curl_);
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  // A known size lets libcurl send a Content-Length instead of a chunked body.
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
  curl_easy_setopt(c, CURLOPT_READFUNCTION, ReadFromSource);
  curl_easy_setopt(c, CURLOPT_READDATA, &source);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteToSink);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  return Perform(0);
}

bool RawHttp::Delete(const std::string& url) {
  Reset(url, false);
  Sink sink;
  CURL* c = Easy(curl_);
  // Only the method changes. No body callback is set, so nothing is uploaded.
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "DELETE");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteToSink);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  return Perform(0);
}

}  // namespace bench
