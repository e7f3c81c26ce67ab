// The exported reader factories. Their readers are the only cache-eligible
// ones: readers built inside the library (existence check, older adapter)
// always read from the storage service.

#include "reader/web_file_reader.h"

namespace {

CWebFileReader* NewCacheEligibleReader() noexcept {
  try {
    return new CWebFileReader(true);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

extern "C" {

NVX_EXPORT nvxWebFileReader* NVX_CALL CreateWebFileReader() { return NewCacheEligibleReader(); }

NVX_EXPORT nvxWebFileReader2* NVX_CALL CreateWebFileReader2() { return NewCacheEligibleReader(); }

}  // extern "C"
