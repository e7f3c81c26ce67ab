#include "service/http_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <type_traits>

#include "service/object_text.h"

namespace nvx::service {
namespace {

constexpr int32_t kDefaultConnectTimeoutMs = 30000;
constexpr int32_t kDefaultLowSpeedSeconds = 30;
constexpr const char* kUserAgent = "nvxWebStorageService/1.0";
// libcurl receives into a 16 KiB buffer by default: a 256 MiB read then
// took over 16,000 receive calls and spent about a fifth of its CPU entering
// and leaving the kernel. 512 KiB brought a loopback read to curl's own CPU
// per byte; the buffer lives as long as the handle, one per connection.
constexpr long kReceiveBufferBytes = 512L * 1024;
// PUT bodies leave through a 64 KiB buffer by default; larger chunks mean
// fewer send calls and fewer copies into it.
constexpr long kSendBufferBytes = 512L * 1024;

// A header line's text without its line end and the blanks around it.
std::string_view HeaderText(std::string_view text) {
  const size_t last = text.find_last_not_of(" \t\r\n");
  return TrimBlanks(last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1));
}

bool Is2xx(int status) { return status >= 200 && status < 300; }

// State of one exchange, shared with libcurl's callbacks.
struct Exchange {
  HttpResult* result = nullptr;
  BodyReceiver* receiver = nullptr;
  std::string_view upload;
  size_t uploadPos = 0;
  bool accepted = false;     // receiver->Accept ran for this reply
  bool stoppedByUs = false;  // a write callback ended the transfer on purpose
  bool bodyTooLarge = false;
  const std::atomic<bool>* abandon = nullptr;  // the owner gave the request up

  bool Abandoned() const { return abandon != nullptr && abandon->load(); }

