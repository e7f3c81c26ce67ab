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

}  // namespace nvx::platform

#endif  // NVX_PLATFORM_PROFILE_RULES_H_
