// Test-only server and file handling for the service tests (fault servers
// come from fault_server.py's control process over HTTP; the static
// server's files are local files).

#include "tests/service/service_test_support.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <curl/curl.h>

#include "platform/platform.h"

namespace nvx::service::testing {
namespace {

// libcurl write callback: appends each received chunk to the std::string given as
// CURLOPT_WRITEDATA. Returning size * count tells curl the whole chunk was taken; any other count
// would make curl_easy_perform fail.
size_t AppendToString(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The control process's port, from the file the test run's fixture wrote.
// The path is the Linux build's own; under Wine a rooted path means the
// current drive, which maps the whole Linux tree.
int ControlPort() {
  // The file is read again on every call. A missing or unreadable file leaves port at 0, which
  // AskControl treats as no control process.
  std::ifstream in(NVX_FAULT_CONTROL_PORT_FILE);
  int port = 0;
  in >> port;
  return port;
}

struct ControlReply {
  long status = 0;  // 0 when the control process could not be reached
  std::string body;
};

// One request to the fault servers' control process (fault_server.py).
ControlReply AskControl(const std::string& method, const std::string& path,
                        const std::string& body = "") {
  // status starts at 0, so every early return below reports failure and BodyIfOk turns it into "".
  ControlReply reply;
  const int port = ControlPort();
  // An out-of-range port means no request is made. The body carries the hint on how to start the
  // control process, and FaultServer keeps it as its start error.
  if (port <= 0 || port > 65535) {
    reply.body = "no fault server control: run the tests through ctest, or start one with "
                 "`fault_server.py start --port-file " NVX_FAULT_CONTROL_PORT_FILE "`";
    return reply;
  }
  // curl_easy_cleanup as the deleter frees the handle on every return path below.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return reply;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  // CUSTOMREQUEST sends the method name as given, so GET, POST and DELETE all go through this one
  // path.
  curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method == "POST") {
    // libcurl reads POSTFIELDS from the caller's buffer during the transfer. `body` is a reference
    // parameter that outlives curl_easy_perform. The explicit size sends the body whole, even an
    // empty one.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, AppendToString);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
  // Bounds the whole transfer, so a hung control process fails the call instead of stalling the
  // test.
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 60L);
  // "*" makes curl bypass any proxy from the environment, so the request goes straight to
  // 127.0.0.1.
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
  const CURLcode rc = curl_easy_perform(curl.get());
  // On a transport failure status stays 0, and any partial body is replaced by the URL and curl's
  // error text.
  if (rc != CURLE_OK) {
    reply.body = std::string("the fault server control on ") + url + ": " + curl_easy_strerror(rc);
    return reply;
  }
  // Non-200 replies keep their body, which callers print as the reason.
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

// The body of a successful reply; "" for any other.
std::string BodyIfOk(const ControlReply& reply) { return reply.status == 200 ? reply.body : ""; }

}  // namespace

// The byte at absolute position i is (i * 131 + i / 251) mod 256, so any range can be rebuilt on
// its own. For example, i = 300 gives 39300 + 1 = 39301, and 39301 mod 256 = 133. A count of 0
// gives "".
std::string PatternBytes(int64_t offset, size_t count) {
  std::string bytes(count, '\0');
  for (size_t k = 0; k < count; ++k) {
    const int64_t i = offset + static_cast<int64_t>(k);
    bytes[k] = static_cast<char>((i * 131 + i / 251) % 256);
  }
  return bytes;
}

// The lookup is by exact key. The log stores lower-case names, so callers pass lower-case names
// such as "content-md5". An absent header gives "".
std::string LoggedRequest::Header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

// Each argument becomes one line of the POST body. A 200 reply's body is the new server's port.
FaultServer::FaultServer(const std::vector<std::string>& args) {
  std::string options;
  for (const std::string& arg : args) {
    // tls_ becomes true if any argument is exactly "--tls". It only decides the scheme Url()
    // returns.
    tls_ = tls_ || arg == "--tls";
    options += arg + "\n";
  }
  const ControlReply reply = AskControl("POST", "/servers", options);
  if (reply.status == 200) {
    // A body that is not a number gives 0, which leaves Started() false with an empty StartError.
    port_ = std::atoi(reply.body.c_str());
  } else {
    // port_ stays 0. The control process's message, or curl's error, becomes the start error.
    startError_ = reply.body;
  }
}

FaultServer::~FaultServer() {
  // Only a server that started is deleted. The reply is ignored, so a failed delete does not fail
  // the test.
  if (port_ != 0) AskControl("DELETE", "/servers/" + std::to_string(port_));
}

std::string FaultServer::TlsCertificate() { return BodyIfOk(AskControl("GET", "/tls-cert")); }

std::string FaultServer::OtherCertificate() { return BodyIfOk(AskControl("GET", "/other-cert")); }

std::string FaultServer::Url() const { return (tls_ ? "https://" : "http://") + HostPort(); }

std::string FaultServer::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

// The log is fetched afresh on every call. Each line is one request, made of tab-separated
// name=value fields.
std::vector<LoggedRequest> FaultServer::Requests() const {
  std::vector<LoggedRequest> requests;
  const ControlReply reply = AskControl("GET", "/servers/" + std::to_string(port_) + "/log");
  // EXPECT, not ASSERT: a failed fetch records a failure and parsing still goes on over whatever
  // body came back.
  EXPECT_EQ(reply.status, 200) << "the fault server's log: " << reply.body;
  std::istringstream in(reply.body);
  std::string line;
  while (std::getline(in, line)) {
    LoggedRequest request;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '\t')) {
      const size_t eq = field.find('=');
      // Fields without '=' are skipped, and unknown names fall through every branch below.
      if (eq == std::string::npos) continue;
      const std::string name = field.substr(0, eq);
      const std::string value = field.substr(eq + 1);
      // atoi gives 0 for a value that is not a number.
      if (name == "n") request.n = std::atoi(value.c_str());
      else if (name == "conn") request.conn = std::atoi(value.c_str());
      else if (name == "op") request.op = value;
      else if (name == "method") request.method = value;
      else if (name == "path") request.path = value;
      else if (name == "query") request.query = value;
      else if (name == "body") request.bodyLength = std::atoll(value.c_str());
      else if (name.rfind("h:", 0) == 0) request.headers[name.substr(2)] = value;
    }
    // Every line yields a request, even one with no recognised field; its members keep their
    // defaults.
    requests.push_back(std::move(request));
  }
  return requests;
}

