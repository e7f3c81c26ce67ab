// name_text.h - small text helpers shared by storage-name composition,
// parsing, resolution and masking. Internal to names/.
//
// Case conversions touch ASCII letters only: every word the names compare
// against ("AMAZON", "https", "aliyun", ...) is ASCII, and a host name is
// lower-cased the same way.

#ifndef NVX_NAMES_NAME_TEXT_H_
#define NVX_NAMES_NAME_TEXT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "NVX_WebFileReader.h"
#include "frame/host_string.h"

namespace nvx::names {

// Every narrow value area of a resolved name and of the storage-name work
// areas; object names have their own larger area.
inline constexpr size_t kNarrowArea = 260;
inline constexpr size_t kObjectNameArea = 2048;

// The marker of an absent security token or URL.
inline constexpr std::u16string_view kAbsent = u"NULL";

// Extensions that a name may carry behind its query to say which
// companion file of the object is meant. Compared exactly, in this order.
inline constexpr std::array<std::u16string_view, 4> kCompanionExtensions = {u".idx", u".inx",
                                                                            u".pgs", u".xml"};

// The companion extension `text` ends in (last four characters), or empty.
std::u16string_view CompanionExtensionAtEnd(std::u16string_view text);

std::u16string AsciiUpper(std::u16string_view text);
std::u16string AsciiLower(std::u16string_view text);
// ASCII text widened character by character.
std::u16string Widen(std::string_view ascii);

// Decimal integer the C way: leading white space, optional sign, digits up
// to the first other character; no digits give 0. Saturates at the int32
// limits instead of overflowing.
int32_t ParseLeadingDecimal(std::u16string_view text);
std::u16string ToDecimal(int64_t value);

// The text of an OssNameInfo field (a null string reads as empty), as a
// copy: host text is wchar_t on Windows. Keep it in a std::u16string, never
// in a string_view, which would outlive it.
inline std::u16string View(const NvxWString& field) { return FromHostText(field.c_str(), field.size()); }
inline void Assign(NvxWString& field, std::u16string_view text) {
  const std::basic_string<OLECHAR> host = ToHostText(text);
  field.Assign(host.c_str(), static_cast<uint32_t>(host.size()));
}

}  // namespace nvx::names

#endif  // NVX_NAMES_NAME_TEXT_H_
