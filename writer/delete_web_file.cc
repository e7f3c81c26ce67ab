// The one-shot export DeleteWebFile.

#include "frame/host_boundary.h"
#include "frame/host_string.h"
#include "frame/runtime.h"
#include "frame/service_handles.h"
#include "frame/status_codes.h"
#include "names/web_file_name_info.h"
#include "platform/platform.h"
#include "writer/writer_log_lines.h"

using nvx::writer::LogExceptionLine;
using nvx::LogFailure;
using nvx::OwnedBstr;
using nvx::ServiceErrorText;

namespace {

// Deletes the object `name` names, on a client of its own. Returns 1 when
// the service deleted it, else 0 after one failure line.
int32_t DeleteNamedObject(WebStorageService& service, const std::u16string& name) {
  nvx::WebFileNameInfo info;
  const int32_t parsed = nvx::ParseFileName(info, name);
  if (parsed <= 0) {
    LogFailure(u"DeleteWebFile ParseFileName() Failed,  nRet = ", parsed);
    return nvx::status::kFailed;
  }
  nvx::ServiceHandles handles(u"DeleteWebFile");
  handles.AdoptClient(service.CreateWebClient(info.keyId, info.secretKey, &info.conf));
  if (handles.client() == nullptr) {
    const std::u16string error = ServiceErrorText(&service);
    LogFailure(u"DeleteWebFile CreateWebClient() Failed,  LastErrorInfo() = ", error);
    return nvx::status::kFailed;
  }
  const int32_t deleted = service.DeleteWebFile(handles.client(), info.bucketName, info.fileName);
  // The client is ours alone: closed before the service's error text is
  // read, as it always was, and on a throw by the owner.
  handles.Release();
  if (deleted > 0) return nvx::status::kOk;
  const std::u16string error = ServiceErrorText(&service);
  LogFailure(u"DeleteWebFile() Failed,  LastErrorInfo() = ", error);
  return nvx::status::kFailed;
}

}  // namespace

extern "C" {

NVX_EXPORT int32_t NVX_CALL DeleteWebFile(BSTR fileName) {
  OwnedBstr name(fileName);
  if (!nvx::InitializeForExport(u"DeleteWebFile Exception, GetLastError() = ")) return nvx::status::kFailed;
  try {
    WebStorageService* service = nvx::Service();
    if (service == nullptr) {
      LogFailure(u"DeleteWebFile CreateWebStorageService() Failed,  GetLastError = ",
                 nvx::platform::GetLastErrorCode());
      return nvx::status::kFailed;
    }
    return DeleteNamedObject(*service, name.Text());
  } catch (...) {
    LogExceptionLine(u"DeleteWebFile Exception, GetLastError() = ",
                     nvx::platform::GetLastErrorCode());
    return nvx::status::kFailed;
  }
}

}  // extern "C"
