/*
 * Parses a one-level JSON object into a map from key to JsonValue, and returns nullopt for
 * anything it does not accept. Reader keeps a reference to the text and a cursor into it. Each of
 * its take methods first skips white space and then tries to read one token. ParseFlatJsonObject
 * drives Reader through '{', comma-separated key:value pairs and '}', then requires end of text,
 * so the text must outlive the Reader.
 */
#include "tests/webfile/flat_json.h"

#include <cctype>
#include <cstdint>

namespace webfile_test {
namespace {

class Reader {
 public:
  explicit Reader(const std::string& text) : text_(text) {}

  void SkipSpace() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
  }
  // Leaves the cursor in place on a mismatch, so a caller can probe for '}' or ',' and fall
  // through to another path.
  bool Take(char c) {
    SkipSpace();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool AtEnd() {
    SkipSpace();
    return at_ == text_.size();
  }
  // Does not check what follows the word. In "trueX", "true" is taken and the 'x' is left for the
  // caller to reject as trailing text.
  bool TakeWord(const char* word) {
    SkipSpace();
    const std::string w = word;
    if (text_.compare(at_, w.size(), w) != 0) return false;
    at_ += w.size();
    return true;
  }

  // Raw control bytes below 0x20 are refused. Bytes of 0x80 and above pass the check because of
  // the unsigned cast, so UTF-8 is copied through byte by byte. Reaching the end of the text
  // without a closing quote returns nullopt.
  std::optional<std::string> String() {
    if (!Take('"')) return std::nullopt;
    std::string out;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) return std::nullopt;
      const char e = text_[at_++];
      switch (e) {
        case '"': case '\\': case '/': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          const std::optional<uint32_t> unit = Hex4();
          if (!unit || *unit >= 0x80) return std::nullopt;  // webfile escapes only controls
          out += static_cast<char>(*unit);
          break;
        }
        default: return std::nullopt;
      }
    }
    return std::nullopt;
  }

  // Accepts only an optional minus sign followed by digits, with no fraction or exponent, and
  // keeps the text verbatim. "007" yields "007", while "-" alone returns nullopt because no digit
  // follows it.
  std::optional<std::string> Number() {
    SkipSpace();
    const size_t start = at_;
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    const size_t digits = at_;
    while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) ++at_;
    if (at_ == digits) return std::nullopt;
    return text_.substr(start, at_ - start);
  }

  std::optional<JsonValue> Value() {
    SkipSpace();
    if (at_ >= text_.size()) return std::nullopt;
    JsonValue value;
    if (text_[at_] == '"') {
      const std::optional<std::string> s = String();
      if (!s) return std::nullopt;
      value.kind = JsonValue::kString;
      value.text = *s;
    } else if (TakeWord("true")) {
      value.kind = JsonValue::kBool;
      value.text = "true";
    } else if (TakeWord("false")) {
      value.kind = JsonValue::kBool;
      value.text = "false";
    } else if (TakeWord("null")) {
      value.kind = JsonValue::kNull;
    } else {
      const std::optional<std::string> n = Number();
      if (!n) return std::nullopt;
      value.kind = JsonValue::kNumber;
      value.text = *n;
    }
    return value;
  }

 private:
  // The subtraction cannot wrap because the cursor never passes the end of the text. The cursor
  // advances even when a non-hex digit fails the read.
  std::optional<uint32_t> Hex4() {
    if (text_.size() - at_ < 4) return std::nullopt;
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
      // Letters are lower-cased before subtracting. "001F" gives 0, 0, 1*16 = 16, then 16*16...
      // more exactly 1*16+15 = 31.
      value = value * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c))
                                                     ? c - '0'
                                                     : std::tolower(c) - 'a' + 10);
    }
    return value;
  }

  // A reference, not a copy, so the string passed in must stay alive while the Reader is used.
  const std::string& text_;
  size_t at_ = 0;
};

}  // namespace

std::optional<std::map<std::string, JsonValue>> ParseFlatJsonObject(const std::string& text) {
  Reader reader(text);
  std::map<std::string, JsonValue> members;
  if (!reader.Take('{')) return std::nullopt;
  // An empty object such as "{ }" is accepted only when nothing but white space follows it.
  if (reader.Take('}')) return reader.AtEnd() ? std::optional(members) : std::nullopt;
  do {
    const std::optional<std::string> key = reader.String();
    if (!key || !reader.Take(':')) return std::nullopt;
    const std::optional<JsonValue> value = reader.Value();
    // emplace reports false for a key already present, so a duplicate key fails the whole parse.
    if (!value || !members.emplace(*key, *value).second) return std::nullopt;
  } while (reader.Take(','));
  if (!reader.Take('}') || !reader.AtEnd()) return std::nullopt;
  return members;
}

}  // namespace webfile_test
