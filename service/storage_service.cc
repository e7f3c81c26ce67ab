#include "service/storage_service.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <new>
#include <set>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "service/object_errors.h"
#include "service/object_listing.h"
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

// A call's body: the number the host's call returns and, on failure, why.
// An exception inside it fails the call with `failure` and "`what`: " and
// its text.
template <typename T, typename Body>
Answer<T> Caught(const char* what, T failure, Body& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return Answer<T>::Failed(failure, std::string(what) + ": out of memory");
  } catch (const std::exception& e) {
    return Answer<T>::Failed(failure, std::string(what) + ": " + e.what());
  } catch (...) {
    return Answer<T>::Failed(failure, std::string(what) + ": unexpected failure");
  }
}

// Where a host's call leaves the service: its failure, whichever way it
// came, becomes the thread's last-error text, once; nothing is thrown.
template <typename T>
T ToHost(const Answer<T>& answer) {
  if (!answer.status().ok()) SetLastError(answer.status().text());
  return answer.value();
}

// Every operation of the interface runs its body here.
template <typename T, typename Body>
T AtBoundary(const char* what, T failure, Body&& body) {
  return ToHost(Caught<T>(what, failure, body));
}

template <typename T>
Answer<T> Refuse(T failure, std::string why) {
  return Answer<T>::Failed(failure, std::move(why));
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

// How long the exit hook waits for the Closes it gave up: their transfers
// stop within a tenth of a second, but each then aborts its upload, which
// may retry for up to RetryTotalMs (30 s by default) while the store is
// unreachable. Past this the process ends without waiting further.
constexpr auto kGivenUpClosesWait = std::chrono::seconds(45);

extern "C" void GiveUpFilesAtExit() {
  LiveServices& live = Live();
  std::lock_guard<std::mutex> lock(live.mutex);
  for (StorageService* service : live.services) service->GiveUpFilesAtExit();
}

// Registered after libcurl's (and so OpenSSL's) initialisation: exit runs
// handlers in reverse order, so the aborts go out while both still work.
// Where the system offers no such hook (a Windows DLL), a file dropped
// without close still aborts its upload when the service drops it, but a
// process that exits with a write file open leaves its multipart upload
// behind; `webfile uploads abort` cleans it up.
void HookProcessExit() {
  static std::once_flag once;
  std::call_once(once, [] { (void)platform::RegisterProcessExitHook(GiveUpFilesAtExit); });
}

}  // namespace

// Takes a file's handle back and marks the file as being closed for as
// long as its Close runs, in one step: the handle stays known to a give-up
// (code 5) until Close returns. A file closed after the exit hook ran is
// given up before it starts. Holds no file when the handle is unknown.
class ClosingMark {
 public:
  ClosingMark(StorageService& service, WebFileHandle handle) : service_(service), handle_(handle) {
    std::lock_guard<std::mutex> lock(service_.mutex_);
    auto it = service_.files_.find(handle);
    if (it == service_.files_.end()) return;
    file_ = std::move(it->second);
    service_.files_.erase(it);
    service_.closing_.emplace(handle_, file_.get());
    if (service_.exiting_) file_->Abandon();
  }
  ~ClosingMark() {
    if (!file_) return;
    {
      std::lock_guard<std::mutex> lock(service_.mutex_);
      service_.closing_.erase(handle_);
    }
    service_.closingEnded_.notify_all();
  }
  ClosingMark(const ClosingMark&) = delete;
  ClosingMark& operator=(const ClosingMark&) = delete;

  const std::shared_ptr<ServiceFile>& file() const { return file_; }

 private:
  StorageService& service_;
  const WebFileHandle handle_;
  std::shared_ptr<ServiceFile> file_;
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
    for (auto& [handle, file] : closing_) file->Abandon();
  }
  AtBoundary<int>("drop open files", 0, [&] {
    files.clear();  // write files abort their uploads as they go
    return Answer<int>::Ok(1);
  });
  std::unique_lock<std::mutex> lock(mutex_);
  closingEnded_.wait_for(lock, kGivenUpClosesWait, [&] { return closing_.empty(); });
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

