/*
 * Writes one storage-service object per open, through a client and a file handle made from a
 * parsed name and held in handles_. Open goes through OpenInternal to OpenResolvedName, which
 * closes any earlier file, parses the name, makes the client, applies the option pairs queued by
 * AddOptionPair and creates the file with flags built from the writer's state. Write, Read, Seek
 * and GetFileSize then forward to the service with that file handle, and Close releases both
 * handles. GiveUp, reached through SetOption, reads the atomic giveUpTarget_, so it can run from
 * another thread while a close is under way.
 */
#include "writer/web_file_writer.h"


#include "frame/host_boundary.h"
#include "frame/host_string.h"
#include "frame/runtime.h"
#include "frame/settings.h"
#include "frame/status_codes.h"
#include "platform/platform.h"
#include "writer/writer_log_lines.h"

using nvx::writer::LogExceptionLine;
using nvx::LogFailure;
using nvx::OwnedBstr;
using nvx::ServiceErrorText;

namespace {
// File names that only set a flag for the opens that follow.
constexpr char16_t kPublicFileName[] = u"PublicWebFile";
constexpr char16_t kPutModeFileName[] = u"PutMode";

// A null buffer can only stand for an empty one.
bool IsUsableBuffer(const void* buffer, uint32_t length) {
  // A null buffer with length 0 passes; a null buffer with any nonzero length is refused before
  // the service is called.
  return buffer != nullptr || length == 0;
}
}  // namespace

CWebFileWriterImpl::CWebFileWriterImpl() = default;

// Calls this class's own Close non-virtually, so the handles are released and the give-up target
// cleared as the object is destroyed.
CWebFileWriterImpl::~CWebFileWriterImpl() { CWebFileWriterImpl::Close(); }

std::u16string CWebFileWriterImpl::LoggedFileName() const { return nvx::MaskFileName(fileName_); }

int32_t CWebFileWriterImpl::Open(BSTR fileName) {
  // Cleared so that a plain open after a multipart one lets Write through again.
  multipart_ = false;
  return OpenInternal(fileName, nullptr);
}

int32_t CWebFileWriterImpl::OpenInternal(BSTR fileName, uint64_t* continueValue) {
  OwnedBstr name(fileName);
  // A failed initialization returns before the try block, so nothing here is logged for it by this
  // method.
  if (!nvx::InitializeForExport(u"WebFileWriter Open() Exception, GetLastError() = ")) return nvx::status::kFailed;
  try {
    return OpenResolvedName(name.Text(), continueValue);
  } catch (...) {
    LogExceptionLine(u"WebFileWriter Open() Exception, GetLastError() = ",
                     nvx::platform::GetLastErrorCode());
    return nvx::status::kFailed;
  }
}

int32_t CWebFileWriterImpl::OpenResolvedName(const std::u16string& name, uint64_t* continueValue) {
  WebStorageService* service = nvx::Service();
  if (service == nullptr) {
    LogFailure(u"WebFileWriter CreateWebStorageService() Failed,  GetLastError = ",
               nvx::platform::GetLastErrorCode());
    return nvx::status::kFailed;
  }
  // The flag names are matched before Close, so sending one leaves an open file open; they set
  // state for later opens and are never cleared in this class.
  if (name == kPublicFileName) {
    public_ = true;
    return nvx::status::kOk;
  }
  if (name == kPutModeFileName) {
    putMode_ = true;
    return nvx::status::kOk;
  }
  // Any earlier file and client go first, so a parse or client failure below leaves the writer
  // closed.
  Close();

  const int32_t parsed = ParseFileName(name);
  if (parsed <= 0) {
    LogFailure(u"WebFileWriter ParseFileName() Failed,  nRet = ", parsed);
    // Returns the parser's own non-positive value rather than a writer status.
    return parsed;
  }
  // Set only after a successful parse, so failure lines from here on show the new name masked.
  fileName_ = name;

  handles_.AdoptClient(
      service->CreateWebClient(nameInfo_.keyId, nameInfo_.secretKey, &nameInfo_.conf));
  if (handles_.client() == nullptr) {
    const std::u16string error = ServiceErrorText(service);
    LogFailure(u"WebFileWriter CreateWebClient() Failed,  LastErrorInfo() = ", error);
    return nvx::status::kWriterClientFailed;
  }

  WebFileOpenParams params{};
  params.flags = OpenFlags();
  params.blockSize = static_cast<uint32_t>(nvx::GetSettings().writeBlockSize);
  // A pointer to 0 asks the service for a value, written back after the create; a nonzero value,
  // say 7, is sent as 7 and the caller's copy is left alone.
  const bool takesServiceValue = continueValue != nullptr && *continueValue == 0;
  params.continueValue = continueValue != nullptr ? *continueValue : 0;

  // Options are set on the client before the file exists; a refusal closes the client just made.
  if (!ApplyClientOptions(*service)) {
    Close();
    return nvx::status::kWriterOptionRefused;
  }
  handles_.AdoptFile(service->CreateWebFile(handles_.client(), nameInfo_.bucketName,
                                            nameInfo_.fileName, kOpenModeWrite, &params));
  // Set even when the create failed, which stores null and makes a later GiveUp a no-op.
  giveUpTarget_ = handles_.file();
  if (takesServiceValue) *continueValue = params.continueValue;
  if (handles_.HasFile()) return nvx::status::kOk;

  const std::u16string error = ServiceErrorText(service);
  const std::u16string shown = LoggedFileName();
  LogFailure(u"WebFileWriter CreateWebFile() Failed,  LastErrorInfo() = ", error, u"FileName:",
             shown);
  return nvx::status::kWriterFileFailed;
}

