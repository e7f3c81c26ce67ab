// module.h - the process-wide state of the library, in one place (frame
// internal; other rooms use runtime.h and settings.h).
//
// Created at load in this order: the global initialisation lock, the block
// cache, then the settings read from "nvxfsdk.ini" beside the library. At
// unload the cache drops its entries if the one-time initialisation has run;
// the log object and the storage service are never destroyed.

#ifndef NVX_FRAME_MODULE_H_
#define NVX_FRAME_MODULE_H_

#include <atomic>
#include <functional>
#include <memory>

#include "WebStorageService.h"
#include "frame/process_cache.h"
#include "frame/settings.h"
#include "logging/NVX_LogManagerU.h"
#include "platform/platform.h"

namespace nvx {

struct ProcessObjects {
  ProcessObjects();
  ~ProcessObjects();
  ProcessObjects(const ProcessObjects&) = delete;
  ProcessObjects& operator=(const ProcessObjects&) = delete;

  platform::CriticalSection initLock;
  std::unique_ptr<ProcessCache> blockCache;  // never null
  Settings settings;

  // Written under initLock; read by any thread without it.
  std::atomic<NVX_LogManagerU*> log{nullptr};
  std::atomic<WebStorageService*> service{nullptr};
  std::atomic<bool> initialized{false};
  // Guarded by initLock.
  bool cacheSetUp = false;
  std::function<WebStorageService*()> serviceFactory;  // empty: the real factory
};

// The one instance, created when the library loads (or on first use by code
// that runs earlier, such as another object's static initialisation).
ProcessObjects& Process();

}  // namespace nvx

#endif  // NVX_FRAME_MODULE_H_