template <typename Object>
std::shared_ptr<Object> StorageService::Find(
    std::unordered_map<void*, std::shared_ptr<Object>>& table, void* handle, HandleUse use) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = table.find(handle);
  if (it == table.end()) return nullptr;
  if (use == HandleUse::kKeep) return it->second;
  std::shared_ptr<Object> object = std::move(it->second);
  table.erase(it);
  return object;
}

template <typename T, typename Object, typename Body>
Answer<T> StorageService::WithObject(std::unordered_map<void*, std::shared_ptr<Object>>& table,
                                     const char* kind, void* handle, const char* operation,
                                     T failure, Body&& body, HandleUse use) {
  std::shared_ptr<Object> object = Find(table, handle, use);
  if (!object) {
    return Refuse(failure, std::string(operation) + ": unknown " + kind + " handle");
  }
  return body(std::move(object));
}

template <typename T, typename Body>
Answer<T> StorageService::WithFile(WebFileHandle handle, const char* operation, T failure,
                                   Body&& body, HandleUse use) {
  return WithObject(files_, "file", handle, operation, failure, body, use);
}

template <typename T, typename Body>
Answer<T> StorageService::WithClient(WebClientHandle handle, const char* operation, T failure,
                                     Body&& body, HandleUse use) {
  return WithObject(clients_, "client", handle, operation, failure, body, use);
}

template <typename T, typename Body>
T StorageService::OnFile(WebFileHandle handle, const char* operation, T failure, Body&& body,
                         HandleUse use) {
  return AtBoundary(operation, failure,
                    [&] { return WithFile(handle, operation, failure, body, use); });
}

WebClientHandle StorageService::CreateWebClient(const char* keyId, const char* secretKey,
                                                const WebClientConfig* conf) {
  using Created = Answer<WebClientHandle>;
  return AtBoundary<WebClientHandle>("create client", nullptr, [&]() -> Created {
    if (conf == nullptr) return Refuse<WebClientHandle>(nullptr, "create client: no connection record");
    Result<std::unique_ptr<ObjectClient>> client =
        ObjectClient::Create(keyId, secretKey, *conf, settings_, connections_);
    if (!client.ok()) {
      return Refuse<WebClientHandle>(nullptr, client.status().Within("create client").text());
    }
    std::lock_guard<std::mutex> lock(mutex_);
    void* handle = NewHandle();
    clients_.emplace(handle, std::shared_ptr<ObjectClient>(std::move(*client)));
    return Created::Ok(handle);
  });
}

Result<std::shared_ptr<ServiceFile>> StorageService::OpenFile(std::shared_ptr<ObjectClient> client,
                                                              const char* bucket, const char* object,
                                                              int32_t mode,
                                                              WebFileOpenParams* params) {
  if (bucket == nullptr || object == nullptr) {
    return Status::Error("open: bucket or object name missing");
  }
  if (mode == kOpenModeRead) {
    Result<std::unique_ptr<ReadFile>> reading = ReadFile::Open(std::move(client), bucket, object, {}, sharedStreams_);
    if (!reading.ok()) return reading.status();
    return std::shared_ptr<ServiceFile>(std::move(*reading));
  }
  if (mode == kOpenModeWrite) {
    if (params == nullptr) return Status::Error("open: writing needs an open record");
    Result<std::unique_ptr<WriteFile>> writing =
        WriteFile::Open(std::move(client), bucket, object, *params);
    if (!writing.ok()) return writing.status();
    return std::shared_ptr<ServiceFile>(std::move(*writing));
  }
  return Status::Error("open: unknown mode " + std::to_string(mode) + " (1 read, 2 write)");
}

