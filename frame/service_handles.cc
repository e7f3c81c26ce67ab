/*
 * Holds at most one client and one file handle of the storage service and closes them through
 * CloseOne, which reports each refused close. Release closes the file before the client. Each
 * handle is cleared from its member before it is passed to the service. When no service exists,
 * the handles are dropped without any call.
 */
#include "frame/service_handles.h"

#include <utility>

#include "frame/log_lines.h"
#include "frame/runtime.h"

namespace nvx {

ServiceHandles::ServiceHandles(std::u16string_view caller) noexcept : caller_(caller) {}

ServiceHandles::~ServiceHandles() {
  try {
    Release();
  } catch (...) {
    // A destructor has no one to report to; the handles are gone already.
  }
}

void ServiceHandles::AdoptClient(WebClientHandle client) {
  // Release clears the held file as well as the client, so adopting a client also closes any file.
  // Adopt the client first, then the file.
  Release();
  client_ = client;
}

void ServiceHandles::AdoptFile(WebFileHandle file) {
  if (file_ != nullptr) {
    WebStorageService* service = Service();
    // The exchange clears file_ before the close. If the service or the logging throws, no stale
    // handle remains, and the new file is not taken.
    void* held = std::exchange(file_, nullptr);
    if (service != nullptr) CloseOne(*service, held, true, {});
  }
  file_ = file;
}

bool ServiceHandles::Release(std::u16string_view shownName) {
  WebStorageService* service = Service();
  if (service == nullptr) {
    // No service, no handles it could have made.
    file_ = nullptr;
    client_ = nullptr;
    return true;
  }
  bool closed = true;
  if (file_ != nullptr && !CloseOne(*service, std::exchange(file_, nullptr), true, shownName))
    closed = false;
  if (client_ != nullptr && !CloseOne(*service, std::exchange(client_, nullptr), false, shownName))
    closed = false;
  return closed;
}

bool ServiceHandles::CloseOne(WebStorageService& service, void* handle, bool isFile,
                              std::u16string_view shownName) {
  // Only a result above 0 counts as closed. A result of 0 or below is logged with the service's
  // error text, and the method returns false.
  const int32_t result = isFile ? service.CloseWebFile(handle) : service.CloseWebClient(handle);
  if (result > 0) return true;
  const std::u16string error = ServiceErrorText(&service);
  const std::u16string what =
      std::u16string(caller_) +
      (isFile ? u" CloseWebFile Failed, nRet = " : u" CloseWebClient Failed, nRet = ");
  // The file name is appended to the failure line only when the caller gives one. Closes from
  // AdoptFile never pass a name.
  if (shownName.empty()) {
    LogFailure(what, result, u"GetLastErrorInfo() = ", error);
  } else {
    LogFailure(what, result, u"GetLastErrorInfo() = ", error, u"FileName = ",
               std::u16string(shownName));
  }
  return false;
}

}  // namespace nvx
