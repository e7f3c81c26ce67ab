// object_client.h - what a client handle stands for: one endpoint, one set
// of credentials, one transport, and the option headers that the client's
// new objects receive. Sends requests with the retry rules of retry.h.
//
// Store types: 2 (Amazon S3 and compatible) signs with Signature Version 4
// and hashes every body it sends; 1 (AliOss) signs with the OSS header
// signature; 3 (plain web) signs nothing and addresses the host given as
// each object's bucket. A store client whose key id and secret are both
// empty sends anonymous (unsigned) requests, which public objects allow.
//
// Option pairs (SetFileNextContinueWrite on a client, code 2 = name,
// code 3 = value): each pair is an HTTP header that every object the client
// creates afterwards receives (single PUT and multipart initiation).
// Allowed names, in any letter case: Content-Type, Content-Disposition,
// Content-Encoding, Content-Language, Cache-Control, Expires, and user
// metadata "x-amz-meta-NAME" (store type 2) or "x-oss-meta-NAME" (store
// type 1). Values are printable US-ASCII (tab allowed). The table is
// option_headers.h, which webfile checks `put --header` against too. A later pair with
// the same name replaces the earlier one. Anything else is refused (result
// 0 and a last-error text) and leaves the client's headers as they were,
// so no outside text can add, split or override a header that signing,
// addressing or access control depends on.

#ifndef NVX_SERVICE_OBJECT_CLIENT_H_
#define NVX_SERVICE_OBJECT_CLIENT_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "WebStorageService.h"
#include "service/addressing.h"
#include "service/clock.h"
#include "service/http_transport.h"
#include "service/s3_xml.h"
#include "service/service_settings.h"
#include "service/signer.h"
#include "service/status.h"

namespace nvx::service {

// The result of one request after its retries.
struct RequestOutcome {
  bool ok = false;        // a 2xx reply that the receiver accepted, without an error body
  HttpResult http;        // the last attempt
  StoreError storeError;  // parsed from the last attempt's error body
  int attempts = 0;
  // The retries ended because the last reply's Retry-After asked for a
  // wait past the retry budget.
  bool retryAfterBeyondBudget = false;
  // Why the service itself refused the reply (http.receiverRefused), when
  // it did: a body encoded although the identity encoding was asked for.
  std::string refusal;

  int Status() const { return http.head.status; }
  // "<what>: HTTP 404 NoSuchKey: message [request id ...]" or
  // "<what>: <transport failure>", plus the attempts when there were more
  // than one. Holds nothing secret.
  std::string Describe(std::string_view what) const;
};

struct SendOptions {
  // CompleteMultipartUpload may answer 200 with an <Error> document; such a
  // reply is a failure (and retried when its code says so).
  bool errorMayHide200 = false;
  // One attempt, whatever its failure: for work that has a fallback of its
  // own (read-ahead windows), where retrying would only delay it.
  bool singleAttempt = false;
  // When given and set (from any thread), the attempt on its way stops, a
  // wait before a retry ends within kStopCheckMs (clock.h), and no other
  // attempt follows: the owner no longer wants the request done.
  const std::atomic<bool>* abandon = nullptr;
};

class ObjectClient {
 public:
  // A failure saying why when the record or the endpoint is not usable.
  // With `connections`, the client's requests use and leave connections
  // there (see ConnectionPool); without, its transport keeps its own.
  static Result<std::unique_ptr<ObjectClient>> Create(
      const char* keyId, const char* secret, const WebClientConfig& conf,
      const ServiceSettings& settings, std::shared_ptr<ConnectionPool> connections = nullptr);

  uint32_t StoreType() const { return storeType_; }
  // Where its requests go: store type, scheme, host and addressing style.
  // Clients with the same address name the same objects alike.
  std::string Address() const;
  bool IsPlainWeb() const { return storeType_ == kStorePlainWeb; }

  // A request for `key` in `bucket` (for plain web: the URL path on host
  // `bucket`), or a failure saying why there can be none.
  Result<HttpRequest> ObjectRequest(std::string_view bucket, std::string_view key,
                                    std::string_view method) const;
  // A request on `bucket` itself (store types 1 and 2 only).
  Result<HttpRequest> BucketRequest(std::string_view bucket, std::string_view method) const;

  // Sends `request` with `body`, signing every attempt anew, retrying as
  // retry.h says within the settings' budget and honouring Retry-After.
  // Reads the time and waits only through the settings' clock.
  // The body of a 2xx reply goes to `receiver` when given (it is Reset
  // before each attempt), else into the outcome. Thread-safe.
  RequestOutcome Send(HttpRequest request, std::string_view body, BodyReceiver* receiver,
                      SendOptions options = {});

  // The public-read header of this store ("x-amz-acl" or "x-oss-object-acl")
  // with value "public-read"; empty name for plain web.
  std::pair<std::string, std::string> PublicReadHeader() const;

  // Option pairs (see the file comment). Both fail with the reason when
  // refused.
  Status SetOptionName(const char* name);
  Status SetOptionValue(const char* value);
  // The headers from the option pairs, lower-case names.
  std::map<std::string, std::string> ObjectHeaders() const;

  HttpTransport& Transport() { return transport_; }

  // Bytes of an object's start that opening it for reading fetches along
  // with its size ("OpenReadBytes"); 0: open with a HEAD alone.
  int64_t OpenReadBytes() const { return openReadBytes_; }

 private:
  ObjectClient(uint32_t storeType, StoreEndpoint endpoint, std::unique_ptr<RequestSigner> signer,
               TransportOptions transportOptions, const ServiceSettings& settings);
  bool OptionNameAllowed(std::string_view lowerName) const;

  const uint32_t storeType_;
  const StoreEndpoint endpoint_;
  const std::unique_ptr<RequestSigner> signer_;
  const int32_t maxRetries_;
  const int32_t retryTotalMs_;
  const int64_t openReadBytes_;
  Clock& clock_;
  HttpTransport transport_;

  mutable std::mutex optionsMutex_;
  std::optional<std::string> pendingOptionName_;
  std::map<std::string, std::string> objectHeaders_;
};

}  // namespace nvx::service

#endif  // NVX_SERVICE_OBJECT_CLIENT_H_
