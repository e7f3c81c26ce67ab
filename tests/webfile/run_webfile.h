// run_webfile.h - runs the built webfile program as a user would and
// captures what it printed.

#ifndef NVX_TESTS_WEBFILE_RUN_WEBFILE_H_
#define NVX_TESTS_WEBFILE_RUN_WEBFILE_H_

#include <map>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace webfile_test {

// exitCode is -1 when the program did not end normally.
using RunResult = nvx::testing::ChildResult;

// Runs webfile with `args` (without the program name). `environment`
// entries are added to, or replace, the test's own environment; standard
// input reads the file `standardInput` (empty: the null device).
RunResult RunWebfile(const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& environment = {},
                     const std::string& standardInput = "");

// Lines of `text` without their line ends; no empty last line.
std::vector<std::string> SplitLines(const std::string& text);

#if !defined(_WIN32)
// A TCP port on 127.0.0.1 that nothing listened on a moment ago.
int UnusedLoopbackPort();
#endif

}  // namespace webfile_test

#endif  // NVX_TESTS_WEBFILE_RUN_WEBFILE_H_
