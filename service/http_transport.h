// http_transport.h - sends HttpRequests over libcurl, one exchange at a time.
//
// One HttpTransport serves one client. Its curl easy handles live in a
// ConnectionPool: a request takes an idle handle (or makes one when none
// fits) and gives it back afterwards, so later requests reuse the
// kept-alive connections of those handles. A handle serves one request at
// a time, on one thread: libcurl does not support one connection cache
// used by concurrent threads, so connections are shared by passing whole
// handles, never through a libcurl share.
//
// Every transfer is bounded: conf.timeout bounds connecting
// (CURLOPT_CONNECTTIMEOUT_MS), and a transfer that moves fewer than
// lowSpeedBytesPerSec bytes per second for lowSpeedSeconds (waiting for the
// reply included) is abandoned as a time-out. Certificates and host names
// are always verified, against caBundle when one is given. Only http and
// https are spoken; redirects are not followed (a signed request must not
// be replayed elsewhere), so a 3xx reply is returned like any other status.
//
// The transport sends exactly what the request says (see http_request.h):
// the path goes out as written (CURLOPT_PATH_AS_IS), libcurl adds no
// Content-Type and no "Expect: 100-continue", and a request whose headers
// hold CR, LF or NUL is refused before anything is sent.
//
// With a proxy (proxy.h), an https request goes through a CONNECT tunnel
// and an http request to the proxy whole. A failure that the proxy caused
// says so and names the proxy; no text the transport returns shows the
// proxy's credentials.
//
// It does not retry; the caller decides (retry.h) and signs every attempt
// again.

#ifndef NVX_SERVICE_HTTP_TRANSPORT_H_
#define NVX_SERVICE_HTTP_TRANSPORT_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/http_request.h"
#include "service/proxy.h"
#include "service/retry.h"

namespace nvx::service {

// A libcurl easy handle and the connections it keeps alive.
struct CurlEasyHandle;

// Idle easy handles, with their kept-alive connections, that transports
// draw from. A host opens a client for each file it reads, and each client
// has a transport of its own; with one pool for all clients of a service,
// the connection a closed client used serves the next client's first
// request, so an open far from the store pays no connect (nor TLS
// handshake) round trips. A request takes a handle whose last request went
// to the same origin (scheme, host and port); libcurl still checks the TLS
// settings before it reuses a connection. Requests are signed each on its
// own, so nothing of one client's credentials rides on a connection.
// At most `maxIdle` handles are kept; giving back one more closes the
// oldest idle one. Thread-safe; it lives as long as the last transport
// that uses it.
class ConnectionPool {
 public:
  explicit ConnectionPool(size_t maxIdle);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // The idle handle last given back for `origin`, or none.
  std::unique_ptr<CurlEasyHandle> Take(std::string_view origin);
  // Keeps `handle`, whose last request went to `origin`.
  void Give(std::string origin, std::unique_ptr<CurlEasyHandle> handle);
  size_t IdleCount() const;

 private:
  struct Idle;
  const size_t maxIdle_;
  mutable std::mutex mutex_;
  std::deque<Idle> idle_;  // oldest first
};

struct TransportOptions {
  int32_t connectTimeoutMs = 30000;     // 0 or below: 30000
  int32_t lowSpeedBytesPerSec = 1024;   // 0 or below: 1 (a stall is still caught)
  int32_t lowSpeedSeconds = 30;         // 0 or below: 30
  std::string caBundle;                 // PEM file; empty = the system store
  // The proxy every request goes through (none when its url is empty), and
  // the hosts that go around it. libcurl reads no proxy variable itself.
  ProxyChoice proxy;
  // Where idle connections are kept between requests; none: the transport
  // keeps its own, as many as its peak concurrency.
  std::shared_ptr<ConnectionPool> connections;
};

// Status and headers of one reply. Header names are lower-case; values are
// trimmed of surrounding blanks.
struct HttpResponseHead {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;

  // Value of the first header `lowerName`, or none.
  std::optional<std::string> Header(std::string_view lowerName) const;
};

// Receives the body of a 2xx reply as it arrives, so large reads go
// straight to their destination. Bodies of other replies never reach it.
class BodyReceiver {
 public:
  virtual ~BodyReceiver() = default;
  // Before each attempt: forget everything an earlier attempt delivered.
  virtual void Reset() = 0;
  // Once per 2xx reply, before its first body byte (and also for a reply
  // without a body). False refuses the reply: the transfer stops and the
  // result carries receiverRefused.
  virtual bool Accept(const HttpResponseHead& head) = 0;
  // Body bytes in order. False ends the transfer early because the
  // receiver has all it wants; the result carries receiverStopped and is
  // otherwise a success.
  virtual bool Write(std::string_view data) = 0;
};

struct HttpResult {
  TransportError transport = TransportError::kNone;
  std::string transportText;  // libcurl's description when transport != kNone
  HttpResponseHead head;      // status 0 when no reply arrived
  // The body when no receiver took it: always for non-2xx replies (cut at
  // kMaxErrorBodyBytes), and for 2xx replies without a receiver (cut at
  // kMaxStoredBodyBytes, which is then a transport error).
  std::string body;
  bool receiverRefused = false;  // BodyReceiver::Accept said no
  bool receiverStopped = false;  // BodyReceiver::Write said enough
  int64_t connectionsOpened = 0;  // new connections this exchange needed

  bool Replied() const { return transport == TransportError::kNone && head.status != 0; }
  bool Succeeded() const {
    return transport == TransportError::kNone && head.status >= 200 && head.status < 300 &&
           !receiverRefused;
  }
};

inline constexpr size_t kMaxErrorBodyBytes = 64 * 1024;
// The transport text of a request whose owner gave it up.
inline constexpr char kAbandonedText[] = "given up: the process is ending";
inline constexpr size_t kMaxStoredBodyBytes = 32 * 1024 * 1024;

class HttpTransport {
 public:
  explicit HttpTransport(TransportOptions options);
  ~HttpTransport();
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  // One exchange: sends `request` with `uploadBody` (for PUT and POST; a
  // POST without body sends an empty one) and waits for the reply. The body
  // of a 2xx reply goes to `receiver` when given, else into the result.
  // Thread-safe. When `abandon` is given and becomes true (set from any
  // thread), the transfer stops within about a second, wherever it stands,
  // and the result is a transport failure (kOther) that says so.
  HttpResult Perform(const HttpRequest& request, std::string_view uploadBody,
                     BodyReceiver* receiver, const std::atomic<bool>* abandon = nullptr);

  // Connections opened over the transport's life (CURLINFO_NUM_CONNECTS
  // summed): stays at 1 while one connection serves every request.
  int64_t ConnectionsOpened() const { return connectionsOpened_.load(); }

 private:
  std::unique_ptr<CurlEasyHandle> TakeHandle(std::string_view origin);

  TransportOptions options_;
  std::atomic<int64_t> connectionsOpened_{0};
};

// libcurl's process-wide initialisation, done once; false when it failed.
bool InitialiseCurlOnce();

}  // namespace nvx::service

#endif  // NVX_SERVICE_HTTP_TRANSPORT_H_
