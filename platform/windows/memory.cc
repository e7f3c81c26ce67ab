// Page memory: committed pages of a reservation of their own.

#include <windows.h>

#include "platform/platform.h"

namespace nvx::platform {

PageMemory PageMemory::Allocate(size_t bytes) {
  if (bytes == 0) return {};
  void* pages = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (pages == nullptr) return {};
  return PageMemory(static_cast<char*>(pages), bytes);
}

void PageMemory::Release() {
  // MEM_RELEASE frees the whole reservation and wants a size of 0.
  if (data_ != nullptr) VirtualFree(data_, 0, MEM_RELEASE);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace nvx::platform
