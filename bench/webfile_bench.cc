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

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "bench/bench_os.h"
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
  std::printf("servers: nginx %s, S3 gateway %s\n\n", o.HasNginx() ? o.nginxUrl.c_str() : "(none)",
              o.HasS3() ? o.s3Url.c_str() : "(none)");
  std::fflush(stdout);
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

void Log(const char* text) { std::fprintf(stderr, "[bench] %s\n", text); }

int Run(const Options& o, const std::string& selfPath) {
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

  Report report;
  if (o.Wants("seq")) {
    for (const auto& f : fixtures) {
      Log(("sequential reads on " + f.target.label).c_str());
      SequentialRead(f, o, report);
    }
  }
  if (o.Wants("random")) {
    for (const auto& f : fixtures) {
      Log(("random reads on " + f.target.label).c_str());
      RandomReads(f, o, report);
    }
  }
  if (o.Wants("reopen")) {
    for (const auto& f : fixtures) {
      Log(("media reopen on " + f.target.label).c_str());
      MediaReopen(f, report);
    }
    Log("cache read rate");
    CacheReadRate(fixtures.front(), o, report);
  }
  if (o.Wants("upload") && o.HasS3()) {
    Log("uploads");
    Uploads(fixtures.back(), o, dataFile, report);
  }
  if (o.Wants("memory") && o.HasNginx()) {
    Log("cache memory (child process)");
    CacheMemory(o, selfPath, report);
  }

  if (o.HasS3()) {
    const Fixture& f = fixtures.back();
    RawHttp raw(f.target.s3);
    raw.Delete(f.target.RawUrl(f.dataKey));
    raw.Delete(f.target.RawUrl(f.mediaKey));
  }
  std::filesystem::remove(dataFile);
  std::filesystem::remove(work + "/media.mp4");

  PrintTable(report.rows);
  if (!report.notes.empty()) std::printf("\n");
  for (const auto& note : report.notes) std::printf("note: %s\n", note.c_str());
  return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  const bench::Options options = bench::ParseOptions(argc, argv);
  // No curl_global_cleanup: the library's storage service keeps its own
  // handles until the process ends.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  return options.memoryChild ? bench::CacheMemoryChild(options)
                             : bench::Run(options, bench::SelfExecutable());
}
