// bench_support.cc - options, table, statistics, data and host wrappers.

#include "bench/bench_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace bench {
namespace {

// An unset variable and one set to the empty string both give the fallback, so a default can't be
// cleared through the environment.
std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

// No end check is made: "12x" gives 12 and "abc" gives 0. A zero or negative count is caught later
// by the positivity check in ParseOptions.
int64_t EnvNumber(const char* name, int64_t fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::strtoll(value, nullptr, 10) : fallback;
}

// The problem line is printed only when there is one, so --help prints just the usage. The process
// always exits with status 64.
[[noreturn]] void Usage(const char* program, const std::string& problem) {
  if (!problem.empty()) std::fprintf(stderr, "%s: %s\n", program, problem.c_str());
  std::fprintf(
      stderr,
      "usage: %s [--mib N] [--random-reads N] [--repeat N] [--media-files N]\n"
      "          [--media-blocks N] [--media-mib N] [--rtts 0,20,50]\n"
      "          [--rows link,seq,random,open,reopen,upload,cpu,memory,media,readers] [--work DIR]\n"
      "servers come from NVX_TEST_NGINX_URL, NVX_TEST_NGINX_ROOT, NVX_BENCH_NGINX_LOG,\n"
      "NVX_TEST_S3_URL, NVX_TEST_S3_KEY_ID, NVX_TEST_S3_SECRET, NVX_TEST_S3_BUCKET,\n"
      "NVX_TEST_S3_REGION, NVX_BENCH_RGW_SOCKET, NVX_TEST_AWS\n",
      program);
  std::exit(64);
}

// The whole text must be digits and the value above 0. "5k", "0", "-3" and "" all end in Usage; ""
// parses to 0 with end at the terminator.
int64_t PositiveNumber(const char* program, const std::string& flag, const char* text) {
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (!end || *end != '\0' || value <= 0) Usage(program, flag + " needs a positive number");
  return value;
}

// Comma-separated row names. Duplicates collapse in the set, and an inner empty item such as
// "seq,,random" is rejected as unknown. An empty text gives an empty set, which Options::Wants
// treats as every row.
std::set<std::string> SplitRows(const char* program, const std::string& text) {
  static const std::set<std::string> kKnown = {"link",   "seq",    "random", "open",  "reopen",
                                               "upload", "cpu",    "memory", "media", "readers"};
  std::set<std::string> rows;
  std::istringstream in(text);
  for (std::string row; std::getline(in, row, ',');) {
    if (!kKnown.count(row)) Usage(program, "unknown row '" + row + "'");
    rows.insert(row);
  }
  return rows;
}

// "0,20,50" as milliseconds, each 0..10000.
std::vector<int> SplitRoundTrips(const char* program, const std::string& text) {
  // Order and duplicates are kept, so "0,20,20" measures the 20 ms round twice.
  std::vector<int> rtts;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    char* end = nullptr;
    const long value = std::strtol(item.c_str(), &end, 10);
    // The empty check comes first because strtol on "" leaves end at the terminator with value 0,
    // which would otherwise pass. "20ms" fails on the trailing text.
    if (item.empty() || *end != '\0' || value < 0 || value > 10000)
      Usage(program, "round trips are milliseconds 0..10000, not '" + item + "'");
    rtts.push_back(static_cast<int>(value));
  }
  return rtts;
}

// Counts bytes whose top two bits are not 10, i.e. every byte except UTF-8 continuation bytes:
// "µs" is three bytes but two columns.
size_t Columns(const std::string& text) {
  size_t columns = 0;
  for (unsigned char c : text) columns += (c & 0xC0) != 0x80;
  return columns;
}

// Widths count columns: bytes that do not continue a UTF-8 sequence.
std::string Pad(const std::string& text, size_t width) {
  const size_t columns = Columns(text);
  // Text already at or over the width is returned whole, never cut.
  return text + std::string(width > columns ? width - columns : 0, ' ');
}

}  // namespace

