#include "writer/web_file_writer.h"

#include <utility>

#include "frame/host_boundary.h"
#include "frame/runtime.h"
#include "frame/settings.h"
#include "platform/platform.h"
#include "writer/writer_support.h"

using nvx::writer::LogExceptionLine;
using nvx::LogFailure;
using nvx::OwnedBstr;
using nvx::ServiceErrorText;

namespace {
// File names that only set a flag for the opens that follow.
constexpr char16_t kPublicFileName[] = u"PublicWebFile";
constexpr char16_t kPutModeFileName[] = u"PutMode";
// SetOption number that adds kOpenFlagOption256 to every later open.
constexpr uint32_t kOption256 = 256;
// Open result when the storage service refuses an option pair.
constexpr int32_t kOptionPairRefused = -152;

// A null buffer can only stand for an empty one.
bool IsUsableBuffer(const void* buffer, uint32_t length) {
  return buffer != nullptr || length == 0;
}
}  // namespace

CWebFileWriterImpl::CWebFileWriterImpl() = default;

CWebFileWriterImpl::~CWebFileWriterImpl() { CWebFileWriterImpl::Close(); }

std::u16string CWebFileWriterImpl::LoggedFileName() const { return nvx::MaskFileName(fileName_); }

int32_t CWebFileWriterImpl::Open(BSTR fileName) {
  multipart_ = false;
  return OpenInternal(fileName, nullptr);
}

int32_t CWebFileWriterImpl::OpenInternal(BSTR fileName, uint64_t* continueValue) {
  OwnedBstr name(fileName);
  if (!nvx::InitializeForExport(u"WebFileWriter Open() Exception, GetLastError() = ")) return 0;
  try {
    return OpenResolvedName(name.Text(), continueValue);
  } catch (...) {
    LogExceptionLine(u"WebFileWriter Open() Exception, GetLastError() = ",
                     nvx::platform::GetLastErrorCode());
    return 0;
  }
}

int32_t CWebFileWriterImpl::OpenResolvedName(const std::u16string& name, uint64_t* continueValue) {
  WebStorageService* service = nvx::Service();
  if (service == nullptr) {
    LogFailure(u"WebFileWriter CreateWebStorageService() Failed,  GetLastError = ",
               nvx::platform::GetLastErrorCode());
    return 0;
  }
  if (name == kPublicFileName) {
    public_ = true;
    return 1;
  }
  if (name == kPutModeFileName) {
    putMode_ = true;
    return 1;
  }
  Close();

  const int32_t parsed = ParseFileName(name);
  if (parsed <= 0) {
    LogFailure(u"WebFileWriter ParseFileName() Failed,  nRet = ", parsed);
    return parsed;
  }
  fileName_ = name;

  client_ = service->CreateWebClient(nameInfo_.keyId, nameInfo_.secretKey, &nameInfo_.conf);
  if (client_ == nullptr) {
    const std::u16string error = ServiceErrorText(service);
    LogFailure(u"WebFileWriter CreateWebClient() Failed,  LastErrorInfo() = ", error);
    return -150;
  }

  WebFileOpenParams params{};
  params.flags = OpenFlags();
  params.blockSize = static_cast<uint32_t>(nvx::GetSettings().writeBlockSize);
  const bool takesServiceValue = continueValue != nullptr && *continueValue == 0;
  params.continueValue = continueValue != nullptr ? *continueValue : 0;

  if (!ApplyClientOptions(*service)) {
    Close();
    return kOptionPairRefused;
  }
  file_ = service->CreateWebFile(client_, nameInfo_.bucketName, nameInfo_.fileName, kOpenModeWrite,
                                 &params);
  if (takesServiceValue) *continueValue = params.continueValue;
  if (file_ != nullptr) return 1;

  const std::u16string error = ServiceErrorText(service);
  const std::u16string shown = LoggedFileName();
  LogFailure(u"WebFileWriter CreateWebFile() Failed,  LastErrorInfo() = ", error, u"FileName:",
             shown);
  return -151;
}

int32_t CWebFileWriterImpl::ParseFileName(const std::u16string& name) {
  return nvx::ParseFileName(nameInfo_, name);
}

uint32_t CWebFileWriterImpl::OpenFlags() const {
  uint32_t flags = 0;
  if (public_) flags += kOpenFlagPublic;
  if (putMode_) flags += kOpenFlagPutMode;
  if (multipart_) flags += kOpenFlagMultipart;
  if (option256_) flags += kOpenFlagOption256;
  return flags;
}

