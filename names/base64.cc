// base64.cc - the storage-name flavour of base64.

#include "names/base64.h"

#include <algorithm>
#include <cstdint>

namespace nvx {
namespace {

// Decoding does not use this table: AlphabetValue below maps the same 64 characters back to their
// positions, and any change here must be mirrored there.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of an alphabet character, or -1 for anything the decoder skips.
int AlphabetValue(char16_t c) {
  if (c >= u'A' && c <= u'Z') return c - u'A';
  if (c >= u'a' && c <= u'z') return c - u'a' + 26;
  if (c >= u'0' && c <= u'9') return c - u'0' + 52;
  if (c == u'+') return 62;
  if (c == u'/') return 63;
  return -1;
}

// Packs up to three bytes, first byte highest, into 24 bits and writes four 6-bit characters;
// absent bytes count as zero and their characters become '='. For example, one byte 0x4D gives
// triple 0x4D0000, then 'T' (19), 'Q' (16) and "==".
void AppendGroup(const uint8_t* bytes, size_t count, std::string& out) {
  const uint32_t b0 = bytes[0];
  const uint32_t b1 = count > 1 ? bytes[1] : 0;
  const uint32_t b2 = count > 2 ? bytes[2] : 0;
  const uint32_t triple = (b0 << 16) | (b1 << 8) | b2;
  out.push_back(kAlphabet[(triple >> 18) & 0x3F]);
  out.push_back(kAlphabet[(triple >> 12) & 0x3F]);
  out.push_back(count > 1 ? kAlphabet[(triple >> 6) & 0x3F] : '=');
  out.push_back(count > 2 ? kAlphabet[triple & 0x3F] : '=');
}

}  // namespace

size_t Base64EncodedLength(size_t byteCount) {
  // Four characters per started group plus CR LF per complete 57-byte run: 57 bytes give 19
  // groups, so 76 + 2 = 78; 58 bytes give 80 + 2 = 82.
  const size_t groups = (byteCount + 2) / 3;
  const size_t lineBreaks = byteCount / kBase64LineBytes;
  return groups * 4 + lineBreaks * 2;
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve(Base64EncodedLength(bytes.size()));
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t lineBytes = 0;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t count = std::min<size_t>(3, bytes.size() - i);
    AppendGroup(data + i, count, out);
    lineBytes += count;
    // 57 is a multiple of three, so the count reaches it only after a full group: a break never
    // splits a group, and a final short group follows the last break.
    if (lineBytes == kBase64LineBytes) {
      out += "\r\n";
      lineBytes = 0;
    }
  }
  return out;
}

std::string Base64Decode(std::u16string_view code) {
  std::string out;
  out.reserve(code.size() / 4 * 3 + 2);
  uint32_t accumulator = 0;
  int pendingChars = 0;
  for (char16_t c : code) {
    const int value = AlphabetValue(c);
    if (value < 0) continue;
    // The accumulator is cleared after every fourth character, so it never holds more than 24
    // bits.
    accumulator = (accumulator << 6) | static_cast<uint32_t>(value);
    if (++pendingChars == 4) {
      out.push_back(static_cast<char>((accumulator >> 16) & 0xFF));
      out.push_back(static_cast<char>((accumulator >> 8) & 0xFF));
      out.push_back(static_cast<char>(accumulator & 0xFF));
      accumulator = 0;
      pendingChars = 0;
    }
  }
  // A short last group: three characters carry 18 bits (two bytes), two
  // carry 12 (one byte), a lone character cannot make a byte.
  if (pendingChars == 3) {
    // Three characters leave 18 bits; the top 16 are the two bytes and the low 2 are padding bits,
    // dropped. Two characters leave 12 bits, shifted by 4.
    out.push_back(static_cast<char>((accumulator >> 10) & 0xFF));
    out.push_back(static_cast<char>((accumulator >> 2) & 0xFF));
  } else if (pendingChars == 2) {
    out.push_back(static_cast<char>((accumulator >> 4) & 0xFF));
  }
  return out;
}

}  // namespace nvx