int32_t CWebFileWriterImpl::ParseFileName(const std::u16string& name) {
  return nvx::ParseFileName(nameInfo_, name);
}

// Each set flag adds its constant once; with none set the flags are 0.
uint32_t CWebFileWriterImpl::OpenFlags() const {
  uint32_t flags = 0;
  if (public_) flags += kOpenFlagPublic;
  if (putMode_) flags += kOpenFlagPutMode;
  if (multipart_) flags += kOpenFlagMultipart;
  if (checksums_) flags += kOpenFlagChecksums;
  return flags;
}

bool CWebFileWriterImpl::ApplyClientOptions(WebStorageService& service) {
  // Lists of different lengths cannot be paired up safely, so none is sent.
  if (optionNames_.empty() || optionNames_.size() != optionValues_.size()) return true;
  for (size_t i = 0; i < optionNames_.size(); ++i) {
    WebClientHandle client = handles_.client();
    // The value is sent only when its name was accepted; the first refused pair stops the loop,
    // leaving later pairs unsent, and the lists are kept for the next open.
    if (service.SetFileNextContinueWrite(kContinueTargetClient, client, kContinueCodeOptionName,
                                         optionNames_[i].c_str(), 0) > 0 &&
        service.SetFileNextContinueWrite(kContinueTargetClient, client, kContinueCodeOptionValue,
                                         optionValues_[i].c_str(), 0) > 0) {
      continue;
    }
    const std::u16string error = ServiceErrorText(&service);
    const std::u16string name = nvx::platform::Utf8ToUtf16(optionNames_[i]);
    const std::u16string value = nvx::platform::Utf8ToUtf16(optionValues_[i]);
    LogFailure(u"WebFileWriter AddOptionPair() Failed, refused Name = ", name, u", Value = ", value,
               u", LastErrorInfo() = ", error);
    return false;
  }
  return true;
}

int64_t CWebFileWriterImpl::GetFileSize() {
  try {
    WebStorageService* service = nvx::Service();
    // A closed writer or a missing service yields kWriterFailed without a log line.
    if (!IsOpen() || service == nullptr) return nvx::status::kWriterFailed;
    return service->GetWebFileSize(handles_.file());
  } catch (...) {
    LogExceptionLine(u"WebFileWriter GetFileSize() Exception, GetLastError() = ",
                     nvx::platform::GetLastErrorCode(), fileName_);
    return nvx::status::kWriterFailed;
  }
}

int64_t CWebFileWriterImpl::Seek(int64_t offset, uint32_t origin) {
  try {
    WebStorageService* service = nvx::Service();
    if (!IsOpen() || service == nullptr) return nvx::status::kWriterFailed;
    return service->SeekWebFile(handles_.file(), offset, origin);
  } catch (...) {
    LogExceptionLine(u"WebFileWriter Seek() Exception, GetLastError() = ",
                     nvx::platform::GetLastErrorCode(), fileName_);
    return nvx::status::kWriterFailed;
  }
}

