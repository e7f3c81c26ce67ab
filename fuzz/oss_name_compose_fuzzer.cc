// Storage-name composition from any record. The input's first bytes choose
// the shape, the store type, the endpoint and the time-out; the rest holds
// the text fields separated by 0xFF bytes (never part of UTF-8 text).
// A short-form name that composes must parse back into the record's fields.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_names.h"
#include "names/name_text.h"
#include "names/oss_name.h"

namespace {

constexpr std::u16string_view kStoreTypes[] = {u"Amazon", u"AliOss", u"Kora", u"", u"amazon"};

std::vector<std::u16string> SplitFields(const uint8_t* data, size_t size) {
  std::vector<std::u16string> fields;
  size_t start = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == 0xFF) {
      fields.push_back(nvx::fuzz::TextOf(data + start, i - start));
      start = i + 1;
    }
  }
  return fields;
}

int32_t Int32At(const uint8_t* data) {
  uint32_t value = 0;
  std::memcpy(&value, data, sizeof value);
  return static_cast<int32_t>(value);
}

// Fills `info` from the input; false when the input is too short.
bool RecordOf(const uint8_t* data, size_t size, OssNameInfo& info) {
  constexpr size_t kHeader = 10;
  if (size < kHeader) return false;
  info.encodeType = data[0] % 5;  // 4 is no shape at all
  nvx::names::Assign(info.ossType, kStoreTypes[data[1] % std::size(kStoreTypes)]);
  info.endpoint = Int32At(data + 2);
  info.timeout = Int32At(data + 6);
  const std::vector<std::u16string> fields = SplitFields(data + kHeader, size - kHeader);
  NvxWString* const targets[] = {&info.keyId, &info.secretKey, &info.securityToken, &info.bucketName,
                                 &info.fileName, &info.url};
  for (size_t i = 0; i < fields.size() && i < std::size(targets); ++i) nvx::names::Assign(*targets[i], fields[i]);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  OssNameInfo info;
  if (!RecordOf(data, size, info)) return 0;
  std::u16string name;
  const int32_t result = nvx::ComposeOssName(info, name);
  if (result != 1) return 0;
  OssNameInfo parsed;
  const int32_t parseResult = nvx::ParseOssNameText(name, parsed);
  if (info.encodeType != 0) return 0;
  if (parseResult != 1) nvx::fuzz::Fail("a composed short-form name does not parse", name);
  nvx::fuzz::NameFields expected = nvx::fuzz::FieldsOf(info);
  nvx::fuzz::NameFields actual = nvx::fuzz::FieldsOf(parsed);
  // The short form carries neither the endpoint nor the store's spelling.
  expected.url = actual.url;
  expected.ossType = actual.ossType;
  if (expected != actual) nvx::fuzz::Fail("a short-form name reads back into other fields", name, expected, actual);
  return 0;
}
