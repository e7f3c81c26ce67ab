// ranges: reads byte ranges of an object, opening a fresh reader for every
// pass. Media files (.mp4, .m4s) go through the process-wide block cache,
// so passes after the first are served from memory: the request counts of
// the store show it, and the digests show the bytes are the same.

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "commands.h"
#include "exit_codes.h"
#include "library_calls.h"
#include "report.h"
#include "text.h"

namespace webfile {
namespace {

// FNV-1a over the bytes of every range of a pass, to compare passes.
uint64_t Fnv1a(uint64_t hash, const char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    hash ^= static_cast<unsigned char>(data[i]);
    hash *= 1099511628211ull;
  }
  return hash;
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

int RunRanges(const Context& context, const RangesOptions& options) {
  const std::optional<std::u16string> wide = WideArgument(options.name, "NAME");
  if (!wide) return kExitUsage;
  std::vector<char> buffer;
  for (int pass = 1; pass <= options.passes; ++pass) {
    const auto started = std::chrono::steady_clock::now();
    context.log.Mark();
    ReaderPtr reader(CreateWebFileReader());
    if (!reader) return ReportError("open failed: no reader could be created");
    const int32_t status = reader->Open(NewBstr(*wide));
    if (status <= 0)
      return ReportLibraryFailure(context.log, "open", status, ReaderOpenFallback(status));
    const double openMs = MillisecondsSince(started);

    uint64_t digest = 1469598103934665603ull;
    int64_t total = 0;
    for (const auto& [offset, length] : options.ranges) {
      buffer.resize(static_cast<size_t>(length));
      reader->Seek(offset, 0);
      const int32_t got = reader->Read(buffer.data(), static_cast<int32_t>(length));
      if (got < 0) return ReportLibraryFailure(context.log, "read", got, "the range could not be read");
      digest = Fnv1a(digest, buffer.data(), static_cast<size_t>(got));
      total += got;
    }
    std::printf("pass %d: open %.2f ms, %zu ranges, %" PRId64 " bytes in %.2f ms, digest %016" PRIx64
                "\n",
                pass, openMs, options.ranges.size(), total, MillisecondsSince(started), digest);
    std::fflush(stdout);
  }
  return kExitOk;
}

}  // namespace webfile
