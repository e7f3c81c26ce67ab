// storage_service.h - the storage service: WebStorageService over S3, OSS
// and plain web servers.
//
// Handles are numbers the service counts up (never reused, never 0) and
// looks up in its tables: a handle the service did not give out, or
// already took back, is refused with a last-error text instead of being
// followed, even when a new object happens to sit at the old address. A file
// keeps its client alive, so closing a client while its files are open is
// safe. No operation throws: every failure, out-of-memory included, becomes
// the operation's failure value and the calling thread's last-error text.
//
// What the operations do beyond the interface's contract:
//   CreateWebClient   store types 1 (OSS), 2 (S3 and compatible), 3 (plain
//                     web); see object_client.h. Nothing is sent yet.
//   CreateWebFile     mode 1: read_file.h (the open flags are not used);
//                     mode 2: write_file.h.
//   GetWebFileSize    null or unknown handle: -1.
//   SeekWebFile       origins 0/1/2; read_file.h, write_file.h.
//   DeleteWebFile     1 when the object is gone afterwards: a 2xx reply (S3
//                     answers 204 whether or not the object existed) or 404
//                     for the object (plain web servers say so for a missing
//                     file); a 404 for a missing bucket, and every other
//                     reply, is a failure (0).
//   SetFileNextContinueWrite
//                     target 1 (file), code 1: keep the upload open at close;
//                     code 4: read-ahead end (read_file.h); code 5: give the
//                     upload up (write_file.h), from any thread, also while
//                     the file's Close runs.
//                     target 2 (client), code 2 then code 3: an option
//                     pair, object_client.h. Anything else: 0.
//   GetLastErrorInfo  object_errors.h.
//   CloseWebClient    1; the client lives on while files of it are open.
//   ListWebObjects    object_listing.h (ListObjectsV2 on S3 and OSS).
//
// Files the host never closes: a write file dropped without Close aborts
// its multipart upload (write_file.h), and a host that ends - returns from
// main or calls exit(), say on an interrupt - drops its open files then: at
// process exit every service still alive drops its open files, so an upload
// the host abandoned is aborted (within the retry budget) instead of being
// left open on the store, unless KeepUploadOpen asked for it to stay. A
// file whose Close is under way on another thread when the process exits
// is given up too (ServiceFile::Abandon): its transfers stop, its upload is
// aborted instead of completed, and exit waits for that (at most 45 s).
// That Close returns, like every Close, with a failure that says it was
// given up ("given up: the process is ending"); what the host's thread does
// next runs beside the end of the process, so a host that calls exit() on
// an interrupt while another thread closes a stream keeps that thread from
// going on (webfile parks it). After the hook has run, a file opened for
// writing is refused (nothing would abort its upload) and a Close that
// starts is given up at once: a host's static object that writes in its
// destructor gets a failure, not a hang. A process killed outright
// (SIGKILL, a crash) cannot do any of this; `webfile uploads abort` cleans
// up after it. Only where the system lets a library act at process exit
// (platform::RegisterProcessExitHook; not in a Windows DLL).

#ifndef NVX_SERVICE_STORAGE_SERVICE_H_
#define NVX_SERVICE_STORAGE_SERVICE_H_

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "WebStorageService.h"
#include "service/object_client.h"
#include "service/read_ahead.h"
#include "service/service_file.h"
#include "service/service_settings.h"

namespace nvx::service {

class StorageService final : public WebStorageService {
 public:
  explicit StorageService(ServiceSettings settings);
  NVX_IMPLEMENTS_DESTRUCTOR(StorageService)
  ~StorageService();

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
  int32_t ListWebObjects(WebClientHandle client, const char* bucket, const char* prefix,
                         const char* delimiter, uint32_t pageSize, WebObjectListFn each,
                         void* context) override;

  // The client behind a handle (tests look at its transport); null when
  // the handle is unknown.
  std::shared_ptr<ObjectClient> ClientOf(WebClientHandle client) const;

  // What the process-exit hook does to each live service (see the file
  // comment): drops every open file as if its handle had gone without
  // Close, gives up the files whose Close is under way and waits until
  // those Closes have ended, at most 45 s. Afterwards write opens are
  // refused and every Close is given up as it starts.
  void GiveUpFilesAtExit();

 private:
  // Whether a call goes on using its handle or ends it (the closes).
  enum class HandleUse { kKeep, kRelease };

  // The boundary of the calls on a handle (storage_service.cc): the body
  // runs on the object behind `handle`, and an unknown handle fails the
  // call with `failure` and "`operation`: unknown file handle" (or client
  // handle). OnFile also catches what the body throws; With* leave that to
  // the boundary of the call they run in.
  template <typename T, typename Body>
  T OnFile(WebFileHandle handle, const char* operation, T failure, Body&& body,
           HandleUse use = HandleUse::kKeep);
  template <typename T, typename Body>
  Answer<T> WithFile(WebFileHandle handle, const char* operation, T failure, Body&& body,
                     HandleUse use = HandleUse::kKeep);
  template <typename T, typename Body>
  Answer<T> WithClient(WebClientHandle handle, const char* operation, T failure, Body&& body,
                       HandleUse use = HandleUse::kKeep);
  // Either of the two above, on `table` of objects of `kind`.
  template <typename T, typename Object, typename Body>
  Answer<T> WithObject(std::unordered_map<void*, std::shared_ptr<Object>>& table, const char* kind,
                       void* handle, const char* operation, T failure, Body&& body,
                       HandleUse use);
  // The object behind `handle` in `table` (taken out of it when the call
  // releases the handle); null when the handle is unknown.
  template <typename Object>
  std::shared_ptr<Object> Find(std::unordered_map<void*, std::shared_ptr<Object>>& table,
                               void* handle, HandleUse use);
  // A new file of `client` (mode 1 read, 2 write), not yet in the table.
  Result<std::shared_ptr<ServiceFile>> OpenFile(std::shared_ptr<ObjectClient> client,
                                                const char* bucket, const char* object,
                                                int32_t mode, WebFileOpenParams* params);
  void* NewHandle();  // under mutex_
  // Code 5 on a file: the file behind `handle`, open or being closed, is
  // given up (ServiceFile::GiveUp).
  Answer<int32_t> GiveUpFile(WebFileHandle handle);

  const ServiceSettings settings_;
  // Connections every client of this service draws from: a host makes a
  // client per file, and the next file's open then finds the connection
  // the last one left.
  const std::shared_ptr<ConnectionPool> connections_;
  // Read-ahead streams that reading files of one object version share: two
  // readers of a file fetch its bytes once.
  const std::shared_ptr<SharedStreams> sharedStreams_ = std::make_shared<SharedStreams>();
  mutable std::mutex mutex_;
  uintptr_t lastHandle_ = 0;
  std::unordered_map<void*, std::shared_ptr<ObjectClient>> clients_;
  std::unordered_map<void*, std::shared_ptr<ServiceFile>> files_;
  // Files whose Close is under way (under mutex_), so that the exit hook can
  // give them up and wait for them.
  std::unordered_map<void*, ServiceFile*> closing_;  // by handle
  std::condition_variable closingEnded_;
  bool exiting_ = false;  // the exit hook ran (under mutex_)

  friend class ClosingMark;
};

}  // namespace nvx::service

#endif  // NVX_SERVICE_STORAGE_SERVICE_H_
