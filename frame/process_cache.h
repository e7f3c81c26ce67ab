// process_cache.h - what the frame needs of the process's block cache.
//
// The frame creates the cache at load and sizes and clears it; what the
// cache holds and how readers use it is the reader room's business. So the
// frame owns this interface, and the reader room, which holds the cache,
// provides its one implementation through CreateProcessCache.

#ifndef NVX_FRAME_PROCESS_CACHE_H_
#define NVX_FRAME_PROCESS_CACHE_H_

#include <cstdint>
#include <memory>

namespace nvx {

class ProcessCache {
 public:
  virtual ~ProcessCache() = default;
  // Stores the block size. A size of 0 or below is refused: the cache keeps
  // the size it had. Always 1.
  virtual int32_t Initialize(int32_t blockSize) = 0;
  // Destroys every entry. Always 1.
  virtual int32_t ClearAll() = 0;
};

// The process's block cache, made once while the library loads. Defined by
// the room that holds the cache (reader/web_file_cache.cc).
std::unique_ptr<ProcessCache> CreateProcessCache();

}  // namespace nvx

#endif  // NVX_FRAME_PROCESS_CACHE_H_
