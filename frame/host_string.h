// host_string.h - ownership of the counted strings hosts hand over.
//
// Exports that take a BSTR by value own it and must release it on every
// path out, exceptions included; OwnedBstr does that at scope exit.

#ifndef NVX_FRAME_HOST_STRING_H_
#define NVX_FRAME_HOST_STRING_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "NVX_WebFileReader.h"

namespace nvx {

// Host text is OLECHAR: char16_t on Linux, wchar_t on Windows, UTF-16 code
// units either way. The library keeps std::u16string and converts unit by
// unit at these edges only.
inline std::u16string FromHostText(const OLECHAR* text, size_t length) {
  return text ? std::u16string(text, text + length) : std::u16string();
}
inline std::basic_string<OLECHAR> ToHostText(std::u16string_view text) {
  return std::basic_string<OLECHAR>(text.begin(), text.end());
}

class OwnedBstr {
 public:
  explicit OwnedBstr(BSTR text) : text_(text) {}
  ~OwnedBstr() { SysFreeString(text_); }
  OwnedBstr(const OwnedBstr&) = delete;
  OwnedBstr& operator=(const OwnedBstr&) = delete;

  // The whole counted text; a null string is the empty text.
  std::u16string Text() const { return FromHostText(text_, SysStringLen(text_)); }
  // Hands the string to a callee that releases it itself.
  BSTR Release() {
    BSTR text = text_;
    text_ = nullptr;
    return text;
  }

 private:
  BSTR text_;
};

}  // namespace nvx

#endif  // NVX_FRAME_HOST_STRING_H_
