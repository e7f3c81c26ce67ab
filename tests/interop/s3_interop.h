// s3_interop.h - what the interop tests need around a live S3 endpoint:
// the aws command line,
// storage names for the library, and the library's reader and writer
// driven from start to end.
//
// The servers come from scripts/servers/rgw.sh, whose env file the test run
// exports: NVX_TEST_S3_URL, NVX_TEST_S3_KEY_ID, NVX_TEST_S3_SECRET,
// NVX_TEST_S3_BUCKET, NVX_TEST_S3_REGION and NVX_TEST_AWS.

#ifndef NVX_TESTS_INTEROP_S3_INTEROP_H_
#define NVX_TESTS_INTEROP_S3_INTEROP_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/servers.h"
#include "tests/support/test_data.h"

namespace nvx::testing {

// How a storage name carries the object name. The extension form cannot
// carry "&" in a value, the URL form cannot carry "?" in the object name.
enum class NameShape { kExtension, kUrl };

// Storage name for `key` in the server's bucket, in `shape`.
std::string StorageName(const S3Server& server, const std::string& key, NameShape shape);

// `key` percent-encoded for a URL path ("/" kept).
std::string UrlPathEncode(const std::string& key);

// The aws command line against the server, with fixed credentials, no
// instance metadata lookups and a private config that makes `s3 cp` upload
// anything of 5 MiB or more in 5 MiB parts.
class AwsCli {
 public:
  AwsCli(const S3Server& server, const ScratchFolder& scratch);
  ChildResult Run(const std::vector<std::string>& args) const;
  // s3api put-object: one PUT of `file` under the exact `key`.
  ChildResult PutObject(const std::string& key, const std::filesystem::path& file) const;
  // s3 cp: a multipart upload for files of 5 MiB or more.
  ChildResult CopyUp(const std::filesystem::path& file, const std::string& key) const;
  ChildResult GetObject(const std::string& key, const std::filesystem::path& file) const;
  ChildResult HeadObject(const std::string& key) const;

 private:
  const S3Server& server_;
  std::filesystem::path config_;
};

// The number of parts in the ETag of a head-object answer ("...-3" gives
// 3): 0 for an object stored by a single PUT, -1 when there is no ETag.
int PartCountOf(const std::string& headObjectJson);

// The library's writer in normal mode: Open, Write in `chunk`-sized pieces,
// Close. With `publicRead` the writer first gets the "PublicWebFile" name.
::testing::AssertionResult LibraryWrite(const std::string& name, const std::string& bytes,
                                        size_t chunk, bool publicRead = false);
// The library's writer in multipart mode: OpenMultiPart, one WritePart per
// part in the order of `order` (indexes into `parts`), Close.
::testing::AssertionResult LibraryWriteParts(const std::string& name,
                                             const std::vector<std::string>& parts,
                                             const std::vector<uint32_t>& order);
// The library's reader: Open, GetFileSize, then `length` bytes from
// `offset` (all of the object when `length` is nullopt) read in
// `chunk`-sized calls.
::testing::AssertionResult LibraryRead(const std::string& name, std::string& bytes,
                                       size_t chunk, int64_t offset = 0,
                                       std::optional<int64_t> length = std::nullopt);

}  // namespace nvx::testing

#endif  // NVX_TESTS_INTEROP_S3_INTEROP_H_
