// CriticalSection over the system's CRITICAL_SECTION (recursive).

#include <windows.h>

#include <new>

#include "platform/platform.h"

namespace nvx::platform {
namespace {

// The system object is built in place in the class's storage_ bytes; these checks stop the build
// if a CRITICAL_SECTION would not fit or align there.
static_assert(sizeof(CRITICAL_SECTION) <= 64, "CriticalSection storage too small");
static_assert(alignof(CRITICAL_SECTION) <= alignof(std::max_align_t),
              "CriticalSection storage misaligned");

CRITICAL_SECTION* Native(unsigned char* storage) {
  // std::launder is needed because the object was made by placement new inside a byte array.
  return std::launder(reinterpret_cast<CRITICAL_SECTION*>(storage));
}

}  // namespace

CriticalSection::CriticalSection() {
  // The destructor must delete the critical section in this same storage.
  InitializeCriticalSection(new (storage_) CRITICAL_SECTION);
}

CriticalSection::~CriticalSection() { DeleteCriticalSection(Native(storage_)); }

void CriticalSection::Enter() { EnterCriticalSection(Native(storage_)); }

void CriticalSection::Leave() { LeaveCriticalSection(Native(storage_)); }

}  // namespace nvx::platform
