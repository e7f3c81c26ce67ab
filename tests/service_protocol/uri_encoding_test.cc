// Percent-encoding as the signatures define it: one encoding, upper-case
// hex, unreserved characters kept, "/" kept only in paths.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "service/uri_encoding.h"

namespace nvx::service {
namespace {

struct EncodeCase {
  std::string raw;
  bool keepSlash;
  std::string encoded;
};

class UriEncodeTable : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(UriEncodeTable, EncodesExactlyOnce) {
  EXPECT_EQ(UriEncode(GetParam().raw, GetParam().keepSlash), GetParam().encoded);
}

INSTANTIATE_TEST_SUITE_P(
    Characters, UriEncodeTable,
    ::testing::Values(EncodeCase{"AZaz09-._~", true, "AZaz09-._~"},
                      EncodeCase{"a b", true, "a%20b"},
                      EncodeCase{"a+b", true, "a%2Bb"},
                      EncodeCase{"100%", true, "100%25"},
                      EncodeCase{"%20", true, "%2520"},  // raw text, never decoded first
                      EncodeCase{"what?", true, "what%3F"},
                      EncodeCase{"#top", true, "%23top"},
                      EncodeCase{"a&b", true, "a%26b"},
                      EncodeCase{"it's", true, "it%27s"},
                      EncodeCase{"k=v", true, "k%3Dv"},
                      EncodeCase{"~home", true, "~home"},
                      EncodeCase{"\xC3\xA9", true, "%C3%A9"},
                      EncodeCase{"\xE1\x88\xB4", true, "%E1%88%B4"},
                      EncodeCase{"\xFF", true, "%FF"},
                      EncodeCase{std::string("a\0b", 3), true, "a%00b"},
                      EncodeCase{"\r\n", true, "%0D%0A"},
                      EncodeCase{"a/b", true, "a/b"},
                      EncodeCase{"a/b", false, "a%2Fb"},
                      EncodeCase{"a//b", true, "a//b"},
                      EncodeCase{"./x", true, "./x"},
                      EncodeCase{"../x", true, "../x"},
                      EncodeCase{"dir/./x/../y", true, "dir/./x/../y"},
                      EncodeCase{"", true, ""}));

TEST(CanonicalQueryString, SortsByEncodedNameThenValue) {
  using Query = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(CanonicalQueryString({}), "");
  EXPECT_EQ(CanonicalQueryString(Query{{"uploads", ""}}), "uploads=");
  EXPECT_EQ(CanonicalQueryString(Query{{"prefix", "J"}, {"max-keys", "2"}}),
            "max-keys=2&prefix=J");
  EXPECT_EQ(CanonicalQueryString(Query{{"b", "1"}, {"B", "2"}}), "B=2&b=1");
  EXPECT_EQ(CanonicalQueryString(Query{{"Param1", "value2"}, {"Param1", "Value1"}}),
            "Param1=Value1&Param1=value2");
  EXPECT_EQ(CanonicalQueryString(Query{{"a b", "c+d/e"}}), "a%20b=c%2Bd%2Fe");
  EXPECT_EQ(CanonicalQueryString(Query{{"uploadId", "x"}, {"partNumber", "10"}}),
            "partNumber=10&uploadId=x");
}

}  // namespace
}  // namespace nvx::service
