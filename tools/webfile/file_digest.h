// file_digest.h - the one place webfile hashes local bytes: the MD5 of a
// run of a file, to hold against a store's part ETag (service/etags.h).
// Made through the storage service's digest seam (service/crypto.h: OpenSSL
// on Linux, the system's BCrypt on Windows), which the tool links for its
// uploads command anyway.

#ifndef WEBFILE_FILE_DIGEST_H_
#define WEBFILE_FILE_DIGEST_H_

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace webfile {

// The MD5 of the next `size` bytes of `file`, read from where it stands, as
// 32 lower-case hex digits. None when fewer bytes can be read or no digest
// can be made. Holds the bytes in memory at once (callers hash one part).
std::optional<std::string> Md5HexOfNextBytes(std::FILE* file, uint64_t size);

}  // namespace webfile

#endif  // WEBFILE_FILE_DIGEST_H_
