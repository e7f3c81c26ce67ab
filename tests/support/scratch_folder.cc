/*
 * Creates a uniquely named folder under the system's temporary folder when constructed and removes
 * it, with its contents, when destroyed. It also offers whole-file reads and writes, which Write
 * uses and other helpers call directly.
 */
#include "tests/support/scratch_folder.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "tests/support/test_data.h"

namespace nvx::testing {

ScratchFolder::ScratchFolder(const std::string& tag)
    : path_(std::filesystem::temp_directory_path() / (tag + "_" + UniqueToken())) {
  // Throws when the folder cannot be made, so a constructed object names an existing folder.
  std::filesystem::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing; a folder that cannot be removed is
  // left behind.
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path ScratchFolder::Write(const std::string& name, const std::string& bytes) const {
  const std::filesystem::path file = PathOf(name);
  WriteWholeFile(file, bytes);
  return file;
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteWholeFile(const std::filesystem::path& file, const std::string& bytes) {
  std::error_code ignored;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ignored);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // False when the stream could not be opened or the write failed.
  return static_cast<bool>(out);
}

}  // namespace nvx::testing
