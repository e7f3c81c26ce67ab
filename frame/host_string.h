// host_string.h - ownership of the counted strings hosts hand over.
//
// Exports that take a BSTR by value own it and must release it on every
// path out, exceptions included; OwnedBstr does that at scope exit.

#ifndef NVX_FRAME_HOST_STRING_H_
#define NVX_FRAME_HOST_STRING_H_

#include <string>
#include <string_view>

#include "NVX_WebFileReader.h"

namespace nvx {

class OwnedBstr {
 public:
  explicit OwnedBstr(BSTR text) : text_(text) {}
  ~OwnedBstr() { SysFreeString(text_); }
  OwnedBstr(const OwnedBstr&) = delete;
  OwnedBstr& operator=(const OwnedBstr&) = delete;

  // The whole counted text; a null string is the empty text.
  std::u16string_view View() const {
    return text_ ? std::u16string_view(text_, SysStringLen(text_)) : std::u16string_view();
  }
  std::u16string Text() const { return std::u16string(View()); }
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
