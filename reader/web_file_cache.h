// web_file_cache.h - the process-wide block cache of media files.
//
// Remembers, per remote file, its size and a bounded set of blocks: the
// first four and last four blocks in fixed slots, other blocks rotating
// through 22 slots, oldest out first. At most 50 files; registering a 51st
// drops the oldest. Memory only. Every operation may be called from any
// thread: the cache lock guards the entry list, an entry lock (always taken
// after the cache lock) guards each file's blocks.

#ifndef NVX_READER_WEB_FILE_CACHE_H_
#define NVX_READER_WEB_FILE_CACHE_H_

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "frame/process_cache.h"
#include "platform/platform.h"

// What a media reader registers: the file's identity and how to reach it.
// Entries are keyed on keyId, bucket and objectName (exact comparison).
struct WebFileSourceInfo {
  std::u16string keyId;
  std::u16string secretKey;
  std::u16string bucket;
  std::u16string objectName;
  std::u16string url;
  uint32_t storeType = 0;
  int32_t endpoint = 0;
  int32_t timeout = 0;
};

class CWebFileCacheProcess final : public nvx::ProcessCache {
 public:
  static constexpr int kMaxFiles = 50;
  static constexpr int kMaxBlocksPerFile = 30;

  CWebFileCacheProcess();
  ~CWebFileCacheProcess() override;
  CWebFileCacheProcess(const CWebFileCacheProcess&) = delete;
  CWebFileCacheProcess& operator=(const CWebFileCacheProcess&) = delete;

  // Stores the block size. A size of 0 or below is refused: the cache keeps
  // the size it had (the default read block size when it had none).
  int32_t Initialize(int32_t blockSize) override;
  int32_t BlockSize() const;
  // Size recorded for the file, 0 when the cache has no record of it.
  int64_t GetFileCacheSizeInfo(const std::u16string& keyId, const std::u16string& bucket,
                               const std::u16string& objectName);
  // Registers a file and its size (a second registration takes a second
  // place). Always 1.
  int32_t SetWebFileInfo(const WebFileSourceInfo& source, int64_t fileSize);
  // `size` when a stored block starts at `offset` and holds at least `size`
  // bytes (copied to `buffer`); 0 otherwise.
  int32_t ReadCacheFileData(const std::u16string& keyId, const std::u16string& bucket,
                            const std::u16string& objectName, int64_t offset, void* buffer,
                            int32_t size);
  // Stores a block; 1 when stored, 0 when the file is not registered (or
  // the memory for a larger block cannot be had: the slot keeps what it held).
  int32_t WriteCacheFileData(const std::u16string& keyId, const std::u16string& bucket,
                             const std::u16string& objectName, int64_t offset,
                             const void* buffer, int32_t size);
  // Offset of the first stored block at or after `from`; -1 when none is
  // (or the file is not registered).
  int64_t NextCachedOffset(const std::u16string& keyId, const std::u16string& bucket,
                           const std::u16string& objectName, int64_t from);
  // Destroys every entry. Always 1.
  int32_t ClearAll() override;

 private:
  struct CacheBlock;
  struct WebFileCacheEntry;
  WebFileCacheEntry* Lookup(const std::u16string& keyId, const std::u16string& bucket,
                            const std::u16string& objectName);

  // Atomic so BlockSize() may be asked from any thread without the lock.
  std::atomic<int32_t> blockSize_{0};
  nvx::platform::CriticalSection lock_;
  std::list<std::unique_ptr<WebFileCacheEntry>> entries_;
};

namespace nvx {
// The process's block cache (made by the frame at load through
// CreateProcessCache, so always a CWebFileCacheProcess).
CWebFileCacheProcess& BlockCache();
}  // namespace nvx

#endif  // NVX_READER_WEB_FILE_CACHE_H_
