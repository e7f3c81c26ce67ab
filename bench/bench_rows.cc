// bench_rows.cc - the measurements behind each row of the table.

#include "bench/bench_rows.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "bench/bench_os.h"
#include "bench/bench_peers.h"

namespace bench {
namespace {

// Keeps the compiler from dropping copies whose result nobody reads.
inline void Clobber(void* p) { asm volatile("" : : "r"(p) : "memory"); }

// Integer division truncates, so 1.5 MiB of bytes gives "1 MiB".
std::string MiBText(int64_t bytes) { return std::to_string(bytes / kMiB) + " MiB"; }

// Offsets and lengths of a file's first four and last four blocks.
std::vector<std::pair<int64_t, int32_t>> HeadAndTailBlocks(int64_t size) {
  // Rounds up so that a partial last block counts: a size of 2.5 blocks gives 3.
  const int64_t blocks = (size + kBlockSize - 1) / kBlockSize;
  std::vector<std::pair<int64_t, int32_t>> out;
  for (int64_t b = 0; b < blocks; ++b) {
    // Skips the middle blocks. With 10 blocks the result is blocks 0 to 3 and 6 to 9. With 8 or
    // fewer blocks nothing is skipped, and each block appears once, in order.
    if (b >= 4 && b < blocks - 4) continue;
    const int64_t offset = b * kBlockSize;
    // Only the last block can be shorter than kBlockSize; its length is whatever remains of the
    // file.
    out.emplace_back(offset, static_cast<int32_t>(std::min<int64_t>(kBlockSize, size - offset)));
  }
  return out;
}

// Reads `blocks` through `reader` and compares them with `expected`.
bool ReadBlocksChecked(nvxWebFileReader2& reader,
                       const std::vector<std::pair<int64_t, int32_t>>& blocks,
                       const std::vector<char>& expected, std::vector<char>& buffer) {
  for (const auto& [offset, length] : blocks) {
    // `expected` holds the whole object indexed by file offset. `buffer` must be at least as long
    // as the longest block length.
    if (!ReadAt(reader, offset, buffer.data(), length)) return false;
    if (std::memcmp(buffer.data(), expected.data() + offset, static_cast<size_t>(length)) != 0)
      return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Sequential read

// Reads the whole object in host reads of kHostRead bytes; compares every
// byte when `expected` is given. Returns the seconds taken (open to last
// byte), or a negative value with *problem set.
double LibrarySequentialPass(const std::string& name, int64_t size,
                             const std::vector<char>* expected, std::string* problem,
                             int32_t blockSize = 0) {
  char buffer[kHostRead];
  // The clock starts before the open, so the open, every read and the close in reset() are all
  // inside the timed span.
  Stopwatch clock;
  int32_t status = 0;
  Reader reader = OpenReader(name, &status, blockSize);
  if (!reader) {
    *problem = "open returned " + std::to_string(status);
    return -1;
  }
  int64_t done = 0;
  for (;;) {
    // A negative count is an error and zero is the end of the object.
    const int32_t got = reader->Read(buffer, kHostRead);
    if (got < 0) {
      *problem = "read returned " + std::to_string(got) + " at " + std::to_string(done);
      return -1;
    }
    if (got == 0) break;
    // Without `expected`, only the final byte count is checked.
    if (expected && std::memcmp(buffer, expected->data() + done, static_cast<size_t>(got)) != 0) {
      *problem = "wrong bytes at " + std::to_string(done);
      return -1;
    }
    done += got;
  }
  // The reader is closed before the clock is read, so the cost of closing is part of the pass.
  reader.reset();
  const double seconds = clock.Seconds();
  // Catches an object that ended early or turned out longer than expected.
  if (done != size) {
    *problem = "read " + std::to_string(done) + " of " + std::to_string(size) + " bytes";
    return -1;
  }
  return seconds;
}

double RawSequentialPass(const Target& t, const std::string& key, int64_t size,
                         std::string* problem) {
  Stopwatch clock;
  RawHttp raw(t.s3);
  // One GET for the whole object. GetAll returns the byte count, or a negative value on error.
  const int64_t got = raw.GetAll(t.RawUrl(key));
  const double seconds = clock.Seconds();
  if (got != size) {
    *problem = "raw GET: " + (got < 0 ? raw.LastError() : std::to_string(got) + " bytes");
    return -1;
  }
  return seconds;
}

// Reads the object as raw range GETs of kBlockSize on one kept-alive
// connection: the best a reader that sends one request per block can do.
double RawBlockPass(const Target& t, const std::string& key, int64_t size, std::string* problem) {
  std::vector<char> block(kBlockSize);
  const std::string url = t.RawUrl(key);
  Stopwatch clock;
  RawHttp raw(t.s3);
  for (int64_t offset = 0; offset < size; offset += kBlockSize) {
    // The last block may be short. A size of 2.5 blocks gives three GETs, the last one half a
    // block long.
    const int64_t length = std::min<int64_t>(kBlockSize, size - offset);
    if (raw.GetRange(url, offset, length, block.data()) != length) {
      *problem = "raw range GET at " + std::to_string(offset) + ": " + raw.LastError();
      return -1;
    }
  }
  return clock.Seconds();
}

// ---------------------------------------------------------------------------
// Random reads

std::vector<int64_t> RandomOffsets(int64_t size, int count, uint64_t seed) {
  std::mt19937_64 generator(seed);
  // Slots are whole kHostRead steps, and the highest slot keeps each read inside the object. For a
  // size of 10 kHostRead plus 100 bytes the slots run from 0 to 9, so the last offset, 9
  // kHostRead, ends at 10 kHostRead. The same seed always yields the same offsets.
  std::uniform_int_distribution<int64_t> slot(0, (size - kHostRead) / kHostRead);
  std::vector<int64_t> offsets(static_cast<size_t>(count));
  for (auto& o : offsets) o = slot(generator) * kHostRead;
  return offsets;
}

// One side of the random-read comparison: reads kHostRead bytes at an
// offset, checks them and says how long that took.
class RandomReadSide {
 public:
  virtual ~RandomReadSide() = default;
  // Seconds taken, or a negative value with Problem() set.
  virtual double Read(int64_t offset) = 0;
  // Blocks this side had to fetch so far.
  int64_t Fetches() const { return fetches_; }
  const std::string& Problem() const { return problem_; }

 protected:
  // Subclasses raise fetches_ as they fetch and set problem_ when a read fails.
  int64_t fetches_ = 0;
  std::string problem_;
};

// The library: one reader, Seek and Read. A read whose block is not the one
// the reader holds is a missed block.
class LibraryRandomSide final : public RandomReadSide {
 public:
  // data_ refers to the fixture's data, which must outlive this side.
  explicit LibraryRandomSide(const Fixture& f) : data_(*f.data) {
    int32_t status = 0;
    // Because the first read below fetches block 0, bufferedBlock_ starts at 0 and that read is
    // not counted as a fetch.
    reader_ = OpenReader(f.target.LibraryName(f.dataKey), &status);
    // The open and a first read set up the connection, as the reference's
    // first request does.
    if (!reader_ || !ReadAt(*reader_, 0, buffer_, kHostRead))
      problem_ = "open/first read failed (" + std::to_string(status) + ")";
  }
  double Read(int64_t offset) override {
    Stopwatch clock;
    // Read relies on the constructor's open having succeeded; RandomReads checks Problem() before
    // any Read. The clock stops before the byte comparison.
    const bool ok = ReadAt(*reader_, offset, buffer_, kHostRead);
    const double seconds = clock.Seconds();
    if (!ok || std::memcmp(buffer_, data_.data() + offset, kHostRead) != 0) {
      problem_ = "wrong read at " + std::to_string(offset);
      return -1;
    }
    const int64_t block = offset / kBlockSize;
    // Counts a fetch only when the block differs from the one read last. Starting at block 0,
    // reads in blocks 3, 3 and 7 give 1, 0 and 1, for 2 fetches.
    fetches_ += block != bufferedBlock_;
    bufferedBlock_ = block;
    return seconds;
  }

 private:
  const std::vector<char>& data_;
  Reader reader_;
  char buffer_[kHostRead];
  int64_t bufferedBlock_ = 0;
};

// The reference: a range GET of the enclosing block on one kept-alive
// connection for every read.
class RawRandomSide final : public RandomReadSide {
 public:
  explicit RawRandomSide(const Fixture& f)
      : data_(*f.data), raw_(f.target.s3), url_(f.target.RawUrl(f.dataKey)), block_(kBlockSize) {
    const auto size = static_cast<int64_t>(data_.size());
    // Fetches the first block once so the kept-alive connection exists before timing, as on the
    // library side. A negative result is kept as the problem.
    if (raw_.GetRange(url_, 0, std::min<int64_t>(kBlockSize, size), block_.data()) < 0)
      problem_ = "raw range GET: " + raw_.LastError();
  }
  double Read(int64_t offset) override {
    const auto size = static_cast<int64_t>(data_.size());
    // Rounds down to the enclosing block. An offset of 3.2 blocks gives a start of 3 kBlockSize,
    // and the check below compares the slice at offset - start.
    const int64_t start = offset / kBlockSize * kBlockSize;
    const int64_t length = std::min<int64_t>(kBlockSize, size - start);
    Stopwatch clock;
    const int64_t got = raw_.GetRange(url_, start, length, block_.data());
    const double seconds = clock.Seconds();
    if (got != length ||
        std::memcmp(block_.data() + (offset - start), data_.data() + offset, kHostRead) != 0) {
      problem_ = "raw range GET at " + std::to_string(start) + ": " + raw_.LastError();
      return -1;
    }
    // Every read costs one GET, so fetches always equal successful reads.
    ++fetches_;
    return seconds;
  }

 private:
  const std::vector<char>& data_;
  RawHttp raw_;
  std::string url_;
  std::vector<char> block_;
};

// Requests the server saw while `side` read at every offset; none without
// a counter or after a failed read.
std::optional<int64_t> CountedReads(const Target& t, RandomReadSide& side,
                                    const std::vector<int64_t>& offsets) {
  bool ok = true;
  const std::optional<int64_t> requests = CountRequests(t, [&] {
    // The loop stops at the first failed read.
    for (size_t i = 0; i < offsets.size() && ok; ++i) ok = side.Read(offsets[i]) >= 0;
  });
  // A failed read discards the count even when the target has a counter.
  return ok ? requests : std::nullopt;
}

// Latencies of both sides, read in turns at each offset (the side that goes
// first alternates) so that a slow spell of the machine hits both alike.
bool InterleavedLatencies(RandomReadSide& library, RandomReadSide& raw,
                          const std::vector<int64_t>& offsets, std::vector<double>* libraryTimes,
                          std::vector<double>* rawTimes) {
  for (size_t i = 0; i < offsets.size(); ++i) {
    // For even i the library reads first; for odd i the raw side does.
    RandomReadSide* first = i % 2 ? &raw : &library;
    RandomReadSide* second = i % 2 ? &library : &raw;
    const double a = first->Read(offsets[i]);
    // If the first read fails, the second is skipped.
    const double b = a < 0 ? -1 : second->Read(offsets[i]);
    if (a < 0 || b < 0) return false;
    (first == &library ? libraryTimes : rawTimes)->push_back(a);
    (second == &library ? libraryTimes : rawTimes)->push_back(b);
  }
  return true;
}

std::string PerRead(const std::optional<int64_t>& requests, int64_t reads) {
  if (!requests) return "n/a (no counter)";
  // For example, 130 requests over 100 reads gives "1.30 (130 req / 100)".
  return Fixed(static_cast<double>(*requests) / static_cast<double>(reads), 2) + " (" +
         std::to_string(*requests) + " req / " + std::to_string(reads) + ")";
}

// ---------------------------------------------------------------------------
// Uploads

// Multipart upload in parts of kPartSize read from `file`. Seconds or < 0.
double WriterMultipart(const std::string& name, const std::string& file, std::string* problem) {
  std::vector<char> part(kPartSize);
  // The clock starts before the input file is opened, so opening, every part and Close are all
  // timed.
  Stopwatch clock;
  std::ifstream in(file, std::ios::binary);
  std::unique_ptr<CWebFileMultiPartWriter> writer(CreateWebFileMultiPartWriter());
  uint64_t continueValue = 0;
  // A result of zero or below counts as failure for OpenMultiPart, WritePart and Close alike.
  // continueValue is filled in by the open but not used afterwards.
  const int32_t opened = writer->OpenMultiPart(NewBstr(name), &continueValue);
  if (opened <= 0) {
    *problem = "OpenMultiPart returned " + std::to_string(opened);
    return -1;
  }
  // The condition also sends a short final part: that read fails but gcount is positive. The loop
  // ends when a read yields nothing. With 5 MiB parts, a 12 MiB file goes out as parts 0, 1 and 2,
  // the last one 2 MiB.
  for (uint32_t index = 0; in.read(part.data(), kPartSize) || in.gcount() > 0; ++index) {
    const auto length = static_cast<uint32_t>(in.gcount());
    const int32_t written = writer->WritePart(part.data(), length, index);
    if (written <= 0) {
      *problem = "WritePart " + std::to_string(index) + " returned " + std::to_string(written);
      return -1;
    }
  }
  const int32_t closed = writer->Close();
  const double seconds = clock.Seconds();
  if (closed <= 0) {
    *problem = "Close returned " + std::to_string(closed);
    return -1;
  }
  return seconds;
}

// Normal-mode stream of `file` in writes of kStreamWrite. Seconds or < 0.
double WriterStream(const std::string& name, const std::string& file, std::string* problem) {
  std::vector<char> chunk(kStreamWrite);
  Stopwatch clock;
  std::ifstream in(file, std::ios::binary);
  std::unique_ptr<CWebFileWriter> writer(CreateWebFileWriter());
  const int32_t opened = writer->Open(NewBstr(name));
  if (opened <= 0) {
    *problem = "Open returned " + std::to_string(opened);
    return -1;
  }
  // Uses the same loop as the multipart writer, so the last write may be shorter than
  // kStreamWrite.
  while (in.read(chunk.data(), kStreamWrite) || in.gcount() > 0) {
    const auto length = static_cast<uint32_t>(in.gcount());
    const int32_t written = writer->Write(chunk.data(), length);
    if (written <= 0) {
      *problem = "Write returned " + std::to_string(written);
      return -1;
    }
  }
  const int32_t closed = writer->Close();
  const double seconds = clock.Seconds();
  if (closed <= 0) {
    *problem = "Close returned " + std::to_string(closed);
    return -1;
  }
  return seconds;
}

// True when the stored object has the size and the first and last blocks of
// `expected`.
bool StoredObjectMatches(const std::string& name, const std::vector<char>& expected) {
  Reader reader = OpenReader(name);
  const auto size = static_cast<int64_t>(expected.size());
  // The size from GetFileSize must match exactly before any bytes are compared.
  if (!reader || reader->GetFileSize(0) != size) return false;
  std::vector<char> buffer(kBlockSize);
  // This is the start of the block holding the last byte. For 2.5 blocks it is 2 kBlockSize, with
  // a length of half a block. For exactly 2 blocks it is kBlockSize, with a full block. For a
  // one-block object both checks read the same block.
  const int64_t lastStart = (size - 1) / kBlockSize * kBlockSize;
  return ReadBlocksChecked(*reader,
                           {{0, static_cast<int32_t>(std::min<int64_t>(kBlockSize, size))},
                            {lastStart, static_cast<int32_t>(size - lastStart)}},
                           expected, buffer);
}

// ---------------------------------------------------------------------------
// Cache memory

std::map<std::string, int64_t> ParseValues(const std::string& text) {
  std::map<std::string, int64_t> values;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Lines without '=' are skipped, a repeated key keeps its last value, and text that is not a
    // number parses as 0.
    const size_t eq = line.find('=');
    if (eq != std::string::npos)
      values[line.substr(0, eq)] = std::strtoll(line.c_str() + eq + 1, nullptr, 10);
  }
  return values;
}

// That is mediaBlocks whole blocks plus one short block, the "+ 1" that the memory note counts.
int64_t MediaFileSize(const Options& o) { return int64_t{o.mediaBlocks} * kBlockSize + 777; }

std::string MediaFileName(int index) {
  char name[32];
  // Pads to two digits: 3 gives "m03.mp4", and 100 or more simply gets more digits.
  std::snprintf(name, sizeof name, "m%02d.mp4", index);
  return name;
}

// Block order of a player: head, tail, then the middle front to back.
std::vector<std::pair<int64_t, int32_t>> PlayerBlockOrder(int64_t size) {
  std::vector<std::pair<int64_t, int32_t>> order = HeadAndTailBlocks(size);
  const int64_t blocks = (size + kBlockSize - 1) / kBlockSize;
  // Adds middle blocks 4 through blocks - 5. There are none when the file has 8 or fewer blocks,
  // so no block is listed twice.
  for (int64_t b = 4; b < blocks - 4; ++b) {
    const int64_t offset = b * kBlockSize;
    order.emplace_back(offset, static_cast<int32_t>(std::min<int64_t>(kBlockSize, size - offset)));
  }
  return order;
}

}  // namespace

std::optional<int64_t> CountRequests(const Target& t, const std::function<void()>& work) {
  // The counter is read before the work. Without a counter function the work still runs, but no
  // count comes back.
  const std::optional<int64_t> before = t.requestCount ? t.requestCount() : std::nullopt;
  work();
  if (!before) return std::nullopt;
  // nginx writes its access line after the last byte went out, and the
  // gateway counts as it finishes: give both a moment to catch up.
  SleepMilliseconds(300);
  const std::optional<int64_t> after = t.requestCount();
  if (!after) return std::nullopt;
  // For example, a counter at 1200 before and 1213 after gives 13.
  return *after - *before;
}

void SequentialRead(const Fixture& f, const Options& o, const Round& round, Report& report) {
  const std::string label = " (" + f.target.label + ")";
  const std::string benchmark = "1 sequential read, 4 KiB reads" + label;
  const std::string goal = ">= 0.90";
  const auto size = static_cast<int64_t>(f.data->size());
  const auto bytes = static_cast<double>(size);
  const std::string name = f.target.LibraryName(f.dataKey);
  std::string problem;
  // A checked pass first: it also warms the server's page cache.
  if (round.first && LibrarySequentialPass(name, size, f.data, &problem) < 0) {
    report.rows.push_back(ErrorRow(benchmark, problem, goal));
    return;
  }
  // Wraps a pass as a Side function. MeasureHere times the whole pass and supplies the CPU figure,
  // while the pass's own seconds serve only to detect failure and carry its problem text.
  auto timed = [](std::function<double(std::string*)> pass) {
    return [pass] {
      std::string why;
      double seconds = -1;
      Measured m = MeasureHere([&] {
        seconds = pass(&why);
        return seconds < 0 ? why : std::string();
      });
      return m;
    };
  };
  // The library and "1 GET" are listed first, and below they are taken as results 0 and 1, with
  // the peers after them. The timed library passes skip the byte comparison.
  std::vector<Side> sides = {
      {"library", timed([&](std::string* p) { return LibrarySequentialPass(name, size, nullptr, p); })},
      {"1 GET", timed([&](std::string* p) { return RawSequentialPass(f.target, f.dataKey, size, p); })}};
  for (Side& peer : SequentialReadPeers(o, f.target, f.dataKey, size)) sides.push_back(peer);
  const std::vector<SideResult> results = InTurns(sides, round.passes);
  const SideResult& library = results[0];
  const SideResult& get = results[1];
  if (!library.Ok() || !get.Ok()) {
    report.rows.push_back(ErrorRow(benchmark, library.Ok() ? get.problem : library.problem, goal));
    return;
  }
  report.rows.push_back({benchmark, Rate(bytes, library.seconds),
                         Rate(bytes, get.seconds) + " (1 GET)", Ratio(get.seconds, library.seconds),
                         goal});
  // The fastest of the programs a user would otherwise stream with.
  const SideResult* fastest = nullptr;
  std::string peers;
  for (size_t i = 2; i < results.size(); ++i) {
    const SideResult& r = results[i];
    peers += (peers.empty() ? "" : ", ") + r.name + " " +
             (r.Ok() ? Rate(bytes, r.seconds) + " (" + CpuPerGiB(r.cpuSeconds, bytes) + ")"
                     : "error: " + r.problem);
    // A prefix test through rfind at position 0. Only aws and rclone peers can be the fastest;
    // GDAL peers appear only in the note.
    const bool streamer = r.name.rfind("aws", 0) == 0 || r.name.rfind("rclone", 0) == 0;
    if (streamer && r.Ok() && (!fastest || r.seconds < fastest->seconds)) fastest = &r;
  }
  if (fastest) {
    report.rows.push_back({"1 sequential read vs fastest peer" + label,
                           Rate(bytes, library.seconds),
                           Rate(bytes, fastest->seconds) + " (" + fastest->name + ")",
                           Ratio(fastest->seconds, library.seconds), ">= 1.00"});
  }
  report.rows.push_back({"6 CPU per GiB, sequential read" + label,
                         CpuPerGiB(library.cpuSeconds, bytes),
                         CpuPerGiB(get.cpuSeconds, bytes) + " (1 GET, libcurl)",
                         Ratio(library.cpuSeconds, get.cpuSeconds), "<= 1.10"});
  report.notes.push_back("sequential read on " + f.target.label + ", peers (rate, CPU): " +
                         (peers.empty() ? "none found" : peers) + "; median of " +
                         std::to_string(round.passes) + " passes in turns");
  if (round.rttMs > 0) return;  // the notes below would take minutes per pass far away

  // What one request per block costs on this server, apart from the
  // library: raw back-to-back block GETs, and the library with larger
  // blocks (SetReadBlockSize).
  const double w = get.seconds, l = library.seconds;
  // `problem` is reused, and the larger-block passes overwrite RawBlockPass's text, so the note
  // says only "error" for it.
  const double b = RawBlockPass(f.target, f.dataKey, size, &problem);
  std::string larger;
  // 1 << 20 and 8 << 20 are 1 MiB and 8 MiB, and blockSize >> 20 prints that MiB count. Each pass
  // is compared against the single-GET time w.
  for (int32_t blockSize : {1 << 20, 8 << 20}) {
    const double t = LibrarySequentialPass(name, size, nullptr, &problem, blockSize);
    larger += ", library with " + std::to_string(blockSize >> 20) + " MiB blocks " +
              (t < 0 ? "error: " + problem : Rate(bytes, t) + " (ratio " + Ratio(w, t) + ")");
  }
  report.notes.push_back("sequential read on " + f.target.label +
                         ": raw 128 KiB range GETs back to back " +
                         (b < 0 ? "error" : Rate(bytes, b) + " (library/that " + Ratio(b, l) + ")") +
                         larger + " (one pass each)");
}

void RandomReads(const Fixture& f, const Round& round, Report& report) {
  const std::string label = " (" + f.target.label + ")";
  const std::string countRow = "2 random 4 KiB reads: requests per missed block" + label;
  const std::string latencyRow = "2 random 4 KiB reads: median latency" + label;
  const std::string countGoal = "1 per missed block";
  const std::string latencyGoal = "<= 1.10";
  const auto size = static_cast<int64_t>(f.data->size());
  // Both sides are built up front, and each makes its first read in its constructor.
  LibraryRandomSide library(f);
  RawRandomSide raw(f);
  // The library's problem is reported in preference to the raw side's.
  auto problem = [&] { return !library.Problem().empty() ? library.Problem() : raw.Problem(); };
  if (!problem().empty()) {
    report.rows.push_back(ErrorRow(countRow, problem(), countGoal));
    return;
  }
  // Requests: each side alone, so the server's counter sees only its reads.
  const std::vector<int64_t> counted = RandomOffsets(size, round.randomReads, 20261212);
  // Both sides read the same offsets one after the other, library first, so each count covers only
  // one side. Fetches is taken right afterwards so that the latency reads below do not enter it.
  const std::optional<int64_t> libraryRequests = CountedReads(f.target, library, counted);
  const int64_t libraryMisses = library.Fetches();
  const std::optional<int64_t> rawRequests = CountedReads(f.target, raw, counted);
  const int64_t rawFetches = raw.Fetches();
  // Latency: both sides in turns, at other offsets.
  std::vector<double> libraryTimes, rawTimes;
  // The latency reads use another seed, so they land on offsets other than the counted ones.
  const bool timed = problem().empty() &&
                     InterleavedLatencies(library, raw, RandomOffsets(size, round.randomReads, 1212),
                                          &libraryTimes, &rawTimes);
  if (!timed) {
    report.rows.push_back(ErrorRow(countRow, problem(), countGoal));
    return;
  }
  std::string ratio = "n/a";
  // The ratio needs both counts and nonzero divisors; otherwise it stays "n/a". It compares the
  // library's requests per miss with the raw side's requests per fetch.
  if (libraryRequests && rawRequests && *rawRequests > 0 && libraryMisses > 0) {
    ratio = Ratio(static_cast<double>(*libraryRequests) / static_cast<double>(libraryMisses),
                  static_cast<double>(*rawRequests) / static_cast<double>(rawFetches));
  }
  report.rows.push_back({countRow, PerRead(libraryRequests, libraryMisses),
                         PerRead(rawRequests, rawFetches) + " range GETs", ratio, countGoal});
  // Medians keep single slow reads from setting the figure.
  const double l = Median(libraryTimes), r = Median(rawTimes);
  report.rows.push_back({latencyRow, Milliseconds(l), Milliseconds(r) + " (128 KiB range GET)",
                         Ratio(l, r), latencyGoal});
}

void MediaReopen(const Fixture& f, Report& report) {
  const std::string benchmark =
      "3 media reopen: requests, first+last 4 blocks (" + f.target.label + ")";
  const std::string goal = "0 requests";
  const std::vector<char>& media = *f.media;
  const auto size = static_cast<int64_t>(media.size());
  const auto blocks = HeadAndTailBlocks(size);
  const std::string name = f.target.LibraryName(f.mediaKey);
  std::vector<char> buffer(kBlockSize);
  bool ok = true;
  // `ok` is sticky. After a failure, later calls still open a reader but skip the reads by
  // short-circuit. The reader is destroyed when each call ends, so the second call is a real
  // reopen.
  auto openAndRead = [&] {
    Reader reader = OpenReader(name);
    ok = ok && reader && reader->GetFileSize(0) == size &&
         ReadBlocksChecked(*reader, blocks, media, buffer);
  };
  const std::optional<int64_t> first = CountRequests(f.target, openAndRead);
  // The first count covers a fresh open and the second covers the reopen, whose goal of 0 means
  // every block came from the cache.
  const std::optional<int64_t> again = CountRequests(f.target, openAndRead);
  if (!ok) {
    report.rows.push_back(ErrorRow(benchmark, "a media read failed or gave wrong bytes", goal));
    return;
  }
  if (!first || !again) {
    report.rows.push_back({benchmark, "n/a (no counter)", "n/a", "n/a", goal});
    return;
  }
  report.rows.push_back({benchmark, std::to_string(*again) + " requests",
                         std::to_string(*first) + " requests (first open)",
                         Ratio(static_cast<double>(*again), static_cast<double>(*first)), goal});
}

void CacheReadRate(const Fixture& f, const Options& o, Report& report) {
  const std::string benchmark = "3 media reopen: read rate from the cache (" + f.target.label + ")";
  const std::string goal = ">= 0.80";
  const std::vector<char>& media = *f.media;
  const auto blocks = HeadAndTailBlocks(static_cast<int64_t>(media.size()));
  // At least 64 reads, and otherwise enough whole-block reads to move about 1 GiB. With 128 KiB
  // blocks that is 8192 reads.
  const int iterations = static_cast<int>(std::max<int64_t>(64, 1024 * kMiB / kBlockSize));
  std::vector<char> buffer(kBlockSize);
  Reader reader = OpenReader(f.target.LibraryName(f.mediaKey));
  if (!reader) {
    report.rows.push_back(ErrorRow(benchmark, "reopen failed", goal));
    return;
  }
  double bytes = 0;
  // Bytes are summed with the same cycling as the reads, so a shorter tail block is weighted
  // exactly.
  for (int k = 0; k < iterations; ++k)
    bytes += blocks[static_cast<size_t>(k) % blocks.size()].second;
  std::vector<double> library, reference;
  bool ok = true;
  // One CountRequests spans every pass, so the note reports the requests made during all timed
  // reads on the reader opened above.
  const std::optional<int64_t> requests = CountRequests(f.target, [&] {
    for (int r = 0; r < o.repeat && ok; ++r) {
      Stopwatch clock;
      for (int k = 0; k < iterations && ok; ++k) {
        const auto& [offset, length] = blocks[static_cast<size_t>(k) % blocks.size()];
        ok = ReadAt(*reader, offset, buffer.data(), length);
      }
      // Each pass's time is recorded even when it stopped early, but the times are used only when
      // `ok` holds.
      library.push_back(clock.Seconds());
    }
  });
  // The reference copies the same blocks out of one arena, as the cache
  // holds them, into the same destination.
  std::vector<char> arena;
  // The arena holds the head and tail blocks back to back, in the same order as `blocks`.
  for (const auto& [offset, length] : blocks)
    arena.insert(arena.end(), media.begin() + offset, media.begin() + offset + length);
  std::vector<size_t> starts;
  // starts[i] is the running sum of the earlier lengths: lengths L, L and S give starts 0, L and
  // 2L.
  for (size_t i = 0, at = 0; i < blocks.size(); at += static_cast<size_t>(blocks[i].second), ++i)
    starts.push_back(at);
  for (int r = 0; r < o.repeat; ++r) {
    Stopwatch clock;
    for (int k = 0; k < iterations; ++k) {
      const size_t i = static_cast<size_t>(k) % blocks.size();
      std::memcpy(buffer.data(), arena.data() + starts[i], static_cast<size_t>(blocks[i].second));
      Clobber(buffer.data());
    }
    reference.push_back(clock.Seconds());
  }
  if (!ok) {
    report.rows.push_back(ErrorRow(benchmark, "a cached read failed", goal));
    return;
  }
  // Medians of the passes on each side.
  const double l = Median(library), m = Median(reference);
  report.rows.push_back(
      {benchmark, Rate(bytes, l), Rate(bytes, m) + " (memcpy)", Ratio(m, l), goal});
  report.notes.push_back("cache read rate: " + std::to_string(iterations) +
                         " whole-block reads of the 8 cached blocks per pass, " +
                         "requests to the server during the passes: " +
                         (requests ? std::to_string(*requests) : std::string("n/a")));
}

void Uploads(const Fixture& f, const Options& o, const Round& round, const std::string& file,
             Report& report) {
  const std::vector<char>& data = *f.data;
  const auto bytes = static_cast<double>(data.size());
  const std::string size = MiBText(static_cast<int64_t>(data.size()));
  const std::string label = " (" + f.target.label + ")";
  // The object names are fixed, so each pass overwrites the previous pass's object.
  const std::string multipartName = f.target.LibraryName("bench-writer-multipart.bin");
  const std::string streamName = f.target.LibraryName("bench-writer-stream.bin");

  // A writer side uploads, then checks what was stored (untimed).
  auto writerSide = [&](std::string sideName, const std::string& objectName,
                        double (*upload)(const std::string&, const std::string&, std::string*)) {
    // Captures objectName and upload by value, and data and file by reference. The references stay
    // valid because InTurns runs inside this function.
    return Side{std::move(sideName), [&, objectName, upload] {
                  std::string problem;
                  Measured m = MeasureHere([&] {
                    return upload(objectName, file, &problem) < 0 ? problem : std::string();
                  });
                  // The check runs after MeasureHere returns, so it is not timed.
                  if (m.Ok() && !StoredObjectMatches(objectName, data)) {
                    m.seconds = -1;
                    m.problem = "stored object differs";
                  }
                  return m;
                }};
  };
  std::vector<Side> sides = {
      writerSide("multipart 5 MiB parts", multipartName, WriterMultipart),
      writerSide("normal-mode stream", streamName, WriterStream),
      {"1 PUT", [&] {
         // The RawHttp is built before MeasureHere starts, so its construction is not timed.
         RawHttp raw(f.target.s3);
         return MeasureHere([&] {
           return raw.Put(f.target.RawUrl("bench-curl-upload.bin"), data.data(), data.size())
                      ? std::string()
                      : raw.LastError();
         });
       }}};
  for (Side& peer : UploadPeers(o, f.target, file, "bench-peer-upload.bin")) sides.push_back(peer);
  // Results follow the list order: 0 is multipart, 1 is the stream, 2 is the single PUT, and the
  // peers come after.
  const std::vector<SideResult> results = InTurns(sides, round.passes);

  // Near: the goal is one libcurl PUT; far away, aws-cli (its parts go out
  // in parallel, which is what distance rewards).
  const SideResult* reference = &results[2];
  std::string goal = ">= 0.90";
  if (round.rttMs > 0) {
    // From a 50 ms round trip the goal is 1.50; below that, the rate is a figure only. The
    // reference becomes the "aws s3 cp" result, or null when aws was not found.
    goal = round.rttMs >= 50 ? ">= 1.50" : "figure only";
    reference = nullptr;
    for (const SideResult& r : results)
      if (r.name == "aws s3 cp") reference = &r;
  }
  const std::string referenceText =
      !reference ? "n/a (no aws)"
      : reference->Ok() ? Rate(bytes, reference->seconds) + " (" + reference->name + ")"
                        : "error: " + reference->problem;
  // Only the two library writers get rows; the PUT and the peers appear in the note.
  for (size_t i = 0; i < 2; ++i) {
    const SideResult& r = results[i];
    const std::string benchmark = "4 upload " + size + ", " + r.name + label;
    if (!r.Ok()) {
      report.rows.push_back(ErrorRow(benchmark, r.problem, goal));
      continue;
    }
    report.rows.push_back({benchmark, Rate(bytes, r.seconds), referenceText,
                           reference && reference->Ok() ? Ratio(reference->seconds, r.seconds)
                                                        : "n/a",
                           goal});
  }
  const SideResult& put = results[2];
  if (results[0].Ok() && put.Ok()) {
    report.rows.push_back({"6 CPU per GiB, upload multipart" + label,
                           CpuPerGiB(results[0].cpuSeconds, bytes),
                           CpuPerGiB(put.cpuSeconds, bytes) + " (1 PUT, libcurl)",
                           Ratio(results[0].cpuSeconds, put.cpuSeconds), "figure only"});
  }
  std::string all;
  for (const SideResult& r : results) {
    all += (all.empty() ? "" : ", ") + r.name + " " +
           (r.Ok() ? Rate(bytes, r.seconds) + " (" + CpuPerGiB(r.cpuSeconds, bytes) + ")"
                   : "error: " + r.problem);
  }
  report.notes.push_back("upload on " + f.target.label + " (rate, CPU), median of " +
                         std::to_string(round.passes) + " passes in turns: " + all);
  // The aws start-up cost is measured once, on the first round only.
  if (round.first && ProgramAvailable(o.aws)) {
    const double startup = AwsStartupSeconds(o, f.target, file + ".tiny");
    report.notes.push_back("aws s3 cp start-up: " + Fixed(startup, 2) +
                           " s for a 1-byte file (a Python interpreter and one PUT), included "
                           "in its figures");
  }
  // The gateway keeps objects in memory: drop what this row stored.
  for (const char* key : {"bench-writer-multipart.bin", "bench-writer-stream.bin"})
    DeleteWebFile(NewBstr(f.target.LibraryName(key)));
  // Raw deletes also remove bench-aws-tiny.bin, which AwsStartupSeconds left behind. The results
  // of the deletes are not checked.
  RawHttp raw(f.target.s3);
  for (const char* key : {"bench-curl-upload.bin", "bench-peer-upload.bin", "bench-aws-tiny.bin"})
    raw.Delete(f.target.RawUrl(key));
}

void CacheMemory(const Options& o, const std::string& selfPath, Report& report) {
  const std::string benchmark =
      "5 peak memory, " + std::to_string(o.mediaFiles) + " media files cached (nginx)";
  const std::string goal = "<= 1.00";
  const std::string folder = o.workDir + "/media";
  std::filesystem::create_directories(folder);
  for (int i = 0; i < o.mediaFiles; ++i) {
    // Each file gets its own seed, 100 + i, so the files differ in content. A write failure ends
    // the row before the child runs.
    if (!WriteFile(folder + "/" + MediaFileName(i), TestBytes(static_cast<size_t>(MediaFileSize(o)),
                                                              100 + static_cast<uint64_t>(i)))) {
      report.rows.push_back(ErrorRow(benchmark, "cannot write media files", goal));
      return;
    }
  }
  std::string output;
  // Runs this same program with --memory-child, so the memory figures come from a fresh process.
  // Its key=value lines are captured in `output`.
  const int rc =
      RunProcess({selfPath, "--memory-child", "--media-url-prefix", o.nginxUrl + "/bench/media",
                  "--media-files", std::to_string(o.mediaFiles), "--media-blocks",
                  std::to_string(o.mediaBlocks)},
                 {}, &output);
  // The files are removed once the child has finished, whether it succeeded or not.
  std::filesystem::remove_all(folder);
  std::map<std::string, int64_t> v = ParseValues(output);
  // A missing key reads as 0 through operator[]. So a child that printed only "failures=1" after a
  // failed warm-up, or never printed end_hwm_kib, gets an error row.
  if (rc != 0 || v["failures"] != 0 || v["end_hwm_kib"] == 0) {
    report.rows.push_back(ErrorRow(
        benchmark,
        "child exited " + std::to_string(rc) + ", failures " + std::to_string(v["failures"]),
        goal));
    return;
  }
  // Growth runs from the resident size at baseline to the end peak, converted from KiB: 51200 and
  // 90112 KiB give 38.0 MiB.
  const double growth = static_cast<double>(v["end_hwm_kib"] - v["baseline_rss_kib"]) / 1024;
  // With 10 files, 30 cached blocks each and 128 KiB blocks, the bound is 37.5 MiB.
  const double bound = static_cast<double>(o.mediaFiles) * kCacheBlocksPerFile * kBlockSize / kMiB;
  report.rows.push_back(
      {benchmark, Fixed(growth, 1) + " MiB (peak growth)",
       Fixed(bound, 1) + " MiB (" + std::to_string(o.mediaFiles) + " x 30 x 128 KiB)",
       Ratio(growth, bound), goal});
  report.notes.push_back(
      "memory: VmRSS before caching " +
      Fixed(static_cast<double>(v["baseline_rss_kib"]) / 1024, 1) +
      " MiB (library initialised), VmHWM after " +
      Fixed(static_cast<double>(v["end_hwm_kib"]) / 1024, 1) + " MiB, VmRSS after " +
      Fixed(static_cast<double>(v["end_rss_kib"]) / 1024, 1) + " MiB; each file " +
      std::to_string(o.mediaBlocks + 1) + " blocks, all read (head, tail, then middle)");
}

int CacheMemoryChild(const Options& o) {
  std::vector<char> buffer(kBlockSize);
  // The library's one-time start-up (log, storage service, connections)
  // belongs to the baseline: an older-interface reader never uses the cache.
  {
    // The warm-up reader is scoped so it is destroyed before the baseline is read.
    std::unique_ptr<NVX_CWebFileReader> warm(CreateCWebFileReader());
    if (warm->Open(NewBstr(o.mediaUrlPrefix + "/" + MediaFileName(0))) <= 0 ||
        warm->Read(buffer.data(), kBlockSize) != kBlockSize) {
      std::printf("failures=1\n");
      return 1;
    }
  }
  // The baseline is taken after the one-time start-up, so growth counts only what the readers
  // below add.
  const MemoryStatus baseline = ReadMemoryStatus();
  const auto order = PlayerBlockOrder(MediaFileSize(o));
  int failures = 0;
  for (int i = 0; i < o.mediaFiles; ++i) {
    // Each file is opened, read in player order, then closed as the reader leaves scope at the end
    // of the iteration.
    Reader reader = OpenReader(o.mediaUrlPrefix + "/" + MediaFileName(i));
    if (!reader) {
      ++failures;
      continue;
    }
    for (const auto& [offset, length] : order)
      failures += !ReadAt(*reader, offset, buffer.data(), length);
  }
  const MemoryStatus end = ReadMemoryStatus();
  // These key=value lines are what ParseValues reads in the parent.
  std::printf(
      "baseline_rss_kib=%lld\nbaseline_hwm_kib=%lld\nend_hwm_kib=%lld\nend_rss_kib=%lld\nfailures=%"
      "d\n",
      static_cast<long long>(baseline.residentKiB), static_cast<long long>(baseline.peakKiB),
      static_cast<long long>(end.peakKiB), static_cast<long long>(end.residentKiB), failures);
  return failures == 0 ? 0 : 1;
}

}  // namespace bench
