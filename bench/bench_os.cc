// bench_os.cc - operating-system services of the benchmark (Linux).

#include "bench/bench_os.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <spawn.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// The POSIX array of this process's "NAME=value" entries, read by MergedEnvironment.
extern char** environ;

namespace bench {
namespace {

// Value in KiB of a "Name:   1234 kB" line of /proc/self/status.
int64_t StatusValue(const std::string& text, const std::string& name) {
  const size_t at = text.find("\n" + name + ":");
  if (at == std::string::npos) return 0;
  // Skips the newline, the name and the colon. strtoll then skips the spaces and stops at " kB".
  // Example: "\nVmRSS:   1234 kB" gives 1234. A missing name gives 0.
  return std::strtoll(text.c_str() + at + name.size() + 2, nullptr, 10);
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened gives empty text.
  text << in.rdbuf();
  return text.str();
}

// "\n" + text, so that every "Name:" line starts after a newline.
std::string NewlineThen(const std::string& text) {
  // /proc files begin with a name line that has no newline before it. Without this prefix, a
  // search for "\n" + name would miss the first entry.
  std::string out(1, '\n');
  out.append(text);
  return out;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    // An interrupted write is retried. A write of 0 bytes counts as failure, so the loop cannot
    // spin forever.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadExactly(int fd, char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 means end of file before size bytes arrived, which counts as failure.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A closing guard for a file descriptor.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    // A negative fd, such as a failed socket, is left alone.
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::vector<char*> PointersOf(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  // These point into texts, so they stay valid only while texts is alive and unchanged. The
  // closing null ends the array, as argv and envp require.
  for (auto& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> merged;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    // The compare includes '=', so "PATH=" matches only PATH and not PATHX. An inherited "LANG=C"
    // is dropped when extra holds "LANG=en", which is appended below.
    for (const auto& x : extra) replaced |= x.compare(0, name.size() + 1, name + "=") == 0;
    if (!replaced) merged.push_back(entry);
  }
  merged.insert(merged.end(), extra.begin(), extra.end());
  return merged;
}

}  // namespace

MemoryStatus ReadMemoryStatus() {
  const std::string text = NewlineThen(ReadWholeFile("/proc/self/status"));
  return MemoryStatus{StatusValue(text, "VmHWM"), StatusValue(text, "VmRSS")};
}

std::optional<int64_t> CountLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  int64_t lines = 0;
  char chunk[1 << 16];
  // gcount covers the final short read. A last line without a newline is not counted.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i) lines += chunk[i] == '\n';
  }
  return lines;
}

std::optional<ServedTotals> NginxServedSince(const std::string& path, int64_t offset) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Lines before offset belong to earlier work.
  in.seekg(offset);
  ServedTotals totals;
  for (std::string line; std::getline(in, line);) {
    // ... "GET /x HTTP/1.1" 206 131072 "-" "agent"
    const size_t request = line.find('"');
    const size_t requestEnd = request == std::string::npos ? request : line.find('"', request + 1);
    if (requestEnd == std::string::npos) continue;
    std::istringstream fields(line.substr(requestEnd + 1));
    int status = 0;
    int64_t bytes = 0;
    if (!(fields >> status >> bytes)) continue;
    ++totals.requests;
    totals.bytes += bytes;
  }
  return totals;
}

std::optional<int64_t> GatewayRequestCount(const std::string& socketPath) {
  sockaddr_un address{};
  // sun_path needs room for the terminating NUL as well.
  if (socketPath.size() >= sizeof address.sun_path) return std::nullopt;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  Descriptor sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return std::nullopt;
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return std::nullopt;
  // The admin socket takes one command ended by a NUL and answers with a
  // 32-bit big-endian length followed by that many bytes of JSON.
  static const char kCommand[] = R"({"prefix":"perf dump","logger":"rgw","counter":"req"})";
  // sizeof includes the terminating NUL, which ends the command.
  if (!WriteAll(sock.get(), kCommand, sizeof kCommand)) return std::nullopt;
  uint32_t length = 0;
  if (!ReadExactly(sock.get(), reinterpret_cast<char*>(&length), sizeof length))
    return std::nullopt;
  // The length arrives in network byte order.
  std::string reply(ntohl(length), '\0');
  if (!ReadExactly(sock.get(), reply.data(), reply.size())) return std::nullopt;
  const size_t at = reply.find("\"req\":");
  if (at == std::string::npos) return std::nullopt;
  // 6 is the length of "\"req\":", and the first such key in the reply is taken.
  return std::strtoll(reply.c_str() + at + 6, nullptr, 10);
}

