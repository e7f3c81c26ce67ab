// child_process.h - runs another program for a test (the webfile tool, the
// aws command line, openssl) and collects what it printed.
//
//   ChildResult r = RunChild({"aws", "--version"});
//   EXPECT_TRUE(r.ok()) << r.Describe();
//
// What the child prints goes to files in a scratch folder, not pipes, so
// that a chatty child never blocks on a full pipe and the same code serves
// both systems.

#ifndef NVX_TESTS_SUPPORT_CHILD_PROCESS_H_
#define NVX_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/scratch_folder.h"

namespace nvx::testing {

struct ChildOptions {
  // Added to this process's environment, replacing variables of the same
  // name.
  std::map<std::string, std::string> extraEnv;
  // The file standard input reads; empty for the null device.
  std::string standardInput;
  // Standard error goes where standard output goes (ChildResult::out).
  bool errorIntoOutput = false;
  // Windows: the child runs in a console of its own (hidden), the one
  // ChildProcess::Interrupt sends its Ctrl-C to. No effect on POSIX.
  bool ownConsole = false;
};

struct ChildResult {
  // The program's exit status; -1 when it could not be started, ended by a
  // signal, or ran past its time limit.
  int exitCode = -1;
  std::string out;  // standard output
  std::string err;  // standard error, plus our own note on a failed start
                    // or an overrun
  bool ok() const { return exitCode == 0; }
  // One line for a failure message: the exit code and standard error.
  std::string Describe() const;
};

// A program started and not yet waited for. `argv[0]` is a path, or a name
// looked up on PATH. The child is killed and waited for when the object goes.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // False when the program could not be started (Wait then tells why).
  bool Started() const;
  // Interrupts the running child as Ctrl-C at its terminal would: SIGINT;
  // on Windows a Ctrl-C console event (start it with ownConsole).
  void Interrupt();
#if !defined(_WIN32)
  // Sends `signalNumber` to the running child.
  void Signal(int signalNumber);
#endif
  // Waits until the child ends, at most `limitSeconds` (a hang must fail
  // the test, not stall the run; an overrun child is killed), and collects
  // its output. Call once.
  ChildResult Wait(int limitSeconds);

 private:
  struct Handle;
  ScratchFolder folder_{"nvx_child"};
  std::unique_ptr<Handle> handle_;
  std::string startError_;
};

// Starts `argv` and waits for it (see ChildProcess).
ChildResult RunChild(const std::vector<std::string>& argv, const ChildOptions& options = {},
                     int limitSeconds = 120);

}  // namespace nvx::testing

#endif  // NVX_TESTS_SUPPORT_CHILD_PROCESS_H_