WebFileHandle StorageService::CreateWebFile(WebClientHandle clientHandle, const char* bucket,
                                            const char* object, int32_t mode,
                                            WebFileOpenParams* params) {
  using Opened = Answer<WebFileHandle>;
  return AtBoundary<WebFileHandle>("open", nullptr, [&] {
    return WithClient<WebFileHandle>(
        clientHandle, "open", nullptr, [&](std::shared_ptr<ObjectClient> client) -> Opened {
          Result<std::shared_ptr<ServiceFile>> file =
              OpenFile(std::move(client), bucket, object, mode, params);
          if (!file.ok()) return Refuse<WebFileHandle>(nullptr, file.status().text());
          std::lock_guard<std::mutex> lock(mutex_);
          if (exiting_ && mode == kOpenModeWrite) {
            // The exit hook ran: nothing would abort this file's upload any more.
            return Refuse<WebFileHandle>(
                nullptr, "open: the process is ending; no file is opened for writing now");
          }
          void* handle = NewHandle();
          files_.emplace(handle, std::move(*file));
          return Opened::Ok(handle);
        });
  });
}

int64_t StorageService::GetWebFileSize(WebFileHandle handle) {
  if (handle == nullptr) return ToHost(Refuse<int64_t>(-1, "size: no file handle"));
  return OnFile<int64_t>(handle, "size", -1, [](std::shared_ptr<ServiceFile> file) {
    return Answer<int64_t>::Ok(file->Size());
  });
}

int64_t StorageService::SeekWebFile(WebFileHandle handle, int64_t offset, uint32_t origin) {
  return OnFile<int64_t>(handle, "seek", -1, [&](std::shared_ptr<ServiceFile> file) {
    return file->Seek(offset, origin);
  });
}

int32_t StorageService::ReadWebFile(WebFileHandle handle, void* buffer, uint32_t count,
                                    const WebFilePartInfo* part) {
  return OnFile<int32_t>(handle, "read", -1, [&](std::shared_ptr<ServiceFile> file) {
    return file->Read(buffer, count, part);
  });
}

int32_t StorageService::WriteWebFile(WebFileHandle handle, const void* buffer, uint32_t count,
                                     const WebFilePartInfo* part) {
  return OnFile<int32_t>(handle, "write", -1, [&](std::shared_ptr<ServiceFile> file) {
    return file->Write(buffer, count, part);
  });
}

int32_t StorageService::CloseWebFile(WebFileHandle handle) {
  return AtBoundary<int32_t>("close", -1, [&]() -> Answer<int32_t> {
    ClosingMark mark(*this, handle);
    if (!mark.file()) return Refuse(-1, "close: unknown file handle");
    return mark.file()->Close();
  });
}

Answer<int32_t> StorageService::GiveUpFile(WebFileHandle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto open = files_.find(handle); open != files_.end()) return open->second->GiveUp();
  if (auto closing = closing_.find(handle); closing != closing_.end()) return closing->second->GiveUp();
  return Refuse(0, "give up: unknown file handle");
}

int32_t StorageService::DeleteWebFile(WebClientHandle clientHandle, const char* bucket,
                                      const char* object) {
  using Deleted = Answer<int32_t>;
  return AtBoundary<int32_t>("delete", 0, [&] {
    return WithClient<int32_t>(
        clientHandle, "delete", 0, [&](std::shared_ptr<ObjectClient> client) -> Deleted {
          if (bucket == nullptr || object == nullptr) {
            return Refuse(0, "delete: bucket or object name missing");
          }
          Result<HttpRequest> request = client->ObjectRequest(bucket, object, "DELETE");
          if (!request.ok()) return Refuse(0, request.status().Within("delete").text());
          RequestOutcome outcome = client->Send(std::move(*request), {}, nullptr);
          if (outcome.ok) return Deleted::Ok(1);
          const bool replied = outcome.http.transport == TransportError::kNone;
          if (replied && outcome.Status() == 404 && outcome.storeError.code != "NoSuchBucket") {
            return Deleted::Ok(1);
          }
          return Refuse(0, outcome.Describe("delete"));
        });
  });
}

