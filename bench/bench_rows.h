// bench_rows.h - the measurements. Each puts the library beside a
// reference measured in the same run, on the same server and object.

#ifndef NVX_BENCH_BENCH_ROWS_H_
#define NVX_BENCH_BENCH_ROWS_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace bench {

// Rows of the table plus the explanatory notes printed under it.
struct Report {
  std::vector<Row> rows;
  std::vector<std::string> notes;
};

// One round of rows, at one round trip of the servers' link.
struct Round {
  int rttMs = -1;      // below 0: no link, the servers as they are
  bool first = true;   // the first round also checks bytes and runs once-only rows
  int passes = 5;      // passes of the comparisons, medians taken
  int randomReads = 300;
};

// One server with the objects the read rows use, already stored on it.
struct Fixture {
  Target target;
  std::string dataKey;            // the large object
  std::string mediaKey;           // a smaller ".mp4" object
  const std::vector<char>* data;  // their contents
  const std::vector<char>* media;
};

// Requests the server served while `work` ran; none without a counter.
std::optional<int64_t> CountRequests(const Target& t, const std::function<void()>& work);

// Whole object in 4 KiB host reads through one reader, against one raw GET
// and the peers that stream objects (bench_peers.h); with the CPU per GiB.
void SequentialRead(const Fixture& f, const Options& o, const Round& round, Report& report);

// Random 4 KiB reads through one reader, against raw range GETs of the
// enclosing block on one kept-alive connection: requests per missed block
// and median latency.
void RandomReads(const Fixture& f, const Round& round, Report& report);

// Requests made when a cached media file is reopened and its first and last
// four blocks are read again, against the requests of its first open.
void MediaReopen(const Fixture& f, Report& report);

// Read rate of blocks served by the cache, against memcpy of the same bytes.
// Run after MediaReopen on the same fixture.
void CacheReadRate(const Fixture& f, const Options& o, Report& report);

// Upload of `file` through the writer (multipart and streaming), against
// one libcurl PUT, `aws s3 cp` and `rclone copyto` of the same file to the
// same gateway. `f` must be an S3 fixture.
void Uploads(const Fixture& f, const Options& o, const Round& round, const std::string& file,
             Report& report);

// TCP connect times to the server (one round trip each) against the round
// trip the link was set to: the link delays as told.
void LinkRoundTrip(const Fixture& f, const Round& round, Report& report);

// Open, then read 4 KiB at offset 0 with a fresh reader, against one raw
// range GET of those bytes on a kept-alive connection (and on a new one).
void OpenToFirstByte(const Fixture& f, const Round& round, Report& report);

// CPU time of `webfile get` against `curl -o` of the whole object, written
// to a file in `folder`.
void DownloadCpu(const Fixture& f, const Options& o, const Round& round, const std::string& folder,
                 Report& report);

// Peak resident memory of a child process that caches o.mediaFiles media
// files from nginx, against the cache's promised bound. Writes the files.
void CacheMemory(const Options& o, const std::string& selfPath, Report& report);

// The child side of CacheMemory; prints "name=value" lines. Returns the
// process exit code.
int CacheMemoryChild(const Options& o);

}  // namespace bench

#endif  // NVX_BENCH_BENCH_ROWS_H_
