// profile_rules.h - the value rules every private-profile reader of this
// library follows, whichever system reads the file (platform internal).

#ifndef NVX_PLATFORM_PROFILE_RULES_H_
#define NVX_PLATFORM_PROFILE_RULES_H_

#include <optional>
#include <string>
#include <string_view>

namespace nvx::platform {

// The whole value of `key` in `section` of the profile file at `path`,
// trimmed and with one pair of quotes removed; nullopt when the file, the
// section or the key is missing. Each system implements it (posix/,
// windows/ profile.cc); ReadProfileInt and ReadProfileString apply the
// common rules to it.
std::optional<std::u16string> FindProfileValue(std::u16string_view section,
                                               std::u16string_view key,
                                               const std::u16string& path);

// The library's own reader, for a profile file's bytes in UTF-8 with or
// without a byte-order mark, by the Windows rules: section and key names
// compare case-insensitively, the first matching section and the first
// matching key in it win, ';' starts a comment line, blanks around names and
// values are dropped and one pair of matching quotes around a value is
// removed.
std::optional<std::u16string> FindValueInUtf8Profile(std::string_view bytes,
                                                     std::u16string_view section,
                                                     std::u16string_view key);

// The UTF-8 byte-order mark a profile file may start with.
inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

}  // namespace nvx::platform

#endif  // NVX_PLATFORM_PROFILE_RULES_H_
