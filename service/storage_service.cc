#include "service/storage_service.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "service/object_errors.h"
#include "service/object_text.h"
#include "service/read_file.h"
#include "service/write_file.h"

namespace nvx::service {
namespace {

// Idle connections kept for all clients of a service: a reading file may
// use one plus one per read-ahead lane (4), a writing file one per part
// under way; 32 serves several such files at once, and an idle one past
// the bound is closed rather than kept.
constexpr size_t kKeptConnections = 32;

// Runs `body`; any exception becomes `failure` and a last-error text, so
// nothing ever crosses the interface.
template <typename Result, typename Body>
Result Guarded(const char* what, Result failure, Body&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    SetLastError(std::string(what) + ": out of memory");
  } catch (const std::exception& e) {
    SetLastError(std::string(what) + ": " + e.what());
  } catch (...) {
    SetLastError(std::string(what) + ": unexpected failure");
  }
  return failure;
}

// Where a file's answer leaves the service: its failure, if any, becomes
// the thread's last-error text, once.
template <typename T>
T ToHost(const Answer<T>& answer) {
  if (!answer.status().ok()) SetLastError(answer.status().text());
  return answer.value();
}

// The services alive in this process, for the exit hook. Never destroyed,
// so that the hook finds it whatever order exit runs destructors in.
struct LiveServices {
  std::mutex mutex;
  std::set<StorageService*> services;
};

LiveServices& Live() {
  static auto* const live = new LiveServices;
  return *live;
}

#if !defined(_WIN32)
extern "C" void GiveUpFilesAtExit() {
  LiveServices& live = Live();
  std::lock_guard<std::mutex> lock(live.mutex);
  for (StorageService* service : live.services) service->GiveUpFilesAtExit();
}
#endif

// Registered after libcurl's (and so OpenSSL's) initialisation: exit runs
// handlers in reverse order, so the aborts go out while both still work.
//
// POSIX only. In a Windows DLL the handlers of atexit run at process detach
// under the loader lock, where a network request can deadlock the process.
// There a file dropped without close still aborts its upload when the service
// drops it, but a process that exits with a write file open leaves its
// multipart upload behind; `webfile uploads abort` cleans it up.
void HookProcessExit() {
#if !defined(_WIN32)
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(GiveUpFilesAtExit); });
#endif
}

// The process ends on the thread that runs the exit hook; a Close given up
// there must not return into host code that would run beside the teardown.
[[noreturn]] void WaitForProcessEnd() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

// Marks a file as being closed for as long as its Close runs; a file closed
// after the exit hook ran is given up before it starts.
class ClosingMark {
 public:
  ClosingMark(StorageService& service, ServiceFile& file) : service_(service), file_(file) {
    std::lock_guard<std::mutex> lock(service_.mutex_);
    service_.closing_.insert(&file_);
    if (service_.exiting_) file_.Abandon();
  }
  ~ClosingMark() {
    {
      std::lock_guard<std::mutex> lock(service_.mutex_);
      service_.closing_.erase(&file_);
    }
    service_.closingEnded_.notify_all();
  }
  ClosingMark(const ClosingMark&) = delete;
  ClosingMark& operator=(const ClosingMark&) = delete;

  bool ProcessIsEnding() const {
    std::lock_guard<std::mutex> lock(service_.mutex_);
    return service_.exiting_;
  }

 private:
  StorageService& service_;
  ServiceFile& file_;
};

StorageService::StorageService(ServiceSettings settings)
    : settings_(std::move(settings)), connections_(std::make_shared<ConnectionPool>(kKeptConnections)) {
  InitialiseCurlOnce();
  HookProcessExit();
  std::lock_guard<std::mutex> lock(Live().mutex);
  Live().services.insert(this);
}

void StorageService::GiveUpFilesAtExit() {
  std::unordered_map<void*, std::shared_ptr<ServiceFile>> files;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    exiting_ = true;
    files.swap(files_);
    for (auto& [handle, file] : files) file->Abandon();
    for (ServiceFile* file : closing_) file->Abandon();
  }
  Guarded<int>("drop open files", 0, [&] {
    files.clear();  // write files abort their uploads as they go
    return 1;
  });
  std::unique_lock<std::mutex> lock(mutex_);
  closingEnded_.wait(lock, [&] { return closing_.empty(); });
}