  bool DeliverHead() {
    accepted = true;
    if (receiver->Accept(result->head)) return true;
    result->receiverRefused = true;
    return false;
  }
};

// "HTTP/1.1 206 Partial Content" -> 206; 0 when the line is no status line.
int ParseStatusLine(std::string_view line) {
  if (line.substr(0, 5) != "HTTP/") return 0;
  size_t space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  int status = 0;
  size_t i = space + 1;
  for (int digits = 0; digits < 3 && i < line.size(); ++digits, ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    status = status * 10 + (line[i] - '0');
  }
  return status;
}

size_t OnHeaderLine(char* data, size_t size, size_t count, void* userdata) {
  auto* exchange = static_cast<Exchange*>(userdata);
  const size_t bytes = size * count;
  std::string_view line(data, bytes);
  HttpResponseHead& head = exchange->result->head;
  if (int status = ParseStatusLine(line); status != 0) {
    // A new reply (after an interim 1xx, for instance) starts afresh.
    head.status = status;
    head.headers.clear();
    return bytes;
  }
  if (HeaderText(line).empty()) return bytes;
  if ((line.front() == ' ' || line.front() == '\t') && !head.headers.empty()) {
    head.headers.back().second += " ";
    head.headers.back().second += HeaderText(line);
    return bytes;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return bytes;
  head.headers.emplace_back(LowerAscii(HeaderText(line.substr(0, colon))),
                            std::string(HeaderText(line.substr(colon + 1))));
  return bytes;
}

size_t OnBodyData(char* data, size_t size, size_t count, void* userdata) {
  auto* exchange = static_cast<Exchange*>(userdata);
  const size_t bytes = size * count;
  HttpResult& result = *exchange->result;
  const std::string_view chunk(data, bytes);
  if (Is2xx(result.head.status) && exchange->receiver != nullptr) {
    if (!exchange->accepted && !exchange->DeliverHead()) {
      exchange->stoppedByUs = true;
      return 0;
    }
    if (!exchange->receiver->Write(chunk)) {
      result.receiverStopped = true;
      exchange->stoppedByUs = true;
      return 0;
    }
    return bytes;
  }
  const size_t cap = Is2xx(result.head.status) ? kMaxStoredBodyBytes : kMaxErrorBodyBytes;
  if (result.body.size() + bytes > cap) {
    result.body.append(chunk.substr(0, cap - result.body.size()));
    exchange->stoppedByUs = true;
    exchange->bodyTooLarge = Is2xx(result.head.status);
    return 0;
  }
  result.body.append(chunk);
  return bytes;
}

size_t OnUploadRead(char* buffer, size_t size, size_t count, void* userdata) {
  auto* exchange = static_cast<Exchange*>(userdata);
  const size_t room = size * count;
  const size_t left = exchange->upload.size() - exchange->uploadPos;
  const size_t n = std::min(room, left);
  if (n > 0) std::memcpy(buffer, exchange->upload.data() + exchange->uploadPos, n);
  exchange->uploadPos += n;
  return n;
}

int OnUploadSeek(void* userdata, curl_off_t offset, int origin) {
  auto* exchange = static_cast<Exchange*>(userdata);
  if (origin != SEEK_SET || offset < 0 ||
      static_cast<uint64_t>(offset) > exchange->upload.size()) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  exchange->uploadPos = static_cast<size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// libcurl calls this at least once a second, also while waiting for a
// reply; non-zero ends the transfer.
int OnProgress(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const Exchange*>(userdata)->Abandoned() ? 1 : 0;
}

void WatchForAbandon(CURL* curl, Exchange* exchange) {
  if (exchange->abandon == nullptr) return;
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, exchange);
}

TransportError ClassifyCurlCode(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return TransportError::kNone;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return TransportError::kConnectFailed;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
      return TransportError::kConnectionReset;
    case CURLE_OPERATION_TIMEDOUT:
      return TransportError::kTimeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return TransportError::kTlsFailure;
    default:
      return TransportError::kOther;
  }
}

struct HeaderListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
// libcurl's list of header lines, freed with the owner whatever happens.
using HeaderList = std::unique_ptr<curl_slist, HeaderListFree>;

// The header lines that go out: the request's own, then the overrides that
// stop libcurl from adding headers nobody signed. Null when memory ran out.
HeaderList BuildHeaderList(const HttpRequest& request) {
  HeaderList list;
  auto append = [&list](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;  // the list so far is left as it was
    (void)list.release();  // `grown` is the same list, one line longer
    list.reset(grown);
    return true;
  };
  for (const auto& [name, value] : request.headers) {
    // "name;" is libcurl's way of sending a header with an empty value.
    if (!append(value.empty() ? name + ";" : name + ": " + value)) return nullptr;
  }
  if (!append("Expect:")) return nullptr;
  if (request.headers.count("content-type") == 0 && !append("Content-Type:")) return nullptr;
  return list;
}

// Options every exchange shares.
void SetCommonOptions(CURL* curl, const TransportOptions& options, const std::string& url,
                      curl_slist* headerList, char* errorText, Exchange* exchange) {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeoutMs));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(options.lowSpeedBytesPerSec));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.lowSpeedSeconds));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.caBundle.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.caBundle.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeaderLine);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, exchange);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBodyData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, exchange);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
}

// The proxy chosen for the client, or none. libcurl would otherwise read
// the proxy variables itself; the choice (proxy.h) was made already.
void SetProxyOptions(CURL* curl, const TransportOptions& options) {
  const ProxyChoice& proxy = options.proxy;
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.url.c_str());  // "": none
  curl_easy_setopt(curl, CURLOPT_NOPROXY, proxy.noProxy.c_str());
  if (proxy.url.empty()) return;
  // Only the store's reply reaches the header callback.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (!proxy.user.empty()) curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxy.user.c_str());
  if (!proxy.password.empty()) curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxy.password.c_str());
  if (!options.caBundle.empty()) curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO, options.caBundle.c_str());
}

