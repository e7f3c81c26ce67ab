// The one-shot exports WebFileIsExist and DeleteWebFile.

#include "frame/host_boundary.h"
#include "frame/runtime.h"
#include "names/web_file_name_info.h"
#include "platform/platform.h"
#include "reader/web_file_reader.h"
#include "writer/writer_support.h"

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
    return 0;
  }
  WebClientHandle client = service.CreateWebClient(info.keyId, info.secretKey, &info.conf);
  if (client == nullptr) {
    const std::u16string error = ServiceErrorText(&service);
    LogFailure(u"DeleteWebFile CreateWebClient() Failed,  LastErrorInfo() = ", error);
    return 0;
  }
  int32_t deleted = 0;
  try {
    deleted = service.DeleteWebFile(client, info.bucketName, info.fileName);
  } catch (...) {
    service.CloseWebClient(client);  // the client is ours alone; never leave it behind
    throw;
  }
  service.CloseWebClient(client);
  if (deleted > 0) return 1;
  const std::u16string error = ServiceErrorText(&service);
  LogFailure(u"DeleteWebFile() Failed,  LastErrorInfo() = ", error);
  return 0;
}

}  // namespace

extern "C" {

NVX_EXPORT int32_t NVX_CALL WebFileIsExist(BSTR fileName) {
  OwnedBstr name(fileName);
  // A reader of its own, never cache-eligible, so the answer always comes
  // from the storage service. Its open logs why a file cannot be had.
  CWebFileReader reader(false);
  if (reader.Open(name.Release()) <= 0) return 0;
  reader.Close();
  return 1;
}

NVX_EXPORT int32_t NVX_CALL DeleteWebFile(BSTR fileName) {
  OwnedBstr name(fileName);
  if (!nvx::InitializeForExport(u"DeleteWebFile Exception, GetLastError() = ")) return 0;
  try {
    WebStorageService* service = nvx::Service();
    if (service == nullptr) {
      LogFailure(u"DeleteWebFile CreateWebStorageService() Failed,  GetLastError = ",
                 nvx::platform::GetLastErrorCode());
      return 0;
    }
    return DeleteNamedObject(*service, name.Text());
  } catch (...) {
    LogExceptionLine(u"DeleteWebFile Exception, GetLastError() = ",
                     nvx::platform::GetLastErrorCode());
    return 0;
  }
}

}  // extern "C"