StorageService::~StorageService() {
  {
    std::lock_guard<std::mutex> lock(Live().mutex);
    Live().services.erase(this);
  }
  // Files first: an unfinished upload is aborted while its client lives.
  std::unordered_map<void*, std::shared_ptr<ServiceFile>> files;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    files.swap(files_);
    clients_.clear();
  }
  files.clear();
}

void* StorageService::NewHandle() { return reinterpret_cast<void*>(++lastHandle_); }

std::shared_ptr<ObjectClient> StorageService::ClientOf(WebClientHandle client) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = clients_.find(client);
  return it == clients_.end() ? nullptr : it->second;
}

std::shared_ptr<ServiceFile> StorageService::FileOf(WebFileHandle file) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(file);
  return it == files_.end() ? nullptr : it->second;
}

WebClientHandle StorageService::CreateWebClient(const char* keyId, const char* secretKey,
                                                const WebClientConfig* conf) {
  return Guarded<WebClientHandle>("create client", nullptr, [&]() -> WebClientHandle {
    if (conf == nullptr) {
      SetLastError("create client: no connection record");
      return nullptr;
    }
    Result<std::unique_ptr<ObjectClient>> client =
        ObjectClient::Create(keyId, secretKey, *conf, settings_, connections_);
    if (!client.ok()) {
      SetLastError(client.status().Within("create client").text());
      return nullptr;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    void* handle = NewHandle();
    clients_.emplace(handle, std::shared_ptr<ObjectClient>(std::move(*client)));
    return handle;
  });
}

WebFileHandle StorageService::CreateWebFile(WebClientHandle clientHandle, const char* bucket,
                                            const char* object, int32_t mode,
                                            WebFileOpenParams* params) {
  return Guarded<WebFileHandle>("open", nullptr, [&]() -> WebFileHandle {
    std::shared_ptr<ObjectClient> client = ClientOf(clientHandle);
    if (!client) {
      SetLastError("open: unknown client handle");
      return nullptr;
    }
    if (bucket == nullptr || object == nullptr) {
      SetLastError("open: bucket or object name missing");
      return nullptr;
    }
    std::shared_ptr<ServiceFile> file;
    Status opened;
    if (mode == kOpenModeRead) {
      Result<std::unique_ptr<ReadFile>> reading = ReadFile::Open(std::move(client), bucket, object);
      if (reading.ok()) file = std::move(*reading);
      opened = reading.status();
    } else if (mode == kOpenModeWrite) {
      if (params == nullptr) {
        SetLastError("open: writing needs an open record");
        return nullptr;
      }
      Result<std::unique_ptr<WriteFile>> writing =
          WriteFile::Open(std::move(client), bucket, object, *params);
      if (writing.ok()) file = std::move(*writing);
      opened = writing.status();
    } else {
      SetLastError("open: unknown mode " + std::to_string(mode) + " (1 read, 2 write)");
      return nullptr;
    }
    if (!opened.ok()) {
      SetLastError(opened.text());
      return nullptr;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    void* handle = NewHandle();
    files_.emplace(handle, std::move(file));
    return handle;
  });
}

int64_t StorageService::GetWebFileSize(WebFileHandle handle) {
  return Guarded<int64_t>("size", -1, [&]() -> int64_t {
    std::shared_ptr<ServiceFile> file = FileOf(handle);
    if (!file) {
      SetLastError(handle == nullptr ? "size: no file handle" : "size: unknown file handle");
      return -1;
    }
    return file->Size();
  });
}

int64_t StorageService::SeekWebFile(WebFileHandle handle, int64_t offset, uint32_t origin) {
  return Guarded<int64_t>("seek", -1, [&]() -> int64_t {
    std::shared_ptr<ServiceFile> file = FileOf(handle);
    if (!file) {
      SetLastError("seek: unknown file handle");
      return -1;
    }
    return ToHost(file->Seek(offset, origin));
  });
}

int32_t StorageService::ReadWebFile(WebFileHandle handle, void* buffer, uint32_t count,
                                    const WebFilePartInfo* part) {
  return Guarded<int32_t>("read", -1, [&]() -> int32_t {
    std::shared_ptr<ServiceFile> file = FileOf(handle);
    if (!file) {
      SetLastError("read: unknown file handle");
      return -1;
    }
    return ToHost(file->Read(buffer, count, part));
  });
}

int32_t StorageService::WriteWebFile(WebFileHandle handle, const void* buffer, uint32_t count,
                                     const WebFilePartInfo* part) {
  return Guarded<int32_t>("write", -1, [&]() -> int32_t {
    std::shared_ptr<ServiceFile> file = FileOf(handle);
    if (!file) {
      SetLastError("write: unknown file handle");
      return -1;
    }
    return ToHost(file->Write(buffer, count, part));
  });
}

int32_t StorageService::CloseWebFile(WebFileHandle handle) {
  return Guarded<int32_t>("close", -1, [&]() -> int32_t {
    std::shared_ptr<ServiceFile> file;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = files_.find(handle);
      if (it == files_.end()) {
        SetLastError("close: unknown file handle");
        return -1;
      }
      file = std::move(it->second);
      files_.erase(it);
    }
    int32_t result = 0;
    bool processIsEnding = false;
    {
      ClosingMark mark(*this, *file);
      result = ToHost(file->Close());
      processIsEnding = mark.ProcessIsEnding();
    }
    if (processIsEnding) WaitForProcessEnd();
    return result;
  });
}

int32_t StorageService::DeleteWebFile(WebClientHandle clientHandle, const char* bucket,
                                      const char* object) {
  return Guarded<int32_t>("delete", 0, [&]() -> int32_t {
    std::shared_ptr<ObjectClient> client = ClientOf(clientHandle);
    if (!client) {
      SetLastError("delete: unknown client handle");
      return 0;
    }
    if (bucket == nullptr || object == nullptr) {
      SetLastError("delete: bucket or object name missing");
      return 0;
    }
    Result<HttpRequest> request = client->ObjectRequest(bucket, object, "DELETE");
    if (!request.ok()) {
      SetLastError(request.status().Within("delete").text());
      return 0;
    }
    RequestOutcome outcome = client->Send(std::move(*request), {}, nullptr);
    if (outcome.ok) return 1;
    const bool replied = outcome.http.transport == TransportError::kNone;
    if (replied && outcome.Status() == 404 && outcome.storeError.code != "NoSuchBucket") return 1;
    SetLastError(outcome.Describe("delete"));
    return 0;
  });
}

int32_t StorageService::SetFileNextContinueWrite(int32_t target, void* handle, int32_t code,
                                                 const char* text, int32_t /*reserved*/) {
  return Guarded<int32_t>("setting", 0, [&]() -> int32_t {
    if (target == kContinueTargetFile) {
      std::shared_ptr<ServiceFile> file = FileOf(handle);
      if (!file) {
        SetLastError("continue-write: unknown file handle");
        return 0;
      }
      if (code == kContinueCodeKeepUploadOpen) return ToHost(file->KeepUploadOpen());
      if (code == kContinueCodeReadAheadEnd) {
        const std::optional<int64_t> end = ParseWholeDecimal(text == nullptr ? "" : text);
        if (!end) {
          SetLastError("read-ahead end: not a decimal offset");
          return 0;
        }
        return ToHost(file->EndReadAheadAt(*end));
      }
      SetLastError("continue-write: unknown code " + std::to_string(code) + " for a file");
      return 0;
    }
    if (target == kContinueTargetClient) {
      std::shared_ptr<ObjectClient> client = ClientOf(handle);
      if (!client) {
        SetLastError("client option: unknown client handle");
        return 0;
      }
      Status accepted;
      if (code == kContinueCodeOptionName) {
        accepted = client->SetOptionName(text);
      } else if (code == kContinueCodeOptionValue) {
        accepted = client->SetOptionValue(text);
      } else {
        accepted = Status::Error("unknown code " + std::to_string(code) + " for a client");
      }
      if (!accepted.ok()) SetLastError("client option: " + accepted.text());
      return accepted.ok() ? 1 : 0;
    }
    SetLastError("setting: unknown target " + std::to_string(target) + " (1 file, 2 client)");
    return 0;
  });
}

const char* StorageService::GetLastErrorInfo() { return LastErrorText(); }

int32_t StorageService::CloseWebClient(WebClientHandle handle) {
  return Guarded<int32_t>("close client", 0, [&]() -> int32_t {
    std::shared_ptr<ObjectClient> client;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = clients_.find(handle);
      if (it == clients_.end()) {
        SetLastError("close client: unknown client handle");
        return 0;
      }
      client = std::move(it->second);
      clients_.erase(it);
    }
    return 1;
  });
}

}  // namespace nvx::service