// A transport failure that the proxy caused, named as such; any text with
// the proxy's credentials masked.
std::string TransportFailureText(CURLcode code, long connectCode, const ProxyChoice& proxy,
                                 std::string text) {
  if (proxy.url.empty()) return text;
  // libcurl names the host it could not reach: the proxy's, when a proxy
  // was to be used for this host.
  const bool proxyFailed = code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_PROXY ||
                           connectCode >= 300 ||
                           (code == CURLE_COULDNT_CONNECT && text.find(proxy.HostAndPort()) != std::string::npos);
  if (proxyFailed) {
    text = "proxy " + proxy.Shown() + " (from " + proxy.source + "): " + text;
    // 407 asks for credentials; some proxies answer wrong ones with 401.
    if (connectCode == 407 || connectCode == 401)
      text += "; the proxy's credentials are missing or wrong (ProxyUser, ProxyPassword)";
  }
  return proxy.Masked(text);
}

// How the method and its body go out: HEAD without body, GET, PUT from
// the upload buffer, POST with the upload as its fields, anything else as
// a custom verb.
void SetMethodOptions(CURL* curl, const std::string& method, std::string_view uploadBody,
                      Exchange* exchange) {
  if (method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (method == "PUT") {
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &OnUploadRead);
    curl_easy_setopt(curl, CURLOPT_READDATA, exchange);
    curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, &OnUploadSeek);
    curl_easy_setopt(curl, CURLOPT_SEEKDATA, exchange);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(uploadBody.size()));
    curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, kSendBufferBytes);
  } else if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, uploadBody.empty() ? "" : uploadBody.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(uploadBody.size()));
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
}

}  // namespace

std::optional<std::string> HttpResponseHead::Header(std::string_view lowerName) const {
  for (const auto& [name, value] : headers) {
    if (name == lowerName) return value;
  }
  return std::nullopt;
}

bool InitialiseCurlOnce() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

struct CurlEasyCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// One libcurl easy handle and the connections it keeps alive, cleaned up
// with its owner. It moves (between the pool and a transfer) and never
// copies: two owners would clean it up twice.
struct CurlEasyHandle {
  std::unique_ptr<CURL, CurlEasyCleanup> curl;
};
static_assert(!std::is_copy_constructible_v<CurlEasyHandle> &&
              !std::is_copy_assignable_v<CurlEasyHandle>);

struct ConnectionPool::Idle {
  std::string origin;
  std::unique_ptr<CurlEasyHandle> handle;
};

ConnectionPool::ConnectionPool(size_t maxIdle) : maxIdle_(maxIdle) {}

ConnectionPool::~ConnectionPool() = default;

std::unique_ptr<CurlEasyHandle> ConnectionPool::Take(std::string_view origin) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
    if (it->origin == origin) {
      std::unique_ptr<CurlEasyHandle> handle = std::move(it->handle);
      idle_.erase(std::next(it).base());
      return handle;
    }
  }
  return nullptr;
}

void ConnectionPool::Give(std::string origin, std::unique_ptr<CurlEasyHandle> handle) {
  std::unique_ptr<CurlEasyHandle> closing;  // closed outside the lock
  std::lock_guard<std::mutex> lock(mutex_);
  if (maxIdle_ == 0) return;
  if (idle_.size() >= maxIdle_) {
    closing = std::move(idle_.front().handle);
    idle_.pop_front();
  }
  idle_.push_back(Idle{std::move(origin), std::move(handle)});
}

size_t ConnectionPool::IdleCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return idle_.size();
}

namespace {

// "scheme://host:port" of `url`: the part a kept-alive connection serves.
std::string_view OriginOf(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return url;
  const size_t path = url.find_first_of("/?#", scheme + 3);
  return path == std::string_view::npos ? url : url.substr(0, path);
}

}  // namespace

HttpTransport::HttpTransport(TransportOptions options) : options_(std::move(options)) {
  if (options_.connectTimeoutMs <= 0) options_.connectTimeoutMs = kDefaultConnectTimeoutMs;
  if (options_.lowSpeedBytesPerSec <= 0) options_.lowSpeedBytesPerSec = 1;
  if (options_.lowSpeedSeconds <= 0) options_.lowSpeedSeconds = kDefaultLowSpeedSeconds;
  if (options_.connections == nullptr) {
    options_.connections = std::make_shared<ConnectionPool>(std::numeric_limits<size_t>::max());
  }
}