namespace {

Answer<int32_t> SetFileOption(ServiceFile& file, int32_t code, const char* text) {
  if (code == kContinueCodeKeepUploadOpen) return file.KeepUploadOpen();
  if (code == kContinueCodeReadAheadEnd) {
    const std::optional<int64_t> end = ParseWholeDecimal(text == nullptr ? "" : text);
    if (!end) return Refuse(0, "read-ahead end: not a decimal offset");
    return file.EndReadAheadAt(*end);
  }
  return Refuse(0, "continue-write: unknown code " + std::to_string(code) + " for a file");
}

Answer<int32_t> SetClientOption(ObjectClient& client, int32_t code, const char* text) {
  Status accepted;
  if (code == kContinueCodeOptionName) {
    accepted = client.SetOptionName(text);
  } else if (code == kContinueCodeOptionValue) {
    accepted = client.SetOptionValue(text);
  } else {
    accepted = Status::Error("unknown code " + std::to_string(code) + " for a client");
  }
  if (!accepted.ok()) return Refuse(0, "client option: " + accepted.text());
  return Answer<int32_t>::Ok(1);
}

}  // namespace

int32_t StorageService::SetFileNextContinueWrite(int32_t target, void* handle, int32_t code,
                                                 const char* text, int32_t /*reserved*/) {
  return AtBoundary<int32_t>("setting", 0, [&]() -> Answer<int32_t> {
    if (target == kContinueTargetFile && code == kContinueCodeGiveUpUpload) return GiveUpFile(handle);
    if (target == kContinueTargetFile) {
      return WithFile<int32_t>(handle, "continue-write", 0, [&](std::shared_ptr<ServiceFile> file) {
        return SetFileOption(*file, code, text);
      });
    }
    if (target == kContinueTargetClient) {
      return WithClient<int32_t>(handle, "client option", 0,
                                 [&](std::shared_ptr<ObjectClient> client) {
                                   return SetClientOption(*client, code, text);
                                 });
    }
    return Refuse(
        0, "setting: unknown target " + std::to_string(target) + " (1 file, 2 client)");
  });
}

const char* StorageService::GetLastErrorInfo() { return LastErrorText(); }

int32_t StorageService::CloseWebClient(WebClientHandle handle) {
  return AtBoundary<int32_t>("close client", 0, [&] {
    return WithClient<int32_t>(
        handle, "close client", 0,
        [](std::shared_ptr<ObjectClient>) { return Answer<int32_t>::Ok(1); },
        HandleUse::kRelease);
  });
}

int32_t StorageService::ListWebObjects(WebClientHandle clientHandle, const char* bucket,
                                       const char* prefix, const char* delimiter,
                                       uint32_t pageSize, WebObjectListFn each, void* context) {
  using Listed = Answer<int32_t>;
  return AtBoundary<int32_t>("list", 0, [&] {
    return WithClient<int32_t>(
        clientHandle, "list", 0, [&](std::shared_ptr<ObjectClient> client) -> Listed {
          if (bucket == nullptr || each == nullptr) return Refuse(0, "list: bucket or callback missing");
          const ListRequest request{bucket, prefix == nullptr ? "" : prefix,
                                    delimiter == nullptr ? "" : delimiter, pageSize};
          const Status listed = ListObjects(*client, request, [&](const ListedEntry& found) {
            const std::string name(found.name);
            const std::string lastModified(found.lastModified);
            const WebObjectEntry entry{name.c_str(), lastModified.c_str(), found.size};
            return each(context, &entry) > 0;
          });
          if (!listed.ok()) return Refuse(0, listed.Within("list").text());
          return Listed::Ok(1);
        });
  });
}

}  // namespace nvx::service
