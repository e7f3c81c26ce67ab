/*
 * Converts between UTF-8 and UTF-16, copies library text into counted strings, quotes JSON, and
 * trims or lowercases ASCII. Utf8ToUtf16 decodes one scalar value at a time with DecodeOne and
 * splits values above U+FFFF into surrogate pairs. Utf16ToUtf8 rejoins those pairs and encodes
 * each value with AppendUtf8. The other helpers are independent byte operations on strings and
 * views.
 */
#include "text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>

namespace webfile {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes the sequence at `text[at]`; advances `at`. None when malformed.
std::optional<char32_t> DecodeOne(std::string_view text, size_t& at) {
  // Callers must pass at below text.size(). The lead byte fixes the sequence length, the payload
  // bits it carries, and the smallest value that length may encode.
  const auto lead = static_cast<unsigned char>(text[at]);
  int length = 0;
  char32_t value = 0;
  char32_t smallest = 0;
  if (lead < 0x80) {
    ++at;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, smallest = 0x10000;
  } else {
    // Continuation bytes 0x80 to 0xBF, and leads from 0xF8 up, cannot start a sequence.
    return std::nullopt;
  }
  // A sequence cut off by the end of text counts as malformed rather than being read past the end.
  if (text.size() - at < static_cast<size_t>(length)) return std::nullopt;
  for (int i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[at + i]);
    if (!IsContinuation(byte)) return std::nullopt;
    value = (value << 6) | (byte & 0x3F);
  }
  // Rejects overlong forms: C0 80 decodes to 0, which is below 0x80. Leads F5 to F7 pass the mask
  // but decode to values above 0x10FFFF.
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return std::nullopt;
  at += length;
  return value;
}

// Expects a value no larger than 0x10FFFF, as both callers pass. The branch limits match the
// smallest values the decoder accepts for each length.
void AppendUtf8(std::string& out, char32_t value) {
  if (value < 0x80) {
    out += static_cast<char>(value);
  } else if (value < 0x800) {
    out += static_cast<char>(0xC0 | (value >> 6));
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else if (value < 0x10000) {
    out += static_cast<char>(0xE0 | (value >> 12));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (value >> 18));
    out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  }
}

}  // namespace

std::optional<std::u16string> Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  // Each input byte yields at most one UTF-16 unit (four bytes give two), so this reserve is an
  // upper bound.
  out.reserve(utf8.size());
  size_t at = 0;
  while (at < utf8.size()) {
    const std::optional<char32_t> value = DecodeOne(utf8, at);
    if (!value) return std::nullopt;
    if (*value < 0x10000) {
      out += static_cast<char16_t>(*value);
    } else {
      // For U+1F600 the offset is 0xF600, which gives 0xD83D and then 0xDE00.
      const char32_t offset = *value - 0x10000;
      out += static_cast<char16_t>(0xD800 | (offset >> 10));
      out += static_cast<char16_t>(0xDC00 | (offset & 0x3FF));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    // A high surrogate pairs only with the unit right after it. A lone high or low surrogate falls
    // to the next branch.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

std::u16string HostText(const OLECHAR* text) {
  std::u16string units;
  // A null pointer gives an empty string. Copying stops at the first zero unit.
  for (; text != nullptr && *text != 0; ++text) units.push_back(static_cast<char16_t>(*text));
  return units;
}

std::string HostTextToUtf8(const OLECHAR* text) { return Utf16ToUtf8(HostText(text)); }

BSTR NewBstr(const std::u16string& text) {
  // OLECHAR is char16_t or, on Windows, wchar_t: UTF-16 units either way.
  static_assert(sizeof(OLECHAR) == sizeof(char16_t), "UTF-16 host text");
  BSTR copy = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()),
                                static_cast<uint32_t>(text.size()));
  if (!copy) throw std::bad_alloc();
  return copy;
}

std::string JsonQuote(std::string_view utf8) {
  std::string out = "\"";
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return lower;
}

std::string_view TrimStart(std::string_view text, std::string_view blanks) {
  // When every byte is a blank, find_first_not_of returns npos and min clamps it to size, leaving
  // an empty view.
  text.remove_prefix(std::min(text.find_first_not_of(blanks), text.size()));
  return text;
}

std::string_view TrimEnd(std::string_view text, std::string_view blanks) {
  const size_t last = text.find_last_not_of(blanks);
  // All blanks, or empty input, give an empty view. Otherwise the view keeps everything up to and
  // including the last byte that is not a blank.
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

std::string_view Trim(std::string_view text, std::string_view blanks) {
  return TrimEnd(TrimStart(text, blanks), blanks);
}

}  // namespace webfile
