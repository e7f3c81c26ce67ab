#include "tests/support/test_data.h"

#include <atomic>
#include <random>
#include <sstream>

namespace nvx::testing {

std::string RandomBytes(size_t count, uint64_t seed) {
  std::mt19937_64 generator(seed);
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; i += 8) {
    const uint64_t word = generator();
    for (size_t k = 0; k < 8 && i + k < count; ++k) bytes[i + k] = static_cast<char>(word >> (8 * k));
  }
  return bytes;
}

std::string UniqueToken() {
  // The random part tells processes (and runs) apart, the counter the calls
  // of one process.
  static std::atomic<unsigned> counter{0};
  std::random_device device;
  std::ostringstream token;
  token << std::hex << device() << device() << "-" << counter++;
  return token.str();
}

std::string UniqueKeyPrefix(const std::string& tag) { return tag + "-" + UniqueToken() + "/"; }

}  // namespace nvx::testing
