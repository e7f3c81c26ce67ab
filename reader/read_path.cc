// The reader's read path: Read serves the host from the block buffer where
// it can and fetches aligned blocks with ReadBlockData, which asks the block
// cache first (media readers) and the storage service otherwise.

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "frame/log_lines.h"
#include "frame/runtime.h"
#include "frame/status_codes.h"
#include "platform/platform.h"
#include "reader/cost_timer.h"
#include "reader/web_file_block_size.h"
#include "reader/web_file_cache.h"
#include "reader/web_file_reader.h"
#include "reader/wrapping_add.h"

using nvx::LogExceptionLine;
using nvx::LogFailure;
using nvx::ServiceErrorText;

namespace {

// True when `count` bytes from `position` reach past `fileSize`. Both
// position and count are non-negative here; the sum is not formed when it
// would overflow (such a range reaches past any size).
bool EndsBeyond(int64_t position, int32_t count, int64_t fileSize) {
  if (position > std::numeric_limits<int64_t>::max() - count) return true;
  return position + count > fileSize;
}

// memcpy that accepts an empty copy with null pointers.
void CopyBytes(uint8_t* to, const uint8_t* from, int64_t count) {
  if (count > 0) std::memcpy(to, from, static_cast<size_t>(count));
}

// Bytes of a block read at `offset`: a whole block, or what is left of the
// file. The caller guarantees offset < fileSize.
int32_t BlockLength(int64_t offset, int32_t blockSize, int64_t fileSize) {
  return fileSize - offset < blockSize ? static_cast<int32_t>(fileSize - offset) : blockSize;
}

void LogBlockReadFailure(int32_t result, int64_t offset, int32_t length) {
  LogFailure(u"WebFileReader ReadBlockData() Failed, nRet = ", result, u" llOffset = ", offset,
             u" ReadSize = ", length);
}

}  // namespace

void CWebFileReader::EnsureBlockBuffer() {
  if (!bufferPending_) return;
  const int32_t capacity = blockSize_ + nvx::reader::kBufferSlack;
  blockBuffer_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(capacity));
  bufferCapacity_ = capacity;
  EmptyBufferedRange();
  bufferPending_ = 0;
}

void CWebFileReader::EmptyBufferedRange() {
  bufferedStart_ = 0;
  bufferedEnd_ = 0;
}

void CWebFileReader::RefreshFileSize() {
  // Without a file handle (a media reader whose remote open is deferred
  // because the cache knew the size) the service cannot know which file is
  // meant; its answer would replace the recorded size and make the last
  // bytes of the file unreadable. The recorded size stands until the file
  // is opened remotely.
  if (!handles_.HasFile()) return;
  if (WebStorageService* service = nvx::Service())
    fileSize_ = service->GetWebFileSize(handles_.file());
}

int32_t NVX_CALL CWebFileReader::Read(void* buffer, int32_t count) {
  try {
    return ReadUnguarded(static_cast<uint8_t*>(buffer), count);
  } catch (...) {
    LogExceptionLine(u"WebFileReader Read() Exception, GetLastError() = ",
                     nvx::platform::GetLastErrorCode());
    return nvx::status::kFailed;
  }
}

int32_t CWebFileReader::ReadUnguarded(uint8_t* out, int32_t count) {
  if (count < 0) return nvx::status::kReadNegativeCount;
  if (position_ < 0) return nvx::status::kReadNegativePosition;
  // Nowhere to put the bytes: refused like a count that cannot be served.
  if (count > 0 && out == nullptr) return nvx::status::kReadNegativeCount;
  EnsureBlockBuffer();

  if (EndsBeyond(position_, count, fileSize_)) {
    RefreshFileSize();
    if (EndsBeyond(position_, count, fileSize_)) {
      if (position_ >= fileSize_) {
        LogFailure(u"WebFileReader Read OutOfRange, Pos = ", position_, u" ReadSize = ", count,
                   u" FileSize = ", fileSize_);
        return 0;
      }
      count = static_cast<int32_t>(fileSize_ - position_);
    }
  }
  const int64_t requestEnd = position_ + count;
  uint8_t* const block = blockBuffer_.get();

  // All of it in the buffer.
  if (bufferedStart_ <= position_ && requestEnd <= bufferedEnd_) {
    CopyBytes(out, block + (position_ - bufferedStart_), count);
    position_ = requestEnd;
    return count;
  }

  int32_t missing = count;
  uint8_t* cursor = out;

  // The front of the request is the end of the buffered block.
  if (bufferedStart_ <= position_ && position_ < bufferedEnd_ && bufferedEnd_ < requestEnd) {
    const int32_t head = static_cast<int32_t>(bufferedEnd_ - position_);
    CopyBytes(cursor, block + (position_ - bufferedStart_), head);
    cursor += head;
    missing -= head;
    position_ = bufferedEnd_;
  }

  // The back of the request is the start of the buffered block (reading
  // backwards): copy it now, before block reads reuse the buffer; the
  // position passes over it at the end.
  int32_t tail = 0;
  if (position_ < bufferedStart_ && bufferedStart_ < requestEnd && requestEnd <= bufferedEnd_) {
    tail = static_cast<int32_t>(requestEnd - bufferedStart_);
    CopyBytes(out + (count - tail), block, tail);
    missing -= tail;
  }

  // A position inside a block: fetch that block from its aligned start.
  if (missing > 0 && position_ % blockSize_ != 0) {
    const int64_t blockStart = (position_ / blockSize_) * blockSize_;
    const int32_t length = BlockLength(blockStart, blockSize_, fileSize_);
    const int32_t got = ReadBlockData(blockStart, block, static_cast<uint32_t>(length));
    if (got <= 0) {
      // The failed read may have written over part of the buffer.
      EmptyBufferedRange();
      LogBlockReadFailure(got, blockStart, length);
      return got;
    }
    bufferedStart_ = blockStart;
    bufferedEnd_ = blockStart + got;
    if (position_ + missing <= bufferedEnd_) {
      CopyBytes(cursor, block + (position_ - bufferedStart_), missing);
      position_ += missing;
      missing = 0;
    } else if (position_ < bufferedEnd_) {
      const int32_t head = static_cast<int32_t>(bufferedEnd_ - position_);
      CopyBytes(cursor, block + (position_ - bufferedStart_), head);
      cursor += head;
      missing -= head;
      position_ = bufferedEnd_;
    }
  }

  // Whole blocks, each straight after the one before. A block the request
  // takes whole goes straight into the host's buffer, saving a copy of every
  // byte, from the cache as from the service, except the request's last
  // block: that one lands in the block buffer, wherever it comes from, so
  // that the buffer holds the block it holds after any read (a later read
  // in it costs no request, and no older block outlives it). A block copied
  // past the block buffer leaves the buffer as it was; what it holds stays
  // true.
  while (missing > 0) {
    if (position_ >= fileSize_) {
      // The remote open that this read made (deferred while the cache knew
      // the size) found the file shorter than the cache had recorded it:
      // the bytes asked for are not there. The read fails as a block read
      // past the end does, rather than asking for blocks of no bytes.
      EmptyBufferedRange();
      LogBlockReadFailure(0, position_, 0);
      return 0;
    }
    const int32_t length = BlockLength(position_, blockSize_, fileSize_);
    const bool direct = missing > length;
    if (direct && ReadCachedBlock(position_, cursor, length)) {
      cursor += length;
      position_ += length;
      missing -= length;
      continue;
    }
    uint8_t* const into = direct ? cursor : block;
    const int32_t got =
        ReadBlockData(position_, into, static_cast<uint32_t>(length), /*askCache=*/!direct);
    if (got <= 0) {
      EmptyBufferedRange();
      LogBlockReadFailure(got, position_, length);
      return got;
    }
    const int32_t copied = std::min(missing, got);
    if (!direct) {
      CopyBytes(cursor, block, copied);
      bufferedStart_ = position_;
      bufferedEnd_ = position_ + got;
    }
    cursor += copied;
    position_ += copied;
    missing -= copied;
  }

  position_ += tail;
  return count;
}

