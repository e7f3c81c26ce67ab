// fuzz_names.h - what the storage-name fuzz programs share: turning bytes
// into text, and stopping with a readable report when a property fails.

#ifndef NVX_FUZZ_FUZZ_NAMES_H_
#define NVX_FUZZ_FUZZ_NAMES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "NVX_WebFileReader.h"

namespace nvx::fuzz {

// The fuzz input read as UTF-8 (bytes that are not UTF-8 become what the
// library makes of them, as for a host's text).
std::u16string TextOf(const uint8_t* data, size_t size);

// The text fields of a storage-name record, for comparisons and reports.
struct NameFields {
  std::u16string ossType, securityToken, keyId, secretKey, bucketName, fileName, url;
  bool operator==(const NameFields&) const = default;
};
NameFields FieldsOf(const OssNameInfo& info);

// Prints `what`, the names involved and the fields, then aborts so that
// libFuzzer keeps the input. Never returns.
[[noreturn]] void Fail(std::string_view what, std::u16string_view name, std::u16string_view other = {});
[[noreturn]] void Fail(std::string_view what, std::u16string_view name, const NameFields& first,
                       const NameFields& second);

}  // namespace nvx::fuzz

#endif  // NVX_FUZZ_FUZZ_NAMES_H_
