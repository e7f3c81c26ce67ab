#include "library_settings.h"

#include <NVX_WebFileReader.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>

#include "host_os.h"

namespace webfile {
namespace {

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

bool SameName(std::string a, std::string b) {
  auto lower = [](std::string& s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  };
  lower(a);
  lower(b);
  return a == b;
}

}  // namespace

uint64_t WriteBlockSizeFrom(std::istream& ini) {
  bool inSection = false;
  std::string line;
  while (std::getline(ini, line)) {
    line = Trimmed(line);
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[') {
      inSection = line.back() == ']' && SameName(Trimmed(line.substr(1, line.size() - 2)), "S3");
      continue;
    }
    const size_t equals = line.find('=');
    if (!inSection || equals == std::string::npos ||
        !SameName(Trimmed(line.substr(0, equals)), "WriteBlockSize"))
      continue;
    const std::string value = Trimmed(line.substr(equals + 1));
    size_t digits = 0;
    while (digits < value.size() && digits < 10 && std::isdigit(static_cast<unsigned char>(value[digits])))
      ++digits;
    const uint64_t size = digits ? std::stoull(value.substr(0, digits)) : 0;
    return size > 0 && size <= INT32_MAX ? size : kLibraryDefaultWriteBlockSize;
  }
  return kLibraryDefaultWriteBlockSize;
}

uint64_t ConfiguredWriteBlockSize() {
  const auto folder = os::FolderOfLibraryWith(reinterpret_cast<const void*>(&CreateWebFileWriter));
  if (!folder) return kLibraryDefaultWriteBlockSize;
  std::ifstream ini(*folder / "nvxfsdk.ini");
  return ini ? WriteBlockSizeFrom(ini) : kLibraryDefaultWriteBlockSize;
}

}  // namespace webfile
