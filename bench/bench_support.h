// bench_support.h - small pieces shared by the benchmark rows: options,
// the result table, statistics, test data and the host-side wrappers
// around the library's exports.

#ifndef NVX_BENCH_BENCH_SUPPORT_H_
#define NVX_BENCH_BENCH_SUPPORT_H_

#include <NVX_WebFileReader.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bench/raw_http.h"

namespace bench {

inline constexpr int32_t kBlockSize = 131072;  // the library's default read block
inline constexpr int32_t kHostRead = 4096;
inline constexpr int64_t kMiB = 1024 * 1024;
inline constexpr uint32_t kPartSize = 5u * 1024 * 1024;
inline constexpr uint32_t kStreamWrite = 1u * 1024 * 1024;
inline constexpr int kCacheBlocksPerFile = 30;

struct Options {
  int64_t objectMiB = 256;     // --mib, NVX_BENCH_MIB
  int randomReads = 300;       // --random-reads, NVX_BENCH_RANDOM_READS
  int repeat = 5;              // --repeat, NVX_BENCH_REPEAT (sequential reads, cache rate)
  int mediaFiles = 50;         // --media-files, NVX_BENCH_MEDIA_FILES
  int mediaBlocks = 40;        // --media-blocks, NVX_BENCH_MEDIA_BLOCKS (+ a short last block)
  int64_t mediaMiB = 150;      // --media-mib, NVX_BENCH_MEDIA_MIB: each MP4 of the media rows
  // --rows link,seq,random,open,reopen,upload,cpu,memory,media,readers (empty: all)
  std::set<std::string> rows;
  std::string workDir;         // --work; default NVX_TEST_NGINX_ROOT/bench

  // Round trips to measure at (--rtts, NVX_BENCH_RTTS, e.g. "0,20,50"): the
  // command NVX_BENCH_SET_RTT, given the milliseconds as its last word, sets
  // the servers' link to that round trip. Empty: the servers are measured
  // as they are, once.
  std::vector<int> rtts;
  std::string setRttCommand;
  int farRandomReads = 60;  // random reads per side at round trips above 0
  int farRepeat = 3;        // passes of the reads and uploads at round trips above 0

  // Peers, each left out when its program is not there: rclone (a config
  // file with the remote "s3" is written into workDir), GDAL through
  // NVX_BENCH_GDAL_SCRIPT run by NVX_BENCH_PYTHON, the webfile command
  // (NVX_BENCH_WEBFILE) and curl's command line (NVX_BENCH_CURL).
  std::string rclone = "rclone", gdalScript, python = "/usr/bin/python3", webfile, curl = "curl";

  std::string nginxUrl, nginxRoot, nginxLog;
  std::string s3Url, s3KeyId, s3Secret, s3Bucket, s3Region = "us-east-1", rgwSocket, aws = "aws";

  // Child mode for the memory row (run by the parent, not by hand).
  bool memoryChild = false;
  std::string mediaUrlPrefix;

  std::string RcloneConfig() const { return workDir + "/rclone.conf"; }
  bool Wants(const std::string& row) const { return rows.empty() || rows.count(row) > 0; }
  bool HasNginx() const { return !nginxUrl.empty() && !nginxRoot.empty(); }
  bool HasS3() const {
    return !s3Url.empty() && !s3KeyId.empty() && !s3Secret.empty() && !s3Bucket.empty();
  }
};

// Options from the environment, then from the command line. Exits with a
// usage message on a bad flag.
Options ParseOptions(int argc, char** argv);

// One line of the result table.
struct Row {
  std::string benchmark;
  std::string library;
  std::string reference;
  std::string ratio;
  std::string goal;
};
void PrintTable(const std::vector<Row>& rows);
// A row that reports why its measurement failed.
Row ErrorRow(const std::string& benchmark, const std::string& problem, const std::string& goal);

// Formatting.
std::string Fixed(double value, int decimals);
std::string Rate(double bytes, double seconds);  // "812 MiB/s"
std::string Ratio(double library, double reference);
std::string Milliseconds(double seconds);
std::string CpuPerGiB(double cpuSeconds, double bytes);  // "1.95 s/GiB"

double Median(std::vector<double> values);

class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

// Wall time and CPU time (user + system) of one piece of work; seconds
// below 0 when it failed.
struct Measured {
  double seconds = -1;
  double cpuSeconds = 0;
  std::string problem;
  bool Ok() const { return seconds >= 0; }
};

// One contender of a comparison: a name and a run that measures itself.
struct Side {
  std::string name;
  std::function<Measured()> run;
};

// Medians over the passes of one side; seconds below 0 after a failure.
struct SideResult {
  std::string name;
  double seconds = -1;
  double cpuSeconds = 0;
  std::string problem;
  bool Ok() const { return seconds >= 0; }
};

// Runs every side `passes` times in turns, the first side of each pass
// moving on by one, so that a slow spell of the machine falls on all sides
// alike. A side that fails is not run again and reports its problem.
std::vector<SideResult> InTurns(const std::vector<Side>& sides, int passes);

// Deterministic pseudo-random bytes (incompressible, so no transport can
// take a short cut).
std::vector<char> TestBytes(size_t size, uint64_t seed);
bool WriteFile(const std::string& path, const std::vector<char>& bytes);

// A server and how to reach one object on it, from the library (a URL or a
// storage name) and from the raw reference (a URL, signed when s3 is set).
struct Target {
  std::string label;  // "nginx", "Ceph RGW"
  std::optional<S3Credentials> s3;
  std::string baseUrl;  // objects are baseUrl + "/" + key
  std::string s3Url, s3Bucket;
  // Requests the server has served so far; none when it cannot tell.
  std::function<std::optional<int64_t>()> requestCount;

  std::string RawUrl(const std::string& key) const { return baseUrl + "/" + key; }
  std::string LibraryName(const std::string& key) const;
};

// The library's exports as a host uses them.
BSTR NewBstr(const std::string& text);

struct ReaderDeleter {
  void operator()(nvxWebFileReader2* r) const { delete r; }
};
using Reader = std::unique_ptr<nvxWebFileReader2, ReaderDeleter>;

// A reader with `name` open, or null (status in *status). A `blockSize`
// above 0 is set with SetReadBlockSize before the open.
Reader OpenReader(const std::string& name, int32_t* status = nullptr, int32_t blockSize = 0);

// Reads `count` bytes at `offset` with one Read call; true when all came.
bool ReadAt(nvxWebFileReader2& reader, int64_t offset, char* buffer, int32_t count);

}  // namespace bench

#endif  // NVX_BENCH_BENCH_SUPPORT_H_
