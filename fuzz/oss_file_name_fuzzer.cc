// File-name resolution and the log mask on any text.
//
// The mask property: whatever the storage-name parser (the one resolution
// uses) reads as the secret key or the security token is hidden by the
// mask. Checked two ways: the masked name does not parse into the same
// non-empty secret or token, and a value the name holds as written (URL and
// extension forms) occurs in the masked name fewer times than in the name.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "frame/settings.h"
#include "fuzz/fuzz_names.h"
#include "names/name_text.h"
#include "names/oss_name.h"
#include "names/web_file_name_info.h"

namespace {

// Occurrences of `value` in `text`, overlapping ones included.
size_t Occurrences(std::u16string_view text, std::u16string_view value) {
  size_t count = 0;
  for (size_t at = text.find(value); at != std::u16string_view::npos; at = text.find(value, at + 1)) ++count;
  return count;
}

bool Worth(std::u16string_view value) {
  return !value.empty() && value != nvx::names::kAbsent && value.find(u'*') == std::u16string_view::npos;
}

void CheckHidden(const char* what, std::u16string_view value, std::u16string_view reparsed, bool asWritten,
                 const std::u16string& name, const std::u16string& masked) {
  if (!Worth(value)) return;
  // A name that already shows the mask's own text may parse the same.
  const bool holdsMaskText = name.find(u'*') != std::u16string::npos;
  if (!holdsMaskText && reparsed == value) {
    nvx::fuzz::Fail(std::string("the masked name still parses into the same ") + what, name, masked);
  }
  const size_t inName = Occurrences(name, value);
  if (asWritten && inName > 0 && Occurrences(masked, value) >= inName) {
    nvx::fuzz::Fail("the mask leaves the parsed value in place", name, masked);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Encrypted names ask the secret provider when one is on the library
  // path: it must never read a real secrets file here.
  setenv("NVX_SECRETS_FILE", "/nonexistent/nvx-fuzz-secret-keys", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string name = nvx::fuzz::TextOf(data, size);
  nvx::WebFileNameInfo info;
  (void)nvx::ParseFileName(info, name);
  const std::u16string masked = nvx::MaskFileName(name);

  const std::u16string scheme = nvx::names::AsciiUpper(name.substr(0, name.find(u"://")));
  if (scheme == u"HTTP" || scheme == u"HTTPS") return 0;
  OssNameInfo parsed;
  if (nvx::ParseOssNameText(name, parsed) != 1) return 0;
  OssNameInfo reparsed;
  (void)nvx::ParseOssNameText(masked, reparsed);
  // Short-form values are coded in the name; a derived secret (encode=1)
  // is not in the name at all, and then occurs there zero times.
  const bool asWritten = parsed.encodeType != 0;
  using nvx::names::View;
  // A name marked "encode=1" without a secret still derives one, from the
  // empty text: nothing of it is in the name.
  const nvx::Settings& settings = nvx::GetSettings();
  const std::u16string derivedFromNothing = nvx::DeriveSecretKey(
      u"", std::string_view(settings.nameDerivationKey, strnlen(settings.nameDerivationKey,
                                                                sizeof settings.nameDerivationKey)));
  if (View(parsed.secretKey) != derivedFromNothing) {
    CheckHidden("secret key", View(parsed.secretKey), View(reparsed.secretKey), asWritten, name, masked);
  }
  CheckHidden("security token", View(parsed.securityToken), View(reparsed.securityToken), asWritten, name, masked);
  return 0;
}
