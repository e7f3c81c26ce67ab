// names_test_util.h - helpers shared by the storage-name tests.

#ifndef NVX_TESTS_NAMES_NAMES_TEST_UTIL_H_
#define NVX_TESTS_NAMES_NAMES_TEST_UTIL_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "NVX_WebFileReader.h"
#include "frame/settings.h"
#include "platform/platform.h"
#include "tests/support/settings.h"
#include "tests/support/test_env.h"

namespace nvx::testing {

inline std::string U8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }
inline std::u16string U16(std::string_view text) { return platform::Utf8ToUtf16(text); }
inline std::string U8(const NvxWString& field) { return U8(TextOf(field)); }

std::string Repeat(const std::string& piece, int times);

// An OssNameInfo described in UTF-8, for tables of cases. Fields left at
// their defaults keep the record's defaults.
struct NameFields {
  uint32_t encodeType = 1;
  std::string ossType = "Amazon";
  std::string securityToken = "NULL";
  std::string keyId = "NULL";
  std::string secretKey = "NULL";
  std::string bucketName = "NULL";
  std::string fileName = "NULL";
  std::string url = "NULL";
  int32_t endpoint = 0;
  int32_t timeout = 30000;
};

OssNameInfo ToInfo(const NameFields& fields);
NameFields FromInfo(const OssNameInfo& info);

template <typename Change>
NameFields With(NameFields fields, Change change) {
  change(fields);
  return fields;
}

struct Composed {
  int32_t result;
  std::string name;  // UTF-8
};
// Calls the exported CreateOssName with an output string that already
// holds text (which the call must release).
Composed Compose(const OssNameInfo& info);
inline Composed Compose(const NameFields& fields) { return Compose(ToInfo(fields)); }

struct Parsed {
  int32_t result;
  NameFields fields;
};
// Calls the exported ParseOssName on a counted copy of `name` and a
// default-constructed record (or `start`).
Parsed Parse(const std::string& name, const OssNameInfo& start = OssNameInfo());

// Settings with every default, written out so that tests do not depend on
// whatever configuration file the process found.
Settings DefaultSettings();

}  // namespace nvx::testing

#endif  // NVX_TESTS_NAMES_NAMES_TEST_UTIL_H_
