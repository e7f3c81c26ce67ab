// text.h - the conversions between the command line (UTF-8) and the
// library's interface (UTF-16 counted strings), and JSON quoting.

#ifndef WEBFILE_TEXT_H_
#define WEBFILE_TEXT_H_

#include <optional>
#include <string>
#include <string_view>

#include "NVX_WebFileReader.h"

namespace webfile {

// UTF-16 form of `utf8`; none when it is not well-formed UTF-8 (overlong
// forms, surrogates and values above U+10FFFF are refused).
std::optional<std::u16string> Utf8ToUtf16(std::string_view utf8);

// UTF-8 form of `text`; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// UTF-8 form of zero-terminated text from the library (OLECHAR: char16_t
// on Linux, wchar_t on Windows, UTF-16 either way); "" for null.
std::string HostTextToUtf8(const OLECHAR* text);
// The same text as UTF-16 units.
std::u16string HostText(const OLECHAR* text);

// A counted copy of `text` for an export that releases its argument.
// Throws std::bad_alloc when the library cannot allocate it.
BSTR NewBstr(const std::u16string& text);

// `utf8` as a JSON string literal, quotes included.
std::string JsonQuote(std::string_view utf8);

// `text` with A-Z turned into a-z, whatever the locale; other bytes stay.
std::string LowerAscii(std::string_view text);

// `text` without the bytes of `blanks` at its start, its end, or both.
std::string_view TrimStart(std::string_view text, std::string_view blanks);
std::string_view TrimEnd(std::string_view text, std::string_view blanks);
std::string_view Trim(std::string_view text, std::string_view blanks);

}  // namespace webfile

#endif  // WEBFILE_TEXT_H_
