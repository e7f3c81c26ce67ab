#include "reader/web_file_cache.h"

#include <cstring>
#include <utility>
#include <vector>

#include "frame/runtime.h"
#include "reader/web_file_block_size.h"

namespace {

// The block size the cache falls back to when it was never given a usable
// one: the default read block size of a reader.
constexpr int32_t kFallbackBlockSize = nvx::reader::kDefaultBlockSize;

// Slots of an entry's block list.
constexpr int kHeadBlocks = 4;                  // positions 0-3: blocks 0-3
constexpr int kFixedBlocks = 8;                 // positions 4-7: the last four blocks
constexpr int kFirstMiddlePosition = kFixedBlocks;  // 8-29 rotate, oldest first

}  // namespace

struct CWebFileCacheProcess::CacheBlock {
  int64_t offset = 0;
  // Pages of its own: a block outlives the reads around it, and from the
  // heap the reader's short-lived buffers would leave holes between blocks
  // that the process keeps (measured: 8 MiB over 50 cached files).
  nvx::platform::PageMemory buffer;
  int32_t length = 0;
};

struct CWebFileCacheProcess::WebFileCacheEntry {
  WebFileSourceInfo source;
  int64_t fileSize = 0;
  nvx::platform::CriticalSection lock;
  // Rotating a middle block moves its record (the pointer), never its data.
  std::vector<std::unique_ptr<CacheBlock>> blocks;

  bool Matches(const std::u16string& keyId, const std::u16string& bucket,
               const std::u16string& objectName) const {
    return source.keyId == keyId && source.bucket == bucket && source.objectName == objectName;
  }

  // The block a store at block index `index` goes to (the file holds
  // `lastIndex` + 1 blocks when its size is a multiple of the block size,
  // else `lastIndex` + 1 full blocks and a shorter one). Call with `lock`
  // held.
  CacheBlock& SlotFor(int64_t index, int64_t lastIndex) {
    while (blocks.size() <= static_cast<size_t>(kFixedBlocks))
      blocks.push_back(std::make_unique<CacheBlock>());
    if (index >= 0 && index < kHeadBlocks) return *blocks[static_cast<size_t>(index)];
    if (index >= lastIndex - 3 && index <= lastIndex)
      return *blocks[static_cast<size_t>(index - lastIndex + 7)];
    if (blocks.size() < static_cast<size_t>(CWebFileCacheProcess::kMaxBlocksPerFile)) {
      blocks.push_back(std::make_unique<CacheBlock>());
      return *blocks.back();
    }
    std::unique_ptr<CacheBlock> oldest = std::move(blocks[kFirstMiddlePosition]);
    blocks.erase(blocks.begin() + kFirstMiddlePosition);
    blocks.push_back(std::move(oldest));
    return *blocks.back();
  }

  // Releases every block under the entry's own lock; the entry itself is
  // released by its owner afterwards.
  void DropBlocks() {
    nvx::platform::ScopedLock hold(lock);
    blocks.clear();
  }
};

CWebFileCacheProcess::CWebFileCacheProcess() = default;

CWebFileCacheProcess::~CWebFileCacheProcess() { ClearAll(); }

int32_t CWebFileCacheProcess::Initialize(int32_t blockSize) {
  nvx::platform::ScopedLock hold(lock_);
  if (blockSize > 0)
    blockSize_.store(blockSize);
  else if (blockSize_.load() <= 0)
    blockSize_.store(kFallbackBlockSize);
  return 1;
}

int32_t CWebFileCacheProcess::BlockSize() const { return blockSize_.load(); }

CWebFileCacheProcess::WebFileCacheEntry* CWebFileCacheProcess::Lookup(
    const std::u16string& keyId, const std::u16string& bucket, const std::u16string& objectName) {
  for (auto& entry : entries_)
    if (entry->Matches(keyId, bucket, objectName)) return entry.get();
  return nullptr;
}

int64_t CWebFileCacheProcess::GetFileCacheSizeInfo(const std::u16string& keyId,
                                                   const std::u16string& bucket,
                                                   const std::u16string& objectName) {
  nvx::platform::ScopedLock hold(lock_);
  WebFileCacheEntry* entry = Lookup(keyId, bucket, objectName);
  return entry ? entry->fileSize : 0;
}

