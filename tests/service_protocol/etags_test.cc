// What an ETag proves: a plain MD5, and the ETag S3 gives an object
// completed from parts (values from Python's hashlib).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "service/etags.h"

namespace nvx::service {
namespace {

struct Md5EtagCase {
  const char* name;
  std::string etag;
  std::optional<std::string> md5;
};
void PrintTo(const Md5EtagCase& c, std::ostream* out) { *out << c.name; }

class Md5OfEtagTable : public ::testing::TestWithParam<Md5EtagCase> {};

TEST_P(Md5OfEtagTable, TakesOnlyThirtyTwoHexDigits) {
  EXPECT_EQ(Md5OfEtag(GetParam().etag), GetParam().md5) << GetParam().etag;
}

const std::string kHelloMd5 = "f814893777bcc2295fff05f00e508da6";  // of "hello "

INSTANTIATE_TEST_SUITE_P(
    Etags, Md5OfEtagTable,
    ::testing::Values(Md5EtagCase{"Quoted", "\"" + kHelloMd5 + "\"", kHelloMd5},
                      Md5EtagCase{"Bare", kHelloMd5, kHelloMd5},
                      Md5EtagCase{"UpperCaseAsOssSendsIt", "\"F814893777BCC2295FFF05F00E508DA6\"",
                                  kHelloMd5},
                      Md5EtagCase{"CompletedUpload", "\"e09e4fd6265b36115fe3db32df945d84-2\"",
                                  std::nullopt},
                      Md5EtagCase{"Weak", "W/\"" + kHelloMd5 + "\"", std::nullopt},
                      Md5EtagCase{"NotHex", "\"g814893777bcc2295fff05f00e508da6\"", std::nullopt},
                      Md5EtagCase{"TooShort", "\"f814893777bcc2295fff05f00e508da\"", std::nullopt},
                      Md5EtagCase{"Empty", "", std::nullopt}),
    [](const ::testing::TestParamInfo<Md5EtagCase>& tested) { return tested.param.name; });

TEST(MultipartEtag, IsTheMd5OfThePartDigestsAndTheirCount) {
  const std::string world = "\"7d793037a0760186574b0282f2f435e7\"";  // of "world"
  EXPECT_EQ(MultipartEtag({"\"" + kHelloMd5 + "\"", world}), "e09e4fd6265b36115fe3db32df945d84-2");
  EXPECT_EQ(MultipartEtag({"\"F814893777BCC2295FFF05F00E508DA6\"", world}),
            "e09e4fd6265b36115fe3db32df945d84-2")
      << "hex letter case does not change the digest";
  EXPECT_EQ(MultipartEtag({world, "\"" + kHelloMd5 + "\""}), "bd97625068fa8b2e1feaa7386e013814-2")
      << "the order counts";
  EXPECT_EQ(MultipartEtag({"\"" + kHelloMd5 + "\""}), "875ddeafb76eca4041e9437988c57cc6-1");
  EXPECT_EQ(MultipartEtag({"\"" + kHelloMd5 + "\"", "\"encrypted-etag\""}), std::nullopt);
  EXPECT_EQ(MultipartEtag({}), std::nullopt);
}

TEST(EtagIs, ComparesWithoutQuotesAndLetterCase) {
  EXPECT_TRUE(EtagIs("\"E09E4FD6265B36115FE3DB32DF945D84-2\"", "e09e4fd6265b36115fe3db32df945d84-2"));
  EXPECT_TRUE(EtagIs("e09e4fd6265b36115fe3db32df945d84-2", "e09e4fd6265b36115fe3db32df945d84-2"));
  EXPECT_FALSE(EtagIs("\"e09e4fd6265b36115fe3db32df945d84-3\"", "e09e4fd6265b36115fe3db32df945d84-2"));
  EXPECT_FALSE(EtagIs("\"" + kHelloMd5 + "\"", "e09e4fd6265b36115fe3db32df945d84-2"));
  EXPECT_FALSE(EtagIs("", "e09e4fd6265b36115fe3db32df945d84-2"));
}

}  // namespace
}  // namespace nvx::service
