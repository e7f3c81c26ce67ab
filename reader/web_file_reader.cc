// The reader's life cycle: construction, Open with its deferred remote
// open, Close, and the size, position and block-size operations. The read
// path is in read_path.cc.

#include "reader/web_file_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>
#include <utility>

#include "frame/host_boundary.h"
#include "frame/host_string.h"
#include "frame/log_lines.h"
#include "frame/runtime.h"
#include "frame/settings.h"
#include "frame/status_codes.h"
#include "platform/platform.h"
#include "reader/cost_timer.h"
#include "reader/web_file_block_size.h"
#include "reader/web_file_cache.h"
#include "reader/wrapping_add.h"

using nvx::LogExceptionLine;
using nvx::LogFailure;
using nvx::OwnedBstr;
using nvx::ServiceErrorText;

namespace {

// Open flags and mode of a reader's remote file.
constexpr uint32_t kReadOpenFlags = 1;

void LogNoService() {
  LogFailure(u"WebFileReader CreateWebStorageService() Failed,  GetLastError = ",
             nvx::platform::GetLastErrorCode());
}

WebFileSourceInfo SourceInfoFrom(const nvx::WebFileNameInfo& info) {
  WebFileSourceInfo source;
  source.keyId = info.keyIdW;
  source.secretKey = info.secretKeyW;
  source.bucket = info.bucketNameW;
  source.objectName = info.fileNameW;
  source.url = info.urlW;
  source.storeType = info.conf.storeType;
  source.endpoint = info.conf.endpoint;
  source.timeout = info.conf.timeout;
  return source;
}

}  // namespace

CWebFileReader::CWebFileReader(bool cacheEligible)
    : blockSize_(nvx::reader::UsableBlockSize(nvx::GetSettings().readBlockSize)),
      cacheEligible_(cacheEligible ? 1u : 0u) {}

CWebFileReader::~CWebFileReader() { Close(); }

bool CWebFileReader::IsMediaReader() const { return media_ == 1; }

int32_t CWebFileReader::ParseFileName(const std::u16string& name) {
  return nvx::ParseFileName(nameInfo_, name);
}

bool CWebFileReader::HasMediaExtension(const std::u16string& name) {
  std::u16string_view path(name);
  // A query is cut off, unless the name starts with one.
  const size_t query = path.find(u'?');
  if (query != std::u16string_view::npos && query > 0) path = path.substr(0, query);
  if (path.size() < 4) return false;
  const std::u16string_view extension = path.substr(path.size() - 4);
  return extension == u".m4s" || extension == u".mp4";
}

int32_t NVX_CALL CWebFileReader::Open(BSTR fileName) {
  const OwnedBstr ownedName(fileName);
  // The one-time initialisation lets its exceptions pass to a host that can
  // catch them (host_boundary.h).
  if (!nvx::InitializeForReader(u"WebFileReader Open() Exception, GetLastError() = ", blockSize_))
    return nvx::status::kFailed;
  try {
    if (!nvx::Service()) {
      LogNoService();
      return nvx::status::kFailed;
    }
    Close();
    const std::u16string name = ownedName.Text();
    fileName_ = name;
    if (cacheEligible_ && HasMediaExtension(name)) media_ = 1;

    const int32_t parsed = ParseFileName(name);
    if (parsed <= 0) {
      LogFailure(u"WebFileReader ParseFileName() Failed,  nRet = ", parsed, u"FileName = ",
                 nvx::MaskFileName(name));
      return parsed;
    }

    fileSize_ = 0;
    if (media_)
      fileSize_ = nvx::BlockCache().GetFileCacheSizeInfo(nameInfo_.keyIdW, nameInfo_.bucketNameW,
                                                         nameInfo_.fileNameW);
    // A size the cache remembers lets the remote open wait for the first
    // block the cache cannot serve.
    if (fileSize_ == 0) {
      int32_t opened = 0;
      {
        CCostTimer timer(u"OpenWebFile", fileName_, CCostTimer::kNone, CCostTimer::kNone);
        opened = OpenWebFile();
      }
      if (opened <= 0) return opened;
    }
    return nvx::status::kOk;
  } catch (...) {
    LogExceptionLine(u"WebFileReader Open() Exception, GetLastError() = ",
                     nvx::platform::GetLastErrorCode());
    return nvx::status::kFailed;
  }
}