// Environment variables are read first and flags second, so a flag overrides the variable for the
// same setting; unset or empty variables keep the defaults in Options.
Options ParseOptions(int argc, char** argv) {
  Options o;
  o.objectMiB = EnvNumber("NVX_BENCH_MIB", o.objectMiB);
  o.randomReads = static_cast<int>(EnvNumber("NVX_BENCH_RANDOM_READS", o.randomReads));
  o.repeat = static_cast<int>(EnvNumber("NVX_BENCH_REPEAT", o.repeat));
  o.mediaFiles = static_cast<int>(EnvNumber("NVX_BENCH_MEDIA_FILES", o.mediaFiles));
  o.mediaBlocks = static_cast<int>(EnvNumber("NVX_BENCH_MEDIA_BLOCKS", o.mediaBlocks));
  o.mediaMiB = EnvNumber("NVX_BENCH_MEDIA_MIB", o.mediaMiB);
  o.nginxUrl = EnvOr("NVX_TEST_NGINX_URL", "");
  o.nginxRoot = EnvOr("NVX_TEST_NGINX_ROOT", "");
  o.nginxLog = EnvOr("NVX_BENCH_NGINX_LOG", "");
  o.s3Url = EnvOr("NVX_TEST_S3_URL", "");
  o.s3KeyId = EnvOr("NVX_TEST_S3_KEY_ID", "");
  o.s3Secret = EnvOr("NVX_TEST_S3_SECRET", "");
  o.s3Bucket = EnvOr("NVX_TEST_S3_BUCKET", "");
  o.s3Region = EnvOr("NVX_TEST_S3_REGION", o.s3Region);
  o.rgwSocket = EnvOr("NVX_BENCH_RGW_SOCKET", "");
  o.aws = EnvOr("NVX_TEST_AWS", o.aws);
  o.setRttCommand = EnvOr("NVX_BENCH_SET_RTT", "");
  o.rclone = EnvOr("NVX_BENCH_RCLONE", o.rclone);
  o.gdalScript = EnvOr("NVX_BENCH_GDAL_SCRIPT", "");
  o.python = EnvOr("NVX_BENCH_PYTHON", o.python);
  o.webfile = EnvOr("NVX_BENCH_WEBFILE", "");
  o.curl = EnvOr("NVX_BENCH_CURL", o.curl);
  const std::string rtts = EnvOr("NVX_BENCH_RTTS", "");
  // The variable goes through the same 0..10000 validation as --rtts.
  if (!rtts.empty()) o.rtts = SplitRoundTrips(argv[0], rtts);

  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    // Consumes the next argument by advancing the loop index, so a flag and its value take two
    // slots.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) Usage(argv[0], flag + " needs a value");
      return argv[++i];
    };
    if (flag == "--mib") {
      o.objectMiB = PositiveNumber(argv[0], flag, value());
    } else if (flag == "--random-reads") {
      o.randomReads = static_cast<int>(PositiveNumber(argv[0], flag, value()));
    } else if (flag == "--repeat") {
      o.repeat = static_cast<int>(PositiveNumber(argv[0], flag, value()));
    } else if (flag == "--media-files") {
      o.mediaFiles = static_cast<int>(PositiveNumber(argv[0], flag, value()));
    } else if (flag == "--media-blocks") {
      o.mediaBlocks = static_cast<int>(PositiveNumber(argv[0], flag, value()));
    } else if (flag == "--media-mib") {
      o.mediaMiB = PositiveNumber(argv[0], flag, value());
    } else if (flag == "--rows") {
      o.rows = SplitRows(argv[0], value());
    } else if (flag == "--rtts") {
      o.rtts = SplitRoundTrips(argv[0], value());
    } else if (flag == "--work") {
      o.workDir = value();
    } else if (flag == "--memory-child") {
      o.memoryChild = true;
    } else if (flag == "--media-url-prefix") {
      o.mediaUrlPrefix = value();
    } else if (flag == "--help" || flag == "-h") {
      Usage(argv[0], "");
    } else {
      Usage(argv[0], "unknown flag " + flag);
    }
  }
  // Flags were already checked by PositiveNumber; this catches zero or negative values that came
  // from the environment.
  if (o.objectMiB <= 0 || o.randomReads <= 0 || o.repeat <= 0 || o.mediaFiles <= 0 ||
      o.mediaBlocks <= 0 || o.mediaMiB <= 0)
    Usage(argv[0], "sizes and counts must be positive");
  // Reads of the last four blocks need a file of at least eight blocks.
  o.mediaBlocks = std::max(o.mediaBlocks, 8);
  // Without --work, files go under the nginx root so nginx can serve them; otherwise they go under
  // the system temp directory.
  if (o.workDir.empty() && !o.nginxRoot.empty()) o.workDir = o.nginxRoot + "/bench";
  if (o.workDir.empty()) o.workDir = (std::filesystem::temp_directory_path() / "nvx-bench").string();
  // Changing the link needs the command that sets it, since rounds above 0 depend on it.
  if (!o.rtts.empty() && o.setRttCommand.empty())
    Usage(argv[0], "round trips need NVX_BENCH_SET_RTT, the command that sets them");
  // The far-link counts never exceed the plain ones: --random-reads 20 gives 20 far reads instead
  // of 60.
  o.farRandomReads = std::min(o.randomReads, o.farRandomReads);
  o.farRepeat = std::min(o.repeat, o.farRepeat);
  return o;
}

