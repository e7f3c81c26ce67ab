// The one-shot export ListWebFiles: the storage service's listing under the
// object part of a name, on a client of its own.

#include <string>

#include "frame/host_boundary.h"
#include "frame/host_string.h"
#include "frame/runtime.h"
#include "frame/service_handles.h"
#include "frame/status_codes.h"
#include "names/web_file_name_info.h"
#include "platform/platform.h"

using nvx::LogFailure;
using nvx::OwnedBstr;
using nvx::ServiceErrorText;

namespace {

constexpr char16_t kExceptionLine[] = u"ListWebFiles Exception, GetLastError() = ";

// What the service's callback needs to reach the host's.
struct HostCallback {
  WebFileListCallback each;
  void* context;
  bool entryLost = false;  // an entry could not be converted: the listing is cut short
};

// Hands one entry on to the host in wide text. The service's callback must
// not throw: running out of memory here ends the listing and marks it, so
// that it fails instead of passing for a whole one.
int32_t ToHost(void* context, const WebObjectEntry* entry) {
  auto& host = *static_cast<HostCallback*>(context);
  try {
    const std::basic_string<OLECHAR> name =
        nvx::ToHostText(nvx::platform::Utf8ToUtf16(entry->name));
    const std::basic_string<OLECHAR> lastModified =
        nvx::ToHostText(nvx::platform::Utf8ToUtf16(entry->lastModified));
    const WebFileListEntry hostEntry{name.c_str(), lastModified.c_str(), entry->size};
    return host.each(host.context, &hostEntry);
  } catch (...) {
    host.entryLost = true;
    return 0;
  }
}

int32_t ListNamedPrefix(WebStorageService& service, const std::u16string& name, uint32_t flags,
                        uint32_t pageSize, HostCallback host) {
  nvx::WebFileNameInfo info;
  const int32_t parsed = nvx::ParseFileName(info, name);
  if (parsed <= 0) {
    LogFailure(u"ListWebFiles ParseFileName() Failed,  nRet = ", parsed);
    return parsed == 0 ? nvx::status::kFailed : parsed;
  }
  nvx::ServiceHandles handles(u"ListWebFiles");
  handles.AdoptClient(service.CreateWebClient(info.keyId, info.secretKey, &info.conf));
  if (handles.client() == nullptr) {
    const std::u16string error = ServiceErrorText(&service);
    LogFailure(u"ListWebFiles CreateWebClient() Failed,  LastErrorInfo() = ", error);
    return nvx::status::kListClientFailed;
  }
  const char* delimiter = (flags & kListRecursive) != 0 ? "" : "/";
  const int32_t listed = service.ListWebObjects(handles.client(), info.bucketName, info.fileName,
                                                delimiter, pageSize, ToHost, &host);
  // The service's error text is read before the client's close can
  // replace it.
  const std::u16string error = listed > 0 ? std::u16string() : ServiceErrorText(&service);
  handles.Release();
  if (listed > 0 && !host.entryLost) return nvx::status::kOk;
  if (host.entryLost) {
    LogFailure(u"ListWebFiles Failed,  an entry could not be handed over (out of memory)");
    return nvx::status::kListFailed;
  }
  LogFailure(u"ListWebFiles ListWebObjects() Failed,  LastErrorInfo() = ", error);
  return nvx::status::kListFailed;
}

}  // namespace

extern "C" {

NVX_EXPORT int32_t NVX_CALL ListWebFiles(BSTR namePrefix, uint32_t flags, uint32_t pageSize,
                                         WebFileListCallback each, void* context) {
  OwnedBstr name(namePrefix);
  if (each == nullptr) return nvx::status::kFailed;
  if (!nvx::InitializeForExport(kExceptionLine)) return nvx::status::kFailed;
  try {
    WebStorageService* service = nvx::Service();
    if (service == nullptr) {
      LogFailure(u"ListWebFiles CreateWebStorageService() Failed,  GetLastError = ",
                 nvx::platform::GetLastErrorCode());
      return nvx::status::kFailed;
    }
    return ListNamedPrefix(*service, name.Text(), flags, pageSize, HostCallback{each, context});
  } catch (...) {
    nvx::LogExceptionLine(kExceptionLine, nvx::platform::GetLastErrorCode());
    return nvx::status::kFailed;
  }
}

}  // extern "C"
