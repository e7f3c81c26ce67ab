/*
 * Builds a store client from a connection record and sends its requests. Create checks the record,
 * picks the endpoint and signer for the store type and derives the transport options. Send then
 * loops: it copies and signs the request, performs it, keeps the store's error details and asks
 * the retry budget whether and how long to wait before the next attempt. IdentityOnlyReceiver sits
 * between the transport and the caller's receiver so that an encoded reply is refused before its
 * bytes reach the caller. Option headers arrive as name-then-value pairs under optionsMutex_, and
 * a value needs an accepted name just before it.
 */
#include "service/object_client.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "service/object_text.h"
#include "service/option_headers.h"
#include "service/retry.h"

namespace nvx::service {
namespace {

// Used when the record's timeout is 0 or below.
constexpr int32_t kDefaultTimeoutMs = 30000;

// A null key id or secret reads as empty, so Create treats two null pointers as an anonymous
// client.
std::string_view TextOrEmpty(const char* text) { return text == nullptr ? "" : text; }

std::mt19937_64& ThreadRandom() {
  // One engine per thread, seeded once, gives the retry budget its randomness without a lock
  // shared by concurrent Send calls.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return rng;
}

// Only these statuses get a phrase; for any other, say 418, Describe writes just "HTTP 418".
const char* ReasonPhrase(int status) {
  switch (status) {
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return nullptr;
  }
}

// The reply's body is not the resource's bytes but an encoding of them
// (gzip, br, ...). Only a plain web server may do that on the way; a store
// returns an object's stored Content-Encoding as metadata with the bytes as
// stored.
std::optional<std::string> TransformedEncoding(const HttpResponseHead& head, bool plainWeb) {
  // Store replies are never treated as transformed.
  if (!plainWeb) return std::nullopt;
  std::optional<std::string> encoding = head.Header("content-encoding");
  // An absent, empty or identity header (compared in lower case, so "Identity" too) means the
  // bytes are as stored.
  if (!encoding || encoding->empty() || LowerAscii(*encoding) == "identity") return std::nullopt;
  return encoding;
}

std::string EncodedReplyRefusal(const std::string& encoding) {
  return "the server encoded the reply (Content-Encoding: " + encoding +
         ") although only the identity encoding was asked for";
}

// Stands before the caller's receiver: refuses an encoded reply before any
// of its bytes reach the caller.
class IdentityOnlyReceiver final : public BodyReceiver {
 public:
  // `inner` must outlive this wrapper; `plainWeb` decides whether any reply can be refused at all.
  IdentityOnlyReceiver(BodyReceiver& inner, bool plainWeb) : inner_(inner), plainWeb_(plainWeb) {}
  void Reset() override {
    // Clearing here keeps a refusal from an earlier attempt from being reported for a later
    // attempt that was accepted.
    refusal_.clear();
    inner_.Reset();
  }
  bool Accept(const HttpResponseHead& head) override {
    // Checked before inner_.Accept, so the caller's receiver sees neither the head nor any body
    // byte of an encoded reply.
    if (std::optional<std::string> encoding = TransformedEncoding(head, plainWeb_)) {
      refusal_ = EncodedReplyRefusal(*encoding);
      return false;
    }
    return inner_.Accept(head);
  }
  // Write is reached only after Accept returned true, so no check is repeated.
  bool Write(std::string_view data) override { return inner_.Write(data); }
  const std::string& Refusal() const { return refusal_; }