// Each width is the widest cell of its column over the header and all rows. The last column is not
// padded, and its width only sizes the dash rule under the header.
void PrintTable(const std::vector<Row>& rows) {
  const Row header{"benchmark", "library", "reference", "ratio", "goal"};
  size_t w[5] = {};
  auto widen = [&](const Row& r) {
    const std::string* cells[5] = {&r.benchmark, &r.library, &r.reference, &r.ratio, &r.goal};
    for (int c = 0; c < 5; ++c) w[c] = std::max(w[c], Columns(*cells[c]));
  };
  widen(header);
  for (const auto& r : rows) widen(r);
  auto print = [&](const Row& r) {
    std::printf("%s | %s | %s | %s | %s\n", Pad(r.benchmark, w[0]).c_str(),
                Pad(r.library, w[1]).c_str(), Pad(r.reference, w[2]).c_str(),
                Pad(r.ratio, w[3]).c_str(), r.goal.c_str());
  };
  print(header);
  std::printf("%s-|-%s-|-%s-|-%s-|-%s\n", std::string(w[0], '-').c_str(),
              std::string(w[1], '-').c_str(), std::string(w[2], '-').c_str(),
              std::string(w[3], '-').c_str(), std::string(w[4], '-').c_str());
  for (const auto& r : rows) print(r);
  // Flushed so the table appears before any later output from child processes or stderr.
  std::fflush(stdout);
}

// Reference and ratio stay empty so the row still lines up in the table.
Row ErrorRow(const std::string& benchmark, const std::string& problem, const std::string& goal) {
  return Row{benchmark, "error: " + problem, "", "", goal};
}

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string Rate(double bytes, double seconds) {
  if (seconds <= 0) return "n/a";
  const double rate = bytes / seconds / kMiB;
  return Fixed(rate, rate >= 100 ? 0 : 1) + " MiB/s";
}

// For example, a library of 1.5 against a reference of 2.0 gives "0.75".
std::string Ratio(double library, double reference) {
  if (reference <= 0) return "n/a";
  return Fixed(library / reference, 2);
}

std::string Milliseconds(double seconds) { return Fixed(seconds * 1000, 3) + " ms"; }

// Bytes are scaled to GiB first: 0.5 CPU seconds over 256 MiB is 0.5 / 0.25, giving "2.00 s/GiB".
std::string CpuPerGiB(double cpuSeconds, double bytes) {
  if (bytes <= 0) return "n/a";
  return Fixed(cpuSeconds / (bytes / (1024.0 * kMiB)), 2) + " s/GiB";
}

