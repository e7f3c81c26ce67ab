// masked_arguments.h - messages about the command line that never show a
// name's secrets.

#ifndef WEBFILE_MASKED_ARGUMENTS_H_
#define WEBFILE_MASKED_ARGUMENTS_H_

#include <string>
#include <vector>

namespace webfile {

// `message` with every command-line argument that may be a name (text
// holding "://", alone or as the VALUE of --option=VALUE) shown masked, as
// the library masks names in its log lines: secret keys, tokens and
// signatures become "****". An argument that is not valid UTF-8 is shown
// as its scheme and "://****".
std::string MaskNamesIn(std::string message, const std::vector<std::string>& arguments);

}  // namespace webfile

#endif  // WEBFILE_MASKED_ARGUMENTS_H_
