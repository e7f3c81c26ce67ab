// mask.cc - file names made fit for log lines.
//
// Secret keys, security tokens and request signatures are replaced by
// "****"; everything else stays as it was so that a line still tells which
// object was meant. Storage names are split by the parser's own layout
// (oss_name_layout.h), so whatever resolution reads as a secret is hidden;
// where another reading of an ambiguous name would see a secret elsewhere,
// that is hidden too.

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "names/name_text.h"
#include "names/oss_name_layout.h"
#include "names/web_file_name_info.h"

namespace nvx {
namespace {

using names::AsciiLower;
using names::AsciiUpper;
using names::NamePair;
using names::OssNameLayout;
using names::OssNameShape;
using names::TextOf;
using names::TextSpan;

constexpr size_t npos = std::u16string::npos;
constexpr std::u16string_view kMask = u"****";
using SecretKeys = std::initializer_list<std::u16string_view>;

constexpr SecretKeys kExtensionSecretKeys = {u"secretkey", u"k", u"securitytoken"};
constexpr SecretKeys kUrlFormSecretKeys = {u"securitytoken"};
constexpr SecretKeys kWebSecretKeys = {u"x-amz-signature",      u"x-amz-security-token", u"x-amz-credential",
                                       u"signature",            u"security-token",       u"x-oss-signature",
                                       u"x-oss-security-token", u"x-oss-credential",     u"securitytoken"};

// `name` with every span replaced by the mask; spans that overlap or start
// at the same place are masked as one.
std::u16string Render(std::u16string_view name, std::vector<TextSpan> spans) {
  std::sort(spans.begin(), spans.end(), [](const TextSpan& a, const TextSpan& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.size > b.size;
  });
  std::vector<TextSpan> merged;
  for (const TextSpan& span : spans) {
    if (!merged.empty() && (span.begin < merged.back().end() || span.begin == merged.back().begin)) {
      merged.back().size = std::max(merged.back().end(), span.end()) - merged.back().begin;
    } else {
      merged.push_back(span);
    }
  }
  std::u16string out;
  size_t done = 0;
  for (const TextSpan& span : merged) {
    out += name.substr(done, span.begin - done);
    out += kMask;
    done = span.end();
  }
  out += name.substr(done);
  return out;
}

// The values of `pairs` whose key, in lower case, is one of `keys`.
void AddSecretValues(std::u16string_view name, const std::vector<NamePair>& pairs, SecretKeys keys,
                     std::vector<TextSpan>& spans) {
  for (const NamePair& pair : pairs) {
    const std::u16string key = AsciiLower(TextOf(name, pair.key));
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) spans.push_back(pair.value);
  }
}

// The pairs of name[span] split at every "&" first, so that a piece without
// "=" does not hide the key of the pair after it.
std::vector<NamePair> AmpersandPairs(std::u16string_view name, TextSpan span) {
  std::vector<NamePair> pairs;
  size_t start = span.begin;
  for (;;) {
    size_t amp = name.find(u'&', start);
    if (amp == npos || amp > span.end()) amp = span.end();
    const size_t equals = name.find(u'=', start);
    if (equals != npos && equals < amp) pairs.push_back({{start, equals - start}, {equals + 1, amp - equals - 1}});
    if (amp == span.end()) return pairs;
    start = amp + 1;
  }
}

// Both readings of the "key=value" pairs of name[span].
void AddSecretPairs(std::u16string_view name, const std::vector<NamePair>& parsedPairs, TextSpan span,
                    SecretKeys keys, std::vector<TextSpan>& spans) {
  AddSecretValues(name, parsedPairs, keys, spans);
  AddSecretValues(name, AmpersandPairs(name, span), keys, spans);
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
size_t ShortFormCodeEnd(std::u16string_view name, size_t start) {
  size_t end = name.find(u'/', start);
  if (end == npos) return name.size();
  while (CodeCharacters(name.substr(start, end - start)) % 4 != 0) {
    const size_t next = name.find(u'/', end + 1);
    if (next == npos) break;
    end = next;
  }
  return end;
}

// The last code (the token's, else the secret's) runs to where a complete
// code would end, which may be past where the parser cuts it.
void AddShortFormSpans(std::u16string_view name, const OssNameLayout& layout, std::vector<TextSpan>& spans) {
  TextSpan last = layout.hasToken ? layout.token : layout.secret;
  last.size = std::max(last.end(), ShortFormCodeEnd(name, last.begin)) - last.begin;
  if (layout.hasToken) spans.push_back(layout.secret);
  spans.push_back(last);
}

void AddUrlFormSpans(std::u16string_view name, const OssNameLayout& layout, std::vector<TextSpan>& spans) {
  if (layout.secretGiven) spans.push_back(layout.secret);
  // Where the parser stopped early, a query is looked for after the
  // credentials all the same.
  const size_t queryEnd = layout.companionExtension.begin;
  const size_t schemeEnd = name.find(u"://");
  const size_t restBegin = schemeEnd == npos ? 0 : schemeEnd + 3;
  const size_t question = name.find(u'?', layout.secretGiven ? layout.secret.end() : restBegin);
  if (question != npos && question < queryEnd) {
    AddSecretPairs(name, layout.pairs, {question + 1, queryEnd - question - 1}, kUrlFormSecretKeys, spans);
  } else {
    AddSecretValues(name, layout.pairs, kUrlFormSecretKeys, spans);
  }
}

std::vector<TextSpan> StorageNameSecrets(std::u16string_view name) {
  const OssNameLayout layout = names::LayOutOssName(name);
  std::vector<TextSpan> spans;
  switch (layout.shape) {
    case OssNameShape::kShort:
      AddShortFormSpans(name, layout, spans);
      break;
    case OssNameShape::kExtension: {
      const size_t pairsBegin = layout.storeWord.end() + 1;
      AddSecretPairs(name, layout.pairs, {pairsBegin, name.size() - pairsBegin}, kExtensionSecretKeys, spans);
      break;
    }
    case OssNameShape::kUrl:
      AddUrlFormSpans(name, layout, spans);
      break;
  }
  return spans;
}

// rest: [user[":" password]"@"]host["/" path]["?" query]["#" fragment].
// A URL ends the host at "/", "?" or "#"; resolution ends it at the first
// "/" only. Both readings are masked.
std::vector<TextSpan> WebNameSecrets(std::u16string_view name, size_t restBegin) {
  std::vector<TextSpan> spans;
  const size_t hostEnds[] = {name.find_first_of(u"/?#", restBegin), name.find(u'/', restBegin)};
  for (size_t authorityEnd : hostEnds) {
    authorityEnd = std::min(authorityEnd, name.size());
    const std::u16string_view authority = name.substr(0, authorityEnd);
    const size_t at = authority.rfind(u'@');
    const size_t colon = at == npos || at < restBegin ? npos : authority.substr(0, at).find(u':', restBegin);
    if (colon != npos) spans.push_back({colon + 1, at - colon - 1});

    const size_t question = name.find(u'?', authorityEnd);
    const size_t fragment = name.find(u'#', authorityEnd);
    if (question == npos || (fragment != npos && fragment < question)) continue;
    const size_t queryEnd = fragment == npos ? name.size() : fragment;
    AddSecretValues(name, AmpersandPairs(name, {question + 1, queryEnd - question - 1}), kWebSecretKeys, spans);
  }
  return spans;
}

}  // namespace

std::u16string MaskFileName(const std::u16string& name) {
  const size_t schemeEnd = name.find(u"://");
  const std::u16string scheme = schemeEnd == npos ? std::u16string() : AsciiUpper(name.substr(0, schemeEnd));
  if (scheme == u"HTTP" || scheme == u"HTTPS") return Render(name, WebNameSecrets(name, schemeEnd + 3));
  // Storage names accept any scheme, so every other name is read the way
  // the storage-name parser would read it.
  return Render(name, StorageNameSecrets(name));
}

}  // namespace nvx
