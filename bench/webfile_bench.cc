// webfile_bench: the library beside plain references, on local servers.
//
// Uses the library as a host does (public header, exported functions) and
// raw libcurl or other tools for the references. Every row is measured in
// this run, on the same server and object as its reference; the program
// prints one table and reports figures only: nothing passes or fails.
//
// Servers come from the environment that scripts/servers/*.sh write (see
// bench/run.sh, which starts them and runs this program). Rows whose server
// is missing are left out.

#include <curl/curl.h>
extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "bench/bench_media_rows.h"
#include "bench/bench_os.h"
#include "bench/bench_peers.h"
#include "bench/bench_rows.h"
#include "bench/bench_support.h"

namespace bench {
namespace {

void PrintHeader(const Options& o) {
  char today[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(today, sizeof today, "%Y-%m-%d", std::localtime(&now));
  std::printf("webfile benchmark, %s\n", today);
  std::printf("machine: %d cores, %lld MiB memory, %s, load %s\n", ProcessorCount(),
              static_cast<long long>(TotalMemoryMiB()), OperatingSystem().c_str(),
              LoadAverages().c_str());
  std::printf("object %lld MiB, read block 128 KiB, %d random reads, median of %d passes\n",
              static_cast<long long>(o.objectMiB), o.randomReads, o.repeat);
  if (!o.rtts.empty()) {
    std::string rtts;
    for (int r : o.rtts) rtts += (rtts.empty() ? "" : ", ") + std::to_string(r);
    std::printf(
        "round trips %s ms to the servers' network namespace; beyond 0 ms: %d random reads, "
        "median of %d passes\n",
        rtts.c_str(), o.farRandomReads, o.farRepeat);
  }
  std::printf("servers: nginx %s, S3 gateway %s\n\n", o.HasNginx() ? o.nginxUrl.c_str() : "(none)",
              o.HasS3() ? o.s3Url.c_str() : "(none)");
  std::fflush(stdout);
}

// "nginx" or "nginx, 20 ms" when the servers sit behind a delayed link.
std::string Label(const std::string& server, const Round& round) {
  return round.rttMs < 0 ? server : server + ", " + std::to_string(round.rttMs) + " ms";
}

Target NginxTarget(const Options& o) {
  Target t;
  t.label = "nginx";
  t.baseUrl = o.nginxUrl + "/bench";
  if (!o.nginxLog.empty()) {
    const std::string log = o.nginxLog;
    t.requestCount = [log] { return CountLines(log); };
  }
  return t;
}

Target GatewayTarget(const Options& o) {
  Target t;
  t.label = "Ceph RGW";
  t.s3 = S3Credentials{o.s3KeyId, o.s3Secret, o.s3Region};
  t.baseUrl = o.s3Url + "/" + o.s3Bucket;
  t.s3Url = o.s3Url;
  t.s3Bucket = o.s3Bucket;
  if (!o.rgwSocket.empty()) {
    const std::string socket = o.rgwSocket;
    t.requestCount = [socket] { return GatewayRequestCount(socket); };
  }
  return t;
}

// Media object: at least eight blocks, and a short last block.
size_t MediaSize(const Options& o) {
  return static_cast<size_t>(std::clamp<int64_t>(o.objectMiB, 2, 16) * kMiB + 12345);
}

void Log(const std::string& text) { std::fprintf(stderr, "[bench] %s\n", text.c_str()); }

void ShowNewRows(const Report& report);

// Shows the rows measured so far, then says what comes next.
void Step(const Report& report, const std::string& text) {
  ShowNewRows(report);
  Log(text);
}

// Sets the servers' link to `rttMs` with the command the caller gave.
bool SetRoundTrip(const Options& o, int rttMs) {
  return RunProcess({"/bin/sh", "-c", o.setRttCommand + " " + std::to_string(rttMs)}, {},
                    nullptr) == 0;
}

// The rounds to run: one per round trip, or one with the servers as they are.
std::vector<Round> Rounds(const Options& o) {
  std::vector<Round> rounds;
  for (int rtt : o.rtts) {
    const bool far = rtt > 0;
    rounds.push_back(Round{rtt, rounds.empty(), far ? o.farRepeat : o.repeat,
                           far ? o.farRandomReads : o.randomReads});
  }
  if (rounds.empty()) rounds.push_back(Round{-1, true, o.repeat, o.randomReads});
  return rounds;
}

// Prints the rows measured since the last call on standard error, so that
// a long run shows its figures as they come (the table follows at the end).
void ShowNewRows(const Report& report) {
  static size_t shown = 0;
  for (; shown < report.rows.size(); ++shown) {
    const Row& r = report.rows[shown];
    std::fprintf(stderr, "[row] %s | %s | %s | %s | %s\n", r.benchmark.c_str(), r.library.c_str(),
                 r.reference.c_str(), r.ratio.c_str(), r.goal.c_str());
  }
}

// The rows that depend on distance, for one round.
void RunRound(const Options& o, const Round& round, std::vector<Fixture> fixtures,
              const std::vector<MediaFile>& mediaFiles, const std::string& dataFile,
              const std::string& work, Report& report) {
  for (auto& f : fixtures) f.target.label = Label(f.target.label, round);
  if (round.rttMs >= 0 && o.Wants("link")) {
    for (const auto& f : fixtures) LinkRoundTrip(f, round, report);
  }
  if (o.Wants("seq")) {
    for (const auto& f : fixtures) {
      Step(report, "sequential reads on " + f.target.label);
      SequentialRead(f, o, round, report);
    }
  }
  if (o.Wants("random")) {
    for (const auto& f : fixtures) {
      Step(report, "random reads on " + f.target.label);
      RandomReads(f, round, report);
    }
  }
  if (o.Wants("open")) {
    for (const auto& f : fixtures) {
      Step(report, "open to first byte on " + f.target.label);
      OpenToFirstByte(f, round, report);
    }
  }
  if (o.Wants("upload") && o.HasS3()) {
    Step(report, "uploads on " + fixtures.back().target.label);
    Uploads(fixtures.back(), o, round, dataFile, report);
  }
  if (round.first && o.Wants("cpu")) {
    for (const auto& f : fixtures) {
      Step(report, "webfile get against curl on " + f.target.label);
      DownloadCpu(f, o, round, work, report);
    }
  }
  if (round.first && o.Wants("reopen")) {
    for (const auto& f : fixtures) {
      Step(report, "media reopen on " + f.target.label);
      MediaReopen(f, report);
    }
    Step(report, "cache read rate");
    CacheReadRate(fixtures.front(), o, report);
  }
  if (o.Wants("media") && !mediaFiles.empty()) {
    Step(report, "media host: libavformat through the library and through its http");
    MediaRows(mediaFiles, o, round, report);
  }
  if (o.Wants("readers") && !mediaFiles.empty()) {
    Step(report, "media host: two readers of one file");
    TwoReaders(mediaFiles.front(), o, round, report);
  }
  if (round.first && o.Wants("memory") && o.HasNginx()) {
    Step(report, "cache memory (child process)");
    CacheMemory(o, SelfExecutable(), report);
  }
}

// The library keeps its connections alive across readers, and so across
// rounds, while the link's delay changes under them, which no real path
// does. The servers' congestion control (BBR on this machine) keeps a
// connection's smallest round trip for 10 s: a connection that went on from
// a round at 0 ms sizes its sending window to a round trip of 0.05 ms and
// crawls at 20 ms until that estimate expires (measured: a library demux of
// a 150 MB file 3 s after the switch from 0 to 20 ms took 6.5 to 7.8 s, and
// 1.1 s with this wait). Each later round starts once the estimates of the
// one before have expired.
void SettleKeptConnections() {
  constexpr int kMinRttWindowMs = 10000;
  Log("waiting " + std::to_string(kMinRttWindowMs / 1000 + 1) +
      " s for the kept connections' round-trip estimates of the last round to expire");
  SleepMilliseconds(kMinRttWindowMs + 1000);
}

int Run(const Options& o) {
  PrintHeader(o);
  if (!o.HasNginx() && !o.HasS3()) {
    std::fprintf(stderr, "no servers: set the NVX_TEST_NGINX_* and/or NVX_TEST_S3_* variables\n");
    return 2;
  }
  const std::string work = o.HasNginx() ? o.nginxRoot + "/bench"
                           : !o.workDir.empty()
                               ? o.workDir
                               : (std::filesystem::temp_directory_path() / "nvx-bench").string();
  std::filesystem::create_directories(work);
  Log("creating the test objects");
  const std::vector<char> data = TestBytes(static_cast<size_t>(o.objectMiB * kMiB), 1);
  const std::vector<char> media = TestBytes(MediaSize(o), 2);
  const std::string dataFile = work + "/data.bin";
  if (!WriteFile(dataFile, data) || !WriteFile(work + "/media.mp4", media)) {
    std::fprintf(stderr, "cannot write the test files in %s\n", work.c_str());
    return 1;
  }

  std::vector<Fixture> fixtures;
  if (o.HasNginx()) fixtures.push_back({NginxTarget(o), "data.bin", "media.mp4", &data, &media});
  if (o.HasS3()) {
    Fixture f{GatewayTarget(o), "bench-data.bin", "bench-media.mp4", &data, &media};
    RawHttp raw(f.target.s3);
    if (!raw.Put(f.target.RawUrl(f.dataKey), data.data(), data.size()) ||
        !raw.Put(f.target.RawUrl(f.mediaKey), media.data(), media.size())) {
      std::fprintf(stderr, "cannot store the test objects on the gateway: %s\n",
                   raw.LastError().c_str());
      return 1;
    }
    fixtures.push_back(f);
  }

  // The media rows' MP4 files, on nginx only: libavformat's http, the
  // reference, cannot sign requests to the gateway.
  std::vector<MediaFile> mediaFiles;
  if ((o.Wants("media") || o.Wants("readers")) && o.HasNginx()) {
    Log("encoding the media files (" + std::to_string(o.mediaMiB) + " MiB each)");
    mediaFiles = MakeMediaFiles(o, work);
  }

  if (ProgramAvailable(o.rclone) && !WriteRcloneConfig(o))
    std::fprintf(stderr, "cannot write %s; rclone will fail\n", o.RcloneConfig().c_str());

  Report report;
  bool earlierRound = false;
  for (const Round& round : Rounds(o)) {
    if (round.rttMs >= 0) {
      Log("round trip " + std::to_string(round.rttMs) + " ms");
      if (!SetRoundTrip(o, round.rttMs)) {
        std::fprintf(stderr, "cannot set the round trip to %d ms\n", round.rttMs);
        return 1;
      }
      if (earlierRound) SettleKeptConnections();
      earlierRound = true;
    }
    RunRound(o, round, fixtures, mediaFiles, dataFile, work, report);
    ShowNewRows(report);
  }

  if (o.HasS3()) {
    const Fixture& f = fixtures.back();
    RawHttp raw(f.target.s3);
    raw.Delete(f.target.RawUrl(f.dataKey));
    raw.Delete(f.target.RawUrl(f.mediaKey));
  }
  std::filesystem::remove(dataFile);
  std::filesystem::remove(work + "/media.mp4");
  std::filesystem::remove(o.RcloneConfig());
  for (const MediaFile& m : mediaFiles) std::filesystem::remove(m.path);

  PrintTable(report.rows);
  if (!report.notes.empty()) std::printf("\n");
  for (const auto& note : report.notes) std::printf("note: %s\n", note.c_str());
  std::printf("\nload at the end: %s\n", LoadAverages().c_str());
  return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  const bench::Options options = bench::ParseOptions(argc, argv);
  // No curl_global_cleanup: the library's storage service keeps its own
  // handles until the process ends.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  avformat_network_init();  // libavformat's http, the media rows' reference
  return options.memoryChild ? bench::CacheMemoryChild(options)
                             : bench::Run(options);
}
