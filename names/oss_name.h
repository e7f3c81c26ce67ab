// oss_name.h - storage names ("oss://...") inside the library.
//
// The exported CreateOssName and ParseOssName (NVX_WebFileReader.h) are thin
// wrappers around these; file-name resolution calls ParseOssNameText
// directly with the name it already holds.

#ifndef NVX_NAMES_OSS_NAME_H_
#define NVX_NAMES_OSS_NAME_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "NVX_WebFileReader.h"
#include "frame/status_codes.h"

namespace nvx {

// Replaces `name` with the storage name of `info` in the shape its
// encodeType selects. Returns 1, or a negative code with `name` holding
// what was composed before the failing step. An unknown encodeType gives
// the empty name and 1. A short-form record whose name would read back into
// other fields gives status::kComposeShortNotReadable and the empty name.
int32_t ComposeOssName(const OssNameInfo& info, std::u16string& name);

// Reads `name` into `info`, assigning only the fields the name determines
// (a field assigned before a failure keeps its new value). Reads the
// connection settings for short-form names. Returns 1 or a negative code.
int32_t ParseOssNameText(std::u16string_view name, OssNameInfo& info);

// The secret key that a name marked "encode=1" stands for: base64 of
// HMAC-SHA1(derivationKey, narrow form of `secretInName`), 28 characters.
std::u16string DeriveSecretKey(std::u16string_view secretInName, std::string_view derivationKey);

}  // namespace nvx

#endif  // NVX_NAMES_OSS_NAME_H_
