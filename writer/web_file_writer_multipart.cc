// Multipart mode of CWebFileWriterImpl: numbered parts and continue-write.

#include <optional>

#include "frame/runtime.h"
#include "frame/status_codes.h"
#include "platform/platform.h"
#include "reader/cost_timer.h"
#include "writer/web_file_writer.h"
#include "writer/writer_log_lines.h"

using nvx::writer::LogExceptionLine;
using nvx::LogFailure;
using nvx::ServiceErrorText;

int32_t CWebFileWriterImpl::OpenMultiPart(BSTR fileName, uint64_t* continueValue) {
  multipart_ = true;
  return OpenInternal(fileName, continueValue);
}

int32_t CWebFileWriterImpl::WritePart(const void* buffer, uint32_t length, uint32_t partIndex) {
  // The timer outlives the try block: its line comes after the exception
  // line, not during the unwinding before it.
  std::optional<CCostTimer> timer;
  try {
    timer.emplace(u"CWebFileWriterImpl::WritePart", u"", int64_t{0}, int64_t{length});
    if (!multipart_) {
      LogFailure(u"WebFileWriter Write() Failed, Please Use Write() In Normal Mode");
      return nvx::status::kWriterWrongMode;
    }
    WebStorageService* service = nvx::Service();
    if (!IsOpen() || service == nullptr) return nvx::status::kWriterFailed;
    if (buffer == nullptr && length != 0) return nvx::status::kWriterFailed;

    WebFilePartInfo part{};
    part.partNumber = partIndex + 1;  // wraps to 0 for the largest index, as the service expects
    const int32_t result = service->WriteWebFile(handles_.file(), buffer, length, &part);
    if (result > 0) return result;
    const std::u16string error = ServiceErrorText(service);
    const std::u16string shown = LoggedFileName();
    LogFailure(u"WebFileWriter WritePart() Failed, nRet = ", result, u"GetLastErrorInfo() = ",
               error, u"FileName = ", shown);
    return result;
  } catch (...) {
    LogExceptionLine(u"WebFileWriter WritePart() Exception, GetLastError() = ",
                     nvx::platform::GetLastErrorCode());
    return nvx::status::kWriterFailed;
  }
}

int32_t CWebFileWriterImpl::SetNextContinueWrite() {
  try {
    if (!multipart_) {
      LogFailure(u"WebFileWriter SetNextContinueWrite() In MultiPart Mode");
      return nvx::status::kWriterWrongMode;
    }
    WebStorageService* service = nvx::Service();
    // Without an open upload there is nothing to keep open.
    if (!IsOpen() || service == nullptr) return nvx::status::kOk;
    const int32_t result = service->SetFileNextContinueWrite(
        kContinueTargetFile, handles_.file(), kContinueCodeKeepUploadOpen, nullptr, 0);
    if (result > 0) return result;
    const std::u16string error = ServiceErrorText(service);
    LogFailure(u"WebFileWriter SetFileNextContinueWrite() Failed, nRet = ", result,
               u"GetLastErrorInfo() = ", error);
    return result;
  } catch (...) {
    // The upload was not marked; success here would let Close finish an
    // upload the host means to continue.
    LogExceptionLine(u"WebFileWriter SetNextContinueWrite() Exception, GetLastError() = ",
                     nvx::platform::GetLastErrorCode());
    return nvx::status::kWriterFailed;
  }
}
