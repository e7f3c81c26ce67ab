// scratch_folder.h - a private folder for one test's files, removed with
// everything in it when the object goes. Test cases may run as separate
// processes at the same time, so every folder gets a random name.

#ifndef NVX_TESTS_SUPPORT_SCRATCH_FOLDER_H_
#define NVX_TESTS_SUPPORT_SCRATCH_FOLDER_H_

#include <filesystem>
#include <optional>
#include <string>

namespace nvx::testing {

class ScratchFolder {
 public:
  // Creates the folder under the system's temporary folder; `tag` starts
  // its name, so that a folder left by a killed run says whose it was.
  explicit ScratchFolder(const std::string& tag = "nvx_test");
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path PathOf(const std::string& name) const { return path_ / name; }

  // Writes `bytes` to `name` in the folder (replacing it) and returns the
  // file's path.
  std::filesystem::path Write(const std::string& name, const std::string& bytes) const;

 private:
  std::filesystem::path path_;
};

// The whole content of `file`; nullopt when it cannot be opened.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& file);

// Writes `bytes` to `file` (creating its folders, replacing the file);
// false when that fails.
bool WriteWholeFile(const std::filesystem::path& file, const std::string& bytes);

}  // namespace nvx::testing

#endif  // NVX_TESTS_SUPPORT_SCRATCH_FOLDER_H_
