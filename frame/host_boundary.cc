/*
 * Runs the one-time initialisation behind AtHostBoundary: each body returns 1, so the result is
 * false only when it threw and the boundary returned 0.
 */
#include "frame/host_boundary.h"

#include "frame/runtime.h"

namespace nvx {

bool InitializeForExport(const char16_t* exceptionLine) {
  return AtHostBoundary(exceptionLine, 0, [] {
           EnsureProcessObjects();
           return 1;
         }) > 0;
}

bool InitializeForReader(const char16_t* exceptionLine, int32_t readerBlockSize) {
  return AtHostBoundary(exceptionLine, 0, [readerBlockSize] {
           EnsureProcessObjectsAndCache(readerBlockSize);
           return 1;
         }) > 0;
}

}  // namespace nvx
