// A stand-in secret provider that records what it was asked, so tests can
// check that host and object path arrive whole and that the output area is
// handled safely. Built as libDodIruzeva.so in a folder of its own.
//
// Key ids steer it:
//   "FILL256"  fills all 256 bytes of the output area, leaving no terminator
//   "FAIL7"    refuses with 7
//   any other  answers "secret-for-<keyId>"

#include <algorithm>
#include <cstring>
#include <string>

#include "NVX_WebFileReader.h"

namespace {
std::string lastArguments[4];
}  // namespace

extern "C" NVX_EXPORT int32_t NVX_CALL GetOssSKEx(const char* bucketName, const char* host,
                                                 const char* objectPath, const char* keyId, char* secretOut) {
  lastArguments[0] = bucketName;
  lastArguments[1] = host;
  lastArguments[2] = objectPath;
  lastArguments[3] = keyId;
  const std::string key = keyId;
  if (key == "FAIL7") return 7;
  if (key == "FILL256") {
    std::memset(secretOut, 'x', 256);
    return 0;
  }
  const std::string secret = "secret-for-" + key;
  std::memcpy(secretOut, secret.c_str(), std::min<size_t>(secret.size() + 1, 255));
  return 0;
}

// 0 bucketName, 1 host, 2 objectPath, 3 keyId of the last call.
extern "C" NVX_EXPORT const char* FakeProviderLastArgument(int which) {
  return which >= 0 && which < 4 ? lastArguments[which].c_str() : "";
}