// Each call fetches a new log, so two calls can see different counts while the server is still
// serving.
std::vector<LoggedRequest> FaultServer::RequestsOf(const std::string& op) const {
  std::vector<LoggedRequest> matching;
  for (LoggedRequest& request : Requests()) {
    if (request.op == op) matching.push_back(std::move(request));
  }
  return matching;
}

// Distinct connection numbers over the whole log; the set's size is how many connections the
// server counted.
std::set<int> FaultServer::Connections() const {
  std::set<int> connections;
  for (const LoggedRequest& request : Requests()) connections.insert(request.conn);
  return connections;
}

ServiceSettings FastSettings() {
  ServiceSettings settings;
  settings.maxRetries = 3;
  settings.retryTotalMs = 20000;
  settings.lowSpeedBytesPerSec = 1024;
  settings.lowSpeedSeconds = 2;
  return settings;
}

// conf keeps raw pointers into url and token, so a record must not be copied or moved.
// FaultServerTest holds records through unique_ptr, so growing the vector leaves them in place.
ClientRecord::ClientRecord(uint32_t storeType, std::string urlText, std::string tokenText,
                           int32_t timeoutMs)
    : url(std::move(urlText)), token(std::move(tokenText)) {
  std::memcpy(conf.magic, "FNOC", 4);
  conf.version = 1;
  conf.storeType = storeType;
  // An empty URL or token reaches the service as null, not as "".
  conf.url = url.empty() ? nullptr : url.c_str();
  conf.endpoint = 0;
  conf.timeout = timeoutMs;
  conf.securityToken = token.empty() ? nullptr : token.c_str();
}

