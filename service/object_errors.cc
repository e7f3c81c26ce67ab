#include "service/object_errors.h"

#include <algorithm>
#include <cstring>

namespace nvx::service {
namespace {

// A plain array: a thread_local object with a destructor would need the
// runtime's thread-exit hooks, which the Windows build must not rely on.
thread_local char tLastError[kMaxLastErrorBytes + 1];

// Length of the valid UTF-8 sequence starting at text[i], or 0.
size_t Utf8SequenceLength(std::string_view text, size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  size_t length = 0;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  }
  const auto second = static_cast<unsigned char>(text[i + 1]);
  if (lead == 0xE0 && second < 0xA0) return 0;  // overlong
  if (lead == 0xED && second > 0x9F) return 0;  // surrogate
  if (lead == 0xF0 && second < 0x90) return 0;  // overlong
  if (lead == 0xF4 && second > 0x8F) return 0;  // beyond U+10FFFF
  return length;
}

}  // namespace

std::string CleanErrorText(std::string_view text, size_t maxBytes) {
  std::string clean;
  clean.reserve(std::min(text.size(), maxBytes));
  for (size_t i = 0; i < text.size();) {
    const size_t length = Utf8SequenceLength(text, i);
    std::string_view piece = length == 0 ? std::string_view("?") : text.substr(i, length);
    if (length == 1 && (static_cast<unsigned char>(text[i]) < 0x20 || text[i] == 0x7F)) {
      piece = " ";
    }
    if (clean.size() + piece.size() > maxBytes) break;
    clean.append(piece);
    i += length == 0 ? 1 : length;
  }
  return clean;
}

void SetLastError(std::string_view text) {
  const std::string clean = CleanErrorText(text);  // at most kMaxLastErrorBytes
  std::memcpy(tLastError, clean.data(), clean.size());
  tLastError[clean.size()] = '\0';
}

const char* LastErrorText() { return tLastError; }

}  // namespace nvx::service
