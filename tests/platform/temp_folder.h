// temp_folder.h - a fresh temporary folder for one test, removed afterwards.
// Test cases run as separate processes, possibly at once, so every folder
// gets a random name.

#ifndef NVX_TESTS_PLATFORM_TEMP_FOLDER_H_
#define NVX_TESTS_PLATFORM_TEMP_FOLDER_H_

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

namespace nvx::testing {

class TempFolder {
 public:
  TempFolder() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("nvx_test_" + std::to_string(random()) + "_" + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes `bytes` to `name` in the folder and returns the file's path.
  std::filesystem::path Write(const std::string& name, const std::string& bytes) const {
    const std::filesystem::path file = path_ / name;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    return file;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace nvx::testing

#endif  // NVX_TESTS_PLATFORM_TEMP_FOLDER_H_