bool CWebFileWriterImpl::ApplyClientOptions(WebStorageService& service) {
  // Lists of different lengths cannot be paired up safely, so none is sent.
  if (optionNames_.empty() || optionNames_.size() != optionValues_.size()) return true;
  for (size_t i = 0; i < optionNames_.size(); ++i) {
    if (service.SetFileNextContinueWrite(kContinueTargetClient, client_, kContinueCodeOptionName,
                                         optionNames_[i].c_str(), 0) > 0 &&
        service.SetFileNextContinueWrite(kContinueTargetClient, client_, kContinueCodeOptionValue,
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
    if (!IsOpen() || service == nullptr) return -1;
    return service->GetWebFileSize(file_);
  } catch (...) {
    LogExceptionLine(u"WebFileWriter GetFileSize() Exception, GetLastError() = ",
                     nvx::platform::GetLastErrorCode(), fileName_);
    return -1;
  }
}

int64_t CWebFileWriterImpl::Seek(int64_t offset, uint32_t origin) {
  try {
    WebStorageService* service = nvx::Service();
    if (!IsOpen() || service == nullptr) return -1;
    return service->SeekWebFile(file_, offset, origin);
  } catch (...) {
    LogExceptionLine(u"WebFileWriter Seek() Exception, GetLastError() = ",
                     nvx::platform::GetLastErrorCode(), fileName_);
    return -1;
  }
}

int32_t CWebFileWriterImpl::Read(void* buffer, uint32_t length) {
  try {
    WebStorageService* service = nvx::Service();
    if (!IsOpen() || service == nullptr || !IsUsableBuffer(buffer, length)) return -1;
    const int32_t result = service->ReadWebFile(file_, buffer, length, nullptr);
    if (result > 0) return result;
    const std::u16string error = ServiceErrorText(service);
    LogFailure(u"WebFileWriter ReadWebFile() Failed, nRet = ", result, u"GetLastErrorInfo() = ",
               error);
    return result;
  } catch (...) {
    LogExceptionLine(u"WebFileWriter Read() Exception, GetLastError() = ",
                     nvx::platform::GetLastErrorCode());
    return -1;
  }
}

int32_t CWebFileWriterImpl::Write(const void* buffer, uint32_t length) {
  try {
    if (multipart_) {
      LogFailure(u"WebFileWriter Write() Failed, Please Use WritePart() In MultiPart Mode");
      return -2;
    }
    WebStorageService* service = nvx::Service();
    if (!IsOpen() || service == nullptr || !IsUsableBuffer(buffer, length)) return -1;
    const int32_t result = service->WriteWebFile(file_, buffer, length, nullptr);
    if (result > 0) return result;
    const std::u16string error = ServiceErrorText(service);
    const std::u16string shown = LoggedFileName();
    LogFailure(u"WebFileWriter WriteWebFile() Failed, nRet = ", result, u"GetLastErrorInfo() = ",
               error, u"FileName = ", shown);
    return result;
  } catch (...) {
    LogExceptionLine(u"WebFileWriter Write() Exception, GetLastError() = ",
                     nvx::platform::GetLastErrorCode(), fileName_);
    return -1;
  }
}

int32_t CWebFileWriterImpl::Close() {
  WebStorageService* service = nvx::Service();
  if (service == nullptr) return 1;
  int32_t result = 1;
  try {
    // A handle is dropped before it is handed to the service: the service
    // lets go of it whatever happens, and a handle kept after a failure
    // (even a thrown one) would be released twice by the next Close.
    if (file_ != nullptr) {
      const int32_t closed = service->CloseWebFile(std::exchange(file_, nullptr));
      if (closed <= 0) {
        const std::u16string error = ServiceErrorText(service);
        const std::u16string shown = LoggedFileName();
        LogFailure(u"WebFileWriter CloseWebFile Failed, nRet = ", closed, u"GetLastErrorInfo() = ",
                   error, u"FileName = ", shown);
        result = 0;
      }
    }
    if (client_ != nullptr) {
      const int32_t closed = service->CloseWebClient(std::exchange(client_, nullptr));
      if (closed <= 0) {
        const std::u16string error = ServiceErrorText(service);
        const std::u16string shown = LoggedFileName();
        LogFailure(u"WebFileWriter CloseWebClient Failed, nRet = ", closed,
                   u"GetLastErrorInfo() = ", error, u"FileName = ", shown);
        result = 0;
      }
    }
    return result;
  } catch (...) {
    LogExceptionLine(u"WebFileWriter Close() Exception, GetLastError() = ",
                     nvx::platform::GetLastErrorCode(), fileName_);
    return 0;
  }
}

int32_t CWebFileWriterImpl::AddOptionPair(const char* first, const char* second) {
  // A pair with a missing half cannot be applied; it is left out.
  if (first == nullptr || second == nullptr) return 1;
  try {
    optionNames_.emplace_back(first);
    try {
      optionValues_.emplace_back(second);
    } catch (...) {
      optionNames_.pop_back();  // keeps the two lists index for index
      throw;
    }
    return 1;
  } catch (...) {
    return 0;
  }
}

int32_t CWebFileWriterImpl::SetOption(uint32_t option, uint64_t /*value*/, uint32_t /*extra*/) {
  if (option == kOption256) option256_ = true;
  return 1;
}
