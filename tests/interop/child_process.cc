// Test-only process plumbing: the library's own seam has no reason to start
// programs, so the interop tests talk to POSIX here directly.

#include "tests/interop/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

// The process's environment list, which MergedEnvironment copies for the child.
extern char** environ;

namespace nvx::testing {
namespace {

// Closes the descriptors it holds when it goes out of scope.
struct Pipe {
  // -1 marks an end that is not held, so the destructor skips it.
  int fds[2] = {-1, -1};
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  // Close-on-exec keeps these ends out of the spawned program. The dup2 copies onto descriptors 1
  // and 2 do not carry the flag, so only those survive the exec.
  bool Open() { return pipe2(fds, O_CLOEXEC) == 0; }
  // Hands the read end to the caller, who must close it; the destructor then leaves it alone.
  int TakeReadEnd() {
    int fd = fds[0];
    fds[0] = -1;
    return fd;
  }
};

// A variable named in `extra` is dropped from the inherited list and appended with its new value.
// The name is the text before the first '='.
std::vector<std::string> MergedEnvironment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> merged;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    if (extra.count(name) == 0) merged.push_back(text);
  }
  for (const auto& [name, value] : extra) merged.push_back(name + "=" + value);
  return merged;
}

// The pointers point into `texts`, which must outlive them unchanged. The trailing null ends the
// list, as posix_spawnp requires.
std::vector<char*> PointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Reads both pipes until both are closed; kills `pid` once `deadline`
// passes. Returns false when the child had to be killed.
bool DrainUntilClosed(pid_t pid, int outFd, int errFd, std::string& out, std::string& err,
                      std::chrono::steady_clock::time_point deadline) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  bool killed = false;
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    const auto now = std::chrono::steady_clock::now();
    // The child is killed only once. Draining goes on afterwards, since the pipes report closing
    // once the killed child's ends are gone.
    if (!killed && now >= deadline) {
      kill(pid, SIGKILL);
      killed = true;
    }
    // Before the deadline, the wait runs up to the deadline plus 1 ms, at most 1000 ms; a deadline
    // 250 ms away gives 251 ms. The extra millisecond makes the next round see now >= deadline
    // instead of polling again on a truncated 0.
    const int waitMs = killed ? 1000 : static_cast<int>(std::min<int64_t>(
        1000, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1));
    const int ready = poll(fds, 2, waitMs);
    // On EINTR the loop simply retries; any other poll error leaves it, and the descriptors still
    // open are closed below.
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR are included so a closed pipe is read, returns 0 and is counted as
      // closed.
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& fd : fds)
    if (fd.fd >= 0) close(fd.fd);
  return !killed;
}

}  // namespace

std::string ChildResult::Describe() const {
  return "exit code " + std::to_string(exitCode) + ", stderr: " + err;
}

ChildResult RunChild(const std::vector<std::string>& argv,
                     const std::map<std::string, std::string>& extraEnv, int limitSeconds) {
  ChildResult result;
  Pipe outPipe, errPipe;
  // Without argv[0] there is nothing to start, so exitCode stays -1.
  if (argv.empty() || !outPipe.Open() || !errPipe.Open()) {
    result.err = "cannot set up the child's pipes";
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input comes from /dev/null, so a tool waiting for input reads end of file at once.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe.fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe.fds[1], 2);

  std::vector<std::string> args = argv;
  std::vector<std::string> env = MergedEnvironment(extraEnv);
  std::vector<char*> argPointers = PointersTo(args);
  std::vector<char*> envPointers = PointersTo(env);
  pid_t pid = 0;
  // posix_spawnp searches PATH for args[0] and returns its error number instead of setting errno.
  const int spawnError =
      posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argPointers.data(), envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawnError != 0) {
    result.err = "cannot start " + args[0] + ": " + std::strerror(spawnError);
    return result;
  }
  // Our copies of the write ends must go, or the pipes never report EOF.
  close(outPipe.fds[1]);
  outPipe.fds[1] = -1;
  close(errPipe.fds[1]);
  errPipe.fds[1] = -1;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
  const bool finished = DrainUntilClosed(pid, outPipe.TakeReadEnd(), errPipe.TakeReadEnd(),
                                         result.out, result.err, deadline);
  int status = 0;
  // The child is reaped in every case, killed ones included, retrying when a signal interrupts the
  // wait.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // After a kill or a signal death, exitCode stays at -1.
  if (!finished) {
    result.err += "\n[killed after " + std::to_string(limitSeconds) + "s]";
  } else if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  }
  return result;
}

}  // namespace nvx::testing
