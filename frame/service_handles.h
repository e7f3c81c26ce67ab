// service_handles.h - a client and a file of the storage service, owned
// together by the reader, the writer and the deletion.

#ifndef NVX_FRAME_SERVICE_HANDLES_H_
#define NVX_FRAME_SERVICE_HANDLES_H_

#include <string>
#include <string_view>

#include "WebStorageService.h"

namespace nvx {

// Owns at most one client and one file made on the process's storage
// service. Release, and the destructor, close the file first and then the
// client (a file lives on its client), and write one failure line for each
// close the service refuses:
//   "<caller> CloseWebFile Failed, nRet = " N "GetLastErrorInfo() = " text
// followed by "FileName = " and the name when one is given. A handle is
// forgotten before it is handed to the service, which lets go of it
// whatever it answers, so nothing is ever closed twice.
class ServiceHandles {
 public:
  // `caller` starts the failure lines ("WebFileReader", ...); a literal, as
  // it is kept by reference so that making the handles allocates nothing
  // (a reader built under memory pressure must not throw).
  explicit ServiceHandles(std::u16string_view caller) noexcept;
  ~ServiceHandles();  // Release(); never throws
  ServiceHandles(const ServiceHandles&) = delete;
  ServiceHandles& operator=(const ServiceHandles&) = delete;

  WebClientHandle client() const { return client_; }
  WebFileHandle file() const { return file_; }
  bool HasFile() const { return file_ != nullptr; }

  // Takes `client` (or `file`) over; what was held before is released
  // first.
  void AdoptClient(WebClientHandle client);
  void AdoptFile(WebFileHandle file);

  // Closes what is held, file first; `shownName` (already masked), when not
  // empty, ends the failure lines. True when nothing was held or every
  // close succeeded. May throw (logging, the service); the handles are
  // forgotten all the same.
  bool Release(std::u16string_view shownName = {});

 private:
  // Closes one handle with `close` and logs a refusal; false when refused.
  bool CloseOne(WebStorageService& service, void* handle, bool isFile,
                std::u16string_view shownName);

  std::u16string_view caller_;
  WebClientHandle client_ = nullptr;
  WebFileHandle file_ = nullptr;
};

}  // namespace nvx

#endif  // NVX_FRAME_SERVICE_HANDLES_H_
