// sha1.cc - SHA-1 per FIPS 180-4, section 6.1.

#include "names/sha1.h"

#include <algorithm>
#include <cstring>

namespace nvx {
namespace {

// Callers pass only 1, 5 or 30. The count must stay between 1 and 31, since shifting a 32-bit
// value by 32 is undefined.
uint32_t RotateLeft(uint32_t value, int bits) {
  return (value << bits) | (value >> (32 - bits));
}

uint32_t ReadBigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void WriteBigEndian32(uint32_t value, uint8_t* p) {
  p[0] = static_cast<uint8_t>(value >> 24);
  p[1] = static_cast<uint8_t>(value >> 16);
  p[2] = static_cast<uint8_t>(value >> 8);
  p[3] = static_cast<uint8_t>(value);
}

}  // namespace

Sha1::Sha1() : state_{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u} {}

void Sha1::ProcessBlock(const uint8_t* block) {
  uint32_t w[80];
  // The 64 block bytes become 16 big-endian words, and each later word mixes four earlier ones, so
  // w holds all 80 words that the rounds use.
  for (int t = 0; t < 16; ++t) w[t] = ReadBigEndian32(block + 4 * t);
  for (int t = 16; t < 80; ++t) w[t] = RotateLeft(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
  for (int t = 0; t < 80; ++t) {
    uint32_t f;
    uint32_t k;
    if (t < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999u;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1u;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6u;
    }
    // Each round moves the five working words along one place and puts the new mixed value into a.
    // The constant and the mixing function change every 20 rounds.
    const uint32_t temp = RotateLeft(a, 5) + f + e + k + w[t];
    e = d;
    d = c;
    c = RotateLeft(b, 30);
    b = a;
    a = temp;
  }
  // The block's result is added onto the running state, which chains each block to the ones before
  // it.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
}

void Sha1::Update(const uint8_t* data, size_t size) {
  totalBytes_ += size;
  while (size > 0) {
    // Only what fits into the pending block is taken. A full block is hashed at once and the
    // buffer is reused, so pendingSize_ stays below 64 between calls.
    const size_t take = std::min(size, kBlockSize - pendingSize_);
    std::memcpy(pending_.data() + pendingSize_, data, take);
    pendingSize_ += take;
    data += take;
    size -= take;
    if (pendingSize_ == kBlockSize) {
      ProcessBlock(pending_.data());
      pendingSize_ = 0;
    }
  }
}

void Sha1::Update(std::string_view bytes) {
  Update(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

Sha1Digest Sha1::Final() {
  // This is taken before padding because the Update calls below also add to totalBytes_. For "abc"
  // it is 24: after the marker 4 bytes are pending, zeros fill up to 56, and the length brings it
  // to 64, so one block is hashed.
  const uint64_t bitLength = totalBytes_ * 8;
  // Padding: one 1 bit, zeros up to 56 mod 64 bytes, then the 64-bit length.
  const uint8_t marker = 0x80;
  Update(&marker, 1);
  const uint8_t zero = 0;
  while (pendingSize_ != kBlockSize - 8) Update(&zero, 1);
  uint8_t lengthBytes[8];
  WriteBigEndian32(static_cast<uint32_t>(bitLength >> 32), lengthBytes);
  WriteBigEndian32(static_cast<uint32_t>(bitLength), lengthBytes + 4);
  Update(lengthBytes, sizeof lengthBytes);

  Sha1Digest digest;
  for (size_t i = 0; i < state_.size(); ++i) WriteBigEndian32(state_[i], digest.data() + 4 * i);
  return digest;
}

Sha1Digest Sha1Of(std::string_view bytes) {
  Sha1 sha;
  sha.Update(bytes);
  return sha.Final();
}

}  // namespace nvx