// The order matters. NewClient needs the server's Url, and the service takes `settings` as they
// are at this moment, so a test must change settings before calling this.
bool FaultServerTest::StartServer(const std::vector<std::string>& args, uint32_t storeType) {
  server = std::make_unique<FaultServer>(args);
  if (!server->Started()) {
    ADD_FAILURE() << "the fault server did not start: " << server->StartError();
    return false;
  }
  service = std::make_unique<StorageService>(settings);
  client = NewClient(storeType);
  if (client == nullptr) {
    ADD_FAILURE() << "the service made no client: " << service->GetLastErrorInfo();
    return false;
  }
  return true;
}

WebClientHandle FaultServerTest::NewClient(uint32_t storeType, const char* keyId,
                                           const char* secret) {
  // A plain web client gets a record without a URL and "HTTP" as key id and secret. The host then
  // travels in each file's bucket argument (see OpenForRead).
  if (storeType == kStorePlainWeb) {
    records.push_back(std::make_unique<ClientRecord>(storeType));
    return service->CreateWebClient("HTTP", "HTTP", &records.back()->conf);
  }
  // Every client appends its own record, so the conf pointer handed to the service stays valid for
  // the fixture's lifetime.
  records.push_back(std::make_unique<ClientRecord>(storeType, server->Url()));
  return service->CreateWebClient(keyId, secret, &records.back()->conf);
}

WebFileHandle FaultServerTest::OpenForRead(const std::string& key) {
  WebFileOpenParams params{1, 0, 0};
  // The first record's store type decides the naming for every file, whichever client opens it.
  const bool web = records.front()->conf.storeType == kStorePlainWeb;
  const std::string bucket = web ? server->HostPort() : FaultServer::kBucket;
  const std::string object = web ? std::string(FaultServer::kBucket) + "/" + key : key;
  return service->CreateWebFile(client, bucket.c_str(), object.c_str(), kOpenModeRead, &params);
}

WebFileHandle FaultServerTest::OpenForWrite(const std::string& key, uint32_t flags,
                                            uint64_t* continueValue, WebClientHandle on) {
  // With no continueValue pointer the params carry 0.
  WebFileOpenParams params{flags, 0, continueValue != nullptr ? *continueValue : 0};
  const bool web = records.front()->conf.storeType == kStorePlainWeb;
  const std::string bucket = web ? server->HostPort() : FaultServer::kBucket;
  const std::string object = web ? std::string(FaultServer::kBucket) + "/" + key : key;
  // `on` picks another client; null means the fixture's first client.
  WebFileHandle file = service->CreateWebFile(on != nullptr ? on : client, bucket.c_str(),
                                              object.c_str(), kOpenModeWrite, &params);
  // The service may write a continue value into params during the open; it is copied back to the
  // caller.
  if (continueValue != nullptr) *continueValue = params.continueValue;
  return file;
}

std::string FaultServerTest::ReadRange(WebFileHandle file, int64_t offset, uint32_t count) {
  std::string buffer(count, '\0');
  // The offset goes in the part record's third field.
  WebFilePartInfo part{0, 0, offset, 0};
  const int32_t got = service->ReadWebFile(file, buffer.data(), count, &part);
  EXPECT_EQ(got, static_cast<int32_t>(count)) << service->GetLastErrorInfo();
  // A short or failed read returns "", so a later comparison also fails beside the EXPECT above.
  if (got != static_cast<int32_t>(count)) return "";
  return buffer;
}

std::optional<std::string> FaultServerTest::ObjectNow(const std::string& key) {
  WebFileHandle file = OpenForRead(key);
  // nullopt only when the open fails.
  if (file == nullptr) return std::nullopt;
  const int64_t size = service->GetWebFileSize(file);
  std::string data;
  // A size of 0 skips the read and leaves the data empty. The read covers the whole object in one
  // call.
  if (size > 0) data = ReadRange(file, 0, static_cast<uint32_t>(size));
  // The read file is closed on every path after a successful open.
  service->CloseWebFile(file);
  return data;
}

}  // namespace nvx::service::testing