 private:
  BodyReceiver& inner_;
  const bool plainWeb_;
  std::string refusal_;
};

}  // namespace

// The first cause wins: a transport failure, else a refusal, else the HTTP status. Example: status
// 404, code NoSuchKey, no message, request id R1, three attempts gives "get: HTTP 404 NoSuchKey
// [request id R1] (3 attempts)".
std::string RequestOutcome::Describe(std::string_view what) const {
  std::string text(what);
  text += ": ";
  if (http.transport != TransportError::kNone) {
    text += http.transportText.empty() ? "transfer failed" : http.transportText;
  } else if (http.receiverRefused) {
    text += "reply refused";
    if (!refusal.empty()) text += ": " + refusal;
  } else {
    text += "HTTP " + std::to_string(http.head.status);
    // The store's own error code takes the place of the standard reason phrase.
    if (!storeError.code.empty()) {
      text += " " + storeError.code;
    } else if (const char* phrase = ReasonPhrase(http.head.status)) {
      text += " ";
      text += phrase;
    }
    if (!storeError.message.empty()) text += ": " + storeError.message;
    if (!storeError.requestId.empty()) text += " [request id " + storeError.requestId + "]";
  }
  if (attempts > 1) text += " (" + std::to_string(attempts) + " attempts)";
  if (retryAfterBeyondBudget) text += "; the server asked to wait longer than the retry budget allows";
  return text;
}

Result<std::unique_ptr<ObjectClient>> ObjectClient::Create(
    const char* keyId, const char* secret, const WebClientConfig& conf,
    const ServiceSettings& settings, std::shared_ptr<ConnectionPool> connections) {
  // The magic and version are checked before any other field of the record is read.
  if (std::memcmp(conf.magic, "FNOC", 4) != 0 || conf.version != 1) {
    return Status::Error("the connection record is not a version 1 \"FNOC\" record");
  }
  std::optional<StoreEndpoint> endpoint;
  std::unique_ptr<RequestSigner> signer;
  const std::string_view id = TextOrEmpty(keyId);
  const std::string_view key = TextOrEmpty(secret);
  const std::string token(TextOrEmpty(conf.securityToken));
  switch (conf.storeType) {
    case kStorePlainWeb:
      // For plain web the key id only chooses the scheme; the host comes from each request's
      // bucket.
      endpoint = ResolveWebEndpoint(id);
      if (!endpoint) {
        return Status::Error("a plain web client needs the key id \"HTTP\" or \"HTTPS\"");
      }
      signer = MakeNoSigner();
      break;
    case kStoreAmazon:
    case kStoreAliOss: {
      Result<StoreEndpoint> resolved =
          ResolveEndpoint(conf.storeType, conf.url, conf.endpoint, settings);
      if (!resolved.ok()) return resolved.status().Within("no usable endpoint");
      endpoint = std::move(*resolved);
      // Only both empty makes the client anonymous; with one of them empty the client still signs.
      if (id.empty() && key.empty()) {
        signer = MakeNoSigner();
      } else if (conf.storeType == kStoreAmazon) {
        signer = MakeSigV4Signer(std::string(id), std::string(key), token, endpoint->region, "s3");
      } else {
        signer = MakeOssSigner(std::string(id), std::string(key), token);
      }
      break;
    }
    default:
      return Status::Error("unknown store type " + std::to_string(conf.storeType));
  }
  TransportOptions transport;
  // The low-speed values are passed on as given; the transport itself replaces values of 0 or
  // below.
  transport.connectTimeoutMs = conf.timeout > 0 ? conf.timeout : kDefaultTimeoutMs;
  transport.lowSpeedBytesPerSec = settings.lowSpeedBytesPerSec;
  transport.lowSpeedSeconds = settings.lowSpeedSeconds;
  transport.caBundle = settings.caBundle;
  // The proxy is chosen by the endpoint's scheme.
  transport.proxy = ChooseProxy(settings, endpoint->scheme);
  transport.connections = std::move(connections);
  return std::unique_ptr<ObjectClient>(new ObjectClient(
      conf.storeType, std::move(*endpoint), std::move(signer), std::move(transport), settings));
}

// openReadBytes is clamped: -5 becomes 0 (open with a HEAD alone), and anything above
// kMostOpenReadBytes becomes that limit. A clock given in the settings is held by reference and
// must outlive the client.
ObjectClient::ObjectClient(uint32_t storeType, StoreEndpoint endpoint,
                           std::unique_ptr<RequestSigner> signer, TransportOptions transportOptions,
                           const ServiceSettings& settings)
    : storeType_(storeType),
      endpoint_(std::move(endpoint)),
      signer_(std::move(signer)),
      maxRetries_(settings.maxRetries),
      retryTotalMs_(settings.retryTotalMs),
      openReadBytes_(std::clamp<int64_t>(settings.openReadBytes, 0, kMostOpenReadBytes)),
      clock_(settings.clock != nullptr ? *settings.clock : SystemClock()),
      transport_(std::move(transportOptions)) {}

std::string ObjectClient::Address() const {
  // Holds no credentials, only what decides how objects are named.
  return std::to_string(storeType_) + " " + endpoint_.scheme + "://" + endpoint_.host +
         (endpoint_.pathStyle ? " path" : " virtual");
}

Result<HttpRequest> ObjectClient::ObjectRequest(std::string_view bucket, std::string_view key,
                                                std::string_view method) const {
  std::optional<HttpRequest> request = BuildObjectRequest(endpoint_, storeType_, bucket, key, method);
  if (!request) {
    // The message depends on the store type, since for plain web the bucket is a host.
    return Status::Error(IsPlainWeb() ? "not a usable URL (host or path)"
                                      : "empty or unusable bucket or object name");
  }
  return std::move(*request);
}

Result<HttpRequest> ObjectClient::BucketRequest(std::string_view bucket,
                                                std::string_view method) const {
  std::optional<HttpRequest> request = BuildBucketRequest(endpoint_, storeType_, bucket, method);
  if (!request) return Status::Error("empty or unusable bucket name");
  return std::move(*request);
}

RequestOutcome ObjectClient::Send(HttpRequest request, std::string_view body,
                                  BodyReceiver* receiver, SendOptions options) {
  // Only Amazon requests carry a body hash, and only when there is a body.
  if (storeType_ == kStoreAmazon && !body.empty()) request.payloadSha256 = Sha256Hex(body);
  // libcurl decodes nothing (no CURLOPT_ACCEPT_ENCODING): ask for bytes as
  // they are, so that what arrives is what the object holds.
  request.SetHeader("accept-encoding", "identity");
  // The guard lives across the whole loop because `receiver` is redirected to it for every
  // attempt.
  std::optional<IdentityOnlyReceiver> guard;
  if (receiver != nullptr) receiver = &guard.emplace(*receiver, IsPlainWeb());
  RequestOutcome outcome;
  RetryBudget budget(maxRetries_, retryTotalMs_);
  const int64_t firstAttemptMs = clock_.MonotonicMs();
  for (;;) {
    // Each attempt signs a fresh copy, so signing headers from one attempt never pile up on the
    // next, and every attempt carries its own time.
    HttpRequest attempt = request;
    signer_->Sign(attempt, clock_.WallSeconds());
    outcome.http = transport_.Perform(attempt, body, receiver, options.abandon);
    // Reset so an error parsed from an earlier attempt is not kept when the last attempt has none.
    outcome.storeError = StoreError{};
    ++outcome.attempts;
    HttpResult& http = outcome.http;
    // Without a receiver a 2xx body lands in the result, so the encoding check is done here
    // instead, and the encoded body is dropped.
    if (guard) {
      outcome.refusal = guard->Refusal();
    } else if (std::optional<std::string> encoding =
                   http.Succeeded() ? TransformedEncoding(http.head, IsPlainWeb()) : std::nullopt) {
      http.receiverRefused = true;
      http.body.clear();
      outcome.refusal = EncodedReplyRefusal(*encoding);
    }
    // An encoded reply is returned at once, without retrying.
    if (http.receiverRefused) return outcome;  // the reply itself is wrong: no retry helps
    if (http.Succeeded()) {
      if (!options.errorMayHide200) {
        outcome.ok = true;
        return outcome;
      }
      // A 200 reply whose body parses as an error document is handled like an error reply,
      // including the retry decision.
      std::optional<StoreError> hidden = ParseErrorBody(http.body);
      if (!hidden) {
        outcome.ok = true;
        return outcome;
      }
      outcome.storeError = std::move(*hidden);
    } else if (http.Replied()) {
      if (std::optional<StoreError> parsed = ParseErrorBody(http.body)) {
        outcome.storeError = std::move(*parsed);
      }
    }
    // Without a request id in the error body, the Amazon header is tried first, then the OSS
    // header.
    if (outcome.storeError.requestId.empty()) {
      outcome.storeError.requestId = http.head.Header("x-amz-request-id")
                                         .value_or(http.head.Header("x-oss-request-id").value_or(""));
    }
    // The reply is kept as it is: with singleAttempt or an abandon, no wait and no further attempt
    // follow.
    if (options.singleAttempt || (options.abandon != nullptr && options.abandon->load())) return outcome;
    // A transport failure passes status 0, so ShouldRetry judges it by the transport error alone.
    const int status = http.transport == TransportError::kNone ? http.head.status : 0;
    if (!ShouldRetry(status, outcome.storeError.code, http.transport)) return outcome;
    std::optional<int64_t> retryAfter;
    if (std::optional<std::string> value = http.head.Header("retry-after")) {
      retryAfter = ParseRetryAfterMs(*value, clock_.WallSeconds());
    }
    const int64_t elapsedMs = clock_.MonotonicMs() - firstAttemptMs;
    std::optional<int64_t> delay = budget.NextDelayMs(elapsedMs, retryAfter, ThreadRandom());
    if (!delay) {
      // Set only when a Retry-After was given and it exceeds the remaining budget: with
      // retryTotalMs_ 10000, 4000 elapsed and Retry-After 8000, 8000 > 6000 sets it.
      outcome.retryAfterBeyondBudget = retryAfter && *retryAfter > retryTotalMs_ - elapsedMs;
      return outcome;
    }
    // An abandoned file's owner is waiting for it (the exit hook, an
    // interrupted program): the wait ends with the abandon, not after it.
    if (!SleepUnlessStopped(clock_, *delay, options.abandon)) return outcome;
  }
}

std::pair<std::string, std::string> ObjectClient::PublicReadHeader() const {
  switch (storeType_) {
    case kStoreAmazon: return {"x-amz-acl", "public-read"};
    case kStoreAliOss: return {"x-oss-object-acl", "public-read"};
    // An empty name tells the caller that this store type has no such header.
    default: return {"", ""};
  }
}

// Content headers are allowed for every store type, user metadata only with the prefix of the
// client's own store, so plain web gets content headers alone.
bool ObjectClient::OptionNameAllowed(std::string_view lowerName) const {
  if (IsOptionContentHeader(lowerName)) return true;
  if (storeType_ == kStoreAmazon) return IsOptionMetaHeader(lowerName, kAmazonMetaPrefix);
  if (storeType_ == kStoreAliOss) return IsOptionMetaHeader(lowerName, kAliOssMetaPrefix);
  return false;
}

Status ObjectClient::SetOptionName(const char* name) {
  std::lock_guard<std::mutex> lock(optionsMutex_);
  // Cleared first, so after a refused or missing name any following value is refused too.
  pendingOptionName_.reset();
  if (name == nullptr) return Status::Error("option name missing");
  const std::string lower = LowerAscii(name);
  if (!OptionNameAllowed(lower)) {
    return Status::Error(std::string("option name refused: only ") + kOptionContentHeadersText +
                         " and user metadata headers are allowed");
  }
  pendingOptionName_ = lower;
  return Status();
}

Status ObjectClient::SetOptionValue(const char* value) {
  std::lock_guard<std::mutex> lock(optionsMutex_);
  if (!pendingOptionName_) {
    return Status::Error("option value without an accepted option name before it");
  }
  // The name is used up whether or not the value passes, so a refused value needs its name sent
  // again.
  const std::string name = std::move(*pendingOptionName_);
  pendingOptionName_.reset();
  if (value == nullptr || !IsOptionValueAllowed(value)) {
    return Status::Error("option value refused for " + name + ": printable US-ASCII only");
  }
  // A later value for the same lower-cased name replaces the earlier one.
  objectHeaders_[name] = value;
  return Status();
}

std::map<std::string, std::string> ObjectClient::ObjectHeaders() const {
  std::lock_guard<std::mutex> lock(optionsMutex_);
  // A copy is returned, so callers read it without holding optionsMutex_.
  return objectHeaders_;
}

}  // namespace nvx::service
