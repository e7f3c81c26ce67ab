// CriticalSection over a recursive mutex: like its Windows namesake, the
// owning thread may enter it again.

#include <mutex>
#include <new>

#include "platform/platform.h"

namespace nvx::platform {
namespace {

using Mutex = std::recursive_mutex;
static_assert(sizeof(Mutex) <= 64, "CriticalSection storage too small");
static_assert(alignof(Mutex) <= alignof(std::max_align_t), "CriticalSection storage misaligned");

}  // namespace

CriticalSection::CriticalSection() { new (storage_) Mutex(); }

CriticalSection::~CriticalSection() { std::launder(reinterpret_cast<Mutex*>(storage_))->~Mutex(); }

void CriticalSection::Enter() { std::launder(reinterpret_cast<Mutex*>(storage_))->lock(); }

void CriticalSection::Leave() { std::launder(reinterpret_cast<Mutex*>(storage_))->unlock(); }

}  // namespace nvx::platform