std::vector<SideResult> InTurns(const std::vector<Side>& sides, int passes) {
  const size_t n = sides.size();
  std::vector<std::vector<double>> seconds(n), cpu(n);
  std::vector<std::string> problems(n);
  for (int pass = 0; pass < passes; ++pass) {
    for (size_t k = 0; k < n; ++k) {
      // The start rotates each pass: with three sides, pass 0 runs 0,1,2, pass 1 runs 1,2,0 and
      // pass 2 runs 2,0,1.
      const size_t i = (k + static_cast<size_t>(pass)) % n;
      if (!problems[i].empty()) continue;
      const Measured m = sides[i].run();
      if (!m.Ok()) {
        // The first failure's problem is kept, with "failed" when the run gave none.
        problems[i] = m.problem.empty() ? "failed" : m.problem;
        continue;
      }
      seconds[i].push_back(m.seconds);
      cpu[i].push_back(m.cpuSeconds);
    }
  }
  std::vector<SideResult> results(n);
  for (size_t i = 0; i < n; ++i) {
    results[i].name = sides[i].name;
    results[i].problem = problems[i];
    // With zero passes a side has neither times nor a problem, so its seconds stay -1 and Ok() is
    // false.
    if (problems[i].empty() && !seconds[i].empty()) {
      results[i].seconds = Median(seconds[i]);
      results[i].cpuSeconds = Median(cpu[i]);
    }
  }
  return results;
}

// The vector is taken by value so sorting leaves the caller's copy alone. An even count averages
// the middle two, so {4,1,3,2} gives 2.5; an empty vector gives 0.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::vector<char> TestBytes(size_t size, uint64_t seed) {
  std::vector<char> bytes(size);
  // The +1 makes seed 0 start from 1 rather than 0, a state the xorshift steps would never leave.
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // Each 64-bit state fills eight bytes, lowest byte first; the last word is cut short when size
    // is not a multiple of eight.
    for (size_t k = 0; k < 8 && i + k < size; ++k) bytes[i + k] = static_cast<char>(x >> (8 * k));
  }
  return bytes;
}

bool WriteFile(const std::string& path, const std::vector<char>& bytes) {
  // Any existing file is truncated. The result is the stream state after the write, false when
  // opening or writing failed.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string Target::LibraryName(const std::string& key) const {
  // Plain servers get the raw URL; S3 targets get a storage name with the endpoint, credentials,
  // bucket and key joined in as they are.
  if (!s3) return RawUrl(key);
  return "oss://extension/osstype=amazon&url=" + s3Url + "&keyid=" + s3->keyId +
         "&secretkey=" + s3->secret + "&bucketname=" + s3Bucket + "&filename=" + key;
}

BSTR NewBstr(const std::string& text) {
  // Each byte becomes one UTF-16 unit, which is correct only for ASCII text.
  const std::u16string wide(text.begin(), text.end());  // names here are ASCII
  return SysAllocString(wide.c_str());
}

Reader OpenReader(const std::string& name, int32_t* status, int32_t blockSize) {
  Reader reader(CreateWebFileReader2());
  if (blockSize > 0) reader->SetReadBlockSize(blockSize);
  const int32_t result = reader->Open(NewBstr(name));  // the reader releases the name
  if (status) *status = result;
  // A result of 0 or below counts as failure: the reader is freed and null returned, while *status
  // still holds the result.
  if (result <= 0) reader.reset();
  return reader;
}

bool ReadAt(nvxWebFileReader2& reader, int64_t offset, char* buffer, int32_t count) {
  reader.Seek(offset, 0);
  // Success means this single Read returned exactly count bytes; a short read at the object's end
  // counts as failure.
  return reader.Read(buffer, count) == count;
}

}  // namespace bench
