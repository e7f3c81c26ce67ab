// The one-shot export WebFileIsExist: an open by a reader of its own.

#include "frame/host_string.h"
#include "frame/status_codes.h"
#include "reader/web_file_reader.h"

using nvx::OwnedBstr;

extern "C" {

NVX_EXPORT int32_t NVX_CALL WebFileIsExist(BSTR fileName) {
  OwnedBstr name(fileName);
  // A reader of its own, never cache-eligible, so the answer always comes
  // from the storage service. Its open logs why a file cannot be had.
  CWebFileReader reader(false);
  if (reader.Open(name.Release()) <= 0) return nvx::status::kFailed;
  reader.Close();
  return nvx::status::kOk;
}

}  // extern "C"