int RunProcess(const std::vector<std::string>& argv,
               const std::vector<std::string>& extraEnvironment, std::string* output) {
  int pipeFds[2] = {-1, -1};
  // A pipe is made only when output is captured. O_CLOEXEC keeps both ends out of the child,
  // except the write end that dup2 below makes its fd 1.
  if (output && ::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (output) {
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  // Copies are needed because PointersOf wants writable strings. They must outlive the spawn call.
  std::vector<std::string> args = argv;
  std::vector<std::string> env = MergedEnvironment(extraEnvironment);
  std::vector<char*> argPointers = PointersOf(args);
  std::vector<char*> envPointers = PointersOf(env);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argPointers[0], &actions, nullptr, argPointers.data(),
                                     envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (output) {
    ::close(pipeFds[1]);
    Descriptor reader(pipeFds[0]);
    if (spawned == 0) {
      char chunk[4096];
      // Output is read to the end before waiting, so a child that fills the pipe is never stuck
      // while the parent waits for it.
      for (;;) {
        const ssize_t n = ::read(reader.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output->append(chunk, static_cast<size_t>(n));
      }
    }
  }
  if (spawned != 0) return -1;
  int status = 0;
  // Waiting also brings the child's CPU time into RUSAGE_CHILDREN.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {
double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }
double UserAndSystem(int who) {
  rusage usage{};
  // A failed call reads as 0 seconds.
  if (::getrusage(who, &usage) != 0) return 0;
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}
}  // namespace

CpuTimes ReadCpuTimes() { return CpuTimes{UserAndSystem(RUSAGE_SELF), UserAndSystem(RUSAGE_CHILDREN)}; }

double ConnectSeconds(const std::string& host, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  // Only an IPv4 literal is accepted; a host name fails inet_pton.
  if (port <= 0 || port > 65535 || ::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1)
    return -1;
  Descriptor sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return -1;
  // The clock starts after the socket exists, so only the connect is timed. A blocking connect
  // returns once the handshake's reply arrives.
  const auto start = std::chrono::steady_clock::now();
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool ProgramAvailable(const std::string& program) {
  if (program.empty()) return false;
  // A name containing a slash is checked as given, without searching PATH.
  if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    // Empty PATH entries are skipped.
    if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::string SelfExecutable() {
  char path[4096];
  // readlink writes no terminator, so n bounds the string.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  return std::string(path, static_cast<size_t>(n));
}

// hardware_concurrency gives 0 when the count is unknown.
int ProcessorCount() { return static_cast<int>(std::thread::hardware_concurrency()); }

int64_t TotalMemoryMiB() {
  const std::string text = NewlineThen(ReadWholeFile("/proc/meminfo"));
  // MemTotal is in kB: 16384000 kB gives 16000 MiB.
  return StatusValue(text, "MemTotal") / 1024;
}

std::string LoadAverages() {
  std::istringstream in(ReadWholeFile("/proc/loadavg"));
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

std::string OperatingSystem() {
  std::istringstream in(ReadWholeFile("/etc/os-release"));
  for (std::string line; std::getline(in, line);) {
    // rfind at position 0 works as a starts-with test.
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    std::string value = line.substr(12);
    // 12 is the length of "PRETTY_NAME=". Surrounding quotes are stripped, so "\"Name 1\"" gives
    // Name 1.
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    return value;
  }
  return "unknown";
}

void SleepMilliseconds(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace bench
