// bench_link_rows.cc - rows about distance: the link itself, the time an
// open takes to its first byte, and the CPU a whole-object copy costs.

#include <cstring>
#include <filesystem>

#include "bench/bench_os.h"
#include "bench/bench_peers.h"
#include "bench/bench_rows.h"

namespace bench {
namespace {

// Host and port of "http://HOST:PORT/..."; port 0 when there is none.
std::pair<std::string, int> HostAndPortOf(const std::string& url) {
  // Finds the scheme separator. Without one, the authority is taken to start at the first
  // character.
  const size_t scheme = url.find("://");
  const size_t from = scheme == std::string::npos ? 0 : scheme + 3;
  const std::string authority = url.substr(from, url.find('/', from) - from);
  // The last colon splits host from port: "gw:9000" gives host "gw" and port 9000.
  const size_t colon = authority.rfind(':');
  // With no colon the port returned is 80.
  if (colon == std::string::npos) return {authority, 80};
  // atoi gives 0 for a non-numeric port, and ConnectSeconds then reports a failed connect.
  return {authority.substr(0, colon), std::atoi(authority.c_str() + colon + 1)};
}

// The empty text is the success value the measured lambdas hand back; any other text names the
// problem.
std::string ReadProblem(bool ok) { return ok ? std::string() : "read of the first 4 KiB failed"; }

}  // namespace

void LinkRoundTrip(const Fixture& f, const Round& round, Report& report) {
  const std::string benchmark = "0 link round trip, TCP connect (" + f.target.label + ")";
  const auto [host, port] = HostAndPortOf(f.target.baseUrl);
  std::vector<double> times;
  // Ten connects. The first failure ends the row with an error, so the median is never taken over
  // a partial set.
  for (int i = 0; i < 10; ++i) {
    const double t = ConnectSeconds(host, port);
    if (t < 0) {
      report.rows.push_back(ErrorRow(benchmark, "connect to " + host + " failed", "about 1.00"));
      return;
    }
    times.push_back(t);
  }
  const double median = Median(times);
  // rttMs is the delay set on the link in milliseconds: 20 becomes 0.020 s, the same unit as the
  // median.
  const double set = round.rttMs / 1000.0;
  // With no delay set (rttMs 0 or less) there is nothing to compare the median with, so the ratio
  // reads "n/a".
  report.rows.push_back({benchmark, Milliseconds(median),
                         std::to_string(round.rttMs) + " ms (set)",
                         round.rttMs > 0 ? Ratio(median, set) : "n/a", "about 1.00"});
}

void OpenToFirstByte(const Fixture& f, const Round& round, Report& report) {
  const std::string benchmark = "7 open to first 4 KiB (" + f.target.label + ")";
  const std::string goal = "<= 1.20";
  const std::string name = f.target.LibraryName(f.dataKey);
  const std::string url = f.target.RawUrl(f.dataKey);
  // memcmp below reads kHostRead bytes of these and of buffer, so both must hold at least that
  // many.
  const std::vector<char>& data = *f.data;
  std::vector<char> buffer(kBlockSize);
  auto firstBytesMatch = [&] { return std::memcmp(buffer.data(), data.data(), kHostRead) == 0; };

  // One range GET before any timing opens the kept-alive connection and checks the URL. The
  // kept-alive side is then timed on an already open connection, and a failing URL stops the row
  // before any side runs.
  RawHttp keptAlive(f.target.s3);
  if (keptAlive.GetRange(url, 0, kHostRead, buffer.data()) != kHostRead) {
    report.rows.push_back(ErrorRow(benchmark, "raw range GET: " + keptAlive.LastError(), goal));
    return;
  }
  const std::vector<Side> sides = {
      {"library",
       [&] {
         // Declared outside the measured lambda, so the reader is destroyed when this lambda
         // returns, after MeasureHere has stopped its clock.
         Reader reader;  // closed after the clock stops
         return MeasureHere([&] {
           reader = OpenReader(name);
           return ReadProblem(reader && ReadAt(*reader, 0, buffer.data(), kHostRead) &&
                              firstBytesMatch());
         });
       }},
      {"range GET, kept-alive",
       [&] {
         return MeasureHere([&] {
           return ReadProblem(keptAlive.GetRange(url, 0, kHostRead, buffer.data()) == kHostRead &&
                              firstBytesMatch());
         });
       }},
      {"range GET, new connection", [&] {
         return MeasureHere([&] {
           // A new RawHttp on every pass, so each pass pays its own connection setup inside the
           // clock.
           RawHttp fresh(f.target.s3);
           return ReadProblem(fresh.GetRange(url, 0, kHostRead, buffer.data()) == kHostRead &&
                              firstBytesMatch());
         });
       }}};
  // A delayed link makes each sample slower, so fewer are taken: 10 with a delay, 30 without.
  const int samples = round.rttMs > 0 ? 10 : 30;
  // r keeps the order of sides: r[0] library, r[1] kept-alive, r[2] new connection. The indexing
  // below depends on it.
  const std::vector<SideResult> r = InTurns(sides, samples);
  for (const SideResult& side : r) {
    if (!side.Ok()) {
      report.rows.push_back(ErrorRow(benchmark, side.name + ": " + side.problem, goal));
      return;
    }
  }
  // The reference is the faster raw way: a small reply on a kept-alive
  // connection can wait for the client's delayed acknowledgement (the
  // gateway sends its headers and body separately), a new connection
  // pays a round trip for its handshake.
  const SideResult& raw = r[1].seconds <= r[2].seconds ? r[1] : r[2];
  // The slower raw way appears only in the note.
  const SideResult& other = &raw == &r[1] ? r[2] : r[1];
  report.rows.push_back({benchmark, Milliseconds(r[0].seconds),
                         Milliseconds(raw.seconds) + " (" + raw.name + ")",
                         Ratio(r[0].seconds, raw.seconds), goal});
  // What one open costs the server, counted on its side.
  std::optional<int64_t> requests = CountRequests(f.target, [&] {
    // Run once, outside any timing, so the server's count covers exactly one open and one first
    // read.
    Reader reader = OpenReader(name);
    if (reader) ReadAt(*reader, 0, buffer.data(), kHostRead);
  });
  report.notes.push_back("open to first 4 KiB on " + f.target.label + ": " + other.name + " " +
                         Milliseconds(other.seconds) + "; requests per open + first read: " +
                         (requests ? std::to_string(*requests) : "n/a") + "; median of " +
                         std::to_string(samples) + " in turns");
}

void DownloadCpu(const Fixture& f, const Options& o, const Round& round, const std::string& folder,
                 Report& report) {
  const std::string benchmark = "6 CPU per GiB, webfile get vs curl -o (" + f.target.label + ")";
  const std::string file = folder + "/bench-download.bin";
  // The rows assume r[0] is the webfile command and r[1] is curl.
  const std::vector<Side> sides = DownloadCommands(o, f.target, f.dataKey, file);
  // Fewer than two sides means one of the commands is not available.
  if (sides.size() < 2) {
    report.rows.push_back({benchmark, "n/a (webfile or curl missing)", "", "", "<= 1.10"});
    return;
  }
  const std::vector<SideResult> r = InTurns(sides, round.passes);
  // The output file is removed before the results are checked, so a failed run leaves none behind.
  std::filesystem::remove(file);
  if (!r[0].Ok() || !r[1].Ok()) {
    report.rows.push_back(ErrorRow(benchmark, r[0].Ok() ? r[1].problem : r[0].problem, "<= 1.10"));
    return;
  }
  const auto bytes = static_cast<double>(f.data->size());
  // The row compares CPU seconds. Wall time appears only as the rates in the note.
  report.rows.push_back({benchmark, CpuPerGiB(r[0].cpuSeconds, bytes),
                         CpuPerGiB(r[1].cpuSeconds, bytes) + " (curl -o)",
                         Ratio(r[0].cpuSeconds, r[1].cpuSeconds), "<= 1.10"});
  report.notes.push_back("webfile get vs curl -o on " + f.target.label + ": " +
                         Rate(bytes, r[0].seconds) + " against " + Rate(bytes, r[1].seconds) +
                         " (whole commands, into a file)");
}

}  // namespace bench
