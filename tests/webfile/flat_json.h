// flat_json.h - a strict reader for the one-level JSON objects webfile
// prints, so tests can check that the output really is JSON.

#ifndef NVX_TESTS_WEBFILE_FLAT_JSON_H_
#define NVX_TESTS_WEBFILE_FLAT_JSON_H_

#include <map>
#include <optional>
#include <string>

namespace webfile_test {

struct JsonValue {
  enum Kind { kString, kNumber, kBool, kNull } kind = kNull;
  std::string text;  // the decoded string, the number's digits, "true"/"false"
};

// The members of a JSON object whose values are strings, numbers, true,
// false or null, optionally followed by white space. None for anything
// else, including nested values, duplicate keys and trailing text.
std::optional<std::map<std::string, JsonValue>> ParseFlatJsonObject(const std::string& text);

}  // namespace webfile_test

#endif  // NVX_TESTS_WEBFILE_FLAT_JSON_H_
