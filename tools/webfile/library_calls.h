// library_calls.h - owning handles for the library's objects and the
// fallback texts for failures the library does not log.

#ifndef WEBFILE_LIBRARY_CALLS_H_
#define WEBFILE_LIBRARY_CALLS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "NVX_WebFileReader.h"

namespace webfile {

// Deleting a reader or writer closes it first (the interface's first slot).
using ReaderPtr = std::unique_ptr<nvxWebFileReader>;
using WriterPtr = std::unique_ptr<CWebFileWriter2>;

// What an open status means when the log holds no line about it.
std::string ReaderOpenFallback(int32_t status);
std::string WriterOpenFallback(int32_t status);

// True when a failed reader open means "no such object" rather than an
// error: the object could not be opened or sized (-51, -52) and the
// service's reason names a missing object (HTTP 404, NoSuchKey), not a
// missing bucket (NoSuchBucket).
bool MeansNotFound(int32_t openStatus, const std::string& reason);

}  // namespace webfile

#endif  // WEBFILE_LIBRARY_CALLS_H_
