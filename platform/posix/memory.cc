// Page memory: anonymous private mappings.

#include <sys/mman.h>

#include "platform/platform.h"

namespace nvx::platform {

PageMemory PageMemory::Allocate(size_t bytes) {
  // Zero bytes skips mmap, and a failed mapping is also reported as an empty PageMemory.
  if (bytes == 0) return {};
  void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) return {};
  return PageMemory(static_cast<char*>(pages), bytes);
}

void PageMemory::Release() {
  if (data_ != nullptr) munmap(data_, size_);
  // Clearing the fields makes a second Release do nothing.
  data_ = nullptr;
  size_ = 0;
}

}  // namespace nvx::platform
