// private_file.h - files that only the current user may open, as the secret
// provider demands of its credentials file.
//
//   if (!MakePrivateToUser(file)) GTEST_SKIP() << "...";

#ifndef NVX_TESTS_SUPPORT_PRIVATE_FILE_H_
#define NVX_TESTS_SUPPORT_PRIVATE_FILE_H_

#include <filesystem>

#if defined(_WIN32)
#include <windows.h>

#include <vector>
#endif

namespace nvx::testing {

// Leaves `file` to the current user alone: mode 0600 on POSIX, an access
// list naming only the user on Windows. False when that failed or the
// system did not keep the list (Wine keeps none on a Unix file system).
bool MakePrivateToUser(const std::filesystem::path& file);

#if defined(_WIN32)
// A security identifier, held in its own storage.
class Sid {
 public:
  static Sid WellKnown(WELL_KNOWN_SID_TYPE type);
  static Sid CurrentUser();
  // Null when the identifier could not be made.
  PSID get() { return bytes_.empty() ? nullptr : bytes_.data(); }

 private:
  std::vector<unsigned char> bytes_;
};

// Replaces the file's access list with one that allows `readers` full
// access, inheriting nothing. `nullList`: a missing (null) list instead,
// which lets everyone in.
bool SetAccessList(const std::filesystem::path& file, std::vector<Sid> readers, bool nullList = false);

// Whether the system kept the private list of `entries` entries it was
// given. Wine keeps no access list of its own on a Unix file system: it
// derives one from the file's mode, which always lets Everyone read a file
// made with the usual umask, so a private list cannot be made there.
bool KeptAccessList(const std::filesystem::path& file, DWORD entries);
#endif

}  // namespace nvx::testing

#endif  // NVX_TESTS_SUPPORT_PRIVATE_FILE_H_
