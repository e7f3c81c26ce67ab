// oss_name_layout.h - where each field of a storage name lies, as the
// parser splits it. Internal to names/.
//
// Parsing (ParseOssNameText) reads its fields out of this layout and the log
// mask (MaskFileName) hides the spans it names as secret, so the two cannot
// disagree about which characters are a secret key or a security token.

#ifndef NVX_NAMES_OSS_NAME_LAYOUT_H_
#define NVX_NAMES_OSS_NAME_LAYOUT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace nvx::names {

// Characters [begin, begin + size) of the whole name.
struct TextSpan {
  size_t begin = 0;
  size_t size = 0;
  size_t end() const { return begin + size; }
};

inline std::u16string_view TextOf(std::u16string_view name, TextSpan span) {
  return name.substr(span.begin, span.size);
}

// One "key=value" pair. A piece without "=" runs into the next piece's key.
struct NamePair {
  TextSpan key;
  TextSpan value;
};

enum class OssNameShape {
  kShort,      // scheme "://" store "/" keyIdCode "@" secretCode ["@" tokenCode] "/" bucket "/" object
  kExtension,  // scheme "://" ("extension" | "x") "/" pairs
  kUrl,        // scheme "://" keyId [":" secret] "@" host "/" bucket "/" object ["?" query] [extension]
};

struct OssNameLayout {
  OssNameShape shape = OssNameShape::kUrl;
  TextSpan storeWord;  // short and extension forms: the word before the first "/"
  // URL form: 1, or the parse code of the first missing separator. The
  // spans before it are set; keyId and secret need the "@".
  int32_t urlResult = 1;
  TextSpan keyId;            // short form: the key id's code
  bool secretGiven = false;  // URL form: a ":" before the "@"
  TextSpan secret;           // short form: the secret's code
  bool hasToken = false;     // short form: a second "@"
  TextSpan token;            // short form: the token's code
  TextSpan host;
  TextSpan bucket;
  TextSpan object;
  TextSpan companionExtension;  // URL form: ".idx" and the like at the very end
  std::vector<NamePair> pairs;  // extension form: every pair; URL form: the query's
};

// The layout of `name` (any scheme; a name without "://" is all remainder).
OssNameLayout LayOutOssName(std::u16string_view name);

// The pairs of name[span] split the way the parser splits them.
std::vector<NamePair> PairsIn(std::u16string_view name, TextSpan span);

}  // namespace nvx::names

#endif  // NVX_NAMES_OSS_NAME_LAYOUT_H_
