// scripted_storage_service.h - an in-memory storage service for tests.
//
// Serves reads, writes, parts and deletes for real from buckets of objects
// held in memory, counts every call per operation, and can be told to fail
// any operation the next time or every time. Thread-safe.

#ifndef NVX_TESTS_SUPPORT_SCRIPTED_STORAGE_SERVICE_H_
#define NVX_TESTS_SUPPORT_SCRIPTED_STORAGE_SERVICE_H_

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "WebStorageService.h"

namespace nvx::testing {

enum class Op {
  kCreateWebClient,
  kCreateWebFile,
  kGetWebFileSize,
  kSeekWebFile,
  kReadWebFile,
  kWriteWebFile,
  kCloseWebFile,
  kDeleteWebFile,
  kSetFileNextContinueWrite,
  kCloseWebClient,
  kListWebObjects,
  kCount
};

// What a failing call does.
enum class Fault {
  kFail,       // null handle, or `result` for operations that return a number
  kShortRead,  // ReadWebFile delivers only `result` bytes (of the real data)
  kThrow,      // the call throws std::runtime_error
};

class ScriptedStorageService : public WebStorageService {
 public:
  // What the service saw at one CreateWebFile.
  struct OpenRecord {
    std::string keyId, secretKey;  // of the client
    uint32_t storeType = 0;
    std::optional<std::string> url, securityToken;
    int32_t endpoint = 0, timeout = 0;
    std::string bucket, object;
    int32_t mode = 0;
    WebFileOpenParams params{};  // as passed in (before the service rewrote it)
    // Option pairs set on the client before this open: (code, text).
    std::vector<std::pair<int32_t, std::string>> clientOptions;
  };
  // What the service saw at one WriteWebFile.
  struct WriteRecord {
    bool hasPart = false;
    WebFilePartInfo part{};
    uint32_t count = 0;
  };

  ScriptedStorageService();
  NVX_IMPLEMENTS_DESTRUCTOR(ScriptedStorageService)
  // Virtual in every build: tests derive from this double.
  virtual ~ScriptedStorageService();

  // --- The store ---
  void PutObject(const std::string& bucket, const std::string& object, std::string bytes);
  std::optional<std::string> GetObject(const std::string& bucket, const std::string& object) const;
  // Parts stored for an upload left open (by continue value).
  std::map<uint32_t, std::string> PendingParts(uint64_t continueValue) const;

  // --- Faults ---
  // The next call of `op` fails (after `passFirst` calls that pass).
  void FailNext(Op op, Fault fault = Fault::kFail, int64_t result = 0, int passFirst = 0);
  void FailAlways(Op op, Fault fault = Fault::kFail, int64_t result = 0);
  void ClearFaults();
  void SetLastErrorText(std::string text);

  // --- Observation ---
  int Calls(Op op) const;
  int TotalCalls() const;
  void ResetCounts();
  std::vector<OpenRecord> Opens() const;
  std::vector<WriteRecord> Writes() const;
  // Offsets of the ReadWebFile calls, with their counts.
  std::vector<std::pair<int64_t, uint32_t>> Reads() const;
  // (code, text) of the SetFileNextContinueWrite calls on files, in order.
  std::vector<std::pair<int32_t, std::string>> FileSettings() const;
  int LiveClients() const;
  int LiveFiles() const;

  // --- WebStorageService ---
  WebClientHandle CreateWebClient(const char* keyId, const char* secretKey,
                                  const WebClientConfig* conf) override;
  WebFileHandle CreateWebFile(WebClientHandle client, const char* bucket, const char* object,
                              int32_t mode, WebFileOpenParams* params) override;
  int64_t GetWebFileSize(WebFileHandle file) override;
  int64_t SeekWebFile(WebFileHandle file, int64_t offset, uint32_t origin) override;
  int32_t ReadWebFile(WebFileHandle file, void* buffer, uint32_t count,
                      const WebFilePartInfo* part) override;
  int32_t WriteWebFile(WebFileHandle file, const void* buffer, uint32_t count,
                       const WebFilePartInfo* part) override;
  int32_t CloseWebFile(WebFileHandle file) override;
  int32_t DeleteWebFile(WebClientHandle client, const char* bucket, const char* object) override;
  int32_t SetFileNextContinueWrite(int32_t target, void* handle, int32_t code, const char* text,
                                   int32_t reserved) override;
  const char* GetLastErrorInfo() override;
  int32_t CloseWebClient(WebClientHandle client) override;
  // The stored objects of the bucket under the prefix, rolled up at the
  // delimiter, all in one page (the page size is not used).
  int32_t ListWebObjects(WebClientHandle client, const char* bucket, const char* prefix,
                         const char* delimiter, uint32_t pageSize, WebObjectListFn each,
                         void* context) override;

 private:
  struct Client;
  struct File;
  struct Upload {
    std::string bucket, object;
    std::map<uint32_t, std::string> parts;
  };
  struct Rule {
    Fault fault = Fault::kFail;
    int64_t result = 0;
    bool always = false;
    int passFirst = 0;  // calls that pass before the rule applies
  };

  // Counts the call and returns the fault rule that applies to it, if any.
  std::optional<Rule> Enter(Op op);
  void RecordError(const std::string& text);

  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::string> objects_;
  std::map<uint64_t, Upload> uploads_;
  uint64_t nextUploadId_ = 0x5eed0001;
  std::array<int, static_cast<size_t>(Op::kCount)> counts_{};
  std::map<Op, Rule> rules_;
  std::set<Client*> clients_;
  std::set<File*> files_;
  std::vector<OpenRecord> opens_;
  std::vector<WriteRecord> writes_;
  std::vector<std::pair<int64_t, uint32_t>> reads_;
  std::vector<std::pair<int32_t, std::string>> fileSettings_;
  std::string errorText_ = "no error";
};

}  // namespace nvx::testing

#endif  // NVX_TESTS_SUPPORT_SCRIPTED_STORAGE_SERVICE_H_
