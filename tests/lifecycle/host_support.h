// host_support.h - what the lifecycle hosts share: the bytes their objects
// hold and the storage names of the S3 gateway. Header-only, public header
// only, so each host stays a plain host of the library.

#ifndef NVX_TESTS_LIFECYCLE_HOST_SUPPORT_H_
#define NVX_TESTS_LIFECYCLE_HOST_SUPPORT_H_

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace lifecycle {

// The bytes every object of these hosts holds: a function of its name under
// the case's prefix and of the position, so a stored object is either exactly these or wrong
// (lifecycle_test.py makes the same bytes to compare). Each 64 KiB chunk
// repeats 64 bytes drawn from the key and the chunk's number, which makes
// it cheap for the driver and still tells every chunk from every other.
inline std::string Pattern(const std::string& key, size_t size) {
  uint32_t keyHash = 2166136261u;
  for (char c : key) keyHash = (keyHash ^ static_cast<unsigned char>(c)) * 16777619u;
  constexpr size_t kChunk = 65536, kRun = 64;
  std::string bytes(size, '\0');
  for (size_t chunk = 0; chunk * kChunk < size; ++chunk) {
    uint32_t state = keyHash ^ static_cast<uint32_t>(chunk * 2654435769u);
    char run[kRun];
    for (char& b : run) {
      state = state * 1103515245u + 12345u;
      b = static_cast<char>(state >> 24);
    }
    for (size_t at = chunk * kChunk; at < size && at < (chunk + 1) * kChunk; ++at) {
      bytes[at] = run[at % kRun];
    }
  }
  return bytes;
}

inline std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// The storage name of `key` in the gateway's bucket (NVX_TEST_S3_URL,
// _KEY_ID, _SECRET, _BUCKET), as UTF-16 units of type Char.
template <typename Char>
std::vector<Char> StorageName(const std::string& key) {
  const std::string name = "oss://extension/osstype=Amazon&url=" + Variable("NVX_TEST_S3_URL") +
                           "&endpoint=0&securitytoken=NULL&timeout=30000&keyid=" +
                           Variable("NVX_TEST_S3_KEY_ID") + "&secretkey=" +
                           Variable("NVX_TEST_S3_SECRET") + "&bucketname=" +
                           Variable("NVX_TEST_S3_BUCKET") + "&filename=" + key;
  std::vector<Char> wide(name.begin(), name.end());  // the name is ASCII
  wide.push_back(0);
  return wide;
}

}  // namespace lifecycle

#endif  // NVX_TESTS_LIFECYCLE_HOST_SUPPORT_H_
