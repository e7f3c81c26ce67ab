// test_data.h - test content and names that no other run meets.

#ifndef NVX_TESTS_SUPPORT_TEST_DATA_H_
#define NVX_TESTS_SUPPORT_TEST_DATA_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace nvx::testing {

// `count` pseudo-random bytes, the same for the same seed on every system
// (std::mt19937_64 is fully specified), different for different seeds.
std::string RandomBytes(size_t count, uint64_t seed);

// A short token (hex digits and "-") that no other process, run or call
// produces: names of scratch folders, objects and key prefixes.
std::string UniqueToken();

// A prefix for object keys, "<tag>-<token>/", so that runs and test
// programs sharing one bucket or server folder never meet.
std::string UniqueKeyPrefix(const std::string& tag);

}  // namespace nvx::testing

#endif  // NVX_TESTS_SUPPORT_TEST_DATA_H_