HttpTransport::~HttpTransport() = default;

std::unique_ptr<CurlEasyHandle> HttpTransport::TakeHandle(std::string_view origin) {
  std::unique_ptr<CurlEasyHandle> handle = options_.connections->Take(origin);
  if (handle != nullptr) return handle;
  handle = std::make_unique<CurlEasyHandle>();
  if (InitialiseCurlOnce()) handle->curl.reset(curl_easy_init());
  return handle;
}

HttpResult HttpTransport::Perform(const HttpRequest& request, std::string_view uploadBody,
                                  BodyReceiver* receiver, const std::atomic<bool>* abandon) {
  HttpResult result;
  if (abandon != nullptr && abandon->load()) {
    result.transport = TransportError::kOther;
    result.transportText = kAbandonedText;
    return result;
  }
  if (!HeadersAreSafe(request)) {
    result.transport = TransportError::kOther;
    result.transportText = "request refused: a header holds CR, LF or NUL or has a bad name";
    return result;
  }
  const std::string url = request.Url();
  const std::string origin(OriginOf(url));
  std::unique_ptr<CurlEasyHandle> handle = TakeHandle(origin);
  if (handle->curl == nullptr) {
    result.transport = TransportError::kOther;
    result.transportText = "libcurl could not be initialised";
    return result;
  }
  const HeaderList headerList = BuildHeaderList(request);
  if (headerList == nullptr) {
    options_.connections->Give(origin, std::move(handle));
    result.transport = TransportError::kOther;
    result.transportText = "out of memory while building the request headers";
    return result;
  }

  Exchange exchange;
  exchange.result = &result;
  exchange.receiver = receiver;
  exchange.upload = uploadBody;
  exchange.abandon = abandon;
  if (receiver != nullptr) receiver->Reset();

  CURL* curl = handle->curl.get();
  // Reset keeps the live connections of the handle: that is the reuse.
  curl_easy_reset(curl);
  char errorText[CURL_ERROR_SIZE] = {0};
  SetCommonOptions(curl, options_, url, headerList.get(), errorText, &exchange);
  SetProxyOptions(curl, options_);
  SetMethodOptions(curl, request.method, uploadBody, &exchange);
  WatchForAbandon(curl, &exchange);
  const CURLcode code = curl_easy_perform(curl);

  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  long connectCode = 0;  // the proxy's answer to CONNECT
  curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connectCode);
  long newConnections = 0;
  curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &newConnections);
  result.connectionsOpened = newConnections;
  connectionsOpened_ += newConnections;
  // The handle must not keep pointers into this frame.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  options_.connections->Give(origin, std::move(handle));

  if (status != 0) result.head.status = static_cast<int>(status);
  if (code == CURLE_WRITE_ERROR && exchange.stoppedByUs) {
    if (exchange.bodyTooLarge) {
      result.transport = TransportError::kOther;
      result.transportText = "reply body larger than expected";
    }
    return result;
  }
  result.transport = ClassifyCurlCode(code);
  if (code == CURLE_OK && status == 407 && !options_.proxy.url.empty()) {
    // The proxy's refusal of a plain http request, not the store's reply.
    result.transport = TransportError::kOther;
    result.transportText = TransportFailureText(code, 407, options_.proxy, "HTTP 407 Proxy Authentication Required");
    return result;
  }
  if (code == CURLE_ABORTED_BY_CALLBACK && exchange.Abandoned()) {
    result.transportText = kAbandonedText;
    return result;
  }
  if (result.transport != TransportError::kNone) {
    result.transportText = TransportFailureText(
        code, connectCode, options_.proxy, errorText[0] != '\0' ? errorText : curl_easy_strerror(code));
    return result;
  }
  if (Is2xx(result.head.status) && receiver != nullptr && !exchange.accepted) {
    exchange.DeliverHead();
  }
  return result;
}

}  // namespace nvx::service
