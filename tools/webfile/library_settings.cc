/*
 * Reads the write block size from the ini file beside the loaded library, so the tool's default
 * matches the library's. It scans for WriteBlockSize in section S3, comparing names without regard
 * to case, and takes the library's default when the file, the folder or a usable value is missing.
 */
#include "library_settings.h"

#include <NVX_WebFileReader.h>

#include <cctype>
#include <fstream>
#include <string>

#include "host_os.h"
#include "text.h"

namespace webfile {
namespace {

std::string Trimmed(const std::string& text) { return std::string(Trim(text, " \t\r")); }

bool SameName(std::string_view a, std::string_view b) { return LowerAscii(a) == LowerAscii(b); }

}  // namespace

uint64_t WriteBlockSizeFrom(std::istream& ini) {
  bool inSection = false;
  std::string line;
  while (std::getline(ini, line)) {
    line = Trimmed(line);
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[') {
      // Every header leaves the current section; only "[S3]", blanks and case aside, enters it. A
      // header with no closing ']' enters nothing.
      inSection = line.back() == ']' && SameName(Trimmed(line.substr(1, line.size() - 2)), "S3");
      continue;
    }
    const size_t equals = line.find('=');
    // The first WriteBlockSize in S3 decides; later ones are never read.
    if (!inSection || equals == std::string::npos ||
        !SameName(Trimmed(line.substr(0, equals)), "WriteBlockSize"))
      continue;
    const std::string value = Trimmed(line.substr(equals + 1));
    size_t digits = 0;
    // At most ten leading digits keeps stoull from overflowing. "8388608 ;x" gives 8388608, and a
    // value with no leading digit gives 0.
    while (digits < value.size() && digits < 10 && std::isdigit(static_cast<unsigned char>(value[digits])))
      ++digits;
    const uint64_t size = digits ? std::stoull(value.substr(0, digits)) : 0;
    // Zero and values above INT32_MAX fall back: ten digits such as 4294967296 still parse but get
    // the default.
    return size > 0 && size <= INT32_MAX ? size : kLibraryDefaultWriteBlockSize;
  }
  return kLibraryDefaultWriteBlockSize;
}

uint64_t ConfiguredWriteBlockSize() {
  // Finds the library's folder from the address of one of its exported functions.
  const auto folder = os::FolderOfLibraryWith(reinterpret_cast<const void*>(&CreateWebFileWriter));
  if (!folder) return kLibraryDefaultWriteBlockSize;
  std::ifstream ini(*folder / "nvxfsdk.ini");
  return ini ? WriteBlockSizeFrom(ini) : kLibraryDefaultWriteBlockSize;
}

}  // namespace webfile
