// library_settings.h - the library's own settings that change webfile's
// defaults. The library reads "nvxfsdk.ini" beside its shared object; the
// tool reads the same file so its defaults follow the library's.

#ifndef WEBFILE_LIBRARY_SETTINGS_H_
#define WEBFILE_LIBRARY_SETTINGS_H_

#include <cstdint>
#include <filesystem>
#include <istream>

namespace webfile {

inline constexpr uint64_t kLibraryDefaultWriteBlockSize = 5ull * 1024 * 1024;

// "WriteBlockSize" of section "S3" in `ini` (names compared without regard
// to case); the library's default when the key is missing or not positive.
uint64_t WriteBlockSizeFrom(std::istream& ini);

// The write block size configured for the loaded library.
uint64_t ConfiguredWriteBlockSize();

}  // namespace webfile

#endif  // WEBFILE_LIBRARY_SETTINGS_H_
