// raw_http.h - the reference client: plain libcurl, no library code.
//
// One RawHttp owns one curl easy handle, so consecutive requests share its
// kept-alive connection. With S3 credentials every request is signed by
// libcurl itself (CURLOPT_AWS_SIGV4 "aws:amz:REGION:s3", user key:secret)
// and uploads go out with an unsigned payload, as aws-cli does over http.
// Call curl_global_init once before making any.

#ifndef NVX_BENCH_RAW_HTTP_H_
#define NVX_BENCH_RAW_HTTP_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace bench {

// SHA-256 of an empty body, the payload hash of bodiless S3 requests, as a
// header line. libcurl of this vintage signs without one, and the gateway
// insists on it.
inline constexpr char kEmptyPayloadHash[] =
    "x-amz-content-sha256: e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

struct S3Credentials {
  std::string keyId;
  std::string secret;
  std::string region;
};

class RawHttp {
 public:
  explicit RawHttp(std::optional<S3Credentials> s3 = std::nullopt);
  ~RawHttp();
  RawHttp(const RawHttp&) = delete;
  RawHttp& operator=(const RawHttp&) = delete;

  // GET of the whole object; the body is counted and dropped. Returns the
  // body's size, or -1 when the request failed or the status was not 200.
  int64_t GetAll(const std::string& url);

  // GET of bytes [offset, offset + length) into `destination` (at least
  // `length` bytes). Returns the bytes placed, or -1 unless the reply was
  // a 206 with exactly that many bytes.
  int64_t GetRange(const std::string& url, int64_t offset, int64_t length, char* destination);

  // PUT of `size` bytes from `data`. True on a 2xx reply.
  bool Put(const std::string& url, const char* data, size_t size);

  // DELETE. True on a 2xx reply.
  bool Delete(const std::string& url);

  // Status line and libcurl's error text of the last request, for messages.
  std::string LastError() const { return lastError_; }

 private:
  // Fresh options for a request to `url`; `withBody` for uploads.
  void Reset(const std::string& url, bool withBody);
  bool Perform(long expectedStatus);

  void* curl_;               // CURL*
  void* headers_ = nullptr;  // curl_slist* of the request being made
  std::optional<S3Credentials> s3_;
  std::string lastError_;
};

}  // namespace bench

#endif  // NVX_BENCH_RAW_HTTP_H_
