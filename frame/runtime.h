// runtime.h - the process-wide objects and their one-time creation.
//
// Created at load: the global initialisation lock and the block cache.
// Created by the first reader open, writer open or deletion (under the
// global lock, attempted once per process): the log object and the storage
// service. None of them is destroyed while the library is loaded.

#ifndef NVX_FRAME_RUNTIME_H_
#define NVX_FRAME_RUNTIME_H_

#include <cstdint>
#include <functional>

#include "WebStorageService.h"
#include "frame/process_cache.h"
#include "logging/NVX_LogManagerU.h"

namespace nvx {

// The log object, or null before the one-time initialisation.
NVX_LogManagerU* Log();
// The storage service, or null when it was not (or could not be) created.
WebStorageService* Service();
// The one block cache of the process (readers reach it as
// CWebFileCacheProcess through reader/web_file_cache.h).
ProcessCache& ProcessBlockCache();

// Runs the one-time initialisation if it has not run: creates the log
// object (ConfigName "WebServiceReaderIO") and the storage service. An
// exception from creating them passes to the caller; the lock is released.
void EnsureProcessObjects();
// As EnsureProcessObjects, and also sets up the block cache with
// `readerBlockSize` the first time any reader asks (still under the lock).
void EnsureProcessObjectsAndCache(int32_t readerBlockSize);

// True once the one-time initialisation has run.
bool ProcessObjectsInitialized();

namespace testing {
// Replaces the storage-service factory used by the next one-time
// initialisation. A factory that returns null simulates a failed creation.
void SetServiceFactory(std::function<WebStorageService*()> factory);
// Forgets the storage service (not deleted: tests own it), clears the
// cache and its set-up mark, and clears the initialised flag, so the next
// open initialises again. The log object is kept, with its captures.
void ResetProcessObjects();
}  // namespace testing

}  // namespace nvx

#endif  // NVX_FRAME_RUNTIME_H_
