/*
 * Reads ETags as MD5 digests: it strips surrounding quotes, accepts only 32 hex digits and
 * normalises them to lower case. MultipartEtag decodes each part's MD5 to 16 bytes, joins them in
 * the given order, hashes the result with MD5 and appends the part count. EtagIs compares
 * case-insensitively.
 */
#include "service/etags.h"

#include <cctype>
#include <stdexcept>

#include "service/crypto.h"

namespace nvx::service {
namespace {

std::string_view Unquoted(std::string_view etag) {
  // A lone '"' has size 1 and is kept as it is, while a pair of quotes alone becomes empty text.
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') {
    return etag.substr(1, etag.size() - 2);
  }
  return etag;
}

char LowerAscii(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// The 16 bytes of 32 hex digits (checked by the caller).
std::string HexBytes(std::string_view hex) {
  // This lambda handles lower-case digits only, which Md5OfEtag guarantees by lowering every
  // character.
  auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  }
  return bytes;
}

}  // namespace

std::optional<std::string> Md5OfEtag(std::string_view etag) {
  const std::string_view text = Unquoted(etag);
  if (text.size() != 32) return std::nullopt;
  std::string md5;
  for (const char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    md5.push_back(LowerAscii(c));
  }
  return md5;
}

std::optional<std::string> MultipartEtag(const std::vector<std::string_view>& partEtags) {
  if (partEtags.empty()) return std::nullopt;
  std::string digests;
  for (const std::string_view etag : partEtags) {
    const std::optional<std::string> md5 = Md5OfEtag(etag);
    if (!md5) return std::nullopt;
    // Two parts give 32 bytes to hash, and the result then reads as 32 hex digits followed by
    // "-2".
    digests += HexBytes(*md5);
  }
  try {
    return crypto::HexLower(crypto::Md5(digests)) + "-" + std::to_string(partEtags.size());
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

bool EtagIs(std::string_view etag, std::string_view expected) {
  const std::string_view text = Unquoted(etag);
  if (text.size() != expected.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // Only `text` is lowered, so `expected` must already be lower-case for hex letters to match.
    if (LowerAscii(text[i]) != expected[i]) return false;
  }
  return true;
}

}  // namespace nvx::service
