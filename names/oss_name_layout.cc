// oss_name_layout.cc - splitting a storage name into its fields.

#include "names/oss_name_layout.h"

#include "names/name_text.h"
#include "names/oss_name.h"

namespace nvx::names {
namespace {

constexpr size_t npos = std::u16string_view::npos;

// Walks name[pos, end) taking pieces from the front.
class Cursor {
 public:
  // The view is cut at the span's end so no search sees past it, while positions stay indices into
  // the whole name, ready for TextOf.
  Cursor(std::u16string_view name, TextSpan span) : name_(name.substr(0, span.end())), pos_(span.begin) {}

  bool Has(char16_t separator) const { return name_.find(separator, pos_) != npos; }
  size_t Find(char16_t separator) const { return name_.find(separator, pos_); }

  // The piece before the next `separator`, which is dropped too. Without a
  // separator the piece is empty and the rest stays whole.
  TextSpan TakeBefore(char16_t separator) {
    const size_t found = Find(separator);
    // The cursor does not move, so Rest() still covers everything; "k@s" with no "/" leaves secret
    // and bucket empty and "s" in object.
    if (found == npos) return {pos_, 0};
    const TextSpan piece{pos_, found - pos_};
    pos_ = found + 1;
    return piece;
  }

  // The piece up to `stop` (a position at or after the cursor); the cursor
  // moves past it.
  TextSpan TakeUpTo(size_t stop) {
    const TextSpan piece{pos_, stop - pos_};
    // `stop` must be a separator's position: the cursor skips that one character.
    pos_ = stop + 1;
    return piece;
  }

  TextSpan Rest() const { return {pos_, name_.size() - pos_}; }

 private:
  std::u16string_view name_;
  size_t pos_;
};

void LayOutShortForm(std::u16string_view name, TextSpan rest, OssNameLayout& layout) {
  Cursor cursor(name, rest);
  layout.keyId = cursor.TakeBefore(u'@');
  // A second "@" anywhere later, even inside the bucket or object, makes this reading take a
  // token.
  layout.hasToken = cursor.Has(u'@');
  if (layout.hasToken) {
    layout.secret = cursor.TakeBefore(u'@');
    layout.token = cursor.TakeBefore(u'/');
  } else {
    layout.secret = cursor.TakeBefore(u'/');
  }
  layout.bucket = cursor.TakeBefore(u'/');
  layout.object = cursor.Rest();
}

void LayOutUrlForm(std::u16string_view name, TextSpan rest, OssNameLayout& layout) {
  // The extension is cut off before any separator is searched, so it never ends up in the query;
  // "o?sdk=aliyun.idx" gives the value "aliyun" and a four-character extension, which parsing
  // appends to the object again.
  const size_t extensionSize = CompanionExtensionAtEnd(TextOf(name, rest)).size();
  rest.size -= extensionSize;
  layout.companionExtension = {rest.end(), extensionSize};

  Cursor cursor(name, rest);
  const size_t at = cursor.Find(u'@');
  if (at == npos) {
    layout.urlResult = status::kParseUrlNoCredentials;
    return;
  }
  // Only a ":" before the first "@" splits off a secret; one after it, as in a host port, leaves
  // the secret unset.
  const size_t colon = cursor.Find(u':');
  if (colon != npos && colon < at) {
    layout.keyId = cursor.TakeUpTo(colon);
    layout.secretGiven = true;
    layout.secret = cursor.TakeUpTo(at);
  } else {
    layout.keyId = cursor.TakeUpTo(at);
  }

  // Each early return names the first missing separator and leaves the spans already taken as they
  // are.
  if (!cursor.Has(u'/')) {
    layout.urlResult = status::kParseUrlNoBucket;
    return;
  }
  layout.host = cursor.TakeBefore(u'/');
  if (!cursor.Has(u'/')) {
    layout.urlResult = status::kParseUrlNoObject;
    return;
  }
  layout.bucket = cursor.TakeBefore(u'/');
  const size_t question = cursor.Find(u'?');
  if (question == npos) {
    layout.object = cursor.Rest();
  } else {
    layout.object = cursor.TakeUpTo(question);
    layout.pairs = PairsIn(name, cursor.Rest());
  }
}

}  // namespace

std::vector<NamePair> PairsIn(std::u16string_view name, TextSpan span) {
  std::vector<NamePair> pairs;
  Cursor cursor(name, span);
  for (;;) {
    NamePair pair;
    // The key runs to the next "=" even across "&": "a&b=c" gives key "a&b" and value "c". An
    // empty span still yields one pair with empty key and value.
    pair.key = cursor.TakeBefore(u'=');
    const size_t amp = cursor.Find(u'&');
    if (amp == npos) {
      pair.value = cursor.Rest();
      pairs.push_back(pair);
      return pairs;
    }
    pair.value = cursor.TakeUpTo(amp);
    pairs.push_back(pair);
  }
}

OssNameLayout LayOutOssName(std::u16string_view name) {
  OssNameLayout layout;
  const size_t schemeEnd = name.find(u"://");
  const size_t restBegin = schemeEnd == npos ? 0 : schemeEnd + 3;
  const TextSpan rest{restBegin, name.size() - restBegin};

  // Only the word before the first "/" after the scheme picks the shape, compared in upper case.
  const size_t slash = name.find(u'/', rest.begin);
  if (slash != npos) {
    layout.storeWord = {rest.begin, slash - rest.begin};
    const std::u16string word = AsciiUpper(TextOf(name, layout.storeWord));
    const TextSpan afterWord{slash + 1, rest.end() - slash - 1};
    if (word == u"AMAZON" || word == u"ALIOSS") {
      layout.shape = OssNameShape::kShort;
      LayOutShortForm(name, afterWord, layout);
      return layout;
    }
    if (word == u"EXTENSION" || word == u"X") {
      layout.shape = OssNameShape::kExtension;
      layout.pairs = PairsIn(name, afterWord);
      return layout;
    }
  }
  // The URL form carries no store word even when a "/" was found.
  layout.storeWord = {};
  layout.shape = OssNameShape::kUrl;
  LayOutUrlForm(name, rest, layout);
  return layout;
}

}  // namespace nvx::names
