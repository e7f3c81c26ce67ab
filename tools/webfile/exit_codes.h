// exit_codes.h - what the webfile process returns to its caller.

#ifndef WEBFILE_EXIT_CODES_H_
#define WEBFILE_EXIT_CODES_H_

namespace webfile {

enum ExitCode : int {
  kExitOk = 0,
  kExitNotFound = 1,  // stat only: the name does not exist
  kExitError = 2,     // the library or the local system reported a failure
  kExitInterrupted = 130,
  kExitUsage = 64,    // the command line could not be understood
};

}  // namespace webfile

#endif  // WEBFILE_EXIT_CODES_H_
