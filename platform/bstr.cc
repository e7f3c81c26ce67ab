// Counted wide strings (BSTR): a 32-bit byte count, then the UTF-16 text and
// a terminating zero unit. The BSTR points at the text, four bytes into the
// allocation. Allocation failure returns null, as the system API does.

#include <cstdlib>
#include <cstring>

#include "NVX_WebFileReader.h"

namespace {

constexpr size_t kPrefixBytes = sizeof(uint32_t);
// The byte count must fit its 32-bit prefix.
constexpr uint32_t kMaxUnits = UINT32_MAX / sizeof(OLECHAR);

unsigned char* AllocationOf(BSTR text) { return reinterpret_cast<unsigned char*>(text) - kPrefixBytes; }

}  // namespace

extern "C" {

NVX_EXPORT BSTR NVX_CALL SysAllocStringLen(const OLECHAR* text, uint32_t length) {
  if (length > kMaxUnits) return nullptr;
  const uint32_t bytes = length * static_cast<uint32_t>(sizeof(OLECHAR));
  auto* block = static_cast<unsigned char*>(malloc(kPrefixBytes + bytes + sizeof(OLECHAR)));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &bytes, kPrefixBytes);
  auto* result = reinterpret_cast<BSTR>(block + kPrefixBytes);
  if (text != nullptr)
    std::memcpy(result, text, bytes);
  else
    std::memset(result, 0, bytes);
  result[length] = 0;
  return result;
}

NVX_EXPORT BSTR NVX_CALL SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  uint32_t length = 0;
  while (text[length] != 0) {
    if (length == kMaxUnits) return nullptr;
    ++length;
  }
  return SysAllocStringLen(text, length);
}

NVX_EXPORT void NVX_CALL SysFreeString(BSTR text) {
  if (text != nullptr) free(AllocationOf(text));
}

NVX_EXPORT uint32_t NVX_CALL SysStringLen(BSTR text) {
  if (text == nullptr) return 0;
  uint32_t bytes = 0;
  std::memcpy(&bytes, AllocationOf(text), kPrefixBytes);
  return bytes / sizeof(OLECHAR);
}

}  // extern "C"
