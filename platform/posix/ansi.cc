// The narrow code page of this platform is UTF-8.

#include "platform/platform.h"

namespace nvx::platform {

std::u16string AnsiToUtf16(std::string_view narrow) { return Utf8ToUtf16(narrow); }

std::string Utf16ToAnsi(std::u16string_view wide) { return Utf16ToUtf8(wide); }

}  // namespace nvx::platform
