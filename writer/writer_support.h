// writer_support.h - small helpers shared by the writer room: ownership of
// host strings, the service's failure text and failure lines.

#ifndef NVX_WRITER_WRITER_SUPPORT_H_
#define NVX_WRITER_WRITER_SUPPORT_H_

#include <cstdint>
#include <string>

#include "NVX_WebFileReader.h"
#include "WebStorageService.h"
#include "frame/runtime.h"
#include "logging/NVX_LogManagerU.h"

namespace nvx::writer {

// Owns a counted string the host handed over and releases it when the scope
// ends, whichever way it ends.
class OwnedBstr {
 public:
  explicit OwnedBstr(BSTR text) : text_(text) {}
  ~OwnedBstr() { SysFreeString(text_); }
  OwnedBstr(const OwnedBstr&) = delete;
  OwnedBstr& operator=(const OwnedBstr&) = delete;

  // The whole counted text (a null string is the empty text).
  std::u16string Text() const;
  // Gives the string to a callee that releases it itself.
  BSTR Release();

 private:
  BSTR text_;
};

// The service's last failure text as a wide string; empty when the service
// gives none or when it needs 1024 UTF-16 units or more with its terminator.
std::u16string ServiceErrorText(WebStorageService& service);

// Writes one failure line (the log's << channel) made of `values`, when the
// log object exists. Build every value before the call: a throw half-way
// through a chain would leave a broken line behind.
template <typename... Values>
void LogFailure(const Values&... values) {
  if (NVX_LogManagerU* log = nvx::Log()) {
    (*log << ... << values) << ::endl;
  }
}

// Writes `text` followed by the thread's last system error code. Used from
// catch blocks, so it never throws.
void LogExceptionLine(const char16_t* text, uint32_t lastError) noexcept;
// As above, followed by "FileName = " and `fileName` (masked first).
void LogExceptionLine(const char16_t* text, uint32_t lastError,
                      const std::u16string& fileName) noexcept;

}  // namespace nvx::writer

#endif  // NVX_WRITER_WRITER_SUPPORT_H_