int32_t CWebFileWriterImpl::Read(void* buffer, uint32_t length) {
  try {
    WebStorageService* service = nvx::Service();
    if (!IsOpen() || service == nullptr || !IsUsableBuffer(buffer, length)) {
      return nvx::status::kWriterFailed;
    }
    // Zero or a negative result is logged and returned to the caller as it came from the service.
    const int32_t result = service->ReadWebFile(handles_.file(), buffer, length, nullptr);
    if (result > 0) return result;
    const std::u16string error = ServiceErrorText(service);
    LogFailure(u"WebFileWriter ReadWebFile() Failed, nRet = ", result, u"GetLastErrorInfo() = ",
               error);
    return result;
  } catch (...) {
    LogExceptionLine(u"WebFileWriter Read() Exception, GetLastError() = ",
                     nvx::platform::GetLastErrorCode());
    return nvx::status::kWriterFailed;
  }
}

int32_t CWebFileWriterImpl::Write(const void* buffer, uint32_t length) {
  try {
    // Checked before the open state, so multipart mode refuses Write even when nothing is open.
    if (multipart_) {
      LogFailure(u"WebFileWriter Write() Failed, Please Use WritePart() In MultiPart Mode");
      return nvx::status::kWriterWrongMode;
    }
    WebStorageService* service = nvx::Service();
    if (!IsOpen() || service == nullptr || !IsUsableBuffer(buffer, length)) {
      return nvx::status::kWriterFailed;
    }
    const int32_t result = service->WriteWebFile(handles_.file(), buffer, length, nullptr);
    if (result > 0) return result;
    const std::u16string error = ServiceErrorText(service);
    const std::u16string shown = LoggedFileName();
    LogFailure(u"WebFileWriter WriteWebFile() Failed, nRet = ", result, u"GetLastErrorInfo() = ",
               error, u"FileName = ", shown);
    return result;
  } catch (...) {
    LogExceptionLine(u"WebFileWriter Write() Exception, GetLastError() = ",
                     nvx::platform::GetLastErrorCode(), fileName_);
    return nvx::status::kWriterFailed;
  }
}

int32_t CWebFileWriterImpl::Close() {
  // The give-up target goes only once the close has ended: a give-up from
  // another thread reaches a close under way.
  struct ForgetGiveUpTarget {
    std::atomic<WebFileHandle>& target;
    // Runs whether Release returns or throws, so the target is cleared on both paths.
    ~ForgetGiveUpTarget() { target = nullptr; }
  } forget{giveUpTarget_};
  try {
    // Release's own success decides the status; it is given the masked name for its logging.
    return handles_.Release(LoggedFileName()) ? nvx::status::kOk : nvx::status::kFailed;
  } catch (...) {
    LogExceptionLine(u"WebFileWriter Close() Exception, GetLastError() = ",
                     nvx::platform::GetLastErrorCode(), fileName_);
    return nvx::status::kFailed;
  }
}

int32_t CWebFileWriterImpl::AddOptionPair(const char* first, const char* second) {
  // A pair with a missing half cannot be applied; it is left out.
  if (first == nullptr || second == nullptr) return nvx::status::kOk;
  try {
    optionNames_.emplace_back(first);
    try {
      optionValues_.emplace_back(second);
    } catch (...) {
      optionNames_.pop_back();  // keeps the two lists index for index
      throw;
    }
    return nvx::status::kOk;
  } catch (...) {
    return nvx::status::kFailed;
  }
}

// value and extra are ignored, and any other option number returns kOk; once set, checksums stays
// on and reaches the flags of each later open.
int32_t CWebFileWriterImpl::SetOption(uint32_t option, uint64_t /*value*/, uint32_t /*extra*/) {
  if (option == kWriterOptionGiveUp) return GiveUp();
  if (option == kWriterOptionChecksums) checksums_ = true;
  return nvx::status::kOk;
}

int32_t CWebFileWriterImpl::GiveUp() {
  // Loaded atomically because Close may be clearing it on another thread; with no file there is
  // nothing to give up and kOk is returned.
  const WebFileHandle file = giveUpTarget_.load();
  WebStorageService* service = nvx::Service();
  if (file == nullptr || service == nullptr) return nvx::status::kOk;  // no upload to give up
  try {
    const int32_t result =
        service->SetFileNextContinueWrite(kContinueTargetFile, file, kContinueCodeGiveUpUpload, nullptr, 0);
    // The service's result is returned as it is, and a non-positive one is logged with its error
    // text.
    if (result <= 0) {
      LogFailure(u"WebFileWriter GiveUp Failed, nRet = ", result, u"GetLastErrorInfo() = ",
                 ServiceErrorText(service));
    }
    return result;
  } catch (...) {
    // An exception here returns kFailed without a log line.
    return nvx::status::kFailed;
  }
}
