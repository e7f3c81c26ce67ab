// web_file_name_info.h - a file name resolved into connection parameters.
//
// Every reader, writer and deletion resolves the host's file name into a
// WebFileNameInfo: which store to contact and how (conf), and what to open
// there (bucket and object). Values are kept as zero-terminated UTF-8 in
// fixed buffers (what the storage service takes) and as wide text (what
// logging and the block cache use).
//
// A record is never copied or moved once filled: conf points into the
// record's own buffers.

#ifndef NVX_NAMES_WEB_FILE_NAME_INFO_H_
#define NVX_NAMES_WEB_FILE_NAME_INFO_H_

#include <cstdint>
#include <string>

#include "WebStorageService.h"

namespace nvx {

struct WebFileNameInfo {
  WebFileNameInfo();
  WebFileNameInfo(const WebFileNameInfo&) = delete;
  WebFileNameInfo& operator=(const WebFileNameInfo&) = delete;

  char keyId[260];
  char secretKey[260];
  char bucketName[260];
  char securityToken[260];
  char url[260];
  char fileName[2048];
  std::u16string keyIdW;
  std::u16string secretKeyW;  // as the name gave it; a fetched secret does not replace it
  std::u16string bucketNameW;
  std::u16string fileNameW;
  std::u16string urlW;
  std::u16string securityTokenW;
  WebClientConfig conf;
};

// Resolves `name` into `info` without clearing it first. Returns 1 on
// success, 0 or a negative code on failure:
//   -10 unknown scheme (or no "://"), -11 a NUL character in the name,
//   -14/-15 web host or path too long,
//   -31..-36 storage-name field too long, -37 unknown store type,
//   -53 secret provider missing, -54 secret provider refused,
//   codes of ParseOssName unchanged.
// "FTP" names return 1 and leave the record untouched.
int32_t ParseFileName(WebFileNameInfo& info, const std::u16string& name);

// `name` with secret keys, security tokens and request signatures masked
// ("****"), for log lines. Handles the three storage-name shapes and
// http(s) URLs with user information or signing query parameters.
std::u16string MaskFileName(const std::u16string& name);

}  // namespace nvx

#endif  // NVX_NAMES_WEB_FILE_NAME_INFO_H_
