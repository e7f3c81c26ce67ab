// report.h - the one-line messages webfile prints on standard error.

#ifndef WEBFILE_REPORT_H_
#define WEBFILE_REPORT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "NVX_WebFileReader.h"
#include "library_log.h"

namespace webfile {

// Prints "webfile: <operation> failed (status N): <reason>". The reason is
// the library's last failure line since log.Mark(), or `fallback` when the
// library logged none. Returns kExitError.
int ReportLibraryFailure(const LibraryLog& log, std::string_view operation, int32_t status,
                         std::string_view fallback);
// Prints "webfile: <message>". Returns kExitError.
int ReportError(std::string_view message);
// Prints "webfile: <message>". Returns kExitUsage.
int ReportUsage(std::string_view message);
// Prints "webfile: warning: <message>".
void ReportWarning(std::string_view message);

// The UTF-16 form of a name given on the command line; none (after a usage
// message) when it is not valid UTF-8.
std::optional<std::u16string> WideArgument(std::string_view utf8, std::string_view what);

}  // namespace webfile

#endif  // WEBFILE_REPORT_H_
