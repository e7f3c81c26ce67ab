// fuzz_names.cc - helpers of the storage-name fuzz programs.

#include "fuzz/fuzz_names.h"

#include <cstdio>
#include <cstdlib>

#include "names/name_text.h"
#include "platform/platform.h"

namespace nvx::fuzz {
namespace {

// Converts the text to UTF-8 and escapes control bytes, DEL and backslash as \xNN, so each report
// stays on one line and every backslash shown marks an escape. For example, a newline becomes
// "\x0A" and a backslash becomes "\x5C". Bytes at 0x80 and above pass through unchanged, so
// multibyte UTF-8 characters stay whole.
std::string Printable(std::u16string_view text) {
  std::string out;
  for (const char c : platform::Utf16ToUtf8(text)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || byte == '\\') {
      char escaped[8];
      // The escape "\x" plus two hex digits plus the terminator needs 5 bytes, which fits in the
      // 8-byte buffer.
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

void PrintFields(const char* label, const NameFields& f) {
  std::fprintf(stderr,
               "%s: ossType=\"%s\" keyId=\"%s\" secretKey=\"%s\" securityToken=\"%s\" bucketName=\"%s\" "
               "fileName=\"%s\" url=\"%s\"\n",
               label, Printable(f.ossType).c_str(), Printable(f.keyId).c_str(), Printable(f.secretKey).c_str(),
               Printable(f.securityToken).c_str(), Printable(f.bucketName).c_str(),
               Printable(f.fileName).c_str(), Printable(f.url).c_str());
}

}  // namespace

std::u16string TextOf(const uint8_t* data, size_t size) {
  return platform::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
}

// The initializer order must match NameFields' member order (ossType, securityToken, keyId,
// secretKey, bucketName, fileName, url). A mismatch would swap fields and make comparisons between
// records report the wrong differences.
NameFields FieldsOf(const OssNameInfo& info) {
  using names::View;
  return {std::u16string(View(info.ossType)),    std::u16string(View(info.securityToken)),
          std::u16string(View(info.keyId)),      std::u16string(View(info.secretKey)),
          std::u16string(View(info.bucketName)), std::u16string(View(info.fileName)),
          std::u16string(View(info.url))};
}

// The report goes to stderr before abort, so it survives the crash. The second name is printed
// only when it is not empty.
void Fail(std::string_view what, std::u16string_view name, std::u16string_view other) {
  std::fprintf(stderr, "PROPERTY FAILED: %.*s\n  name:  \"%s\"\n", static_cast<int>(what.size()), what.data(),
               Printable(name).c_str());
  if (!other.empty()) std::fprintf(stderr, "  other: \"%s\"\n", Printable(other).c_str());
  std::abort();
}

// Both field sets are printed first. The single-name overload then writes the headline and aborts,
// so control never returns here.
void Fail(std::string_view what, std::u16string_view name, const NameFields& first, const NameFields& second) {
  PrintFields("  first ", first);
  PrintFields("  second", second);
  Fail(what, name);
}

}  // namespace nvx::fuzz
