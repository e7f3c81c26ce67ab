// mask.cc - file names made fit for log lines.
//
// Secret keys, security tokens and request signatures are replaced by
// "****"; everything else stays as it was so that a line still tells which
// object was meant. Where a name is ambiguous the mask errs on the side of
// hiding more.

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>

#include "names/name_text.h"
#include "names/web_file_name_info.h"

namespace nvx {
namespace {

using names::AsciiLower;
using names::AsciiUpper;

constexpr size_t npos = std::u16string::npos;
constexpr std::u16string_view kMask = u"****";

bool IsOneOf(std::u16string_view lowerKey, std::initializer_list<std::u16string_view> keys) {
  return std::find(keys.begin(), keys.end(), lowerKey) != keys.end();
}

// Masks the values of "key=value" pairs separated by "&" whose key, in
// lower case, is one of `secretKeys`.
std::u16string MaskPairs(std::u16string_view pairs, std::initializer_list<std::u16string_view> secretKeys) {
  std::u16string out;
  size_t start = 0;
  for (;;) {
    const size_t amp = pairs.find(u'&', start);
    const std::u16string_view pair = pairs.substr(start, amp == npos ? npos : amp - start);
    const size_t equals = pair.find(u'=');
    if (equals != npos && IsOneOf(AsciiLower(pair.substr(0, equals)), secretKeys)) {
      out += pair.substr(0, equals + 1);
      out += kMask;
    } else {
      out += pair;
    }
    if (amp == npos) return out;
    out += u'&';
    start = amp + 1;
  }
}

// Base64 characters and padding in `code`: a complete code has a multiple
// of four of them.
size_t CodeCharacters(std::u16string_view code) {
  return static_cast<size_t>(std::count_if(code.begin(), code.end(), [](char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' ||
           c == u'/' || c == u'=';
  }));
}

// End of a short-form code that starts at `start` and ends at the first "/"
// from there. A base64 code may itself contain "/"; while the code so far
// cannot be complete, the next "/"-separated piece is taken as part of it,
// so that no piece of a secret shows up as if it were the bucket.
size_t ShortFormCodeEnd(std::u16string_view body, size_t start) {
  size_t end = body.find(u'/', start);
  if (end == npos) return body.size();
  while (CodeCharacters(body.substr(start, end - start)) % 4 != 0) {
    const size_t next = body.find(u'/', end + 1);
    if (next == npos) break;
    end = next;
  }
  return end;
}

// body: keyIdCode "@" secretCode ["@" tokenCode] "/" bucket "/" object
std::u16string MaskShortForm(std::u16string_view body) {
  const size_t firstAt = body.find(u'@');
  const size_t secretStart = firstAt == npos ? 0 : firstAt + 1;
  const size_t secondAt = firstAt == npos ? npos : body.find(u'@', secretStart);
  std::u16string out(body.substr(0, secretStart));
  out += kMask;
  size_t codeStart = secretStart;
  if (secondAt != npos) {
    out += u'@';
    out += kMask;
    codeStart = secondAt + 1;
  }
  out += body.substr(ShortFormCodeEnd(body, codeStart));
  return out;
}

// rest: keyId[":" secret] "@" host "/" bucket "/" object ["?" query][extension]
std::u16string MaskUrlForm(std::u16string_view rest) {
  const std::u16string_view extension = names::CompanionExtensionAtEnd(rest);
  rest.remove_suffix(extension.size());

  std::u16string out;
  const size_t at = rest.find(u'@');
  const size_t colon = rest.find(u':');
  size_t done = 0;
  if (at != npos && colon < at) {
    out += rest.substr(0, colon + 1);
    out += kMask;
    done = at;
  }
  const size_t question = rest.find(u'?', done);
  if (question == npos) {
    out += rest.substr(done);
  } else {
    out += rest.substr(done, question + 1 - done);
    out += MaskPairs(rest.substr(question + 1), {u"securitytoken"});
  }
  out += extension;
  return out;
}

std::u16string MaskStorageRest(std::u16string_view rest) {
  const size_t slash = rest.find(u'/');
  const std::u16string leadWord = slash == npos ? std::u16string() : AsciiUpper(rest.substr(0, slash));
  if (leadWord == u"AMAZON" || leadWord == u"ALIOSS") {
    return std::u16string(rest.substr(0, slash + 1)) + MaskShortForm(rest.substr(slash + 1));
  }
  if (leadWord == u"EXTENSION" || leadWord == u"X") {
    return std::u16string(rest.substr(0, slash + 1)) +
           MaskPairs(rest.substr(slash + 1), {u"secretkey", u"k", u"securitytoken"});
  }
  return MaskUrlForm(rest);
}

// rest: [user[":" password]"@"]host["/" path]["?" query]["#" fragment]
std::u16string MaskWebRest(std::u16string_view rest) {
  std::u16string out;
  const size_t authorityEnd = std::min(rest.find_first_of(u"/?#"), rest.size());
  const std::u16string_view authority = rest.substr(0, authorityEnd);
  const size_t at = authority.rfind(u'@');
  const size_t colon = at == npos ? npos : authority.substr(0, at).find(u':');
  if (colon != npos) {
    out += authority.substr(0, colon + 1);
    out += kMask;
    out += authority.substr(at);
  } else {
    out += authority;
  }

  const size_t question = rest.find(u'?', authorityEnd);
  const size_t fragment = rest.find(u'#', authorityEnd);
  if (question == npos || (fragment != npos && fragment < question)) {
    out += rest.substr(authorityEnd);
    return out;
  }
  const size_t queryEnd = fragment == npos ? rest.size() : fragment;
  out += rest.substr(authorityEnd, question + 1 - authorityEnd);
  out += MaskPairs(rest.substr(question + 1, queryEnd - question - 1),
                   {u"x-amz-signature", u"x-amz-security-token", u"x-amz-credential", u"signature",
                    u"security-token", u"x-oss-signature", u"x-oss-security-token", u"x-oss-credential",
                    u"securitytoken"});
  out += rest.substr(queryEnd);
  return out;
}

}  // namespace

std::u16string MaskFileName(const std::u16string& name) {
  const size_t schemeEnd = name.find(u"://");
  const size_t restStart = schemeEnd == npos ? 0 : schemeEnd + 3;
  const std::u16string_view rest = std::u16string_view(name).substr(restStart);
  const std::u16string scheme = schemeEnd == npos ? std::u16string() : AsciiUpper(name.substr(0, schemeEnd));

  std::u16string out = name.substr(0, restStart);
  if (scheme == u"HTTP" || scheme == u"HTTPS") {
    out += MaskWebRest(rest);
  } else {
    // Storage names accept any scheme, so every other name is read the way
    // the storage-name parser would read it.
    out += MaskStorageRest(rest);
  }
  return out;
}

}  // namespace nvx