bool CWebFileReader::ReadCachedBlock(int64_t offset, uint8_t* buffer, int32_t size) {
  if (!media_) return false;
  try {
    const nvx::WebFileNameInfo& id = nameInfo_;
    return nvx::BlockCache().ReadCacheFileData(id.keyIdW, id.bucketNameW, id.fileNameW, offset,
                                               buffer, size) == size;
  } catch (...) {
    return false;  // the block is read as if the cache did not hold it
  }
}

void CWebFileReader::BoundReadAheadByCache(int64_t from) {
  const nvx::WebFileNameInfo& id = nameInfo_;
  const int64_t cached =
      nvx::BlockCache().NextCachedOffset(id.keyIdW, id.bucketNameW, id.fileNameW, from);
  const int64_t end = cached >= 0 ? cached : fileSize_;
  if (end == readAheadEnd_) return;
  WebStorageService* service = nvx::Service();
  if (!service) return;
  readAheadEnd_ = end;
  service->SetFileNextContinueWrite(kContinueTargetFile, handles_.file(),
                                    kContinueCodeReadAheadEnd, std::to_string(end).c_str(), 0);
}

int32_t CWebFileReader::ReadBlockData(int64_t offset, uint8_t* buffer, uint32_t size, bool askCache) {
  try {
    nvx::WebFileNameInfo& id = nameInfo_;
    if (media_ && askCache) {
      const int32_t cached = nvx::BlockCache().ReadCacheFileData(
          id.keyIdW, id.bucketNameW, id.fileNameW, offset, buffer, static_cast<int32_t>(size));
      if (cached > 0) return cached;
    }

    CCostTimer timer(u"ReadWebFile", fileName_, offset, static_cast<int64_t>(size));
    const int32_t opened = OpenWebFile();
    if (opened <= 0) return opened;
    WebStorageService* service = nvx::Service();
    if (!service) {
      LogFailure(u"WebFileReader CreateWebStorageService() Failed,  GetLastError = ",
                 nvx::platform::GetLastErrorCode());
      return nvx::status::kFailed;
    }

    const WebFilePartInfo part{0, 0, offset, 0};
    int32_t result = service->ReadWebFile(handles_.file(), buffer, size, &part);
    // A service that claims more than it was asked for cannot have written
    // it: never count bytes beyond the request.
    if (result > 0 && static_cast<uint32_t>(result) > size) result = static_cast<int32_t>(size);

    if (result > 0 && media_) {
      // Only the bytes the service delivered are file data.
      const int32_t written = nvx::BlockCache().WriteCacheFileData(
          id.keyIdW, id.bucketNameW, id.fileNameW, offset, buffer, result);
      if (written == 0) LogFailure(u"WebFileReader WriteCacheFileData() Failed, nWrittenRet = ", written);
      BoundReadAheadByCache(offset + result);
    }
    if (result <= 0)
      LogFailure(u"WebFileReader ReadWebFile() Failed, nRet = ", result, u"GetLastErrorInfo() = ",
                 ServiceErrorText(service));
    return result;
  } catch (...) {
    LogExceptionLine(u"WebFileReader ReadBlockData() Exception, GetLastError() = ",
                     nvx::platform::GetLastErrorCode());
    return nvx::status::kReadBlockException;
  }
}
