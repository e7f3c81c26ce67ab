// object_errors.h - the calling thread's last failure, as GetLastErrorInfo
// hands it to the host.
//
// One text per thread, kept until the thread's next failure (a success does
// not clear it, so a caller that fails, closes its client and only then
// asks still gets the reason). The text is UTF-8 without control
// characters, at most kMaxLastErrorBytes bytes, and never carries a secret:
// it is built from the operation's name, the HTTP status, the store's
// <Code>, <Message> and request id, or libcurl's description - never from
// request headers, signatures or the canonical strings a store may echo.

#ifndef NVX_SERVICE_OBJECT_ERRORS_H_
#define NVX_SERVICE_OBJECT_ERRORS_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace nvx::service {

// The library keeps room for 1024 UTF-16 units; UTF-8 never needs fewer
// bytes than UTF-16 units, so this always fits.
inline constexpr size_t kMaxLastErrorBytes = 1000;

// Records `text` as the calling thread's last failure: control characters
// become blanks, invalid UTF-8 becomes "?", and the text is cut (on a
// character boundary) to kMaxLastErrorBytes.
void SetLastError(std::string_view text);

// The calling thread's last failure; "" before the first. Valid until the
// thread's next SetLastError.
const char* LastErrorText();

// `text` cleaned as SetLastError cleans it.
std::string CleanErrorText(std::string_view text, size_t maxBytes = kMaxLastErrorBytes);

}  // namespace nvx::service

#endif  // NVX_SERVICE_OBJECT_ERRORS_H_
