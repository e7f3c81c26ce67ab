// The one-time creation of the log object and the storage service.

#include "frame/runtime.h"

#include <utility>

#include "frame/module.h"

namespace nvx {
namespace {

WebStorageService* CreateService(const ProcessObjects& process) {
  return process.serviceFactory ? process.serviceFactory() : CreateWebStorageService();
}

// Caller holds the global initialisation lock. An exception leaves the flag
// clear, so a later call tries again.
void InitializeLocked(ProcessObjects& process) {
  if (process.initialized.load()) return;
  if (process.log.load() == nullptr) {
    auto* log = new NVX_LogManagerU();
    process.log.store(log);
    log->ConfigName(u"WebServiceReaderIO");
  }
  if (process.service.load() == nullptr) process.service.store(CreateService(process));
  // Set even when creation failed: the attempt is made once per process.
  process.initialized.store(true);
}

}  // namespace

NVX_LogManagerU* Log() { return Process().log.load(); }

WebStorageService* Service() { return Process().service.load(); }

ProcessCache& ProcessBlockCache() { return *Process().blockCache; }

void EnsureProcessObjects() {
  ProcessObjects& process = Process();
  platform::ScopedLock hold(process.initLock);
  InitializeLocked(process);
}

void EnsureProcessObjectsAndCache(int32_t readerBlockSize) {
  ProcessObjects& process = Process();
  platform::ScopedLock hold(process.initLock);
  InitializeLocked(process);
  if (!process.cacheSetUp) {
    process.blockCache->Initialize(readerBlockSize);
    process.cacheSetUp = true;
  }
}

bool ProcessObjectsInitialized() { return Process().initialized.load(); }

namespace testing {

void SetServiceFactory(std::function<WebStorageService*()> factory) {
  ProcessObjects& process = Process();
  platform::ScopedLock hold(process.initLock);
  process.serviceFactory = std::move(factory);
}

void ResetProcessObjects() {
  ProcessObjects& process = Process();
  platform::ScopedLock hold(process.initLock);
  process.service.store(nullptr);
  process.blockCache->ClearAll();
  process.cacheSetUp = false;
  process.initialized.store(false);
}

}  // namespace testing
}  // namespace nvx