int32_t CWebFileCacheProcess::SetWebFileInfo(const WebFileSourceInfo& source, int64_t fileSize) {
  // Built before the lock is taken, so a failed allocation leaves the list
  // as it was.
  auto entry = std::make_unique<WebFileCacheEntry>();
  entry->source = source;
  entry->fileSize = fileSize;

  nvx::platform::ScopedLock hold(lock_);
  if (entries_.size() >= static_cast<size_t>(kMaxFiles)) {
    entries_.front()->DropBlocks();
    entries_.pop_front();
  }
  entries_.push_back(std::move(entry));
  return 1;
}

int32_t CWebFileCacheProcess::ReadCacheFileData(const std::u16string& keyId,
                                                const std::u16string& bucket,
                                                const std::u16string& objectName, int64_t offset,
                                                void* buffer, int32_t size) {
  if (size <= 0 || buffer == nullptr) return 0;
  nvx::platform::ScopedLock hold(lock_);
  WebFileCacheEntry* entry = Lookup(keyId, bucket, objectName);
  if (!entry) return 0;
  nvx::platform::ScopedLock holdEntry(entry->lock);
  for (const auto& block : entry->blocks) {
    if (block->offset == offset && block->length >= size) {
      std::memcpy(buffer, block->buffer.data(), static_cast<size_t>(size));
      return size;
    }
  }
  return 0;
}

int32_t CWebFileCacheProcess::WriteCacheFileData(const std::u16string& keyId,
                                                 const std::u16string& bucket,
                                                 const std::u16string& objectName,
                                                 int64_t offset, const void* buffer,
                                                 int32_t size) {
  if (size <= 0 || buffer == nullptr || offset < 0) return 0;
  nvx::platform::ScopedLock hold(lock_);
  WebFileCacheEntry* entry = Lookup(keyId, bucket, objectName);
  if (!entry) return 0;
  nvx::platform::ScopedLock holdEntry(entry->lock);

  // The slot arithmetic never divides by a size that was refused.
  const int32_t configured = blockSize_.load();
  const int64_t blockSize = configured > 0 ? configured : kFallbackBlockSize;
  // Both indexes are cut to 32 bits, as the slot layout is defined on them.
  const int64_t lastIndex = static_cast<int32_t>(entry->fileSize / blockSize);
  const int64_t index = static_cast<int32_t>(offset / blockSize);

  CacheBlock& block = entry->SlotFor(index, lastIndex);
  if (block.buffer.size() < static_cast<size_t>(size)) {
    // Allocated before the old buffer goes, so a failed allocation leaves
    // the slot holding what it held.
    nvx::platform::PageMemory larger = nvx::platform::PageMemory::Allocate(static_cast<size_t>(size));
    if (!larger) return 0;
    block.buffer = std::move(larger);
  }
  std::memcpy(block.buffer.data(), buffer, static_cast<size_t>(size));
  block.offset = offset;
  block.length = size;
  return 1;
}

int64_t CWebFileCacheProcess::NextCachedOffset(const std::u16string& keyId,
                                               const std::u16string& bucket,
                                               const std::u16string& objectName, int64_t from) {
  nvx::platform::ScopedLock hold(lock_);
  WebFileCacheEntry* entry = Lookup(keyId, bucket, objectName);
  if (!entry) return -1;
  nvx::platform::ScopedLock holdEntry(entry->lock);
  int64_t next = -1;
  for (const auto& block : entry->blocks) {
    if (block->length > 0 && block->offset >= from && (next < 0 || block->offset < next))
      next = block->offset;
  }
  return next;
}

int32_t CWebFileCacheProcess::ClearAll() {
  nvx::platform::ScopedLock hold(lock_);
  for (auto& entry : entries_) entry->DropBlocks();
  entries_.clear();
  return 1;
}

namespace nvx {

std::unique_ptr<ProcessCache> CreateProcessCache() {
  return std::make_unique<CWebFileCacheProcess>();
}

CWebFileCacheProcess& BlockCache() {
  return static_cast<CWebFileCacheProcess&>(ProcessBlockCache());
}

}  // namespace nvx
