// stat, cat, get and rm: everything that reads an object or asks about it.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "commands.h"
#include "exit_codes.h"
#include "host_os.h"
#include "library_calls.h"
#include "progress.h"
#include "report.h"
#include "text.h"

namespace webfile {
namespace {

constexpr int32_t kReadChunk = 1 << 20;

// An opened reader, or the status of the failed open.
struct OpenedReader {
  ReaderPtr reader;
  int32_t status = 0;
};

OpenedReader OpenReader(const Context& context, const std::u16string& name) {
  OpenedReader opened;
  context.log.Mark();
  opened.reader.reset(CreateWebFileReader());
  if (!opened.reader) return opened;
  opened.status = opened.reader->Open(NewBstr(name));
  return opened;
}

int ReportOpenFailure(const Context& context, const OpenedReader& opened) {
  if (!opened.reader) return ReportError("open failed: no reader could be created");
  return ReportLibraryFailure(context.log, "open", opened.status,
                              ReaderOpenFallback(opened.status));
}

// Where the bytes of a read go.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // False after printing the reason when the bytes cannot be written.
  virtual bool Put(const char* data, size_t size) = 0;
};

class FileSink : public ByteSink {
 public:
  FileSink(std::FILE* file, std::string what) : file_(file), what_(std::move(what)) {}
  bool Put(const char* data, size_t size) override {
    if (size == 0 || std::fwrite(data, 1, size, file_) == size) return true;
    ReportError("cannot write " + what_ + ": " + std::strerror(errno));
    return false;
  }

 private:
  std::FILE* file_;
  std::string what_;
};

enum class CopyResult { kDone, kFailed, kInterrupted };

// Copies from the reader's position until `limit` bytes were delivered
// (none: until the object ends) into `sink`, drawing progress toward
// `expected` bytes.
CopyResult CopyFromReader(const Context& context, nvxWebFileReader& reader,
                          std::optional<int64_t> limit, int64_t expected, const char* label,
                          ByteSink& sink, int64_t& copied) {
  std::vector<char> buffer(kReadChunk);
  ProgressBar progress(label, expected, context.progress);
  copied = 0;
  context.log.Mark();
  while (!limit || copied < *limit) {
    if (os::InterruptRequested()) return CopyResult::kInterrupted;
    const int64_t left = limit ? *limit - copied : kReadChunk;
    const auto want = static_cast<int32_t>(std::min<int64_t>(left, kReadChunk));
    const int32_t got = reader.Read(buffer.data(), want);
    if (got < 0) {
      progress.Finish();
      ReportLibraryFailure(context.log, "read", got, "the object could not be read");
      return CopyResult::kFailed;
    }
    if (got == 0) break;
    if (!sink.Put(buffer.data(), static_cast<size_t>(got))) return CopyResult::kFailed;
    copied += got;
    progress.Advance(got);
  }
  progress.Finish();
  return CopyResult::kDone;
}

// Where a copy stops: at the end the reader reported at open, so the copy
// never asks for bytes past it (the library logs such a read as a failure,
// which is no failure of the copy); with no known size, where the object
// ends or at the length asked for.
std::optional<int64_t> StopAt(int64_t size, int64_t expected, std::optional<int64_t> length) {
  if (size < 0) return length;
  return expected;
}

int ExitFor(CopyResult result) {
  if (result == CopyResult::kInterrupted) {
    ReportError("interrupted");
    return kExitInterrupted;
  }
  return result == CopyResult::kDone ? kExitOk : kExitError;
}

}  // namespace

int RunStat(const Context& context, const std::string& name) {
  const std::optional<std::u16string> wide = WideArgument(name, "NAME");
  if (!wide) return kExitUsage;
  const OpenedReader opened = OpenReader(context, *wide);
  if (opened.reader && opened.status > 0) {
    const int64_t size = opened.reader->GetFileSize(0);
    std::printf("exists: yes\nsize: %lld\n", static_cast<long long>(size));
    return kExitOk;
  }
  if (opened.reader && MeansNotFound(opened.status, context.log.LastFailure())) {
    std::printf("exists: no\n");
    return kExitNotFound;
  }
  return ReportOpenFailure(context, opened);
}

int RunCat(const Context& context, const CatOptions& options) {
  const std::optional<std::u16string> wide = WideArgument(options.name, "NAME");
  if (!wide) return kExitUsage;
  const OpenedReader opened = OpenReader(context, *wide);
  if (!opened.reader || opened.status <= 0) return ReportOpenFailure(context, opened);

  const int64_t size = opened.reader->GetFileSize(0);
  opened.reader->Seek(options.offset, 0);
  int64_t expected = std::max<int64_t>(size - options.offset, 0);
  if (options.length) expected = std::min(expected, *options.length);
  FileSink sink(stdout, "to standard output");
  int64_t copied = 0;
  // Bytes on a terminal and a bar on the same terminal would mix.
  Context quiet = context;
  quiet.progress = context.progress && !os::StdoutIsTerminal();
  const CopyResult result = CopyFromReader(quiet, *opened.reader, StopAt(size, expected, options.length),
                                           expected, "cat", sink, copied);
  if (std::fflush(stdout) != 0 && result == CopyResult::kDone)
    return ReportError(std::string("cannot write to standard output: ") + std::strerror(errno));
  return ExitFor(result);
}

int RunGet(const Context& context, const std::string& name, const std::string& file) {
  const std::optional<std::u16string> wide = WideArgument(name, "NAME");
  if (!wide) return kExitUsage;
  const OpenedReader opened = OpenReader(context, *wide);
  if (!opened.reader || opened.status <= 0) return ReportOpenFailure(context, opened);
  const int64_t size = opened.reader->GetFileSize(0);

  // The bytes land in a file of this run's own first, so FILE never holds
  // a partial copy, and concurrent gets into one FILE never mix.
  os::SiblingFile partial;
  try {
    partial = os::CreateUniqueSibling(os::Utf8Path(file));
  } catch (const std::exception& failure) {
    return ReportError(failure.what());
  }
  FileSink sink(partial.file, os::PathText(partial.path));
  int64_t copied = 0;
  CopyResult result =
      CopyFromReader(context, *opened.reader, StopAt(size, size, std::nullopt), size, "get", sink, copied);
  if (std::fclose(partial.file) != 0 && result == CopyResult::kDone) {
    ReportError("cannot write " + os::PathText(partial.path) + ": " + std::strerror(errno));
    result = CopyResult::kFailed;
  }
  if (result == CopyResult::kDone && copied < size) {
    ReportError("read failed: the object ended after " + std::to_string(copied) + " of " +
                std::to_string(size) + " bytes");
    result = CopyResult::kFailed;
  }
  if (result == CopyResult::kDone) {
    std::string error;
    if (os::RenameOver(partial.path, os::Utf8Path(file), error)) return kExitOk;
    ReportError("cannot rename " + os::PathText(partial.path) + " to " + file + ": " + error);
    result = CopyResult::kFailed;
  }
  std::error_code ignored;
  std::filesystem::remove(partial.path, ignored);
  return ExitFor(result);
}

int RunRemove(const Context& context, const std::string& name) {
  const std::optional<std::u16string> wide = WideArgument(name, "NAME");
  if (!wide) return kExitUsage;
  context.log.Mark();
  const int32_t status = DeleteWebFile(NewBstr(*wide));
  if (status > 0) return kExitOk;
  return ReportLibraryFailure(context.log, "delete", status, "the object was not deleted");
}

}  // namespace webfile
