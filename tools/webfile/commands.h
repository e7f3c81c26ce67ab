// commands.h - the subcommands of webfile. Each returns the process exit
// code (exit_codes.h) and prints its own one-line error on failure.

#ifndef WEBFILE_COMMANDS_H_
#define WEBFILE_COMMANDS_H_

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "library_log.h"

namespace webfile {

struct Context {
  LibraryLog& log;
  bool progress = false;  // a progress bar may be drawn on standard error
};

struct CatOptions {
  std::string name;
  int64_t offset = 0;
  std::optional<int64_t> length;  // none: to the end of the object
};

// Ranges read by a fresh reader in each of `passes` passes.
struct RangesOptions {
  std::string name;
  std::vector<std::pair<int64_t, int64_t>> ranges;  // offset, length
  int passes = 2;
};

inline constexpr uint64_t kDefaultPartSize = 5ull * 1024 * 1024;

struct PutOptions {
  std::string file;
  std::string name;
  bool multipart = false;
  uint64_t partSize = kDefaultPartSize;
  bool makePublic = false;                // Open("PublicWebFile") first
  bool putMode = false;                   // Open("PutMode") first
  std::optional<uint64_t> continueValue;  // continue this upload
  uint32_t firstPart = 0;                 // index of the first part to send
  std::optional<uint32_t> partLimit;      // send at most this many parts
  bool keepOpen = false;                  // leave the upload open at the end
  std::vector<std::pair<std::string, std::string>> optionPairs;
};

struct ComposeOptions {
  std::string shape = "extension";  // short | extension | url | url-derived
  std::optional<std::string> store, keyId, secret, token, bucket, object, url;
  std::optional<int32_t> endpoint, timeout;
  bool json = false;
  bool showSecrets = false;
};

struct ParseOptions {
  std::string name;
  bool json = false;
  bool showSecrets = false;
};

// uploads list / uploads abort: the incomplete multipart uploads whose key
// starts with the object part of `name`.
struct UploadsOptions {
  std::string name;
  bool abort = false;
  std::optional<int64_t> olderThanSeconds;  // abort: only uploads at least this old
  bool json = false;
};

// ls: the objects whose keys start with the object part of `name`.
struct ListOptions {
  std::string name;
  bool recursive = false;  // every key, else one level of "/" folders
  bool json = false;
  uint32_t pageSize = 0;   // keys per request to the store; 0: the store's default
};

int RunStat(const Context& context, const std::string& name);
int RunCat(const Context& context, const CatOptions& options);
int RunGet(const Context& context, const std::string& name, const std::string& file);
int RunPut(const Context& context, const PutOptions& options);
int RunRemove(const Context& context, const std::string& name);
int RunRanges(const Context& context, const RangesOptions& options);
int RunUploads(const Context& context, const UploadsOptions& options);
int RunList(const Context& context, const ListOptions& options);

// Before `put --continue`: kExitOk when every part stored in the upload of
// `continueValue` holds what `file` (`fileSize` bytes) cut into parts of
// `partSize` gives that part number: its size (partSize; the file's last
// part may be shorter) and, where the part's ETag is an MD5, its bytes
// (others by size only, with a warning). Otherwise prints why and returns
// the exit code. Leaves the upload as it is, so that a run with the right
// part size or file can resume it. Reads `file` from its start.
int CheckContinueParts(const std::string& name, uint64_t continueValue, std::FILE* file,
                       uint64_t fileSize, uint64_t partSize);

int RunCompose(const ComposeOptions& options);
int RunParse(const ParseOptions& options);

}  // namespace webfile

#endif  // WEBFILE_COMMANDS_H_
