// bench_os.h - the few operating-system services the benchmark needs that
// the library does not offer to hosts: memory figures of this process,
// server-side request counters, child processes and machine facts.
//
// This is benchmark code, outside the library: it may read /proc and talk
// to sockets directly. Everything that does so is kept in bench_os.cc.

#ifndef NVX_BENCH_BENCH_OS_H_
#define NVX_BENCH_BENCH_OS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// Peak and current resident memory of this process, from /proc/self/status
// (VmHWM, VmRSS), in KiB. Zero when the file cannot be read.
struct MemoryStatus {
  int64_t peakKiB = 0;
  int64_t residentKiB = 0;
};
MemoryStatus ReadMemoryStatus();

// Number of newline-terminated lines in `path`; none when it cannot be read.
std::optional<int64_t> CountLines(const std::string& path);

// Requests nginx logged and the body bytes it sent for them.
struct ServedTotals {
  int64_t requests = 0;
  int64_t bytes = 0;
};
// Totals of the lines of nginx's access log `path` (the combined format:
// status, then body bytes, after the quoted request line) from byte
// `offset` on; none when it cannot be read.
std::optional<ServedTotals> NginxServedSince(const std::string& path, int64_t offset);

// The Ceph object gateway's own request counter ("rgw" / "req" of its perf
// counters), asked over the daemon's admin socket `socketPath`. None when
// the socket does not answer.
std::optional<int64_t> GatewayRequestCount(const std::string& socketPath);

// Runs `argv` (argv[0] a path or a name looked up in PATH) with the current
// environment plus `extraEnvironment` ("NAME=value" entries, which win), and
// waits for it. Standard input is /dev/null; standard output is captured
// into `*output` when `output` is given, else discarded; standard error is
// inherited. Returns the exit code, or -1 when it could not be run or was
// killed by a signal.
int RunProcess(const std::vector<std::string>& argv,
               const std::vector<std::string>& extraEnvironment, std::string* output);

// CPU time (user + system) used so far by this process (all threads) and
// by its children that have been waited for, in seconds.
struct CpuTimes {
  double self = 0;
  double children = 0;
};
CpuTimes ReadCpuTimes();

// Seconds one TCP connect to `host` (an IPv4 address) and `port` takes,
// which is one round trip of the network; negative when it fails.
double ConnectSeconds(const std::string& host, int port);

// True when `program` (a path, or a name looked up in PATH) can be run.
bool ProgramAvailable(const std::string& program);

// Path of the running executable.
std::string SelfExecutable();

// One-line descriptions of the machine, for the report header.
int ProcessorCount();
int64_t TotalMemoryMiB();
std::string LoadAverages();     // "0.52 0.40 0.31"
std::string OperatingSystem();  // PRETTY_NAME of /etc/os-release, or "unknown"

void SleepMilliseconds(int milliseconds);

}  // namespace bench

#endif  // NVX_BENCH_BENCH_OS_H_
