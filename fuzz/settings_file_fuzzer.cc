// The settings file reader (nvxfsdk.ini) on any file content: every text
// setting must come out zero-terminated inside its area and as whole UTF-8
// characters.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "frame/settings.h"
#include "platform/platform.h"

namespace {

std::string g_path;

template <size_t N>
void CheckText(const char (&area)[N], const char* key) {
  const size_t length = strnlen(area, N);
  if (length == N) {
    std::fprintf(stderr, "PROPERTY FAILED: %s is not zero-terminated\n", key);
    std::abort();
  }
  const std::string_view text(area, length);
  if (nvx::platform::Utf16ToUtf8(nvx::platform::Utf8ToUtf16(text)) != text) {
    std::fprintf(stderr, "PROPERTY FAILED: %s is not whole UTF-8 characters\n", key);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/nvx-fuzz-settings.XXXXXX";
  if (!mkdtemp(folder)) return 1;
  g_path = std::string(folder) + "/nvxfsdk.ini";
  // The folder goes when the process ends normally; a crash leaves it for
  // whoever looks at the input.
  static const std::string folderToRemove = folder;
  std::atexit([] {
    unlink(g_path.c_str());
    rmdir(folderToRemove.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* file = std::fopen(g_path.c_str(), "wb");
  if (!file) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);

  const nvx::Settings settings = nvx::LoadSettingsFrom(nvx::platform::Utf8ToUtf16(g_path));
  CheckText(settings.amazonServerUrl, "AmazonServerURL");
  CheckText(settings.aliOssServerUrl, "AliOssServerURL");
  CheckText(settings.nameDerivationKey, "NameDerivationKey");
  return 0;
}
