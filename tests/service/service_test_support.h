// service_test_support.h - what the storage service tests share: the
// scripted fault server (fault_server.py), the live servers named by the
// environment, settings with short limits, and connection records.
//
// Live servers come from scripts/servers/*.sh, whose env files the test run
// exports (NVX_TEST_S3_*, NVX_TEST_NGINX_*). When one is missing its tests
// skip, unless NVX_REQUIRE_SERVERS=1: then they fail.

#ifndef NVX_TESTS_SERVICE_SERVICE_TEST_SUPPORT_H_
#define NVX_TESTS_SERVICE_SERVICE_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "WebStorageService.h"
#include "service/service_settings.h"
#include "service/storage_service.h"

namespace nvx::service::testing {

// The bytes [offset, offset + count) of every object the fault server was
// given with --object.
std::string PatternBytes(int64_t offset, size_t count);

// `count` reproducible pseudo-random bytes.
std::string RandomBytes(size_t count, uint64_t seed);

// One request as the fault server logged it.
struct LoggedRequest {
  int n = 0;
  int conn = 0;      // connection number, counted by the server
  std::string op;    // HEAD GET PUT DELETE INIT PART COMPLETE ABORT LISTUPLOADS LISTPARTS
  std::string method;
  std::string path;  // as sent, still encoded
  std::string query;
  int64_t bodyLength = 0;
  std::map<std::string, std::string> headers;  // lower-case names

  std::string Header(const std::string& name) const;
};

// A fault server on 127.0.0.1 for one test, made by the control process
// of fault_server.py that the test run keeps (a CTest fixture), so that the
// test program itself starts no process. Objects and faults as its options
// take them ("--object", "nvx-fault/a.bin=1000", "--fault",
// "GET:slowdown:2"; "--tls" for https). Stopped when the object goes; it
// stops by itself after two minutes in any case.
class FaultServer {
 public:
  static constexpr const char* kBucket = "nvx-fault";

  explicit FaultServer(const std::vector<std::string>& args);
  ~FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  bool Started() const { return port_ != 0; }
  // Why it did not start.
  const std::string& StartError() const { return startError_; }
  // The certificate (PEM) that every "--tls" server presents for
  // 127.0.0.1; "" before the first such server.
  static std::string TlsCertificate();
  // Another self-signed certificate for 127.0.0.1, from then on too.
  static std::string OtherCertificate();
  std::string Url() const;  // "http://127.0.0.1:PORT" ("https" with --tls-cert)
  std::string HostPort() const;
  std::vector<LoggedRequest> Requests() const;
  // Requests of operation `op`.
  std::vector<LoggedRequest> RequestsOf(const std::string& op) const;
  std::set<int> Connections() const;

 private:
  int port_ = 0;
  bool tls_ = false;
  std::string startError_;
};

// Settings with short limits: 3 retries within 20 s, a stall abandoned
// after 2 s below 1 KiB/s.
ServiceSettings FastSettings();

// A connection record with the strings it points to.
struct ClientRecord {
  explicit ClientRecord(uint32_t storeType, std::string url = "", std::string token = "",
                        int32_t timeoutMs = 10000);
  ClientRecord(const ClientRecord&) = delete;
  ClientRecord& operator=(const ClientRecord&) = delete;

  std::string url;
  std::string token;
  WebClientConfig conf{};
};

// The S3 gateway of the environment.
struct S3Env {
  std::string url;
  std::string keyId;
  std::string secret;
  std::string bucket;
};
std::optional<S3Env> S3FromEnvironment();

// The nginx server of the environment.
struct NginxEnv {
  std::string url;     // http://127.0.0.1:PORT (static files of root)
  std::string davUrl;  // its /dav location, writable
  std::string root;    // the folder behind url
};
std::optional<NginxEnv> NginxFromEnvironment();

bool ServersRequired();

// Names the cases of a parameterised test after their `name` field.
struct CaseName {
  template <typename Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& param) const {
    return param.param.name;
  }
};

// A private folder, removed with everything in it when the object goes.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// A key prefix no other run or test program uses.
std::string UniqueKeyPrefix();

// Writes `data` into `path` (creating folders), for the static server.
bool WriteLocalFile(const std::string& path, const std::string& data);

// A storage service with one client on a fresh fault server. Tests call
// StartServer first and check HasFatalFailure() after it; the service gets
// `settings`, which a test may change before.
class FaultServerTest : public ::testing::Test {
 protected:
  static constexpr const char* kKeyId = "AKIDFAULTTEST";
  static constexpr const char* kSecret = "fault-secret-never-shown-0123456789";

  void StartServer(const std::vector<std::string>& args, uint32_t storeType = kStoreAmazon);
  // A second client of the same service on the same server.
  WebClientHandle NewClient(uint32_t storeType = kStoreAmazon, const char* keyId = kKeyId,
                            const char* secret = kSecret);
  // Null on failure (the reason is in service->GetLastErrorInfo()).
  WebFileHandle OpenForRead(const std::string& key);
  WebFileHandle OpenForWrite(const std::string& key, uint32_t flags, uint64_t* continueValue = nullptr,
                             WebClientHandle on = nullptr);
  // Reads [offset, offset + count) with a part record; "" and a failure
  // when the service does not deliver exactly count bytes.
  std::string ReadRange(WebFileHandle file, int64_t offset, uint32_t count);
  // The whole object `key` as the server now holds it, read through a new
  // read file; nullopt when it cannot be opened.
  std::optional<std::string> ObjectNow(const std::string& key);

  ServiceSettings settings = FastSettings();
  std::unique_ptr<FaultServer> server;
  std::unique_ptr<StorageService> service;
  std::vector<std::unique_ptr<ClientRecord>> records;
  WebClientHandle client = nullptr;
};

}  // namespace nvx::service::testing

// Skips (or fails, when servers are required) a test whose server is
// missing.
#define NVX_NEED_SERVER(present, what)                                      \
  do {                                                                      \
    if (!(present)) {                                                       \
      if (::nvx::service::testing::ServersRequired()) {                    \
        FAIL() << what << " is required (NVX_REQUIRE_SERVERS=1) but not set"; \
      }                                                                     \
      GTEST_SKIP() << what << " not set";                                   \
    }                                                                       \
  } while (0)

#endif  // NVX_TESTS_SERVICE_SERVICE_TEST_SUPPORT_H_
