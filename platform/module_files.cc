// Files that live beside a module: its settings file, its log, the
// libraries it loads.

#include "platform/platform.h"

namespace nvx::platform {

std::u16string FileBesideModule(const void* address, std::u16string_view fileName) {
  const std::u16string module = ModulePathOf(address);
  const size_t cut = module.rfind(PathSeparator());
  if (cut == std::u16string::npos) return {};
  std::u16string path = module.substr(0, cut + 1);
  path += fileName;
  return path;
}

}  // namespace nvx::platform
