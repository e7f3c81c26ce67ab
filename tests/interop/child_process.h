// child_process.h - runs a command line tool (aws, curl) for the interop
// tests and collects what it printed.

#ifndef NVX_TESTS_INTEROP_CHILD_PROCESS_H_
#define NVX_TESTS_INTEROP_CHILD_PROCESS_H_

#include <map>
#include <string>
#include <vector>

namespace nvx::testing {

struct ChildResult {
  // The program's exit status; -1 when it could not be started, was killed
  // by a signal, or ran past its time limit.
  int exitCode = -1;
  std::string out;  // standard output
  std::string err;  // standard error, plus our own note on a failed start
                    // or an overrun
  bool ok() const { return exitCode == 0; }
  // One line for a failure message: the exit code and standard error.
  std::string Describe() const;
};

// Runs `argv` (argv[0] found on PATH) with this process's environment plus
// `extraEnv` (which overrides variables of the same name), standard input
// from /dev/null. A child still running after `limitSeconds` is killed: a
// hang of the tool must fail the test, not stall the run.
ChildResult RunChild(const std::vector<std::string>& argv,
                     const std::map<std::string, std::string>& extraEnv = {},
                     int limitSeconds = 120);

}  // namespace nvx::testing

#endif  // NVX_TESTS_INTEROP_CHILD_PROCESS_H_