int32_t CWebFileReader::OpenWebFile() {
  if (opened_ == 1) return nvx::status::kOk;
  WebStorageService* service = nvx::Service();
  if (!service) {
    LogNoService();
    return nvx::status::kFailed;
  }
  // An earlier attempt that failed half way left its client (and file)
  // behind; they are released rather than overwritten.
  handles_.Release();

  handles_.AdoptClient(
      service->CreateWebClient(nameInfo_.keyId, nameInfo_.secretKey, &nameInfo_.conf));
  if (!handles_.client()) {
    LogFailure(u"WebFileReader CreateWebClient() Failed,  LastErrorInfo() = ",
               ServiceErrorText(service));
    return nvx::status::kOpenClientFailed;
  }

  WebFileOpenParams params{kReadOpenFlags, 0, 0};
  handles_.AdoptFile(service->CreateWebFile(handles_.client(), nameInfo_.bucketName,
                                            nameInfo_.fileName, kOpenModeRead, &params));
  if (!handles_.HasFile()) {
    LogFailure(u"WebFileReader CreateWebFile() Failed,  LastErrorInfo() = ",
               ServiceErrorText(service), u"FileName:", nvx::MaskFileName(fileName_));
    return nvx::status::kOpenFileFailed;
  }

  fileSize_ = service->GetWebFileSize(handles_.file());
  if (fileSize_ < 0) {
    LogFailure(u"WebFileReader GetWebFileSize() Failed,  LastErrorInfo() = ",
               ServiceErrorText(service));
    return nvx::status::kOpenSizeFailed;
  }

  readAheadEnd_ = -1;  // a new file's read-ahead has no bound yet
  if (media_) {
    CCostTimer timer(u"SetWebFileInfo", u"", fileSize_, CCostTimer::kNone);
    nvx::BlockCache().SetWebFileInfo(SourceInfoFrom(nameInfo_), fileSize_);
  }
  opened_ = 1;
  return nvx::status::kOk;
}

int32_t NVX_CALL CWebFileReader::Close() {
  try {
    if (blockBuffer_) {
      blockBuffer_.reset();
      bufferCapacity_ = 0;
      EmptyBufferedRange();
    }
    bufferPending_ = 1;
    handles_.Release();
    opened_ = 0;
    return nvx::status::kOk;
  } catch (...) {
    LogExceptionLine(u"WebFileReader Close() Exception, GetLastError() = ",
                     nvx::platform::GetLastErrorCode());
    return nvx::status::kFailed;
  }
}

int64_t NVX_CALL CWebFileReader::GetFileSize(int32_t /*unused*/) { return fileSize_; }

int32_t NVX_CALL CWebFileReader::Seek(int64_t offset, int32_t origin) {
  if (origin == 1)
    position_ = nvx::reader::WrappingAdd(position_, offset);
  else if (origin == 2)
    position_ = nvx::reader::WrappingAdd(fileSize_, offset);
  else
    position_ = offset;
  return nvx::status::kOk;
}

int64_t NVX_CALL CWebFileReader::GetPosition() { return position_; }

int32_t NVX_CALL CWebFileReader::SetReadBlockSize(int32_t size) {
  if (!nvx::reader::IsUsableBlockSize(size)) return nvx::status::kOk;  // refused; the working size stays
  if (size > blockSize_ && !bufferPending_) {
    const int32_t capacity = size + nvx::reader::kBufferSlack;
    std::unique_ptr<uint8_t[]> larger(new (std::nothrow) uint8_t[static_cast<size_t>(capacity)]);
    if (larger) {
      // After a shrink the new buffer may be smaller than the old one: keep
      // only what fits and shorten the buffered range to match.
      bufferedEnd_ = bufferedStart_ + std::min<int64_t>(bufferedEnd_ - bufferedStart_, capacity);
      const size_t kept = static_cast<size_t>(bufferedEnd_ - bufferedStart_);
      if (kept > 0) std::memcpy(larger.get(), blockBuffer_.get(), kept);
      blockBuffer_ = std::move(larger);
      bufferCapacity_ = capacity;
    } else {
      // No room for the larger buffer: drop the old one, so the next Read
      // allocates (and reports) afresh instead of overrunning it.
      blockBuffer_.reset();
      bufferCapacity_ = 0;
      EmptyBufferedRange();
      bufferPending_ = 1;
    }
  }
  blockSize_ = size;
  return nvx::status::kOk;
}

int32_t NVX_CALL CWebFileReader::SetOption(uint32_t /*option*/, uint64_t /*value*/,
                                           uint32_t /*extra*/) {
  return nvx::status::kOk;
}
