// base64.h - base64 (RFC 4648, standard alphabet, "=" padding) as storage
// names use it.

#ifndef NVX_NAMES_BASE64_H_
#define NVX_NAMES_BASE64_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace nvx {

// Input bytes per coded line: every complete run of this many bytes is
// followed by CR LF (also when the run ends the input).
inline constexpr size_t kBase64LineBytes = 57;

// Codes `bytes`; a final one- or two-byte group comes, padded, after the
// last line break. 56 bytes or fewer code without any line break.
std::string Base64Encode(std::string_view bytes);

// Length of Base64Encode(bytes) for an input of `byteCount` bytes.
size_t Base64EncodedLength(size_t byteCount);

// Decodes `code`, skipping every character outside the alphabet ("=", CR,
// LF and anything else). Groups of four characters give three bytes; a last
// group of three, two or one gives two, one or no bytes.
std::string Base64Decode(std::u16string_view code);

}  // namespace nvx

#endif  // NVX_NAMES_BASE64_H_
