// service_test_support.h - what the storage service tests share: the
// scripted fault server (fault_server.py), settings with short limits, and
// connection records. The live servers, scratch folders, test data and
// child processes come from tests/support/.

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
#include "tests/support/child_process.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/servers.h"
#include "tests/support/test_data.h"

namespace nvx::service::testing {

using nvx::testing::ChildOptions;
using nvx::testing::ChildProcess;
using nvx::testing::ChildResult;
using nvx::testing::NginxServer;
using nvx::testing::NginxServerFromEnvironment;
using nvx::testing::RandomBytes;
using nvx::testing::ReadWholeFile;
using nvx::testing::RunChild;
using nvx::testing::S3Server;
using nvx::testing::S3ServerFromEnvironment;
using nvx::testing::ScratchFolder;
using nvx::testing::UniqueKeyPrefix;
using nvx::testing::WriteWholeFile;

// The bytes [offset, offset + count) of every object the fault server was
// given with --object.
std::string PatternBytes(int64_t offset, size_t count);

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

// Names the cases of a parameterised test after their `name` field.
struct CaseName {
  template <typename Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& param) const {
    return param.param.name;
  }
};

// A storage service with one client on a fresh fault server. Tests begin
// with ASSERT_TRUE(StartServer(...)); the service gets `settings`, which a
// test may change before.
class FaultServerTest : public ::testing::Test {
 protected:
  static constexpr const char* kKeyId = "AKIDFAULTTEST";
  static constexpr const char* kSecret = "fault-secret-never-shown-0123456789";

  // Starts the server with `args`, the service and its first client; false,
  // with the reason recorded as a test failure, when one of them fails.
  [[nodiscard]] bool StartServer(const std::vector<std::string>& args, uint32_t storeType = kStoreAmazon);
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

#endif  // NVX_TESTS_SERVICE_SERVICE_TEST_SUPPORT_H_
