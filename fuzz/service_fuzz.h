// service_fuzz.h - what the storage service's fuzz programs share: the
// input cut into fields, and a readable stop when a property fails.

#ifndef NVX_FUZZ_SERVICE_FUZZ_H_
#define NVX_FUZZ_SERVICE_FUZZ_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace nvx::fuzz {

// The input cut at each '\n' into exactly `count` fields: missing ones are
// empty, the last takes the rest (newlines included). Seeds are thus plain
// text files, one field a line.
inline std::vector<std::string> FieldsOfInput(const uint8_t* data, size_t size, size_t count) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> fields;
  while (fields.size() + 1 < count) {
    const size_t cut = rest.find('\n');
    fields.emplace_back(rest.substr(0, cut));
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }
  fields.emplace_back(rest);
  return fields;
}

// Prints what failed and the value behind it, then aborts so that libFuzzer
// keeps the input.
[[noreturn]] inline void FailService(std::string_view what, std::string_view value) {
  std::fprintf(stderr, "property failed: %.*s\n  value: '%.*s'\n", static_cast<int>(what.size()),
               what.data(), static_cast<int>(value.size()), value.data());
  std::abort();
}

}  // namespace nvx::fuzz

#endif  // NVX_FUZZ_SERVICE_FUZZ_H_
