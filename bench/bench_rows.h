// bench_rows.h - the measurements. Each puts the library beside a
// reference measured in the same run, on the same server and object.

#ifndef NVX_BENCH_BENCH_ROWS_H_
#define NVX_BENCH_BENCH_ROWS_H_

#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace bench {

// Rows of the table plus the explanatory notes printed under it.
struct Report {
  std::vector<Row> rows;
  std::vector<std::string> notes;
};

// One server with the objects the read rows use, already stored on it.
struct Fixture {
  Target target;
  std::string dataKey;            // the large object
  std::string mediaKey;           // a smaller ".mp4" object
  const std::vector<char>* data;  // their contents
  const std::vector<char>* media;
};

// Whole object in 4 KiB host reads through one reader, against one raw GET.
void SequentialRead(const Fixture& f, const Options& o, Report& report);

// Random 4 KiB reads through one reader, against raw range GETs of the
// enclosing block on one kept-alive connection: requests per missed block
// and median latency.
void RandomReads(const Fixture& f, const Options& o, Report& report);

// Requests made when a cached media file is reopened and its first and last
// four blocks are read again, against the requests of its first open.
void MediaReopen(const Fixture& f, Report& report);

// Read rate of blocks served by the cache, against memcpy of the same bytes.
// Run after MediaReopen on the same fixture.
void CacheReadRate(const Fixture& f, const Options& o, Report& report);

// Upload of `file` through the writer (multipart and streaming), against
// `aws s3 cp` of the same file to the same gateway. `f` must be an S3 fixture.
void Uploads(const Fixture& f, const Options& o, const std::string& file, Report& report);

// Peak resident memory of a child process that caches o.mediaFiles media
// files from nginx, against the cache's promised bound. Writes the files.
void CacheMemory(const Options& o, const std::string& selfPath, Report& report);

// The child side of CacheMemory; prints "name=value" lines. Returns the
// process exit code.
int CacheMemoryChild(const Options& o);

}  // namespace bench

#endif  // NVX_BENCH_BENCH_ROWS_H_
