// Storage-name parsing on any text, and the round trip: a name that parses
// and whose fields compose again must parse into the same fields, and
// composing those must give the same name.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_names.h"
#include "names/name_text.h"
#include "names/oss_name.h"

namespace {

using nvx::fuzz::FieldsOf;
using nvx::fuzz::NameFields;

// Composition writes the endpoint's host in lower case.
NameFields Comparable(const OssNameInfo& info) {
  NameFields fields = FieldsOf(info);
  fields.url = nvx::names::AsciiLower(fields.url);
  return fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string name = nvx::fuzz::TextOf(data, size);
  OssNameInfo first;
  if (nvx::ParseOssNameText(name, first) != 1) return 0;

  std::u16string composed;
  if (nvx::ComposeOssName(first, composed) != 1) return 0;
  OssNameInfo second;
  if (nvx::ParseOssNameText(composed, second) != 1) nvx::fuzz::Fail("a composed name does not parse", composed, name);
  if (Comparable(first) != Comparable(second)) {
    nvx::fuzz::Fail("parse -> compose -> parse changed the fields", name, Comparable(first), Comparable(second));
  }

  std::u16string again;
  if (nvx::ComposeOssName(second, again) != 1 || again != composed) {
    nvx::fuzz::Fail("composing the same fields twice gave two names", composed, again);
  }
  return 0;
}
